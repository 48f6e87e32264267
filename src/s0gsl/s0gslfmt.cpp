// Formatting on the reading threads (s0gslfmt.h): the LDIF and index-data
// encodings of a batch.
#include "s0gslfmt.h"

#include <charconv>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_map>

#include "korvex/gsldl.h"
#include "korvex/gslsbnr.h"
#include "korvex/gslsbsc.h"
#include "korvex/gslsfbe.h"
#include "korvex/gslsfen.h"
#include "korvex/gslu.h"
#include "korvex/gsluassert.h"
#include "korvex/gslum.h"
#include "korvex/gslus.h"
#include "korvex/gsluu.h"
#include "s0gsljob.h"
#include "s0gslsel.h"
#include "s0gslsink.h"
#include "s0gslwrite.h"

struct S0gslFormatter {
  GsluContext* ctx = nullptr;
  Backend* backend = nullptr;
  S0gslSelection* selection = nullptr;
  bool allAttrs = true;
  bool index = false;                  // index-data mode
  const char* baseDn = "";             // index-data: the values' normalization base
  char* const* names = nullptr;        // index-data: the listed names
  uint32_t nameCount = 0;
  int32_t wrap = static_cast<int32_t>(kGsldlLineWidth);
  GsldlLineBuffer line{};              // reused for every line
  std::string folded;                  // reused: a line refolded at wrap
  std::string binaryType;              // reused: a description with ";binary" added
  std::unordered_map<std::string, bool> wanted;  // this thread's memo of the selection
  char* normalized = nullptr;          // index-data: reused, grown to the longest value
  size_t normalizedRoom = 0;
  int32_t current = 0;                 // the entry being encoded
};

