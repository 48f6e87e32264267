// DES (FIPS 46-3) in electronic-codebook mode over hexadecimal text, and the
// key setting it reads.
//
// The cipher works on bit arrays holding one bit per byte, indexed from 1 as
// the standard numbers its bits (bit 1 is the most significant bit of the
// first byte); every table below is 1-based with a zero in position 0.  Speed
// does not matter here (a handful of blocks per run); being plainly checkable
// against the standard does.
#include "korvex/gsludes.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "korvex/os_file.h"
#include "korvex/os_process.h"


namespace {

// --- tables of the standard ---------------------------------------------------

constexpr uint8_t kInitialPermutation[65] = {
    0,  58, 50, 42, 34, 26, 18, 10, 2,  60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6,  64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9,  1,  59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5,  63, 55, 47, 39, 31, 23, 15, 7};

constexpr uint8_t kFinalPermutation[65] = {
    0,  40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
    38, 6,  46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
    36, 4,  44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
    34, 2,  42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};

constexpr uint8_t kExpansion[49] = {
    0,  32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
    12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
    22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};

constexpr uint8_t kPermutationP[33] = {
    0,  16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
    2,  8,  24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

constexpr uint8_t kPermutedChoice1C[29] = {
    0,  57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
    10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36};

constexpr uint8_t kPermutedChoice1D[29] = {
    0,  63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
    14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr uint8_t kPermutedChoice2[49] = {
    0,  14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
    26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
    51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// The final permutation undoes the initial one.
constexpr bool InversePermutations() {
  for (uint8_t i = 1; i <= 64; ++i) {
    if (kFinalPermutation[kInitialPermutation[i]] != i) return false;
  }
  return true;
}
static_assert(InversePermutations(), "IP and its inverse must match");

// Left rotations of the key halves before each of the 16 rounds.
constexpr uint8_t kShifts[17] = {0, 1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// S-boxes 1 to 8: row from the first and sixth bit of a 6-bit group, column
// from the middle four.
constexpr uint8_t kSBoxes[9][4][16] = {
    {},
    {{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
     {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
     {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
     {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
    {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
     {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
     {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
     {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
    {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
     {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
     {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
     {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
    {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
     {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
     {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
     {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
    {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
     {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
     {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
     {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
    {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
     {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
     {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
     {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
    {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
     {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
     {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
     {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
    {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
     {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
     {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
     {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}}};

// --- bit arrays ----------------------------------------------------------------

// Bit arrays of n bits: position 0 unused, one bit per byte.
template <size_t N>
using Bits = std::array<uint8_t, N + 1>;

constexpr size_t kBlockDigits = 16;
constexpr size_t kBlockBytes = 8;
constexpr size_t kRounds = 16;

// out[i] = in[table[i]] for i = 1..M; in has N - 1 bits.
template <size_t M, size_t N>
void Permute(const uint8_t (&table)[M + 1], const std::array<uint8_t, N>& in, Bits<M>* out) {
  (*out)[0] = 0;
  for (size_t i = 1; i <= M; ++i) (*out)[i] = in[table[i]];
}

void WordsToBits(uint32_t left, uint32_t right, Bits<64>* bits) {
  (*bits)[0] = 0;
  for (size_t i = 1; i <= 32; ++i) {
    (*bits)[i] = static_cast<uint8_t>((left >> (32 - i)) & 1u);
    (*bits)[32 + i] = static_cast<uint8_t>((right >> (32 - i)) & 1u);
  }
}

void BitsToWords(const Bits<64>& bits, uint32_t* left, uint32_t* right) {
  *left = 0;
  *right = 0;
  for (size_t i = 1; i <= 32; ++i) {
    *left = (*left << 1) | bits[i];
    *right = (*right << 1) | bits[32 + i];
  }
}

void Split(const Bits<64>& whole, Bits<32>* left, Bits<32>* right) {
  (*left)[0] = (*right)[0] = 0;
  for (size_t i = 1; i <= 32; ++i) {
    (*left)[i] = whole[i];
    (*right)[i] = whole[32 + i];
  }
}

void Join(const Bits<32>& left, const Bits<32>& right, Bits<64>* whole) {
  (*whole)[0] = 0;
  for (size_t i = 1; i <= 32; ++i) {
    (*whole)[i] = left[i];
    (*whole)[32 + i] = right[i];
  }
}

template <size_t N>
void ExclusiveOr(const Bits<N>& a, const Bits<N>& b, Bits<N>* out) {
  (*out)[0] = 0;
  for (size_t i = 1; i <= N; ++i) (*out)[i] = a[i] ^ b[i];
}

// The S-box layer: eight 6-bit groups in, eight 4-bit values out.
void Substitute(const Bits<48>& in, Bits<32>* out) {
  (*out)[0] = 0;
  for (size_t box = 1; box <= 8; ++box) {
    const size_t b = 6 * (box - 1);
    const unsigned row = (in[b + 1] << 1) | in[b + 6];
    const unsigned column = (in[b + 2] << 3) | (in[b + 3] << 2) | (in[b + 4] << 1) | in[b + 5];
    const unsigned value = kSBoxes[box][row][column];
    for (size_t k = 1; k <= 4; ++k) (*out)[4 * (box - 1) + k] = (value >> (4 - k)) & 1u;
  }
}

// One-position left rotation of a 28-bit key half.
void RotateLeftOne(Bits<28>* half) {
  const uint8_t first = (*half)[1];
  for (size_t i = 1; i < 28; ++i) (*half)[i] = (*half)[i + 1];
  (*half)[28] = first;
}

// --- the cipher ------------------------------------------------------------------

// All working storage of one call; wiped when the call ends, since it holds
// the key schedule and plain text.
struct DesWork {
  Bits<48> subkeys[kRounds + 1];  // 1-based by round of use
  Bits<64> block, permuted;
  Bits<32> left, right, next, f;
  Bits<48> expanded, mixed;
  Bits<28> c, d;
  Bits<56> cd;
  Bits<64> keyBits;

  DesWork() = default;
  DesWork(const DesWork&) = delete;
  DesWork& operator=(const DesWork&) = delete;
  ~DesWork() { explicit_bzero(this, sizeof *this); }
};

// Builds the 16 subkeys; for deciphering they are stored last round first so
// that the same block routine deciphers.
void KeySchedule(uint32_t keyLeft, uint32_t keyRight, bool decipher, DesWork* w) {
  WordsToBits(keyLeft, keyRight, &w->keyBits);
  Permute<28>(kPermutedChoice1C, w->keyBits, &w->c);
  Permute<28>(kPermutedChoice1D, w->keyBits, &w->d);
  for (size_t round = 1; round <= kRounds; ++round) {
    for (unsigned s = 0; s < kShifts[round]; ++s) {
      RotateLeftOne(&w->c);
      RotateLeftOne(&w->d);
    }
    w->cd[0] = 0;
    for (size_t i = 1; i <= 28; ++i) {
      w->cd[i] = w->c[i];
      w->cd[28 + i] = w->d[i];
    }
    const size_t slot = decipher ? kRounds + 1 - round : round;
    Permute<48>(kPermutedChoice2, w->cd, &w->subkeys[slot]);
  }
}

// The 16-round block routine over (left, right) words, in place.
void CipherBlock(DesWork* w, uint32_t* left, uint32_t* right) {
  WordsToBits(*left, *right, &w->block);
  Permute<64>(kInitialPermutation, w->block, &w->permuted);
  Split(w->permuted, &w->left, &w->right);
  for (size_t round = 1; round <= kRounds; ++round) {
    Permute<48>(kExpansion, w->right, &w->expanded);
    ExclusiveOr<48>(w->expanded, w->subkeys[round], &w->mixed);
    Substitute(w->mixed, &w->next);
    Permute<32>(kPermutationP, w->next, &w->f);
    ExclusiveOr<32>(w->left, w->f, &w->next);
    w->left = w->right;
    w->right = w->next;
  }
  Join(w->right, w->left, &w->block);  // the halves are swapped after round 16
  Permute<64>(kFinalPermutation, w->block, &w->permuted);
  BitsToWords(w->permuted, left, right);
}

// --- hexadecimal text --------------------------------------------------------------

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Eight hexadecimal digits to a word; false for any other character.
bool HexToWord(const char* digits, uint32_t* word) {
  uint32_t w = 0;
  for (size_t i = 0; i < 8; ++i) {
    const int v = HexValue(digits[i]);
    if (v < 0) return false;
    w = (w << 4) | static_cast<uint32_t>(v);
  }
  *word = w;
  return true;
}

// Two words to 16 uppercase digits (no NUL).
void WordsToHex(uint32_t left, uint32_t right, char* out) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < 8; ++i) {
    out[i] = kDigits[(left >> (28 - 4 * i)) & 0xfu];
    out[8 + i] = kDigits[(right >> (28 - 4 * i)) & 0xfu];
  }
}

uint32_t LoadBigEndian(const unsigned char* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

void StoreBigEndian(uint32_t w, unsigned char* p) {
  p[0] = static_cast<unsigned char>(w >> 24);
  p[1] = static_cast<unsigned char>(w >> 16);
  p[2] = static_cast<unsigned char>(w >> 8);
  p[3] = static_cast<unsigned char>(w);
}

// --- the key setting ---------------------------------------------------------------

// A key file longer than this cannot hold 16 digits and a line end.
constexpr size_t kKeyFileMax = 64;
// Folders made for a new key file: owner only, since they hold a secret.
constexpr uint32_t kKeyFolderMode = 0700;
constexpr uint32_t kKeyFileMode = 0600;
// Permission bits of group and others: any of them opens a key file to
// them; their write bits open a key file's folder to them.
constexpr uint32_t kGroupOrOthersBits = 077;
constexpr uint32_t kGroupOrOthersWriteBits = 022;

struct Key {
  uint32_t left = 0, right = 0;
  ~Key() { explicit_bzero(this, sizeof *this); }
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// 16 hexadecimal digits, then at most white space.
bool ParseKeyText(const char* text, size_t length, Key* key) {
  if (length < kBlockDigits) return false;
  for (size_t i = kBlockDigits; i < length; ++i) {
    if (!IsSpace(text[i])) return false;
  }
  return HexToWord(text, &key->left) && HexToWord(text + 8, &key->right);
}

// Reads and checks the key file; false with *problem set when it is unusable.
bool ReadKeyFile(const std::string& path, Key* key, std::string* problem) {
  // O_NONBLOCK: a FIFO planted in its place must not hang the caller; it is
  // refused below as not a regular file.
  const int fd = osOpen(path.c_str(), kOsOpenRead | kOsOpenNoTerminal | kOsOpenNonBlocking);
  if (fd < 0) {
    *problem = "the DES key file " + path + " cannot be opened: " + std::strerror(errno);
    return false;
  }
  OsFileInfo st;
  bool ok = osFileInfoOf(fd, &st) == 0;
  if (!ok) {
    *problem = "the DES key file " + path + " cannot be examined: " + std::strerror(errno);
  } else if (st.type != OsFileType::kRegular) {
    *problem = "the DES key file " + path + " is not a regular file";
    ok = false;
  } else if ((st.permissions & kGroupOrOthersBits) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.permissions & 07777));
    *problem = "the DES key file " + path + " is open to group or others (mode " + mode +
               "); allow its owner only (chmod 600)";
    ok = false;
  } else if (st.owner != osEffectiveUser() && st.owner != 0) {
    // Whoever owns the file chose the key: a user who could plant it where
    // root looks would know the key of root's stores.
    *problem = "the DES key file " + path + " belongs to another user (uid " +
               std::to_string(st.owner) + "); it must be yours or root's";
    ok = false;
  }
  char text[kKeyFileMax + 1];
  size_t length = 0;
  while (ok && length <= kKeyFileMax) {
    const long n = osRead(fd, text + length, sizeof text - length);
    if (n < 0) {
      *problem = "the DES key file " + path + " cannot be read: " + std::strerror(errno);
      ok = false;
    }
    if (n <= 0) break;
    length += static_cast<size_t>(n);
  }
  osClose(fd);
  if (ok && (length > kKeyFileMax || !ParseKeyText(text, length, key))) {
    *problem = "the DES key file " + path + " does not hold 16 hexadecimal digits";
    ok = false;
  }
  explicit_bzero(text, sizeof text);
  return ok;
}

const char* Setting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

// path made absolute against the working folder (a key file named by a
// relative setting is told where it is, for a backup script).
std::string Absolute(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  std::string cwd;
  if (!osWorkingFolderPath(&cwd)) return path;
  return cwd + "/" + path;
}

// The folder of the user's own key file: ${XDG_CONFIG_HOME:-$HOME/.config}.
// A relative XDG_CONFIG_HOME is ignored, as the base directory rules say.
bool UserConfigFolder(std::string* folder) {
  if (const char* xdg = Setting("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    *folder = xdg;
    return true;
  }
  std::string home;
  if (!osHomeFolder(&home)) return false;
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  *folder = home + "/.config";
  return true;
}

// Whether a file place is there: it exists (of whatever kind), or cannot be
// examined for a reason other than its absence (that is reported as its
// problem, not skipped).
bool FilePlaceIsThere(const std::string& path) {
  OsFileInfo st;
  return osPathInfo(path.c_str(), false, &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

// The place that holds the key, or null when none does.
const GsluuDesKeyPlace* FirstPlaceThere(const std::vector<GsluuDesKeyPlace>& places) {
  for (const GsluuDesKeyPlace& p : places) {
    if (p.path.empty()) continue;
    // The settings are there when they are set: a KORVEX_DES_KEY_FILE that
    // names a missing file is a mistake to report, not a place to skip.
    if (p.kind == GsluuDesKeyKind::kSetting || p.kind == GsluuDesKeyKind::kSettingFile) return &p;
    if (FilePlaceIsThere(p.path)) return &p;
  }
  return nullptr;
}

std::string NoKeyLine(const std::vector<GsluuDesKeyPlace>& places) {
  std::string line = "no DES key: looked at ";
  for (size_t i = 0; i < places.size(); ++i) line += (i == 0 ? "" : ", ") + places[i].label;
  std::string user;
  if (gsluuDesUserKeyFilePath(&user)) line += "; korvex-store init makes " + user;
  return line;
}

// The configured key and where it comes from; false with *problem set when
// there is none to use.
bool LoadKey(Key* key, GsluuDesKeyPlace* origin, std::string* problem) {
  const std::vector<GsluuDesKeyPlace> places = gsluuDesKeyPlaces();
  const GsluuDesKeyPlace* place = FirstPlaceThere(places);
  if (origin != nullptr) *origin = GsluuDesKeyPlace{GsluuDesKeyKind::kSetting, "", ""};
  if (place == nullptr) {
    *problem = NoKeyLine(places);
    return false;
  }
  if (origin != nullptr) *origin = *place;
  if (place->kind == GsluuDesKeyKind::kSetting) {
    const char* setting = Setting(kGsluuDesKeySetting);
    if (ParseKeyText(setting, std::strlen(setting), key)) return true;
    *problem = std::string("the setting ") + kGsluuDesKeySetting +
               " does not hold 16 hexadecimal digits";
    return false;
  }
  if (!ReadKeyFile(place->path, key, problem)) {
    if (place->kind == GsluuDesKeyKind::kSettingFile)
      *problem += std::string(" (named by ") + kGsluuDesKeyFileSetting + ")";
    return false;
  }
  return true;
}

// mkdir of every missing folder of path, path itself included, mode 0700;
// false with *problem set.
bool MakeFolders(const std::string& path, std::string* problem) {
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string folder = slash == std::string::npos ? path : path.substr(0, slash);
    if (osMakeFolder(folder.c_str(), kKeyFolderMode) != 0 && errno != EEXIST) {
      *problem = "the folder " + folder + " cannot be made: " + std::strerror(errno);
      return false;
    }
    if (slash == std::string::npos) return true;
  }
}

// Opens the folder of a new key file: a real folder (no link), the user's,
// that nobody else may write to (else another user could swap the file).
// -1 with *problem set.
int OpenKeyFolder(const std::string& folder, std::string* problem) {
  const int fd = osOpen(folder.c_str(), kOsOpenRead | kOsOpenFolder | kOsOpenNoFollow);
  if (fd < 0) {
    *problem = "the folder " + folder + " cannot be opened: " + std::strerror(errno);
    return -1;
  }
  OsFileInfo st;
  if (osFileInfoOf(fd, &st) != 0 || st.owner != osEffectiveUser() ||
      (st.permissions & kGroupOrOthersWriteBits) != 0) {
    *problem = "the folder " + folder +
               " is not yours alone (of another owner, or writable by group or others)";
    osClose(fd);
    return -1;
  }
  return fd;
}

}  // namespace

uint32_t gsluuDesOutputSize(uint32_t inputLength, int32_t direction) {
  if (direction == kGsluuDesDecipher) {
    return inputLength / kBlockDigits * kBlockBytes + 1;
  }
  const uint64_t blocks = (static_cast<uint64_t>(inputLength) + kBlockBytes - 1) / kBlockBytes;
  const uint64_t size = blocks * kBlockDigits + 1;
  return size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
}

gslstatus gsluuDesCipher(const char* input, uint32_t inputLength, char* output,
                         uint32_t outputCapacity, uint32_t* outputLength, int32_t direction,
                         const CharsetLanguage* /*language*/, CharsetState* /*charset*/) {
  if (outputLength != nullptr) *outputLength = 0;
  if (input == nullptr || output == nullptr || outputLength == nullptr) return GSL_BAD_ARGUMENT;
  const bool decipher = direction == kGsluuDesDecipher;
  if (!decipher && inputLength >= kGsluuDesPlainTextLimit) return kGsluuDesTooLong;
  if (decipher && inputLength % kBlockDigits != 0) return GSL_BAD_ARGUMENT;
  if (outputCapacity < gsluuDesOutputSize(inputLength, direction)) return GSL_BAD_ARGUMENT;
  if (decipher) {
    for (uint32_t i = 0; i < inputLength; ++i) {
      if (HexValue(input[i]) < 0) return GSL_BAD_ARGUMENT;
    }
  }

  Key key;
  std::string problem;
  if (!LoadKey(&key, nullptr, &problem)) return GSL_KEY_UNUSABLE;
  DesWork work;
  KeySchedule(key.left, key.right, decipher, &work);

  auto* out = reinterpret_cast<unsigned char*>(output);
  if (decipher) {
    const uint32_t blocks = inputLength / kBlockDigits;
    for (uint32_t b = 0; b < blocks; ++b) {
      uint32_t left = 0, right = 0;
      HexToWord(input + b * kBlockDigits, &left);
      HexToWord(input + b * kBlockDigits + 8, &right);
      CipherBlock(&work, &left, &right);
      StoreBigEndian(left, out + b * kBlockBytes);
      StoreBigEndian(right, out + b * kBlockBytes + 4);
      explicit_bzero(&left, sizeof left);
      explicit_bzero(&right, sizeof right);
    }
    output[blocks * kBlockBytes] = '\0';
    *outputLength = static_cast<uint32_t>(strnlen(output, blocks * kBlockBytes));
    return GSL_SUCCESS;
  }

  // Enciphering.  For UTF-8 text the character-set normalization that
  // precedes enciphering is the identity: the bytes are enciphered as given.
  const auto* in = reinterpret_cast<const unsigned char*>(input);
  const uint32_t blocks = (inputLength + kBlockBytes - 1) / kBlockBytes;
  for (uint32_t b = 0; b < blocks; ++b) {
    unsigned char plain[kBlockBytes] = {};  // the last block is padded with zeros
    const uint32_t take = std::min<uint32_t>(kBlockBytes, inputLength - b * kBlockBytes);
    std::memcpy(plain, in + b * kBlockBytes, take);
    uint32_t left = LoadBigEndian(plain);
    uint32_t right = LoadBigEndian(plain + 4);
    explicit_bzero(plain, sizeof plain);
    CipherBlock(&work, &left, &right);
    WordsToHex(left, right, output + b * kBlockDigits);
  }
  output[blocks * kBlockDigits] = '\0';
  *outputLength = blocks * kBlockDigits;
  return GSL_SUCCESS;
}

std::vector<GsluuDesKeyPlace> gsluuDesKeyPlaces() {
  std::vector<GsluuDesKeyPlace> places;
  places.push_back({GsluuDesKeyKind::kSetting, Setting(kGsluuDesKeySetting) ? kGsluuDesKeySetting : "",
                    std::string(kGsluuDesKeySetting) +
                        (Setting(kGsluuDesKeySetting) ? "" : " (not set)")});
  const char* named = Setting(kGsluuDesKeyFileSetting);
  places.push_back({GsluuDesKeyKind::kSettingFile, named ? Absolute(named) : "",
                    named ? Absolute(named) + " (" + kGsluuDesKeyFileSetting + ")"
                          : std::string(kGsluuDesKeyFileSetting) + " (not set)"});
  if (const char* home = Setting("KORVEX_HOME")) {
    std::string root = home;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    const std::string path = Absolute(root + "/" + kGsluuDesKeyFile);
    places.push_back({GsluuDesKeyKind::kHomeFile, path, path});
  } else {
    places.push_back({GsluuDesKeyKind::kHomeFile, "",
                      std::string("$KORVEX_HOME/") + kGsluuDesKeyFile + " (KORVEX_HOME not set)"});
  }
  std::string user;
  if (gsluuDesUserKeyFilePath(&user)) {
    places.push_back({GsluuDesKeyKind::kUserFile, user, user});
  } else {
    places.push_back({GsluuDesKeyKind::kUserFile, "",
                      std::string("~/.config/") + kGsluuDesUserKeyFile + " (no home folder)"});
  }
  places.push_back({GsluuDesKeyKind::kSystemFile, kGsluuDesSystemKeyFile, kGsluuDesSystemKeyFile});
  return places;
}

bool gsluuDesUserKeyFilePath(std::string* path) {
  std::string folder;
  if (!UserConfigFolder(&folder)) return false;
  *path = Absolute(folder + "/" + kGsluuDesUserKeyFile);
  return true;
}

gslstatus gsluuDesKeyProblem(std::string* problem) {
  problem->clear();
  Key key;
  return LoadKey(&key, nullptr, problem) ? GSL_SUCCESS : GSL_KEY_UNUSABLE;
}

gslstatus gsluuDesKeyOrigin(GsluuDesKeyPlace* place, std::string* problem) {
  problem->clear();
  Key key;
  return LoadKey(&key, place, problem) ? GSL_SUCCESS : GSL_KEY_UNUSABLE;
}

gslstatus gsluuDesKeyDigits(std::string* digits, std::string* problem) {
  problem->clear();
  Key key;
  if (!LoadKey(&key, nullptr, problem)) return GSL_KEY_UNUSABLE;
  digits->assign(kBlockDigits, '0');
  WordsToHex(key.left, key.right, digits->data());
  return GSL_SUCCESS;
}

gslstatus gsluuDesCreateKeyFile(std::string* path, std::string* problem) {
  problem->clear();
  if (!gsluuDesUserKeyFilePath(path)) {
    *problem = "no home folder for the DES key file: set HOME, or " + std::string(kGsluuDesKeySetting) +
               " or " + kGsluuDesKeyFileSetting;
    return GSL_FILE_ERROR;
  }
  const size_t slash = path->rfind('/');
  const std::string folder = path->substr(0, slash);
  const std::string name = path->substr(slash + 1);
  if (!MakeFolders(folder, problem)) return GSL_FILE_ERROR;
  const int dir = OpenKeyFolder(folder, problem);
  if (dir < 0) return GSL_FILE_ERROR;

  unsigned char random[kBlockBytes];
  if (!osRandomBytes(random, sizeof random)) {
    *problem = std::string("no random numbers for a new DES key: ") + std::strerror(errno);
    osClose(dir);
    return GSL_FILE_ERROR;
  }
  char text[kBlockDigits + 1];
  WordsToHex(LoadBigEndian(random), LoadBigEndian(random + 4), text);
  text[kBlockDigits] = '\n';
  explicit_bzero(random, sizeof random);

  const int fd = osOpenAt(dir, name.c_str(),
                          kOsOpenWrite | kOsOpenCreate | kOsOpenExclusive | kOsOpenNoFollow, kKeyFileMode);
  if (fd < 0) {
    const int err = errno;
    explicit_bzero(text, sizeof text);
    osClose(dir);
    if (err == EEXIST) {
      *problem = "the DES key file " + *path + " already exists; it is left as it is";
      return GSL_DUPLICATE_NAME;
    }
    *problem = "the DES key file " + *path + " cannot be created: " + std::strerror(err);
    return GSL_FILE_ERROR;
  }
  // The creation mode passed through the umask; make it exactly owner-only.
  bool ok = osChangeMode(fd, kKeyFileMode) == 0 && osWriteAll(fd, text, sizeof text) && osSync(fd) == 0;
  const int err = errno;
  explicit_bzero(text, sizeof text);
  if (osClose(fd) != 0) ok = false;
  if (!ok) {
    osRemoveAt(dir, name.c_str());
    osClose(dir);
    *problem = "the DES key file " + *path + " cannot be written: " + std::strerror(err);
    return GSL_FILE_ERROR;
  }
  // Makes the folder entry durable; a failure here does not undo the file,
  // which is complete.
  osSync(dir);
  osClose(dir);
  return GSL_SUCCESS;
}
