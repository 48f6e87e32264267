// The DES cipher of stored credentials, and its key setting.
//
// Credentials are kept as text of hexadecimal digits: DES (FIPS 46-3) with a
// single 64-bit key in electronic-codebook mode over 8-byte blocks, each block
// written as 16 uppercase digits (the first big-endian 32-bit word, then the
// second, "%08X%08X").  The last block of a plain text is padded with zero
// bytes, which is why a deciphered text ends at its first NUL.
//
// The key is never compiled in.  It is read on every call, from the setting
// KORVEX_DES_KEY (16 hexadecimal digits) when that is set and not empty, else
// from the key file $KORVEX_HOME/ldap/admin/deskey, which must be a regular
// file that neither group nor others may read or write.  Key and plain texts
// never appear in a trace, message or log; the problem lines below name the
// setting or the file, never the key.
//
// Every function is thread-safe: no state is shared between calls.
#ifndef KORVEX_GSLUDES_H_
#define KORVEX_GSLUDES_H_

#include <cstdint>
#include <string>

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

// The setting and the key file (relative to the installation root).
constexpr const char kGsluuDesKeySetting[] = "KORVEX_DES_KEY";
constexpr const char kGsluuDesKeyFile[] = "ldap/admin/deskey";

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

// 0 when a usable key is configured (problem is cleared); GSL_KEY_UNUSABLE
// otherwise, with one line in *problem (no line end) saying why: which setting
// or file is missing, malformed, or open to group or others.
// REQUIRES: problem is not null.
gslstatus gsluuDesKeyProblem(std::string* problem);

// Makes a new key file at $KORVEX_HOME/ldap/admin/deskey holding 16 random
// hexadecimal digits (from getrandom) and a line end, mode 0600, creating its
// missing parent folders with mode 0700.  It never overwrites: an existing
// file is left as it is.  The setting KORVEX_DES_KEY, when set, still takes
// precedence over the file for gsluuDesCipher.
// 0 and the file's path in *path; GSL_DUPLICATE_NAME when the file already
// exists; GSL_FILE_ERROR when it cannot be made (nothing is left behind but
// folders).  On failure *problem holds one line saying why.
// REQUIRES: path and problem are not null.
gslstatus gsluuDesCreateKeyFile(std::string* path, std::string* problem);

#endif  // KORVEX_GSLUDES_H_