namespace {

// The transfer option of the values that must travel in binary.
constexpr std::string_view kBinaryOption = "binary";
// The separator between the entry id and the value of a NAME.dat line.
constexpr char kDatSeparator = '\xFF';
// A 32-bit id in decimal with its sign.
constexpr size_t kIdDigitsMax = 11;

// A note at the current end of every part.
S0gslNote& AddNote(S0gslChunk* chunk, uint32_t message, const Entry* entry) {
  S0gslNote& note = chunk->notes.emplace_back();
  note.message = message;
  note.entryId = entry->entryId;
  note.part = 0;
  note.at.reserve(chunk->parts.size());
  for (const std::string& part : chunk->parts) note.at.push_back(part.size());
  return note;
}

// A note that stops the export.
void Fatal(S0gslChunk* chunk, uint32_t message, const Entry* entry) {
  AddNote(chunk, message, entry);
  chunk->fatal = true;
}

bool WantAttr(S0gslFormatter* f, const char* type) {
  if (f->allAttrs) return true;
  const auto found = f->wanted.find(type);
  if (found != f->wanted.end()) return found->second;
  const bool want = s0gslSelDecideAttr(f->selection, type);
  f->wanted.emplace(type, want);
  return want;
}

// True when the attribute description type carries the option ";binary".
bool HasBinaryOption(const char* type) {
  for (const char* p = std::strchr(type, ';'); p != nullptr; p = std::strchr(p + 1, ';')) {
    const char* option = p + 1;
    const char* end = std::strchr(option, ';');
    const size_t n = end != nullptr ? static_cast<size_t>(end - option) : std::strlen(option);
    if (n == kBinaryOption.size() &&
        gslusicStrncasecmp(nullptr, option, kBinaryOption.data(), n) == 0)
      return true;
  }
  return false;
}

// The description with ";binary" added, for DescriptionOf.  Kept out of
// line: the loop over values stays small.
[[gnu::noinline]] const char* BinaryDescription(S0gslFormatter* f, const Attribute* attr) {
  if (HasBinaryOption(attr->type)) return attr->type;
  f->binaryType.assign(attr->type).append(";").append(kBinaryOption);
  return f->binaryType.c_str();
}

// The description the values of attr are written under: its stored name, with
// ";binary" added when the type's syntax must travel in binary and the name
// does not carry the option already (the store keeps names without it).
// Other options (";lang-de") stay as stored.
inline const char* DescriptionOf(S0gslFormatter* f, const Attribute* attr) {
  if ((attr->syntax & kSyntaxFlagBinaryTransfer) == 0) return attr->type;
  return BinaryDescription(f, attr);
}

// Encoding flags of the values of attr: binary values are never converted
// to the output character set, so they are looked up only when conversion is
// on.
uint32_t FlagsOf(S0gslFormatter* f, const Entry* entry, const Attribute* attr) {
  if (f->ctx == nullptr || f->ctx->convertOutput == 0) return 0;
  int32_t binary = 0;
  gslScmIsAttrBinary(f->backend, entry->dn, attr->type, &binary);
  return binary != 0 ? kGsldlBinaryValue : 0;
}

// Encodes one line into the chunk.  False after a fatal note: no memory, or
// a text value the output character set cannot hold (the export stops
// there: a file never mixes encodings).
bool PutLine(S0gslFormatter* f, S0gslChunk* chunk, const Entry* entry, const char* type,
             const void* value, size_t length, uint32_t flags) {
  const gslstatus st = gsldlELdifLine(f->ctx, &f->line, type, value, length, flags);
  if (st != GSL_SUCCESS) {
    if (st != GSL_BAD_ARGUMENT) {
      Fatal(chunk, kMsgNoMemory, entry);
      return false;
    }
    const bool isDn = std::strcmp(type, "dn") == 0;
    S0gslNote& note = AddNote(chunk, isDn ? kMsgDnConvert : kMsgLdifValueConvert, entry);
    note.dn = entry->dn;
    note.name = type;
    chunk->fatal = true;
    return false;
  }
  std::string& out = chunk->parts[0];
  if (f->wrap == static_cast<int32_t>(kGsldlLineWidth)) {
    out.append(f->line.text, f->line.length);
  } else {
    s0gslKRefold(f->line.text, f->line.length, f->wrap, &f->folded);
    out.append(f->folded);
  }
  return true;
}

// False after a fatal note.
bool PutEntry(S0gslFormatter* f, S0gslChunk* chunk, const Entry* entry) {
  if (entry->dn == nullptr || entry->dn[0] == '\0') {
    AddNote(chunk, kMsgEntryWithoutDn, entry);
    ++chunk->problems;
    return true;
  }
  if (!PutLine(f, chunk, entry, "dn", entry->dn, std::strlen(entry->dn), 0)) return false;
  for (const Attribute* a = entry->attrs; a != nullptr; a = a->next) {
    if (a->vals == nullptr || a->vals[0] == nullptr) continue;
    if (!WantAttr(f, a->type)) continue;
    const uint32_t flags = FlagsOf(f, entry, a);
    const char* type = DescriptionOf(f, a);
    for (berval** v = a->vals; *v != nullptr; ++v)
      if (!PutLine(f, chunk, entry, type, (*v)->bv_val, (*v)->bv_len, flags)) return false;
  }
  chunk->parts[0].push_back('\n');
  return true;
}

bool Grow(S0gslFormatter* f, size_t need) {
  if (need <= f->normalizedRoom) return true;
  size_t size = f->normalizedRoom * 2;
  if (size < need) size = need;
  char* grown = static_cast<char*>(gslummMalloc(f->ctx, size));
  if (grown == nullptr) return false;
  if (f->normalized != nullptr) gslumfFree(f->ctx, f->normalized);
  f->normalized = grown;
  f->normalizedRoom = size;
  return true;
}

// The NAME.dat line of one value of file k.  False after a fatal note.
bool PutValue(S0gslFormatter* f, S0gslChunk* chunk, const Entry* entry, uint32_t k,
              const berval* value) {
  const char* name = f->names[k];
  const size_t valueLength = std::strlen(value->bv_val);
  if (!Grow(f, gslsbnrNormalizedCapacity(valueLength))) {
    Fatal(chunk, kMsgNoMemory, entry);
    return false;
  }
  if (gslsbnrNormalize(f->backend, f->baseDn, name, value->bv_val, f->normalized) != GSL_SUCCESS) {
    AddNote(chunk, kMsgValueNormalize, entry).name = name;
    chunk->fatal = true;
    return false;
  }
  const char* text = f->normalized;
  size_t length = std::strlen(text);
  if (std::memchr(text, '\n', length) != nullptr) {
    S0gslNote& note = AddNote(chunk, kMsgValueLineEnd, entry);
    note.name = name;
    note.part = k;
    ++chunk->problems;
    return true;
  }
  char* converted = nullptr;
  if (f->ctx != nullptr && f->ctx->convertOutput != 0 && length > 0) {
    uint32_t convertedLength = 0;
    const gslstatus st = gsluucoConvertOutput(f->ctx, const_cast<char*>(text),
                                              static_cast<uint32_t>(length), &converted,
                                              &convertedLength);
    if (st == GSL_CONTEXT_NOMEM) {
      Fatal(chunk, kMsgNoMemory, entry);
      return false;
    }
    if (st != GSL_SUCCESS) {
      AddNote(chunk, kMsgValueConvert, entry).name = name;
      ++chunk->problems;
      return true;
    }
    text = converted;
    length = convertedLength;
  }
  s0gslFAppendDatLine(&chunk->parts[k], entry->entryId, std::string_view(text, length));
  if (converted != nullptr) gslumfFree(f->ctx, converted);
  return true;
}

// False after a fatal note.
bool PutIndexData(S0gslFormatter* f, S0gslChunk* chunk, const Entry* entry) {
  for (const Attribute* a = entry->attrs; a != nullptr; a = a->next) {
    if (a->vals == nullptr || a->vals[0] == nullptr) continue;
    for (uint32_t k = 0; k < f->nameCount; ++k) {
      if (gslusicStrcasecmp(f->ctx, a->type, f->names[k]) != 0) continue;
      for (berval** v = a->vals; *v != nullptr; ++v)
        if (!PutValue(f, chunk, entry, k, *v)) return false;
    }
  }
  return true;
}

void FormatBatch(S0gslFormatter* f, Entry* batch, S0gslChunk* chunk) {
  chunk->parts.resize(f->index ? f->nameCount : 1);
  const bool testing = s0gslSelTestsInMemory(f->selection);
  for (Entry* e = batch; e != nullptr; e = e->next) {
    if (!s0gslIsUserEntry(e)) continue;
    if (testing && !s0gslSelWantEntry(f->selection, e)) continue;
    ++chunk->users;
    f->current = e->entryId;
    if (!(f->index ? PutIndexData(f, chunk, e) : PutEntry(f, chunk, e))) return;
  }
}

}  // namespace

