// Numbered user messages: the message file and the lookup.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "gsl/gslu/gsluf_internal.h"
#include "korvex/gslu.h"
#include "korvex/gsluf.h"
#include "platform/charset.h"

// Loads numbered message texts from a file and prints them to standard error. Opening reads the
// whole file, parses it line by line and sorts the entries, so that a lookup can search by halves;
// any bad line refuses the whole file. A lookup takes the catalog from the context and, when there
// is no catalog or no such number, builds a substitute text in a per-thread buffer. Printing uses
// the text found as a format, so substitutes must hold no live % sign. Text arguments have their
// control characters made visible first.
struct GsluMessageCatalog {
  struct Entry {
    uint32_t number;
    std::string text;
  };
  std::vector<Entry> entries;  // sorted by number, numbers unique
};

namespace {

// Room for a fallback text (the "Unable To create..." line, or message 9999
// holding a number, with every % doubled).
constexpr size_t kFallbackMax = 512;
// Start of the text that stands in for every message when there is no file.
constexpr char kNoCatalogText[] = "Unable To create LDAP error Message for error:";
// Largest message number a file may hold.
constexpr uint32_t kMaxMessageNumber = 99999999;
// A message file larger than this is refused: it cannot be ours.
constexpr long kMaxMessageFile = 4 * 1024 * 1024;

// Cuts text to fit and always ends it with a NUL: with capacity 8, a text of 10 bytes leaves 7
// bytes and the NUL. A null or zero-sized buffer means the caller wants no reason.
void SetProblem(char* problem, size_t capacity, const std::string& text) {
  if (problem == nullptr || capacity == 0) return;
  const size_t n = text.size() < capacity ? text.size() : capacity - 1;
  std::memcpy(problem, text.data(), n);
  problem[n] = '\0';
}

bool ReadWholeFile(const char* path, std::string* out, std::string* problem) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    *problem = std::string("cannot read ") + path + ": " + std::strerror(errno);
    return false;
  }
  char block[8192];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) {
    out->append(block, n);
    // Checked after each block, so an oversized file stops the reading early instead of filling
    // memory. A file of exactly the limit still passes.
    if (out->size() > static_cast<size_t>(kMaxMessageFile)) {
      std::fclose(f);
      *problem = std::string(path) + ": larger than any message file";
      return false;
    }
  }
  // fread returns 0 both at the end and on an error; only ferror tells them apart, and it must be
  // asked before the stream is closed.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) *problem = std::string("cannot read ") + path;
  return !failed;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Parses NUMBER "TEXT" of one line.  False with *what saying why.
bool ParseLine(std::string_view line, uint32_t* number, std::string* text, const char** what) {
  size_t i = 0;
  uint64_t v = 0;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
    v = v * 10 + static_cast<uint64_t>(line[i] - '0');
    // Checked at every digit, so v stays far below overflow however long the digit run is. Leading
    // zeros are accepted: 007 is message 7.
    if (v > kMaxMessageNumber) {
      *what = "message number out of range";
      return false;
    }
    ++i;
  }
  if (i == 0) {
    *what = "a line must begin with a message number";
    return false;
  }
  const size_t afterNumber = i;
  while (i < line.size() && IsBlank(line[i])) ++i;
  // At least one blank is required, so 12"text" is refused although both of its parts are well
  // formed.
  if (i == afterNumber || i == line.size() || line[i] != '"') {
    *what = "the number must be followed by blanks and a quoted text";
    return false;
  }
  ++i;
  text->clear();
  for (;;) {
    if (i == line.size()) {
      *what = "the text has no closing quote";
      return false;
    }
    const char c = line[i++];
    if (c == '"') break;
    if (c != '\\') {
      *text += c;
      continue;
    }
    // A backslash as the last character has nothing to escape; without this test the switch would
    // read past the line.
    if (i == line.size()) {
      *what = "the text has no closing quote";
      return false;
    }
    switch (line[i++]) {
      case 'n': *text += '\n'; break;
      case 't': *text += '\t'; break;
      case '"': *text += '"'; break;
      case '\\': *text += '\\'; break;
      default: *what = "unknown escape (known: \\n \\t \\\" \\\\)"; return false;
    }
  }
  while (i < line.size() && IsBlank(line[i])) ++i;
  if (i != line.size()) {
    *what = "text after the closing quote";
    return false;
  }
  // Checks the text after its escapes are resolved, which is the form a lookup hands out. *number
  // is set only once this has passed, whereas *text may already be changed on failure.
  CharsetCursor c;
  for (charsetCursorOpen(&c, text->data(), text->size(), charsetUtf8()); !charsetAtEnd(c);
       charsetAdvance(&c)) {
    if (charsetCodePoint(c) == kCharsetInvalid) {
      *what = "the text is not valid UTF-8";
      return false;
    }
  }
  *number = static_cast<uint32_t>(v);
  return true;
}

