// Attributes of an entry: name normalization, lookup, merge, append, release,
// and the syntax flags of a name.
#include <cstdint>
#include <cstring>

#include "gsl/gslsf/gslsfen_values_internal.h"
#include "korvex/gsla.h"
#include "korvex/gslsbsc.h"
#include "korvex/gslsfen.h"
#include "korvex/gsluf.h"
#include "korvex/gslum.h"
#include "platform/charset.h"

GslaNode* attr_syntaxes = nullptr;

namespace {

// Widest a single character can become in the per-character case copy of
// gslfatBAttrNormalize (four bytes of UTF-8, with room to spare).
constexpr size_t kCharScratch = 8;

bool NameEquals(const Attribute* a, const char* type, size_t length) {
  // Names usually arrive in the case they are kept in (the store holds them
  // in lower case): equal bytes settle it without the case-blind walk.
  return a->typeLen == length && (std::memcmp(a->type, type, length) == 0 ||
                                  charsetCompare(nullptr, a->type, type, kCharsetToNul, true) == 0);
}

// Copies the ASCII name type[0..length) in lower case with its NUL; false
// (nothing promised about out) when a byte is not ASCII, which the
// character-set copy then handles.
bool LowerAsciiName(char* out, const char* type, size_t length) {
  // Eight bytes at a time: a high bit anywhere is a byte that is not ASCII;
  // for ASCII bytes, adding 0x3f sets the high bit from 'A' on, adding 0x25
  // from past 'Z', and the difference marks the capitals, each of which
  // gains 0x20.
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHigh = 0x8080808080808080u;
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t word;
    std::memcpy(&word, type + i, sizeof word);
    if ((word & kHigh) != 0) return false;
    const uint64_t fromA = word + (0x80 - 'A') * kOnes;
    const uint64_t pastZ = word + (0x7f - 'Z') * kOnes;
    word |= ((fromA & ~pastZ) & kHigh) >> 2;
    std::memcpy(out + i, &word, sizeof word);
  }
  for (; i < length; ++i) {
    const auto b = static_cast<unsigned char>(type[i]);
    if (b >= 0x80) return false;
    out[i] = static_cast<char>(charsetAsciiLower(b));
  }
  out[length] = '\0';
  return true;
}

// The stamp of every attribute without one; never written.
char gNoStamp[1] = "";

// Sets the stamp *field of an attribute of entry to text (null: empty), cut
// to capacity - 1 bytes at a whole character.  A first non-empty text takes
// storage of capacity bytes beside the record (gslfenEntryAllocate), which
// later texts reuse.  False when there is no memory (the stamp is then
// unchanged).
bool SetStamp(Entry* entry, char** field, size_t capacity, const char* text) {
  if (text == nullptr || text[0] == '\0') {
    if (*field != nullptr && *field != gNoStamp) {
      (*field)[0] = '\0';
    } else {
      *field = gNoStamp;
    }
    return true;
  }
  if (*field == nullptr || *field == gNoStamp) {
    auto* storage = static_cast<char*>(gslfenEntryAllocate(entry, capacity));
    if (storage == nullptr) return false;
    *field = storage;
  }
  const size_t n = charsetWholePrefix(nullptr, text, capacity - 1);
  std::memcpy(*field, text, n);
  (*field)[n] = '\0';
  return true;
}

// Sets both stamps of a; false when there is no memory.
bool SetStamps(Entry* entry, Attribute* a, const char* timestamp, const char* modifier) {
  return SetStamp(entry, &a->timestamp, kAttrTimestampSize, timestamp) &&
         SetStamp(entry, &a->modifier, kAttrModifierSize, modifier);
}

// The storage of a stamp of a heap attribute, given back.
void FreeStamp(char* stamp) {
  if (stamp != nullptr && stamp != gNoStamp) gslumfFree(nullptr, stamp);
}

// A new attribute block of entry for type[0..length): the record, then the
// name in lower case.  Null when there is no memory.
Attribute* NewAttribute(Entry* entry, const char* type, size_t length, uint32_t attrNumber) {
  if (length > UINT32_MAX - 1) return nullptr;
  // Lower-casing never lengthens a name (platform/charset.h), so the name as
  // given bounds the copy.
  Attribute* a =
      static_cast<Attribute*>(gslfenEntryAllocate(entry, sizeof(Attribute) + length + 1));
  if (a == nullptr) return nullptr;
  // Every field is set here; the text fields need only their first byte
  // (an assembly of a million entries makes ten million of these records).
  a->type = reinterpret_cast<char*>(a + 1);
  if (!LowerAsciiName(a->type, type, length) &&
      charsetCaseCopy(nullptr, a->type, length + 1, type, length, kCharsetLower) ==
          kCharsetNoRoom) {
    std::memcpy(a->type, type, length);
    a->type[length] = '\0';
  }
  a->vals = nullptr;
  a->next = nullptr;
  a->typeLen = static_cast<uint32_t>(length);
  a->attrNumber = attrNumber;
  a->syntax = gslfatKAttrSyntax(a->type);
  a->version = -1;
  a->attrKind = 'u';
  a->timestamp = gNoStamp;
  a->modifier = gNoStamp;
  a->valCount = 0;
  a->valRoom = 0;
  return a;
}

