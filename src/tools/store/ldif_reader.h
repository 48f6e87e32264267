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
// through a bounded amount of memory.  Values are the decoded bytes; the DN
// and the values of plain and base64 text are checked to be well-formed
// UTF-8 without NUL bytes only where they must be text (the DN: always;
// values: the caller decides, as only it knows which attributes are binary).
#ifndef KORVEX_TOOLS_STORE_LDIF_READER_H_
#define KORVEX_TOOLS_STORE_LDIF_READER_H_

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace korvex_store {

// The largest value a file URL may bring in: the store's largest binary
// value (the client reads long values of at most this size).
constexpr uint64_t kLdifMaxUrlValueBytes = 4194304;

struct LdifValue {
  std::string description;  // attribute description as written: type and options
  std::string value;        // the decoded bytes
  uint64_t line = 0;        // line on which this value's line starts
};

struct LdifRecord {
  std::string dn;           // decoded, as written
  uint64_t line = 0;        // line of the dn: line
  std::vector<LdifValue> values;  // in file order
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

  bool ReadPhysical(std::string* line);
  // The next logical line, comments skipped.  False at the end of input.
  bool NextLogical(Logical* out, std::string* error);
  bool ParseValueLine(const Logical& line, std::string* description, std::string* value,
                      std::string* error);
  bool ReadUrl(const std::string& url, std::string* value, std::string* problem);
  LdifResult Fail(std::string* error, uint64_t line, const std::string& what,
                  const std::string& dn = std::string());

  std::istream& in_;
  LdifReaderOptions options_;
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