bool Parse(const std::string& content, const char* path, GsluMessageCatalog* catalog,
           std::string* problem) {
  size_t lineNumber = 0;
  for (size_t start = 0; start < content.size();) {
    size_t end = content.find('\n', start);
    // The last line may lack its newline; start then becomes content.size() + 1, which ends the
    // loop.
    if (end == std::string::npos) end = content.size();
    std::string_view line(content.data() + start, end - start);
    start = end + 1;
    ++lineNumber;
    // Accepts files with CRLF line ends; a carriage return left here would count as text after the
    // closing quote.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t first = 0;
    while (first < line.size() && IsBlank(line[first])) ++first;
    if (first == line.size() || line[first] == '#') continue;
    GsluMessageCatalog::Entry entry;
    const char* what = nullptr;
    if (!ParseLine(line.substr(first), &entry.number, &entry.text, &what)) {
      *problem = std::string(path) + ":" + std::to_string(lineNumber) + ": " + what;
      return false;
    }
    catalog->entries.push_back(std::move(entry));
  }
  // Sorting serves two ends: equal numbers become neighbours, so one pass finds duplicates, and
  // gsluMessageCatalogFind can use its binary search.
  std::sort(catalog->entries.begin(), catalog->entries.end(),
            [](const auto& a, const auto& b) { return a.number < b.number; });
  for (size_t i = 1; i < catalog->entries.size(); ++i) {
    if (catalog->entries[i].number == catalog->entries[i - 1].number) {
      *problem = std::string(path) + ": message " + std::to_string(catalog->entries[i].number) +
                 " is given twice";
      return false;
    }
  }
  return true;
}

// Copies text into out, doubling every '%' so that a following format
// prints it as it stands.
void CopyLiteral(const char* text, char* out, size_t capacity) {
  // Each turn may write two characters and the NUL must still fit, hence n + 2. A doubled % is
  // therefore never split by the cut: "50%" becomes "50%%". The capacity must be at least 1.
  size_t n = 0;
  for (const char* p = text; *p != '\0' && n + 2 < capacity; ++p) {
    out[n++] = *p;
    if (*p == '%') out[n++] = '%';
  }
  out[n] = '\0';
}

void NoteMissingCatalogOnce(GsluContext* ctx) {
  static std::atomic<bool> noted{false};
  // The trace test comes first, so a call made while tracing is off does not use up the single
  // note. The exchange lets just one thread print it.
  if (!gsluTraceOn(kTraceAnyError) || noted.exchange(true)) return;
  const char* why = ctx != nullptr && ctx->messageProblem[0] != '\0' ? ctx->messageProblem
                                                                    : "no message file";
  gslufdDebug(ctx, "Messages are not available: %s\n", why);
}

}  // namespace

// Returns a catalog that the caller owns and gives back through gsluMessageCatalogClose, or null
// with the reason in problem. After success problem is an empty string.
GsluMessageCatalog* gsluMessageCatalogOpen(const char* path, char* problem, size_t capacity) {
  SetProblem(problem, capacity, "");
  if (path == nullptr) {
    SetProblem(problem, capacity, "no message file path");
    return nullptr;
  }
  std::string content, why;
  auto* catalog = new (std::nothrow) GsluMessageCatalog;
  if (catalog == nullptr) {
    SetProblem(problem, capacity, "no memory for the message catalog");
    return nullptr;
  }
  // Parse runs only if the read succeeded, so why holds the reason of the step that failed. A
  // partly filled catalog is deleted, never returned.
  if (!ReadWholeFile(path, &content, &why) || !Parse(content, path, catalog, &why)) {
    delete catalog;
    SetProblem(problem, capacity, why);
    return nullptr;
  }
  return catalog;
}

