// An RFC 2849 reader for content records: the input of korvex-store load.
//
// What it takes: an optional "version: 1" line first; comment lines ("#",
// with their continuation lines); folded lines (a line that begins with one
// space continues the line before it, without that space); records separated
// by blank lines; "dn:" or "dn::" (base64) first in every record; plain,
// base64 ("::") and, when allowed, file URL (":<") values; LF or CR LF line
// ends.  A record may say "changetype: add" (its attributes are then the
// entry, as in a content record); every other change record, and controls,
// are refused with an error that names the line.
//
// What it gives: one record at a time, so any number of entries streams
// through a bounded amount of memory.  Every record is bounded too: a
// line, a value and a record each have a limit (below), and input past one
// is refused with its line number before more of it is read, so no input
// (an endless line, a value of gigabytes) can take more memory than that.  Values are the decoded bytes; the DN
// and the values of plain and base64 text are checked to be well-formed
// UTF-8 without NUL bytes only where they must be text (the DN: always;
// values: the caller decides, as only it knows which attributes are binary).
#ifndef KORVEX_TOOLS_STORE_LDIF_READER_H_
#define KORVEX_TOOLS_STORE_LDIF_READER_H_

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "korvex/store_layout.h"

namespace korvex_store {

// The largest value, decoded (whether written plainly, in base64 or as a
// file URL): the store's largest, a binary value (store_layout.h).
constexpr size_t kLdifMaxValueBytes = kStoreBinaryValueMax;
// Room on a line beside its value: the attribute description with its
// options, the colons and the fill.  Descriptions are names of a few dozen
// bytes; this leaves room for any that is meant.
constexpr size_t kLdifLineRoomBytes = 64 * 1024;
// The longest line, folded lines joined: the largest value in base64 and
// the room beside it.  Reading stops at the first byte past it.
constexpr size_t kLdifMaxLineBytes = (kLdifMaxValueBytes + 2) / 3 * 4 + kLdifLineRoomBytes;
// The most a record may hold (its DN, descriptions and values, with a
// value's bookkeeping; LdifRecord::bytes): two values of the largest size.
// An entry that large is past what directory servers take in one request
// (OpenLDAP's default for an authenticated client is 4 MiB), so nothing
// that could be loaded elsewhere is refused; and the loader, which keeps a
// few batches of records in flight, stays within a known bound however many
// such records come.
constexpr size_t kLdifMaxRecordBytes = 2 * kLdifMaxValueBytes;
// What a value costs beside its bytes, as counted against the record's
// limit: a record of many tiny values is bounded too.
constexpr size_t kLdifValueOverheadBytes = 64;

struct LdifValue {
  std::string description;  // attribute description as written: type and options
  std::string value;        // the decoded bytes
  uint64_t line = 0;        // line on which this value's line starts
};

struct LdifRecord {
  std::string dn;           // decoded, as written
  uint64_t line = 0;        // line of the dn: line
  std::vector<LdifValue> values;  // in file order
  size_t bytes = 0;         // counted against kLdifMaxRecordBytes: at most that
};

struct LdifReaderOptions {
  bool allowFileUrls = false;  // ":<" file:// values; refused unless set
};

enum class LdifResult { kRecord, kEnd, kError };

class LdifReader {
 public:
  // in must outlive the reader; it is read sequentially, never rewound.
  LdifReader(std::istream& in, LdifReaderOptions options);

  // The next record into *record.  kEnd when the input holds no further
  // record; kError with one line in *error ("line N: ...", naming the entry
  // when its DN is known).  After kError the reader stays failed.
  LdifResult Next(LdifRecord* record, std::string* error);

  // Physical lines read so far.
  uint64_t lineCount() const { return lineNumber_; }

 private:
  struct Logical {
    std::string text;   // folded lines joined
    uint64_t line = 0;  // first physical line
    bool blank = false;
  };

  enum class Physical { kLine, kEnd, kTooLong };
  // The next physical line into *line, its line end taken off; kTooLong
  // once it passes kLdifMaxLineBytes (the rest is not read).
  Physical ReadPhysical(std::string* line);
  // The next logical line, comments skipped.  False at the end of input.
  bool NextLogical(Logical* out, std::string* error);
  bool ParseValueLine(const Logical& line, std::string* description, std::string* value,
                      std::string* error);
  bool ReadUrl(const std::string& url, std::string* value, std::string* problem);
  LdifResult Fail(std::string* error, uint64_t line, const std::string& what,
                  const std::string& dn = std::string());

  std::istream& in_;
  LdifReaderOptions options_;
  std::string chunk_;          // ReadPhysical's buffer
  uint64_t lineNumber_ = 0;
  bool havePending_ = false;   // pending_ holds a physical line read ahead
  std::string pending_;
  uint64_t pendingLine_ = 0;
  bool started_ = false;       // the version line is possible only first
  bool failed_ = false;
};

// True when text is well-formed UTF-8 and holds no NUL byte.
bool LdifIsText(const std::string& text);

}  // namespace korvex_store

#endif  // KORVEX_TOOLS_STORE_LDIF_READER_H_