S0gslFormatter* s0gslFNew(const ExportJob* job) {
  auto* f = new (std::nothrow) S0gslFormatter;
  if (f == nullptr || job == nullptr) return f;
  f->ctx = gsluResolveContext(job->config != nullptr ? job->config->context : nullptr);
  f->backend = job->backend;
  f->selection = job->selection;
  f->allAttrs = s0gslSelAllAttrs(job->selection);
  f->wrap = job->wrap != 0 ? job->wrap : static_cast<int32_t>(kGsldlLineWidth);
  f->index = job->indexMode == 1;
  if (f->index) {
    f->baseDn = job->baseDn;
    f->names = job->attrList;
    if (job->attrList != nullptr && job->attrList != NO_ATTR_LIST)
      while (job->attrList[f->nameCount] != nullptr) ++f->nameCount;
  }
  return f;
}

void s0gslFFree(S0gslFormatter* formatter) {
  if (formatter == nullptr) return;
  gsldlFLineBufferFree(formatter->ctx, &formatter->line);
  if (formatter->normalized != nullptr) gslumfFree(formatter->ctx, formatter->normalized);
  delete formatter;
}

void s0gslFAppendDatLine(std::string* out, int32_t entryId, std::string_view value) {
  char digits[kIdDigitsMax + 1];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, entryId);
  (void)ec;  // an int32_t always fits
  out->append(digits, end);
  out->push_back(kDatSeparator);
  out->append(value);
  out->push_back('\n');
}

void s0gslFClear(S0gslChunk* chunk) {
  for (std::string& part : chunk->parts) {
    if (part.capacity() > kChunkKeepBytes) std::string().swap(part);
    part.clear();
  }
  chunk->notes.clear();
  chunk->users = 0;
  chunk->problems = 0;
  chunk->fatal = false;
  chunk->outOfMemory = false;
}

void s0gslFFormat(S0gslFormatter* formatter, Entry* batch, S0gslChunk* chunk) {
  KORVEX_ASSERT(formatter != nullptr && chunk != nullptr);
  KORVEX_ASSERT(chunk->notes.empty() && chunk->users == 0 && !chunk->fatal);
  try {
    FormatBatch(formatter, batch, chunk);
  } catch (const std::bad_alloc&) {
    // What was encoded before stands; the writer names the entry after it.
    chunk->fatal = true;
    chunk->outOfMemory = true;
    chunk->outOfMemoryEntry = formatter->current;
  }
}