// The text returned belongs to the catalog and is valid only until that is closed. Null means no
// catalog or no such number.
const char* gsluMessageCatalogFind(const GsluMessageCatalog* catalog, uint32_t number) {
  if (catalog == nullptr) return nullptr;
  const auto& e = catalog->entries;
  auto it = std::lower_bound(e.begin(), e.end(), number,
                             [](const auto& entry, uint32_t n) { return entry.number < n; });
  return it != e.end() && it->number == number ? it->text.c_str() : nullptr;
}

void gsluMessageCatalogClose(GsluMessageCatalog* catalog) { delete catalog; }

// Unless text is null, *text is set even when the status is GSL_BAD_ARGUMENT, so callers may print
// it without looking at the status.
gslstatus gslusgmGetMessage(GsluContext* ctx, uint32_t number, const char** text, uint32_t* aux) {
  if (aux != nullptr) *aux = 0;
  if (text == nullptr) return GSL_BAD_ARGUMENT;
  ctx = gsluResolveContext(ctx);
  // Each thread has its own fallback text, valid until its next lookup.
  thread_local char fallback[kFallbackMax];
  const int32_t shown = static_cast<int32_t>(number);
  const GsluMessageCatalog* catalog = ctx != nullptr ? ctx->messageHandle : nullptr;
  if (catalog == nullptr) {
    NoteMissingCatalogOnce(ctx);
    // Needs no CopyLiteral: the fixed text and a decimal number contain no % sign.
    gsluFormatTyped(fallback, sizeof fallback, "%s%d\n",
                    {GsluArg::Text(kNoCatalogText),
                     GsluArg::Int32(&shown)});
    *text = fallback;
    return GSL_BAD_ARGUMENT;
  }
  if (const char* found = gsluMessageCatalogFind(catalog, number)) {
    *text = found;
    return GSL_SUCCESS;
  }
  // Formatted apart from fallback because the result is text, not a format: CopyLiteral then
  // doubles any % left in it for callers that print it as one.
  char formatted[kFallbackMax];
  const char* missing = gsluMessageCatalogFind(catalog, kGsluMissingMessage);
  if (missing == nullptr ||
      gsluFormatTyped(formatted, sizeof formatted, missing, {GsluArg::Int32(&shown)}) < 0)
    gsluFormatTyped(formatted, sizeof formatted, "%s%d\n",
                    {GsluArg::Text(kNoCatalogText),
                     GsluArg::Int32(&shown)});
  CopyLiteral(formatted, fallback, sizeof fallback);
  *text = fallback;
  return GSL_BAD_ARGUMENT;
}

std::string gsluShownText(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Unsigned, so that bytes from 0x80 up, as in UTF-8 characters, compare above 0x20 and are
    // kept. A newline becomes the four characters \x0a.
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c != 0x7f) {
      out.push_back(ch);
      continue;
    }
    out += "\\x";
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xf]);
  }
  return out;
}

gslstatus gsluPrintMessage(GsluContext* ctx, uint32_t number, GsluArgs args) {
  const char* text = nullptr;
  // The status is ignored because text is set either way, to the message or to its substitute.
  gslusgmGetMessage(ctx, number, &text, nullptr);
  // More arguments than any message takes are passed as they are.
  constexpr size_t kShownArgsMax = 16;
  if (args.size() > kShownArgsMax) return gslufpFprintf(ctx, kGsluStderr, text, args);
  GsluArg shown[kShownArgsMax];
  // Owns the escaped copies that shown points into, so it must live until the print call has
  // returned.
  std::string escaped[kShownArgsMax];
  size_t n = 0;
  for (const GsluArg& a : args) {
    shown[n] = a;
    if (a.code == ARG_TEXT && a.value != nullptr) {
      const char* s = static_cast<const char*>(a.value);
      escaped[n] = gsluShownText(s);
      // Escaping turns one byte into four, so a changed text is always longer and comparing sizes
      // is enough: "a", newline, "b" grows from 3 to 6. Unchanged arguments keep their original
      // pointer.
      if (escaped[n].size() != std::strlen(s)) shown[n].value = escaped[n].c_str();
    }
    ++n;
  }
  return gslufpFprintfRange(ctx, kGsluStderr, text, shown, shown + n);
}