int CompareFirstName(const void* key, const void* record) {
  const char* name = static_cast<const char*>(key);
  const AttrSyntaxRecord* r = static_cast<const AttrSyntaxRecord*>(record);
  return charsetCompare(nullptr, name, r->names[0], kCharsetToNul, true);
}

int CompareRecords(const void* key, const void* record) {
  return CompareFirstName(static_cast<const AttrSyntaxRecord*>(key)->names[0], record);
}

bool ListsName(const void* key, const void* record) {
  const char* name = static_cast<const char*>(key);
  for (char** n = static_cast<const AttrSyntaxRecord*>(record)->names; *n != nullptr; ++n)
    if (charsetCompare(nullptr, name, *n, kCharsetToNul, true) == 0) return true;
  return false;
}

}  // namespace

char* gslfatBAttrNormalize(char* type) {
  if (type == nullptr) return type;
  CharsetCursor c;
  charsetCursorOpen(&c, type, kCharsetToNul, nullptr);
  while (!charsetAtEnd(c) && charsetIsSpace(c)) charsetAdvance(&c);
  // In place: every character is written at or before where it was read, and
  // it is read (into scratch) before anything is written over it.
  size_t written = 0;
  while (!charsetAtEnd(c) && !charsetIsSpace(c) && !charsetIs(c, ';')) {
    unsigned char scratch[kCharScratch];
    CharsetWriter w;
    charsetWriterOpen(&w, scratch, sizeof scratch, nullptr);
    CharsetCursor probe = c;
    size_t n =
        charsetCopyChar(&w, &probe, kCharsetLower) ? static_cast<size_t>(w.pos - scratch) : 0;
    const unsigned char* from = scratch;
    if (n == 0 || n > c.width) {  // keep a character whose other case would not fit in place
      n = c.width;
      from = c.pos;
    }
    if (written + n > kAttrNameMax - 1) break;
    std::memmove(type + written, from, n);
    written += n;
    charsetAdvance(&c);
  }
  type[written] = '\0';
  return type;
}

Attribute* gslfatEAttrFind(Attribute* first, const char* type) {
  if (type == nullptr) return nullptr;
  const size_t length = std::strlen(type);
  for (Attribute* a = first; a != nullptr; a = a->next)
    if (NameEquals(a, type, length)) return a;
  return nullptr;
}

Attribute** gslfatZAttrFind(GsluContext* /*ctx*/, Attribute** head, uint32_t attrNumber,
                            const char* type) {
  Attribute** link = head;
  if (attrNumber != 0) {
    while (*link != nullptr && (*link)->attrNumber != attrNumber) link = &(*link)->next;
    return link;
  }
  if (type == nullptr) {
    while (*link != nullptr) link = &(*link)->next;
    return link;
  }
  const size_t length = std::strlen(type);
  while (*link != nullptr && !NameEquals(*link, type, length)) link = &(*link)->next;
  return link;
}

gslstatus gslfatDAttrMerge(Entry* entry, char* type, uint32_t attrNumber, berval** vals,
                           Attribute** created) {
  if (created != nullptr) *created = nullptr;
  if (entry == nullptr || type == nullptr) return GSL_BAD_ARGUMENT;
  // Attribute options are not kept: cn;lang-en merges into cn.
  if (char* options = const_cast<char*>(charsetFindChar(nullptr, type, ';'))) *options = '\0';
  Attribute** link = gslfatZAttrFind(nullptr, &entry->attrs, attrNumber, type);
  if (*link == nullptr) {
    Attribute* a = NewAttribute(entry, type, std::strlen(type), attrNumber);
    if (a == nullptr) {
      gslufpFLog(kTraceEntryExit, "Error in allocating memory gslfatCAttrMerge\n");
      return GSL_NO_MEMORY;
    }
    *link = a;
    if (created != nullptr) *created = a;
  }
  return gslfvaAttrValueAdd(entry, *link, vals);
}

gslstatus gslfat2DAttrMerge(Entry* entry, const char* type, uint32_t attrNumber, berval** vals,
                            int32_t version, const char* timestamp, const char* modifier,
                            const char* kind) {
  if (entry == nullptr || type == nullptr) return GSL_BAD_ARGUMENT;
  Attribute** link = gslfatZAttrFind(nullptr, &entry->attrs, attrNumber, type);
  Attribute* a = *link;
  if (a == nullptr) {
    a = NewAttribute(entry, type, std::strlen(type), attrNumber);
    if (a == nullptr) {
      gslufpFLog(kTraceEntryExit, "Error in allocating memory gslfat2DAt trMerge\n");
      return GSL_NO_MEMORY;
    }
    a->version = version;
    if (!SetStamps(entry, a, timestamp, modifier)) {
      if (entry->pack == nullptr) gslfatAAttrFree(a);
      gslufpFLog(kTraceEntryExit, "Error in allocating memory gslfat2DAt trMerge\n");
      return GSL_NO_MEMORY;
    }
    if (kind != nullptr) a->attrKind = *kind;
    *link = a;
  } else if (version != -1 && version > a->version) {
    if (!SetStamps(entry, a, timestamp, modifier)) {
      gslufpFLog(kTraceEntryExit, "Error in allocating memory gslfat2DAt trMerge\n");
      return GSL_NO_MEMORY;
    }
    a->version = version;
  }
  return gslfvaAttrValueAdd(entry, a, vals);
}

