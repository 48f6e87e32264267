// The DES cipher of stored credentials, and its key setting.
//
// Credentials are kept as text of hexadecimal digits: DES (FIPS 46-3) with a
// single 64-bit key in electronic-codebook mode over 8-byte blocks, each block
// written as 16 uppercase digits (the first big-endian 32-bit word, then the
// second, "%08X%08X").  The last block of a plain text is padded with zero
// bytes, which is why a deciphered text ends at its first NUL.
//
// The key is never compiled in.  It is read on every call from the first of
// these places that is there (gsluuDesKeyPlaces), never from a later one:
//   1. the setting KORVEX_DES_KEY (16 hexadecimal digits), when not empty;
//   2. the file named by the setting KORVEX_DES_KEY_FILE, when not empty;
//   3. $KORVEX_HOME/ldap/admin/deskey, when KORVEX_HOME is set;
//   4. the user's own key file ${XDG_CONFIG_HOME:-$HOME/.config}/korvex/deskey
//      (XDG_CONFIG_HOME only when it is an absolute path);
//   5. /etc/korvex/deskey.
// A place that is there but unusable (a file others may read, of another
// owner, malformed) is an error, not a reason to try the next one: a key
// found further down would encipher with another key than the one meant.
// A key file is a regular file (a link to one is followed) that neither group
// nor others may read or write, owned by the user or by root.  Key and plain
// texts never appear in a trace, message or log; the problem lines below name
// the setting or the file, never the key, and a "no key" line lists every
// place looked at.
//
// Every function is thread-safe: no state is shared between calls.
#ifndef KORVEX_GSLUDES_H_
#define KORVEX_GSLUDES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "korvex/status.h"

struct CharsetLanguage;
struct CharsetState;

// Directions of gsluuDesCipher.
constexpr int32_t kGsluuDesDecipher = 0;
constexpr int32_t kGsluuDesEncipher = 1;  // any non-zero value enciphers

// Plain texts of this many bytes or more are refused when enciphering (the
// credentials columns and buffers of the store were laid out for less).
constexpr uint32_t kGsluuDesPlainTextLimit = 256;
// Status for a plain text at or above that limit.
constexpr gslstatus kGsluuDesTooLong = static_cast<gslstatus>(-1);

// The settings and the key files, in the order they are looked at.
constexpr const char kGsluuDesKeySetting[] = "KORVEX_DES_KEY";
constexpr const char kGsluuDesKeyFileSetting[] = "KORVEX_DES_KEY_FILE";
constexpr const char kGsluuDesKeyFile[] = "ldap/admin/deskey";      // below $KORVEX_HOME
constexpr const char kGsluuDesUserKeyFile[] = "korvex/deskey";      // below the user's config folder
constexpr const char kGsluuDesSystemKeyFile[] = "/etc/korvex/deskey";

// One place a key is looked for.
enum class GsluuDesKeyKind { kSetting, kSettingFile, kHomeFile, kUserFile, kSystemFile };
struct GsluuDesKeyPlace {
  GsluuDesKeyKind kind;
  // The setting's name (kSetting), else the file's path; "" when the place
  // does not apply (KORVEX_DES_KEY_FILE or KORVEX_HOME unset, no home folder).
  std::string path;
  // How a "no key" line names the place: the setting, or the path and, for
  // one that does not apply, why.
  std::string label;
};

// Bytes gsluuDesCipher needs in its output buffer for an input of
// inputLength bytes, the terminating NUL included: 8 per 16 digits + 1 when
// deciphering, 16 per started 8 bytes + 1 when enciphering.
uint32_t gsluuDesOutputSize(uint32_t inputLength, int32_t direction);

// Deciphers (direction 0) hexadecimal text into plain text, or enciphers
// (non-zero) plain text into hexadecimal text, with the configured key.
//   Deciphering: input holds inputLength digits, a multiple of 16, upper or
//   lower case.  Each block's 8 bytes go to output and a NUL follows the last
//   block; *outputLength is the length of the NUL-terminated text there.
//   Enciphering: input holds inputLength bytes of plain text (UTF-8; for that
//   character set the character-set normalization before enciphering is the
//   identity, so language and charset are not read).  output receives
//   16 x ceil(inputLength / 8) uppercase digits and a NUL; *outputLength is
//   that digit count.
// Results: 0; kGsluuDesTooLong for a plain text of kGsluuDesPlainTextLimit
// bytes or more (nothing written); GSL_KEY_UNUSABLE when the key setting is
// absent or unusable (gsluuDesKeyProblem tells why); GSL_BAD_ARGUMENT for a
// null pointer, an output buffer smaller than gsluuDesOutputSize, or a cipher
// text whose length is not a multiple of 16 or which holds a character other
// than a hexadecimal digit.  On any failure *outputLength is 0 and output
// holds no part of a result.
gslstatus gsluuDesCipher(const char* input, uint32_t inputLength, char* output,
                         uint32_t outputCapacity, uint32_t* outputLength, int32_t direction,
                         const CharsetLanguage* language, CharsetState* charset);

// The places a key is looked for, in order, as the environment of the
// process sets them now.
std::vector<GsluuDesKeyPlace> gsluuDesKeyPlaces();

// 0 when a usable key is configured (problem is cleared); GSL_KEY_UNUSABLE
// otherwise, with one line in *problem (no line end) saying why: which setting
// or file is missing, malformed, of another owner or open to group or others;
// when no place holds a key, the line lists the places looked at.
// REQUIRES: problem is not null.
gslstatus gsluuDesKeyProblem(std::string* problem);

// Which place supplies the key in use: 0 with *place (its path absolute for a
// file); GSL_KEY_UNUSABLE with *problem as gsluuDesKeyProblem gives it, and
// *place the place that is there but unusable, or with an empty path when no
// place holds a key.
// REQUIRES: place and problem are not null.
gslstatus gsluuDesKeyOrigin(GsluuDesKeyPlace* place, std::string* problem);

// The key in use as 16 uppercase hexadecimal digits in *digits, for an
// administrator who asked to see it (korvex-store key --show); nothing else
// shows it.  0, or GSL_KEY_UNUSABLE with *problem.
// REQUIRES: digits and problem are not null.
gslstatus gsluuDesKeyDigits(std::string* digits, std::string* problem);

// The user's own key file, ${XDG_CONFIG_HOME:-$HOME/.config}/korvex/deskey
// (the home folder from the password database when HOME is unset).  False
// when no home folder can be found.
bool gsluuDesUserKeyFilePath(std::string* path);

// Makes the user's own key file (gsluuDesUserKeyFilePath) holding 16 random
// hexadecimal digits (from getrandom) and a line end, mode 0600, in a folder
// korvex/ of mode 0700 (made when missing, with its missing parents, also
// 0700).  The folder must be a real folder (not a link) of the user's that
// nobody else may write to; the file is made through its descriptor with
// O_EXCL|O_NOFOLLOW, so it never overwrites and never follows a planted link.
// The places before it in the lookup still take precedence.
// 0 and the file's path in *path; GSL_DUPLICATE_NAME when the file already
// exists; GSL_FILE_ERROR when it cannot be made (nothing is left behind but
// folders).  On failure *problem holds one line saying why.
// REQUIRES: path and problem are not null.
gslstatus gsluuDesCreateKeyFile(std::string* path, std::string* problem);

#endif  // KORVEX_GSLUDES_H_
