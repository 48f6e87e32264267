// The DES cipher of stored credentials and its key setting.
#include "korvex/gsludes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr char kFips81Key[] = "0123456789ABCDEF";

std::string HexToBytes(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Saves and restores an environment variable around a test.
class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) saved_ = v;
  }
  ~EnvGuard() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

// Every test runs with its own installation root, its own HOME (not made)
// and no key setting.
class DesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/korvex-des-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home_ = tmpl;
    Settings();
  }
  // The settings every test starts from.
  void Settings() {
    setenv("KORVEX_HOME", home_.c_str(), 1);
    setenv("HOME", (home_ + "/user").c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv(kGsluuDesKeySetting);
    unsetenv(kGsluuDesKeyFileSetting);
  }
  void TearDown() override { fs::remove_all(home_); }

  std::string KeyFilePath() const { return home_ + "/" + kGsluuDesKeyFile; }
  std::string UserKeyFilePath() const { return home_ + "/user/.config/" + kGsluuDesUserKeyFile; }

  void WriteKeyFile(const std::string& text, mode_t mode) {
    fs::create_directories(fs::path(KeyFilePath()).parent_path());
    std::ofstream(KeyFilePath(), std::ios::trunc) << text;
    ASSERT_EQ(chmod(KeyFilePath().c_str(), mode), 0);
  }

  static gslstatus Encipher(const std::string& plain, std::string* hex) {
    std::vector<char> out(
        gsluuDesOutputSize(static_cast<uint32_t>(plain.size()), kGsluuDesEncipher));
    uint32_t length = 99;
    const gslstatus rc = gsluuDesCipher(plain.data(), static_cast<uint32_t>(plain.size()),
                                        out.data(), static_cast<uint32_t>(out.size()), &length,
                                        kGsluuDesEncipher, nullptr, nullptr);
    hex->assign(out.data(), rc == GSL_SUCCESS ? length : 0);
    if (rc == GSL_SUCCESS) {
      EXPECT_EQ(out[length], '\0');
    }
    return rc;
  }

  // *raw receives every deciphered byte (padding included); *text the
  // NUL-terminated text the caller sees.
  static gslstatus Decipher(const std::string& hex, std::string* raw, std::string* text) {
    const uint32_t size = gsluuDesOutputSize(static_cast<uint32_t>(hex.size()), kGsluuDesDecipher);
    std::vector<char> out(size);
    uint32_t length = 99;
    const gslstatus rc = gsluuDesCipher(hex.data(), static_cast<uint32_t>(hex.size()), out.data(),
                                        size, &length, kGsluuDesDecipher, nullptr, nullptr);
    if (rc != GSL_SUCCESS) {
      EXPECT_EQ(length, 0u);
      return rc;
    }
    raw->assign(out.data(), size - 1);
    text->assign(out.data(), length);
    EXPECT_EQ(out[length], '\0');
    return rc;
  }

  std::string home_;
  EnvGuard home_guard_{"KORVEX_HOME"};
  EnvGuard user_home_guard_{"HOME"};
  EnvGuard xdg_guard_{"XDG_CONFIG_HOME"};
  EnvGuard key_guard_{kGsluuDesKeySetting};
  EnvGuard key_file_guard_{kGsluuDesKeyFileSetting};
};