gslstatus gslfatAppendNewAttr(Entry* entry, Attribute** end, const char* type, size_t length,
                              berval** vals, const char* kind, Attribute** created) {
  if (created != nullptr) *created = nullptr;
  if (entry == nullptr || type == nullptr || end == nullptr || *end != nullptr)
    return GSL_BAD_ARGUMENT;
  Attribute* a = NewAttribute(entry, type, length, 0);
  if (a == nullptr) {
    gslufpFLog(kTraceEntryExit, "Error in allocating memory gslfatAppendNewAttr\n");
    return GSL_NO_MEMORY;
  }
  if (kind != nullptr) a->attrKind = *kind;
  *end = a;
  if (created != nullptr) *created = a;
  return gslfvaAttrValueAdd(entry, a, vals);
}

gslstatus gslfatOAttrAppend(Entry* entry, const char* type, berval** vals, Attribute** created) {
  if (created != nullptr) *created = nullptr;
  if (entry == nullptr || type == nullptr) return GSL_BAD_ARGUMENT;
  Attribute** link = gslfatZAttrFind(nullptr, &entry->attrs, 0, type);
  if (*link == nullptr) {
    Attribute* a = NewAttribute(entry, type, std::strlen(type), 0);
    if (a == nullptr) {
      gslufpFLog(kTraceEntryExit, "Error in allocating memory gslfatOAttrAppend\n");
      return GSL_NO_MEMORY;
    }
    *link = a;
    if (created != nullptr) *created = a;
  }
  Attribute* a = *link;
  if (a->vals == nullptr || a->vals[0] == nullptr) return gslfvaAttrValueAdd(entry, a, vals);
  if (vals == nullptr) return GSL_SUCCESS;

  // Pieces of one long value arrive as several values: join them onto the
  // first value, in order, with nothing between them.
  berval* first = a->vals[0];
  uint64_t total = first->bv_len;
  for (berval** v = vals; *v != nullptr; ++v) total += (*v)->bv_len;
  if (total >= UINT32_MAX) {
    gslufpFLog(kTraceEntryExit, "Error in allocating memory gslfatOAttrAppend\n");
    return GSL_NO_MEMORY;
  }
  if (total == first->bv_len) return GSL_SUCCESS;
  char* joined = static_cast<char*>(gslfenEntryAllocate(entry, static_cast<size_t>(total) + 1));
  if (joined == nullptr) {
    gslufpFLog(kTraceEntryExit, "Error in allocating memory gslfatOAttrAppend\n");
    return GSL_NO_MEMORY;
  }
  size_t at = first->bv_len;
  if (at > 0) std::memcpy(joined, first->bv_val, at);
  for (berval** v = vals; *v != nullptr; ++v) {
    if ((*v)->bv_len > 0) std::memcpy(joined + at, (*v)->bv_val, (*v)->bv_len);
    at += (*v)->bv_len;
  }
  joined[at] = '\0';
  if (entry->pack != nullptr) {
    // The old bytes stay unused in the pack.
    first->bv_val = joined;
    first->bv_len = static_cast<uint32_t>(total);
  } else {
    gsledeRBerBvsetBytes(first, joined, static_cast<uint32_t>(total));
  }
  return GSL_SUCCESS;
}

void gslfatAAttrFree(Attribute* attr) {
  if (attr == nullptr) return;
  gsledePBerBvecfree(attr->vals);
  FreeStamp(attr->timestamp);
  FreeStamp(attr->modifier);
  gslumfFree(nullptr, attr);  // the name lives in the same block
}

gslstatus gslfatAddAttrSyntax(AttrSyntaxRecord* record) {
  if (record == nullptr || record->names == nullptr || record->names[0] == nullptr)
    return GSL_BAD_ARGUMENT;
  return gslaInsert(nullptr, &attr_syntaxes, record, CompareRecords);
}

int32_t gslfatKAttrSyntax(const char* name) {
  if (attr_syntaxes == nullptr || name == nullptr) return kSyntaxFlagsDefault;
  const void* found = gslaFind(attr_syntaxes, name, CompareFirstName);
  if (found == nullptr) found = gslaFindLinear(attr_syntaxes, name, ListsName);
  return found != nullptr ? static_cast<const AttrSyntaxRecord*>(found)->flags
                          : kSyntaxFlagsDefault;
}
