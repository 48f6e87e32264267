// RFC 2849 reader of content records.
#include "ldif_reader.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "korvex/os_file.h"
#include "platform/charset.h"

namespace korvex_store {
namespace {

// Lengths are compared first, which keeps b[i] in range. Only ASCII letters are folded, so "DN"
// equals "dn".
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (charsetAsciiLower(static_cast<unsigned char>(a[i])) !=
        charsetAsciiLower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// An attribute description: a name (letter first, then letters, digits and
// hyphens) or a numeric object identifier, then options (";" followed by
// letters, digits and hyphens).
bool IsAttributeDescription(std::string_view d) {
  // Without a ";" the find gives npos and substr(0, npos) takes the whole text as the type.
  const size_t semi = d.find(';');
  const std::string_view type = d.substr(0, semi);
  if (type.empty()) return false;
  auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  if (isAlpha(type[0])) {
    for (char c : type) {
      if (!isAlpha(c) && !isDigit(c) && c != '-') return false;
    }
  } else {
    // numericoid: number *( "." number )
    bool digitBefore = false;
    for (char c : type) {
      // A dot is accepted only after a digit: "2.5.4" passes, ".5" and "2..5" fail at the dot, and
      // "2." fails at the test after the loop.
      if (isDigit(c)) {
        digitBefore = true;
      } else if (c == '.' && digitBefore) {
        digitBefore = false;
      } else {
        return false;
      }
    }
    if (!digitBefore) return false;
  }
  if (semi == std::string_view::npos) return true;
  std::string_view options = d.substr(semi + 1);
  // Takes one option per turn: "cn;lang-de;x" checks "lang-de", then "x". An empty option is
  // refused, so "cn;" and "cn;;x" both fail.
  while (true) {
    const size_t next = options.find(';');
    const std::string_view option = options.substr(0, next);
    if (option.empty()) return false;
    for (char c : option) {
      if (!isAlpha(c) && !isDigit(c) && c != '-') return false;
    }
    if (next == std::string_view::npos) return true;
    options.remove_prefix(next + 1);
  }
}

// Gives 0 to 63, or -1 for any other byte. "=" is among those, so padding in a wrong place fails
// through this value.
int Base64Digit(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Strict base64 (RFC 4648 alphabet, padded to a multiple of four).
bool DecodeBase64(std::string_view in, std::string* out) {
  out->clear();
  // Empty input passes this test and skips the loop, which gives an empty value and success.
  if (in.size() % 4 != 0) return false;
  out->reserve(in.size() / 4 * 3);
  for (size_t i = 0; i < in.size(); i += 4) {
    const bool last = i + 4 == in.size();
    int d[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const unsigned char c = static_cast<unsigned char>(in[i + k]);
      // Padding counts only in the last two places of the final group. Its digit is set to 0 so
      // that the bits below can still be put together.
      if (c == '=' && last && k >= 2) {
        d[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return false;  // a digit after padding
      d[k] = Base64Digit(c);
      if (d[k] < 0) return false;
    }
    // Four 6-bit digits make 24 bits, and each "=" drops one byte from the end. "QUI=" has the
    // digits 16, 20, 8 and 0, which make 0x414200; with one pad the bytes 0x41 and 0x42 are kept,
    // "AB".
    const uint32_t bits = (static_cast<uint32_t>(d[0]) << 18) | (static_cast<uint32_t>(d[1]) << 12) |
                          (static_cast<uint32_t>(d[2]) << 6) | static_cast<uint32_t>(d[3]);
    out->push_back(static_cast<char>((bits >> 16) & 0xff));
    if (pad < 2) out->push_back(static_cast<char>((bits >> 8) & 0xff));
    if (pad < 1) out->push_back(static_cast<char>(bits & 0xff));
  }
  return true;
}

void SkipFill(std::string_view* s) {
  while (!s->empty() && s->front() == ' ') s->remove_prefix(1);
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Next applies this to the DN after decoding. Empty text passes. NUL is refused first, apart from
// the walk that looks for invalid UTF-8.
bool LdifIsText(const std::string& text) {
  if (text.find('\0') != std::string::npos) return false;
  CharsetCursor c;
  charsetCursorOpen(&c, text.data(), text.size(), charsetUtf8());
  for (; !charsetAtEnd(c); charsetAdvance(&c)) {
    if (charsetCodePoint(c) == kCharsetInvalid) return false;
  }
  return true;
}

namespace {

// ReadPhysical takes a line in pieces of this size, so it never holds more
// of one than the limit and a piece.
constexpr size_t kReadChunkBytes = 64 * 1024;

std::string LineTooLong(size_t limit) {
  return "the line is longer than " + std::to_string(limit) +
         " bytes (folded lines joined); the largest value the store keeps fits on one in base64";
}

}  // namespace

// The stream is held by reference and must outlive the reader. The piece buffer is made once here
// and reused for every physical line.
LdifReader::LdifReader(std::istream& in, LdifReaderOptions options)
    : in_(in), options_(options), chunk_(kReadChunkBytes, '\0') {}

// Gives one line without its line end and counts it in lineNumber_. After kTooLong the rest of
// that line may still be unread, so the caller must not read on; NextLogical makes it a lasting
// failure.
LdifReader::Physical LdifReader::ReadPhysical(std::string* line) {
  line->clear();
  bool any = false;
  for (;;) {
    in_.getline(chunk_.data(), static_cast<std::streamsize>(chunk_.size()));
    const auto got = static_cast<size_t>(in_.gcount());
    if (got == 0 && in_.fail()) break;  // the end of the input (or a read error)
    any = true;
    // gcount includes the newline that getline took but did not store. "dn: x" with a newline
    // gives 6 and keeps 5; the same text at the end of the input gives 5 and keeps 5. An empty
    // line gives 1 and keeps 0, so it is not mistaken for the end.
    const bool full = in_.fail() && !in_.eof();  // the piece filled up: the line goes on
    // Unless the piece filled up or the input ended, the line end was taken too.
    const size_t kept = full || in_.eof() ? got : got - 1;
    // Tested before the append, which bounds the memory a line can take. A line one byte over the
    // limit passes here and is judged again at the return, when its CR is gone.
    if (line->size() + kept > kLdifMaxLineBytes + 1) {  // a CR of CR LF may follow
      ++lineNumber_;
      return Physical::kTooLong;
    }
    line->append(chunk_.data(), kept);
    if (!full) break;
    // getline sets failbit when the piece is full, and would read nothing more while it is set.
    // Only that bit is cleared, so the end of the input is still seen.
    in_.clear(in_.rdstate() & ~std::ios::failbit);
  }
  if (!any) return Physical::kEnd;
  ++lineNumber_;
  // Done before the line is looked at, so a line of just CR LF is empty and counts as blank.
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return line->size() > kLdifMaxLineBytes ? Physical::kTooLong : Physical::kLine;
}

// Joins a line with its continuation lines and drops comments. The end of a line shows only when
// the next one is read, so that one is kept in pending_ for the next call. False means the end of
// the input or a failure; failed_ tells which.
bool LdifReader::NextLogical(Logical* out, std::string* error) {
  while (true) {
    std::string physical;
    uint64_t line;
    if (havePending_) {
      physical = std::move(pending_);
      line = pendingLine_;
      havePending_ = false;
    } else {
      const Physical got = ReadPhysical(&physical);
      if (got == Physical::kTooLong) {
        Fail(error, lineNumber_, LineTooLong(kLdifMaxLineBytes));
        return false;
      }
      if (got == Physical::kEnd) return false;
      line = lineNumber_;
    }
    out->line = line;
    // A blank line is handed out at once, because it separates records. Nothing is joined to it,
    // so a following line that begins with a space is refused below.
    out->blank = physical.empty();
    if (out->blank) {
      out->text.clear();
      return true;
    }
    if (physical[0] == ' ') {
      Fail(error, line, "a continuation line (it begins with a space) follows no line");
      return false;
    }
    out->text = std::move(physical);
    std::string next;
    for (Physical got; (got = ReadPhysical(&next)) != Physical::kEnd;) {
      // A line too long on its own is named; one that folded lines make
      // too long, by its first line.
      if (got == Physical::kTooLong ||
          (!next.empty() && next[0] == ' ' && out->text.size() + next.size() - 1 > kLdifMaxLineBytes)) {
        Fail(error, got == Physical::kTooLong ? lineNumber_ : line, LineTooLong(kLdifMaxLineBytes));
        return false;
      }
      if (!next.empty() && next[0] == ' ') {
        // Drops just the one space that marks the fold: "cn: Jo" and then " hn" give "cn: John".
        // Further spaces belong to the value.
        out->text.append(next, 1, std::string::npos);
        continue;
      }
      pending_ = std::move(next);
      pendingLine_ = lineNumber_;
      havePending_ = true;
      break;
    }
    // Tested after joining, so that the folded rest of a comment is not taken for a stray
    // continuation. The text is not empty here, since blank lines have returned.
    if (out->text[0] == '#') continue;  // a comment, continuation lines included
    return true;
  }
}

LdifResult LdifReader::Fail(std::string* error, uint64_t line, const std::string& what,
                            const std::string& dn) {
  // Stays set: every later call of Next fails, as reading cannot resume in the middle of a broken
  // record.
  failed_ = true;
  *error = "line " + std::to_string(line) + ": " + what;
  if (!dn.empty()) *error += " (entry " + Quoted(dn) + ")";
  return LdifResult::kError;
}

bool LdifReader::ReadUrl(const std::string& url, std::string* value, std::string* problem) {
  static constexpr std::string_view kScheme = "file://";
  if (url.size() < kScheme.size() || !EqualsNoCase(std::string_view(url).substr(0, 7), kScheme)) {
    *problem = "only file:// URLs can be read";
    return false;
  }
  std::string_view rest = std::string_view(url).substr(kScheme.size());
  const size_t slash = rest.find('/');
  const std::string_view host = rest.substr(0, slash);
  if (slash == std::string_view::npos || (!host.empty() && !EqualsNoCase(host, "localhost"))) {
    *problem = "a file URL must name a local absolute path (file:///path)";
    return false;
  }
  std::string path;
  for (std::string_view p = rest.substr(slash); !p.empty();) {
    if (p[0] == '%') {
      // The size is tested before p[1] and p[2] are read, so a cut-off escape such as "%2" at the
      // end is an error. "%20" gives 2 * 16 + 0 = 32, a space.
      const int hi = p.size() >= 3 ? HexDigit(p[1]) : -1;
      const int lo = p.size() >= 3 ? HexDigit(p[2]) : -1;
      if (hi < 0 || lo < 0) {
        *problem = "a bad %-escape in the file URL";
        return false;
      }
      path.push_back(static_cast<char>(hi * 16 + lo));
      p.remove_prefix(3);
    } else {
      path.push_back(p[0]);
      p.remove_prefix(1);
    }
  }
  // "%00" can bring in a NUL, at which the C string passed to osPathInfo would end, naming another
  // path.
  if (path.find('\0') != std::string::npos) {
    *problem = "the file URL names a path with a NUL byte";
    return false;
  }
  OsFileInfo st;
  if (osPathInfo(path.c_str(), true, &st) != 0) {
    *problem = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  if (st.type != OsFileType::kRegular) {
    *problem = path + " is not a regular file";
    return false;
  }
  // Checked before the buffer of that size is allocated.
  if (static_cast<uint64_t>(st.size) > kLdifMaxValueBytes) {
    *problem = path + " is larger than the " + std::to_string(kLdifMaxValueBytes) +
               " bytes a value may hold";
    return false;
  }
  std::ifstream file(path, std::ios::binary);
  value->assign(static_cast<size_t>(st.size), '\0');
  // The whole size found above must be read, so a file that has shrunk since is an error. An empty
  // file gives an empty value.
  if (!file || !file.read(value->data(), st.size) || file.gcount() != st.size) {
    *problem = "cannot read " + path;
    return false;
  }
  return true;
}

// Splits a logical line into description and value, in one of three forms: plain, "::" base64 or
// ":<" URL. The error text has no line number; Next adds it through Fail.
bool LdifReader::ParseValueLine(const Logical& line, std::string* description, std::string* value,
                                std::string* error) {
  const size_t colon = line.text.find(':');
  if (colon == std::string::npos) {
    *error = "expected \"attribute: value\", found " + Quoted(line.text.substr(0, 60));
    return false;
  }
  std::string_view desc = std::string_view(line.text).substr(0, colon);
  while (!desc.empty() && desc.back() == ' ') desc.remove_suffix(1);  // "cn : x"
  if (!IsAttributeDescription(desc)) {
    *error = Quoted(std::string(desc)) + " is not an attribute description";
    return false;
  }
  description->assign(desc);
  std::string_view spec = std::string_view(line.text).substr(colon + 1);
  // The marker must follow the colon directly: "cn:: QQ==" is base64, while "cn: :x" has the plain
  // value ":x".
  if (!spec.empty() && spec[0] == ':') {
    spec.remove_prefix(1);
    SkipFill(&spec);
    while (!spec.empty() && spec.back() == ' ') spec.remove_suffix(1);
    if (!DecodeBase64(spec, value)) {
      *error = "the base64 value of " + Quoted(*description) + " is malformed";
      return false;
    }
    return true;
  }
  if (!spec.empty() && spec[0] == '<') {
    spec.remove_prefix(1);
    SkipFill(&spec);
    // Tested before ReadUrl, so without the option no file named by the input is even looked up.
    if (!options_.allowFileUrls) {
      *error = "the value of " + Quoted(*description) +
               " is a URL (\":<\"); file URLs are read only with --allow-file-urls";
      return false;
    }
    std::string problem;
    if (!ReadUrl(std::string(spec), value, &problem)) {
      *error = "the URL value of " + Quoted(*description) + ": " + problem;
      return false;
    }
    return true;
  }
  // Only leading spaces go; trailing ones stay part of a plain value. "cn:" alone gives an empty
  // value.
  SkipFill(&spec);
  if (spec.find('\0') != std::string_view::npos) {
    *error = "the value of " + Quoted(*description) + " holds a NUL byte (use base64)";
    return false;
  }
  value->assign(spec);
  return true;
}

// Reads one record: blank lines are skipped, then come the DN line and its attribute lines up to a
// blank line or the end of the input. When it returns kError, *record may be partly filled.
LdifResult LdifReader::Next(LdifRecord* record, std::string* error) {
  if (failed_) {
    *error = "the input could not be read further";
    return LdifResult::kError;
  }
  record->dn.clear();
  record->values.clear();
  record->bytes = 0;
  Logical l;
  std::string problem;
  auto nextNonBlank = [&]() -> LdifResult {
    do {
      if (!NextLogical(&l, error)) return failed_ ? LdifResult::kError : LdifResult::kEnd;
    } while (l.blank);
    return LdifResult::kRecord;
  };
  if (LdifResult r = nextNonBlank(); r != LdifResult::kRecord) return r;

  std::string description;
  std::string value;
  // Only the first line of the input that is neither blank nor a comment may be the version line;
  // a later one fails as a record without "dn:". An input with nothing after it ends with kEnd,
  // not an error.
  if (!started_) {
    started_ = true;
    const size_t colon = l.text.find(':');
    if (colon != std::string::npos && EqualsNoCase(std::string_view(l.text).substr(0, colon), "version")) {
      if (!ParseValueLine(l, &description, &value, &problem)) return Fail(error, l.line, problem);
      if (value != "1") return Fail(error, l.line, "only LDIF version 1 is understood");
      if (LdifResult r = nextNonBlank(); r != LdifResult::kRecord) return r;
    }
  }

  if (!ParseValueLine(l, &description, &value, &problem)) return Fail(error, l.line, problem);
  if (!EqualsNoCase(description, "dn"))
    return Fail(error, l.line, "a record must begin with \"dn:\", found " + Quoted(description));
  // Checked on the decoded value, since a base64 or file DN can hold any bytes.
  if (!LdifIsText(value)) return Fail(error, l.line, "the DN is not UTF-8 text");
  record->dn = std::move(value);
  record->line = l.line;
  record->bytes = record->dn.size();

  bool first = true;  // controls and changetype come right after the DN
  while (true) {
    // The end of the input closes a record just as a blank line does, so the last one needs no
    // blank line after it.
    if (!NextLogical(&l, error)) {
      if (failed_) return LdifResult::kError;
      break;
    }
    if (l.blank) break;
    if (!ParseValueLine(l, &description, &value, &problem))
      return Fail(error, l.line, problem, record->dn);
    if (first && EqualsNoCase(description, "control"))
      return Fail(error, l.line, "LDIF controls are not supported", record->dn);
    if (first && EqualsNoCase(description, "changetype")) {
      while (!value.empty() && value.back() == ' ') value.pop_back();
      // The value is compared with case, so "Add" is refused. An accepted changetype line is
      // neither stored nor counted in the record's bytes.
      if (value != "add") {
        return Fail(error, l.line,
                    "change records (changetype: " + value +
                        ") are not loaded; only entries (content records) are",
                    record->dn);
      }
      first = false;
      continue;
    }
    // From here on "control" and "changetype" are taken as ordinary attribute names.
    first = false;
    // The line limit leaves room for base64, so a plain value can fit on a line and still be too
    // large for the store.
    if (value.size() > kLdifMaxValueBytes) {
      return Fail(error, l.line,
                  "the value of " + Quoted(description) + " is " + std::to_string(value.size()) +
                      " bytes; the store keeps values of at most " + std::to_string(kLdifMaxValueBytes),
                  record->dn);
    }
    // Counted before the strings are moved into the record below. "cn" with the value "Ann" costs
    // 5 bytes plus the overhead, so many tiny values also reach the limit.
    const size_t bytes = kLdifValueOverheadBytes + description.size() + value.size();
    if (bytes > kLdifMaxRecordBytes - record->bytes) {
      return Fail(error, l.line,
                  "the entry holds more than " + std::to_string(kLdifMaxRecordBytes) +
                      " bytes of values (each value counted with " +
                      std::to_string(kLdifValueOverheadBytes) + " more)",
                  record->dn);
    }
    record->bytes += bytes;
    // The moved-from strings are used again; ParseValueLine overwrites both whenever it succeeds.
    record->values.push_back(LdifValue{std::move(description), std::move(value), l.line});
  }
  // Also the result for a record that holds just a DN and "changetype: add". The line named is
  // that of the DN.
  if (record->values.empty())
    return Fail(error, record->line, "the entry has no attributes", record->dn);
  return LdifResult::kRecord;
}

}  // namespace korvex_store