void WriteFile(const std::string& path, const std::string& text, mode_t mode) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::trunc) << text;
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// FIPS 81 and NBS validation vectors: variable plain text, variable key and
// the S-box set, plus the classic worked example.
TEST_F(DesTest, KnownAnswerVectorsInBothDirections) {
  struct Vector {
    const char* key;
    const char* plain;
    const char* cipher;
  };
  const Vector vectors[] = {
      {kFips81Key, "4E6F772069732074", "3FA40E8A984D4815"},  // "Now is t"
      {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
      {"0101010101010101", "4000000000000000", "DD7F121CA5015619"},
      {"0101010101010101", "0000000000000001", "166B40B44ABA4BD6"},
      {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
      {"4001010101010101", "0000000000000000", "0EEC1487DD8C26D5"},
      {"7CA110454A1A6E57", "01A1D6D039776742", "690F5B0D9A26939B"},
      {"0131D9619DC1376E", "5CD54CA83DEF57DA", "7A389D10354BD271"},
      {"07A1133E4A0B2686", "0248D43806F67172", "868EBB51CAB4599A"},
      {"3849674C2602319E", "51454B582DDF440A", "7178876E01F19B2A"},
      {"04B915BA43FEB5B6", "42FD443059577FA2", "AF37FB421F8C4095"},
      {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
  };
  for (const Vector& v : vectors) {
    SCOPED_TRACE(std::string(v.key) + " " + v.plain);
    setenv(kGsluuDesKeySetting, v.key, 1);
    std::string hex, raw, text;
    ASSERT_EQ(Encipher(HexToBytes(v.plain), &hex), GSL_SUCCESS);
    EXPECT_EQ(hex, v.cipher);
    for (const std::string& input : {std::string(v.cipher), Lower(v.cipher)}) {
      ASSERT_EQ(Decipher(input, &raw, &text), GSL_SUCCESS);
      EXPECT_EQ(raw, HexToBytes(v.plain));
    }
  }
  // A lower-case key works the same.
  setenv(kGsluuDesKeySetting, "7ca110454a1a6e57", 1);
  std::string hex;
  ASSERT_EQ(Encipher(HexToBytes("01A1D6D039776742"), &hex), GSL_SUCCESS);
  EXPECT_EQ(hex, "690F5B0D9A26939B");
}

TEST_F(DesTest, Fips81TextInElectronicCodebookMode) {
  setenv(kGsluuDesKeySetting, kFips81Key, 1);
  const std::string plain = "Now is the time for all ";
  const std::string cipher = "3FA40E8A984D48156A271787AB8883F9893D51EC4B563B53";
  std::string hex, raw, text;
  ASSERT_EQ(Encipher(plain, &hex), GSL_SUCCESS);
  EXPECT_EQ(hex, cipher);
  ASSERT_EQ(Decipher(cipher, &raw, &text), GSL_SUCCESS);
  EXPECT_EQ(text, plain);
}

TEST_F(DesTest, LengthsAndRoundTrips) {
  setenv(kGsluuDesKeySetting, "0E329232EA6D0D73", 1);
  for (size_t length = 0; length <= 40; ++length) {
    SCOPED_TRACE(length);
    std::string plain;
    for (size_t i = 0; i < length; ++i) plain.push_back(static_cast<char>(1 + (i * 37) % 255));
    std::string hex, raw, text;
    ASSERT_EQ(Encipher(plain, &hex), GSL_SUCCESS);
    EXPECT_EQ(hex.size(), (length + 7) / 8 * 16);
    ASSERT_EQ(Decipher(hex, &raw, &text), GSL_SUCCESS);
    EXPECT_EQ(text, plain);  // the zero padding ends the text
  }
  std::string hex, raw, text;
  ASSERT_EQ(Encipher("12345678", &hex), GSL_SUCCESS);
  EXPECT_EQ(hex.size(), 16u);
  ASSERT_EQ(Encipher("123456789", &hex), GSL_SUCCESS);
  EXPECT_EQ(hex.size(), 32u);
  ASSERT_EQ(Encipher("admin", &hex), GSL_SUCCESS);
  ASSERT_EQ(Decipher(hex, &raw, &text), GSL_SUCCESS);
  EXPECT_EQ(text, "admin");
  EXPECT_EQ(text.size(), 5u);
  EXPECT_EQ(raw, std::string("admin\0\0\0", 8));

  ASSERT_EQ(Encipher(std::string(255, 'x'), &hex), GSL_SUCCESS);
  EXPECT_EQ(hex.size(), 512u);
  EXPECT_EQ(Encipher(std::string(256, 'x'), &hex), kGsluuDesTooLong);
  EXPECT_EQ(Encipher(std::string(1000, 'x'), &hex), kGsluuDesTooLong);
  EXPECT_EQ(kGsluuDesTooLong, static_cast<gslstatus>(-1));
}

TEST_F(DesTest, MalformedInputAndSmallBuffersAreRefused) {
  setenv(kGsluuDesKeySetting, kFips81Key, 1);
  std::string raw, text;
  for (const char* bad : {"3FA40E8A984D481", "3FA40E8A984D48150", "3FA40E8A984D481G",
                          "3FA40E8A 84D4815", "0x3FA40E8A984D48"}) {
    EXPECT_EQ(Decipher(bad, &raw, &text), GSL_BAD_ARGUMENT) << bad;
  }
  ASSERT_EQ(Decipher("", &raw, &text), GSL_SUCCESS);
  EXPECT_EQ(text, "");

  char out[17];
  uint32_t length = 7;
  EXPECT_EQ(gsluuDesCipher("12345678", 8, out, 16, &length, kGsluuDesEncipher, nullptr, nullptr),
            GSL_BAD_ARGUMENT);  // no room for the NUL
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(
      gsluuDesCipher("3FA40E8A984D4815", 16, out, 8, &length, kGsluuDesDecipher, nullptr, nullptr),
      GSL_BAD_ARGUMENT);
  EXPECT_EQ(gsluuDesCipher(nullptr, 0, out, 17, &length, kGsluuDesEncipher, nullptr, nullptr),
            GSL_BAD_ARGUMENT);
  EXPECT_EQ(gsluuDesCipher("x", 1, nullptr, 17, &length, kGsluuDesEncipher, nullptr, nullptr),
            GSL_BAD_ARGUMENT);
  EXPECT_EQ(gsluuDesCipher("x", 1, out, 17, nullptr, kGsluuDesEncipher, nullptr, nullptr),
            GSL_BAD_ARGUMENT);
  EXPECT_EQ(gsluuDesCipher("12345678", 8, out, 17, &length, kGsluuDesEncipher, nullptr, nullptr),
            GSL_SUCCESS);
}

// Each unusable key setting fails the cipher with its own status and a line
// that names the setting or file and never shows key material.
TEST_F(DesTest, UnusableKeySettingsAreClearFailures) {
  struct Case {
    const char* what;
    const char* setting;   // null: unset
    const char* fileText;  // null: no key file
    mode_t mode;
    const char* expect;  // part of the problem line
  };
  const Case cases[] = {
      {"nothing configured", nullptr, nullptr, 0, "no DES key: looked at KORVEX_DES_KEY (not set)"},
      {"setting too short", "0123456789ABCDE", nullptr, 0, "KORVEX_DES_KEY does not hold"},
      {"setting too long", "0123456789ABCDEF0", nullptr, 0, "KORVEX_DES_KEY does not hold"},
      {"setting not hex", "0123456789ABCDEG", nullptr, 0, "KORVEX_DES_KEY does not hold"},
      {"file readable by group", nullptr, "0123456789ABCDEF\n", 0640,
       "open to group or others (mode 0640)"},
      {"file readable by others", nullptr, "0123456789ABCDEF\n", 0604, "open to group or others"},
      {"file writable by group", nullptr, "0123456789ABCDEF\n", 0620, "open to group or others"},
      {"file not hex", nullptr, "0123456789ABCDEZ\n", 0600, "does not hold 16 hexadecimal digits"},
      {"file short", nullptr, "0123456789AB\n", 0600, "does not hold 16 hexadecimal digits"},
      {"file with more text", nullptr, "0123456789ABCDEF 00\n", 0600, "does not hold"},
      {"file too long", nullptr,
       "0123456789ABCDEF\n                                                                \n", 0600,
       "does not hold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    if (c.setting != nullptr) setenv(kGsluuDesKeySetting, c.setting, 1);
    if (c.fileText != nullptr) WriteKeyFile(c.fileText, c.mode);
    std::string hex;
    EXPECT_EQ(Encipher("secret", &hex), GSL_KEY_UNUSABLE);
    std::string raw, text;
    EXPECT_EQ(Decipher("3FA40E8A984D4815", &raw, &text), GSL_KEY_UNUSABLE);
    std::string problem;
    EXPECT_EQ(gsluuDesKeyProblem(&problem), GSL_KEY_UNUSABLE);
    EXPECT_NE(problem.find(c.expect), std::string::npos) << problem;
    EXPECT_EQ(problem.find('\n'), std::string::npos) << problem;
    EXPECT_EQ(problem.find("0123456789AB"), std::string::npos) << problem;
    if (c.fileText != nullptr) {
      EXPECT_NE(problem.find(KeyFilePath()), std::string::npos) << problem;
    }
  }
}

TEST_F(DesTest, KeyFileThatIsNotARegularFileIsRefused) {
  fs::create_directories(KeyFilePath());  // a folder in the key file's place
  std::string problem;
  EXPECT_EQ(gsluuDesKeyProblem(&problem), GSL_KEY_UNUSABLE);
  EXPECT_NE(problem.find(KeyFilePath() + " is not a regular file"), std::string::npos) << problem;
}

TEST_F(DesTest, KeyFileServesWhenNoSettingAndTheSettingComesFirst) {
  WriteKeyFile(std::string(kFips81Key) + "\n", 0600);
  std::string problem = "stale";
  EXPECT_EQ(gsluuDesKeyProblem(&problem), GSL_SUCCESS);
  EXPECT_EQ(problem, "");
  std::string hex;
  ASSERT_EQ(Encipher("Now is t", &hex), GSL_SUCCESS);
  EXPECT_EQ(hex, "3FA40E8A984D4815");

  setenv(kGsluuDesKeySetting, "", 1);  // empty counts as unset
  ASSERT_EQ(Encipher("Now is t", &hex), GSL_SUCCESS);
  EXPECT_EQ(hex, "3FA40E8A984D4815");

  setenv(kGsluuDesKeySetting, "0101010101010101", 1);
  ASSERT_EQ(Encipher(HexToBytes("8000000000000000"), &hex), GSL_SUCCESS);
  EXPECT_EQ(hex, "95F8A5E5DD31D900");
}

// The order of the places: the first that is there gives the key, whatever
// the later ones hold; one that is there but unusable is an error, never a
// reason to go on to the next.
TEST_F(DesTest, KeyLookupTakesTheFirstPlaceThatIsThere) {
  // Three keys, each a known vector: key -> encipherment of 8000000000000000.
  const std::string userKey = "0101010101010101";  // -> 95F8A5E5DD31D900
  const std::string homeKey = "8001010101010101";  // of 0000000000000000 -> 95A8D72813DAA94D
  const std::string named = home_ + "/named-key";
  struct Case {
    const char* what;
    const char* setting;      // KORVEX_DES_KEY
    bool fileSetting;         // KORVEX_DES_KEY_FILE names `named`
    const char* namedText;    // the named file's text (null: absent)
    bool korvexHome;          // KORVEX_HOME set
    const char* homeText;     // $KORVEX_HOME/ldap/admin/deskey
    const char* xdg;          // XDG_CONFIG_HOME (null: unset; else relative to home_)
    const char* userText;     // the user's own file
    GsluuDesKeyKind kind;     // which place gives the key
    std::string path;         // its path ("" for the setting's name)
    const char* problem;      // null: usable; else part of the problem line
  };
  const std::string homeFile = KeyFilePath();
  const std::string userFile = UserKeyFilePath();
  const std::string xdgFile = home_ + "/xdg/" + kGsluuDesUserKeyFile;
  const Case cases[] = {
      {"setting first", kFips81Key, true, "8001010101010101\n", true, "8001010101010101\n", nullptr,
       "0101010101010101\n", GsluuDesKeyKind::kSetting, kGsluuDesKeySetting, nullptr},
      {"file setting before the home file", nullptr, true, "0101010101010101\n", true,
       "8001010101010101\n", nullptr, nullptr, GsluuDesKeyKind::kSettingFile, named, nullptr},
      {"a named file that is missing is an error", nullptr, true, nullptr, true,
       "8001010101010101\n", nullptr, nullptr, GsluuDesKeyKind::kSettingFile, named,
       "(named by KORVEX_DES_KEY_FILE)"},
      {"home file before the user's", nullptr, false, nullptr, true, "8001010101010101\n", nullptr,
       "0101010101010101\n", GsluuDesKeyKind::kHomeFile, homeFile, nullptr},
      {"no KORVEX_HOME: the user's", nullptr, false, nullptr, false, "8001010101010101\n", nullptr,
       "0101010101010101\n", GsluuDesKeyKind::kUserFile, userFile, nullptr},
      {"home file missing: the user's", nullptr, false, nullptr, true, nullptr, nullptr,
       "0101010101010101\n", GsluuDesKeyKind::kUserFile, userFile, nullptr},
      {"XDG_CONFIG_HOME", nullptr, false, nullptr, false, nullptr, "/xdg", "0101010101010101\n",
       GsluuDesKeyKind::kUserFile, xdgFile, nullptr},
      {"a relative XDG_CONFIG_HOME is ignored", nullptr, false, nullptr, false, nullptr,
       "relative", "0101010101010101\n", GsluuDesKeyKind::kUserFile, userFile, nullptr},
      {"an unusable home file is not skipped", nullptr, false, nullptr, true, "8001010101010101\n",
       nullptr, "0101010101010101\n", GsluuDesKeyKind::kHomeFile, homeFile, "open to group"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(home_);
    fs::create_directory(home_);
    Settings();
    if (c.setting != nullptr) setenv(kGsluuDesKeySetting, c.setting, 1);
    if (c.fileSetting) setenv(kGsluuDesKeyFileSetting, named.c_str(), 1);
    if (c.namedText != nullptr) WriteFile(named, c.namedText, 0600);
    if (!c.korvexHome) unsetenv("KORVEX_HOME");
    const bool homeOpen = std::string(c.what).find("unusable") != std::string::npos;
    if (c.homeText != nullptr) WriteFile(homeFile, c.homeText, homeOpen ? 0644 : 0600);
    std::string user = userFile;
    if (c.xdg != nullptr) {
      const std::string xdg = c.xdg[0] == '/' ? home_ + c.xdg : c.xdg;
      setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
      if (c.xdg[0] == '/') user = xdgFile;
    }
    if (c.userText != nullptr) WriteFile(user, c.userText, 0600);

    GsluuDesKeyPlace place;
    std::string problem;
    const gslstatus rc = gsluuDesKeyOrigin(&place, &problem);
    EXPECT_EQ(place.kind, c.kind);
    EXPECT_EQ(place.path, c.path);
    if (c.problem != nullptr) {
      EXPECT_EQ(rc, GSL_KEY_UNUSABLE);
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
      continue;
    }
    ASSERT_EQ(rc, GSL_SUCCESS) << problem;
    std::string digits;
    ASSERT_EQ(gsluuDesKeyDigits(&digits, &problem), GSL_SUCCESS);
    const std::string want = c.kind == GsluuDesKeyKind::kSetting   ? kFips81Key
                             : c.kind == GsluuDesKeyKind::kHomeFile ? homeKey
                                                                    : userKey;
    EXPECT_EQ(digits, want);
  }

  // The places, in order; the last is the system's file.
  const std::vector<GsluuDesKeyPlace> places = gsluuDesKeyPlaces();
  ASSERT_EQ(places.size(), 5u);
  EXPECT_EQ(places[4].kind, GsluuDesKeyKind::kSystemFile);
  EXPECT_EQ(places[4].path, kGsluuDesSystemKeyFile);
}

// Nothing anywhere: one line that lists every place looked at and where init
// would make a key.
TEST_F(DesTest, NoKeyLineListsThePlacesLookedAt) {
  std::string problem;
  EXPECT_EQ(gsluuDesKeyProblem(&problem), GSL_KEY_UNUSABLE);
  for (const std::string& place :
       {std::string("KORVEX_DES_KEY (not set)"), std::string("KORVEX_DES_KEY_FILE (not set)"),
        KeyFilePath(), UserKeyFilePath(), std::string(kGsluuDesSystemKeyFile),
        "korvex-store init makes " + UserKeyFilePath()})
    EXPECT_NE(problem.find(place), std::string::npos) << place << " in " << problem;
  unsetenv("KORVEX_HOME");
  EXPECT_EQ(gsluuDesKeyProblem(&problem), GSL_KEY_UNUSABLE);
  EXPECT_NE(problem.find("$KORVEX_HOME/ldap/admin/deskey (KORVEX_HOME not set)"), std::string::npos)
      << problem;
}

// A key file is its owner's: one of another user (not root) is refused even
// at mode 0600.  Needs root to make a file of another owner.
TEST_F(DesTest, KeyFileOfAnotherOwnerIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  WriteKeyFile(std::string(kFips81Key) + "\n", 0600);
  ASSERT_EQ(chown(KeyFilePath().c_str(), 65534, 65534), 0);
  std::string problem;
  EXPECT_EQ(gsluuDesKeyProblem(&problem), GSL_KEY_UNUSABLE);
  EXPECT_NE(problem.find(KeyFilePath() + " belongs to another user (uid 65534)"), std::string::npos)
      << problem;
}

TEST_F(DesTest, CreateKeyFileMakesAPrivateRandomKeyAndNeverOverwrites) {
  unsetenv("KORVEX_HOME");  // the new file is the user's, whatever KORVEX_HOME says
  std::string path, problem;
  ASSERT_EQ(gsluuDesCreateKeyFile(&path, &problem), GSL_SUCCESS) << problem;
  EXPECT_EQ(path, UserKeyFilePath());
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  for (const std::string& folder : {home_ + "/user", home_ + "/user/.config", home_ + "/user/.config/korvex"}) {
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << folder;  // the new folders are the owner's alone
  }

  std::stringstream content;
  content << std::ifstream(path).rdbuf();
  const std::string key = content.str();
  ASSERT_EQ(key.size(), 17u);
  EXPECT_EQ(key.back(), '\n');
  for (size_t i = 0; i < 16; ++i)
    EXPECT_NE(std::string("0123456789ABCDEF").find(key[i]), std::string::npos);

  // The new key is usable at once.
  EXPECT_EQ(gsluuDesKeyProblem(&problem), GSL_SUCCESS) << problem;
  std::string hex, raw, text;
  ASSERT_EQ(Encipher("vmqrole", &hex), GSL_SUCCESS);
  ASSERT_EQ(Decipher(hex, &raw, &text), GSL_SUCCESS);
  EXPECT_EQ(text, "vmqrole");

  // A second creation leaves the file as it is.
  EXPECT_EQ(gsluuDesCreateKeyFile(&path, &problem), GSL_DUPLICATE_NAME);
  EXPECT_NE(problem.find("already exists"), std::string::npos) << problem;
  std::stringstream again;
  again << std::ifstream(path).rdbuf();
  EXPECT_EQ(again.str(), key);

  // Another user gets another key.
  setenv("HOME", (home_ + "/other").c_str(), 1);
  std::string other_path;
  ASSERT_EQ(gsluuDesCreateKeyFile(&other_path, &problem), GSL_SUCCESS) << problem;
  std::stringstream second;
  second << std::ifstream(other_path).rdbuf();
  EXPECT_NE(second.str(), key);
}

// The key's folder must be a real folder that only the user may write to,
// and the key file is never made through a link planted in its place.
TEST_F(DesTest, CreateKeyFileRefusesUnsafePlaces) {
  const std::string korvex = home_ + "/user/.config/korvex";
  const std::string elsewhere = home_ + "/elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(home_ + "/user/.config");

  fs::create_directory_symlink(elsewhere, korvex);  // the folder is a link
  std::string path, problem;
  EXPECT_EQ(gsluuDesCreateKeyFile(&path, &problem), GSL_FILE_ERROR);
  EXPECT_NE(problem.find(korvex + " cannot be opened"), std::string::npos) << problem;
  fs::remove(korvex);

  fs::create_directory(korvex);
  chmod(korvex.c_str(), 0777);  // others may write in it
  EXPECT_EQ(gsluuDesCreateKeyFile(&path, &problem), GSL_FILE_ERROR);
  EXPECT_NE(problem.find("is not yours alone"), std::string::npos) << problem;
  chmod(korvex.c_str(), 0700);

  fs::create_symlink(elsewhere + "/planted", korvex + "/deskey");  // the file is a link
  EXPECT_NE(gsluuDesCreateKeyFile(&path, &problem), GSL_SUCCESS);
  EXPECT_FALSE(fs::exists(elsewhere + "/planted"));
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(DesTest, CreateKeyFileReportsAFolderThatCannotBeMade) {
  // A file where the config folder should be.
  fs::create_directories(home_ + "/user");
  std::ofstream(home_ + "/user/.config") << "not a folder";
  std::string path, problem;
  EXPECT_EQ(gsluuDesCreateKeyFile(&path, &problem), GSL_FILE_ERROR);
  EXPECT_FALSE(problem.empty());
  EXPECT_FALSE(fs::exists(UserKeyFilePath()));
}

}  // namespace
