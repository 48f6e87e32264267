// The schema definition parser: one definition's tokens to one record, its
// registration in a name hash and its list, and the release of records.
//
// A definition is "( OID keyword value ... )": token 0 is not examined, token
// 1 is the object identifier, and from token 2 on every token is compared with
// the keywords of its kind (without regard to case).  A value keyword takes
// the one token after it, a flag keyword only itself, and anything else is
// passed over one token at a time; only the object-class lists SUP, MUST and
// MAY read a parenthesised list.  A builder that fails releases what it built,
// and registration puts a record in its hash and list only after everything
// else has succeeded, so a rejected definition leaves nothing behind.
#include "korvex/gslsfsch.h"

#include <cstring>
#include <string>
#include <vector>

#include "korvex/gsluf.h"
#include "korvex/gsluh.h"
#include "korvex/gslum.h"
#include "korvex/gslus.h"
#include "platform/charset.h"

namespace {

// Message numbers formatted into a builder's error text.
constexpr uint32_t kMsgBadOid = 3013;
constexpr uint32_t kMsgUnknownRule = 3015;
constexpr uint32_t kMsgUnknownSyntax = 3017;
constexpr uint32_t kMsgAttrNameInUse = 3018;
constexpr uint32_t kMsgAttrHashFailed = 3019;
constexpr uint32_t kMsgObjNameInUse = 3023;
constexpr uint32_t kMsgObjHashFailed = 3024;

constexpr char kDefaultKind[] = "STRUCTURAL";

// Formats message number with its one text argument into errorText.
void FormatError(char* errorText, uint32_t number, const char* argument) {
  if (errorText == nullptr) return;
  const char* text = nullptr;
  gslusgmGetMessage(nullptr, number, &text, nullptr);
  if (text == nullptr) return;
  gsluspSprintf(nullptr, errorText, kSchemaErrorTextSize, text,
                {GsluArg::Text(argument != nullptr ? argument : "")});
}

void TraceNoMemory(const char* builder) {
  gslufpFLog(kTraceEntryExit, "Error in allocating memoryin %s \n", {GsluArg::Text(builder)});
}

void FreeText(GsluContext* ctx, char* text) {
  if (text != nullptr) gslumfFree(ctx, text);
}

void FreeList(GsluContext* ctx, char** list) {
  if (list == nullptr) return;
  for (char** item = list; *item != nullptr; ++item) gslumfFree(ctx, *item);
  gslumfFree(ctx, list);
}

// Replaces *slot by a heap copy of text.  False (slot unchanged) without memory.
bool ReplaceText(char** slot, const char* text) {
  char* copy = gslussdStrdup(nullptr, text);
  if (copy == nullptr) return false;
  FreeText(nullptr, *slot);
  *slot = copy;
  return true;
}

// The tokens a builder may read: tokenCount, but never past a null pointer
// (the array is null-terminated after its tokens).
int32_t UsableTokens(int32_t tokenCount, char** tokens) {
  if (tokens == nullptr || tokenCount < 0) return 0;
  int32_t n = 0;
  while (n < tokenCount && tokens[n] != nullptr) ++n;
  return n;
}

// Walks the keyword tokens of one definition.  Every builder shares the
// start (object identifier) and the rule that a value keyword needs a token
// after it.
class DefinitionWalk {
 public:
  DefinitionWalk(const char* builder, int32_t lineNumber, int32_t tokenCount, char** tokens)
      : builder_(builder), line_(lineNumber), count_(UsableTokens(tokenCount, tokens)),
        tokens_(tokens) {}

  // 0 when the definition has an object identifier that passes the check;
  // 1023 otherwise (message 3013).
  gslstatus CheckStart(char* errorText) const {
    if (count_ < 2) {
      gslufpFLog(kTraceEntryExit, "line %d: definition without an object identifier in %s\n",
                 {GsluArg::Int32(&line_), GsluArg::Text(builder_)});
      FormatError(errorText, kMsgBadOid, "");
      return GSL_BAD_OID;
    }
    return gslsbzCheckOIDValues(tokens_[1], errorText);
  }
  const char* ObjectId() const { return tokens_[1]; }

  // The next keyword token, or null after the last.
  const char* NextKeyword() { return next_ < count_ ? tokens_[next_++] : nullptr; }
  // The value token of the keyword just read, or null (traced) when the
  // keyword is the last token.
  const char* Value() {
    if (next_ < count_) return tokens_[next_++];
    const char* keyword = tokens_[next_ - 1];
    gslufpFLog(kTraceEntryExit, "line %d: %s without a value in %s\n",
               {GsluArg::Int32(&line_), GsluArg::Text(keyword), GsluArg::Text(builder_)});
    return nullptr;
  }
  // The token at the read position without taking it, or null at the end.
  const char* Peek(int32_t ahead = 0) const {
    return next_ + ahead < count_ ? tokens_[next_ + ahead] : nullptr;
  }
  void Skip(int32_t n) { next_ = next_ + n < count_ ? next_ + n : count_; }

 private:
  const char* builder_;
  int32_t line_;
  int32_t count_;
  char** tokens_;
  int32_t next_ = 2;
};

// Reads the list value of an object-class keyword into *slot: either the one
// token after the keyword, or the tokens after "(" up to the first token that
// holds a ')' (which ends the list and is no item), without the "$"
// separators.  0; 3 no value; 24 no memory.
gslstatus ReadList(DefinitionWalk* walk, char*** slot) {
  const char* first = walk->Peek();
  if (first == nullptr) {
    walk->Value();  // traces the missing value
    return GSL_BAD_ARGUMENT;
  }
  // The list's item tokens are [begin, end) ahead of the read position; it
  // occupies span tokens in all.
  int32_t begin = 0, end = 1, span = 1;
  const bool parenthesised = std::strcmp(first, "(") == 0;
  if (parenthesised) {
    begin = end = 1;
    while (walk->Peek(end) != nullptr && charsetFindChar(nullptr, walk->Peek(end), ')') == nullptr)
      ++end;
    span = walk->Peek(end) != nullptr ? end + 1 : end;
  }
  auto isItem = [&](int32_t k) { return !parenthesised || std::strcmp(walk->Peek(k), "$") != 0; };
  size_t items = 0;
  for (int32_t k = begin; k < end; ++k) items += isItem(k) ? 1 : 0;
  char** list = static_cast<char**>(gslumcCalloc(nullptr, items + 1, sizeof(char*)));
  if (list == nullptr) return GSL_NO_MEMORY;
  size_t filled = 0;
  for (int32_t k = begin; k < end; ++k) {
    if (!isItem(k)) continue;
    list[filled] = gslussdStrdup(nullptr, walk->Peek(k));
    if (list[filled++] == nullptr) {
      FreeList(nullptr, list);
      return GSL_NO_MEMORY;
    }
  }
  walk->Skip(span);
  FreeList(nullptr, *slot);
  *slot = list;
  return GSL_SUCCESS;
}

// The names of a NAME value: the one token v, or, when v is "(", the tokens
// up to the one that is or ends in ")" (NAME ( 'cn' 'commonName' )).  A
// list that is never closed runs to the end of the definition.
std::vector<std::string> ReadNames(DefinitionWalk* walk, const char* v) {
  std::vector<std::string> names;
  if (std::strcmp(v, "(") != 0) {
    names.emplace_back(v);
    return names;
  }
  for (const char* t = walk->NextKeyword(); t != nullptr; t = walk->NextKeyword()) {
    std::string name(t);
    const bool last = !name.empty() && name.back() == ')';
    if (last) name.pop_back();
    if (!name.empty()) names.push_back(std::move(name));
    if (last) break;
  }
  return names;
}

// A null-terminated heap list of heap copies of texts, or null (no texts, or
// no memory: *failed).
char** CopyList(const std::vector<std::string>& texts, bool* failed) {
  *failed = false;
  if (texts.empty()) return nullptr;
  char** list = static_cast<char**>(gslumcCalloc(nullptr, texts.size() + 1, sizeof(char*)));
  if (list == nullptr) {
    *failed = true;
    return nullptr;
  }
  for (size_t k = 0; k < texts.size(); ++k) {
    list[k] = gslussdStrdup(nullptr, texts[k].c_str());
    if (list[k] == nullptr) {
      FreeList(nullptr, list);
      *failed = true;
      return nullptr;
    }
  }
  return list;
}

// Copies an attribute type's NAME value, cut at its first ';' and in lower
// case, into *slot.  Names longer than kSchemaNameBuffer - 1 bytes are refused
// (3, traced): lookups copy names into buffers of that size and could never
// find them.  24 without memory.
gslstatus SetAttributeName(char** slot, const char* value, int32_t lineNumber) {
  const char* cut = charsetFindChar(nullptr, value, ';');
  const size_t length = cut != nullptr ? static_cast<size_t>(cut - value) : std::strlen(value);
  char lowered[kSchemaNameBuffer];
  if (charsetCaseCopy(nullptr, lowered, sizeof lowered, value, length, kCharsetLower) ==
      kCharsetNoRoom) {
    const int32_t max = kSchemaNameBuffer - 1;
    gslufpFLog(kTraceEntryExit, "line %d: NAME %s is longer than %d bytes\n",
               {GsluArg::Int32(&lineNumber), GsluArg::Text(value), GsluArg::Int32(&max)});
    return GSL_BAD_ARGUMENT;
  }
  return ReplaceText(slot, lowered) ? GSL_SUCCESS : GSL_NO_MEMORY;
}

// Sets the name and the aliases of an attribute type from its NAME value.
gslstatus SetAttributeNames(DefinitionWalk* walk, AttributeTypeDef* rec, const char* v,
                            int32_t lineNumber) {
  const std::vector<std::string> names = ReadNames(walk, v);
  if (names.empty()) return GSL_SUCCESS;
  gslstatus st = SetAttributeName(&rec->name, names[0].c_str(), lineNumber);
  std::vector<std::string> aliases;
  for (size_t k = 1; k < names.size() && st == GSL_SUCCESS; ++k) {
    char* alias = nullptr;
    st = SetAttributeName(&alias, names[k].c_str(), lineNumber);
    if (st == GSL_SUCCESS) aliases.emplace_back(alias);
    FreeText(nullptr, alias);
  }
  if (st != GSL_SUCCESS) return st;
  bool failed = false;
  char** list = CopyList(aliases, &failed);
  if (failed) return GSL_NO_MEMORY;
  FreeList(nullptr, rec->aliases);
  rec->aliases = list;
  return GSL_SUCCESS;
}

// The code of a SYNTAX value of an attribute type: its identifier up to the
// first '{' (the length bound is dropped).  1027 (message 3017 with the whole
// value) when unknown; an identifier too long for the working buffer cannot
// be a known one.
int32_t AttributeSyntax(const char* value, char* errorText) {
  const char* brace = charsetFindChar(nullptr, value, '{');
  const size_t length = brace != nullptr ? static_cast<size_t>(brace - value) : std::strlen(value);
  char oid[kSchemaNameBuffer];
  int32_t code = static_cast<int32_t>(GSL_UNKNOWN_SYNTAX);
  if (charsetCaseCopy(nullptr, oid, sizeof oid, value, length, kCharsetKeepCase) !=
      kCharsetNoRoom)
    code = gslfshISynxStr2Int(oid);
  if (code == static_cast<int32_t>(GSL_UNKNOWN_SYNTAX))
    FormatError(errorText, kMsgUnknownSyntax, value);
  return code;
}

constexpr char kAttBuilder[] = "gslfshDScmAttLine2Struct";
constexpr char kObjBuilder[] = "gslfshCScmObjLine2Struct";
constexpr char kMatchBuilder[] = "gslfshCScmmatchLine2Struct";

// The keywords of each kind of definition, in the order they are tested.
enum class Key {
  kName, kDesc, kObsolete, kSup, kEquality, kOrdering, kSubstr, kSyntax, kSingleValue,
  kCollective, kNoUserModification, kUsage, kIndex, kAbstract, kAuxiliary, kMust, kMay,
};

struct Keyword {
  const char* text;
  Key key;
};

constexpr Keyword kAttributeKeywords[] = {
    {"NAME", Key::kName},         {"DESC", Key::kDesc},
    {"OBSOLETE", Key::kObsolete}, {"SUP", Key::kSup},
    {"EQUALITY", Key::kEquality}, {"ORDERING", Key::kOrdering},
    {"SUBSTR", Key::kSubstr},     {"SYNTAX", Key::kSyntax},
    {"SINGLE-VALUE", Key::kSingleValue}, {"COLLECTIVE", Key::kCollective},
    {"NO-USER-MODIFICATION", Key::kNoUserModification}, {"USAGE", Key::kUsage},
    {"INDEX", Key::kIndex},
};
constexpr Keyword kObjectClassKeywords[] = {
    {"NAME", Key::kName},         {"DESC", Key::kDesc},     {"OBSOLETE", Key::kObsolete},
    {"SUP", Key::kSup},           {"ABSTRACT", Key::kAbstract}, {"AUXILIARY", Key::kAuxiliary},
    {"MUST", Key::kMust},         {"MAY", Key::kMay},
};
constexpr Keyword kMatchingRuleKeywords[] = {
    {"NAME", Key::kName}, {"DESC", Key::kDesc}, {"SYNTAX", Key::kSyntax},
};

// The keyword token equals (without regard to case), or null.
template <size_t N>
const Keyword* FindKeyword(const Keyword (&table)[N], const char* token) {
  for (const Keyword& k : table)
    if (charsetCompare(nullptr, token, k.text, kCharsetToNul, true) == 0) return &k;
  return nullptr;
}

// Parses the keywords of an attribute type into rec.
gslstatus ParseAttributeKeywords(DefinitionWalk* walk, AttributeTypeDef* rec, int32_t lineNumber,
                                 char* errorText) {
  for (const char* token = walk->NextKeyword(); token != nullptr; token = walk->NextKeyword()) {
    const Keyword* k = FindKeyword(kAttributeKeywords, token);
    if (k == nullptr) continue;
    switch (k->key) {
      case Key::kObsolete: rec->obsolete = 1; continue;
      case Key::kSingleValue: rec->singleValue = 1; continue;
      case Key::kCollective: rec->collective = 1; continue;
      case Key::kNoUserModification: rec->userModifiable = 0; continue;
      case Key::kIndex: rec->indexed = 1; continue;
      default: break;
    }
    const char* v = walk->Value();
    if (v == nullptr) return GSL_BAD_ARGUMENT;
    gslstatus st = GSL_SUCCESS;
    int32_t* rule = nullptr;
    switch (k->key) {
      case Key::kName: st = SetAttributeNames(walk, rec, v, lineNumber); break;
      case Key::kDesc: st = ReplaceText(&rec->desc, v) ? GSL_SUCCESS : GSL_NO_MEMORY; break;
      case Key::kSup: st = ReplaceText(&rec->sup, v) ? GSL_SUCCESS : GSL_NO_MEMORY; break;
      case Key::kEquality: rule = &rec->equalityRule; break;
      case Key::kOrdering: rule = &rec->orderingRule; break;
      case Key::kSubstr: rule = &rec->substrRule; break;
      case Key::kSyntax: {
        const int32_t code = AttributeSyntax(v, errorText);
        if (code == static_cast<int32_t>(GSL_UNKNOWN_SYNTAX)) return GSL_UNKNOWN_SYNTAX;
        rec->syntax = code;
        rec->binary = gslIsBinarySyntax(code) ? 1 : 0;
        break;
      }
      case Key::kUsage: rec->usage = gslfshEUsageCheck(v); break;
      default: break;
    }
    if (rule != nullptr) {
      *rule = gslfshHMrStr2Int(v);
      if (*rule == static_cast<int32_t>(GSL_UNKNOWN_RULE)) {
        FormatError(errorText, kMsgUnknownRule, v);
        return GSL_UNKNOWN_RULE;
      }
    }
    if (st == GSL_NO_MEMORY) TraceNoMemory(kAttBuilder);
    if (st != GSL_SUCCESS) return st;
  }
  return GSL_SUCCESS;
}

gslstatus ParseObjectClassKeywords(DefinitionWalk* walk, ObjectClassDef* rec) {
  for (const char* token = walk->NextKeyword(); token != nullptr; token = walk->NextKeyword()) {
    const Keyword* k = FindKeyword(kObjectClassKeywords, token);
    if (k == nullptr) continue;
    gslstatus st = GSL_SUCCESS;
    switch (k->key) {
      case Key::kObsolete: rec->obsolete = 1; break;
      case Key::kAbstract:
      case Key::kAuxiliary:
        st = ReplaceText(&rec->kind, token) ? GSL_SUCCESS : GSL_NO_MEMORY;
        break;
      case Key::kSup:
      case Key::kMust:
      case Key::kMay:
        st = ReadList(walk, k->key == Key::kSup ? &rec->sup
                            : k->key == Key::kMust ? &rec->must : &rec->may);
        // A list that finds no memory traces the attribute builder's text.
        if (st == GSL_NO_MEMORY) {
          TraceNoMemory(kAttBuilder);
          return st;
        }
        break;
      case Key::kName:
      case Key::kDesc: {
        const char* v = walk->Value();
        if (v == nullptr) return GSL_BAD_ARGUMENT;
        if (k->key == Key::kDesc) {
          st = ReplaceText(&rec->desc, v) ? GSL_SUCCESS : GSL_NO_MEMORY;
          break;
        }
        std::vector<std::string> names = ReadNames(walk, v);
        for (std::string& n : names) {
          char* lowered = gslussiStrcasedup(nullptr, n.c_str());
          if (lowered == nullptr) return GSL_NO_MEMORY;
          n = lowered;
          gslumfFree(nullptr, lowered);
        }
        if (names.empty()) break;
        if (!ReplaceText(&rec->name, names[0].c_str())) {
          st = GSL_NO_MEMORY;
          break;
        }
        names.erase(names.begin());
        bool failed = false;
        char** list = CopyList(names, &failed);
        if (failed) {
          st = GSL_NO_MEMORY;
          break;
        }
        FreeList(nullptr, rec->aliases);
        rec->aliases = list;
        break;
      }
      default: break;
    }
    if (st == GSL_NO_MEMORY) TraceNoMemory(kObjBuilder);
    if (st != GSL_SUCCESS) return st;
  }
  return GSL_SUCCESS;
}

gslstatus ParseMatchingRuleKeywords(DefinitionWalk* walk, MatchingRuleDef* rec) {
  for (const char* token = walk->NextKeyword(); token != nullptr; token = walk->NextKeyword()) {
    const Keyword* k = FindKeyword(kMatchingRuleKeywords, token);
    if (k == nullptr) continue;
    const char* v = walk->Value();
    if (v == nullptr) return GSL_BAD_ARGUMENT;
    if (k->key == Key::kSyntax) {
      rec->syntax = gslfshISynxStr2Int(v);  // an unknown syntax is kept as 1027
    } else if (!ReplaceText(k->key == Key::kName ? &rec->name : &rec->desc, v)) {
      TraceNoMemory(kMatchBuilder);
      return GSL_NO_MEMORY;
    }
  }
  return GSL_SUCCESS;
}

// Shared frame of the three builders: check the start, allocate the record,
// copy the object identifier, set the defaults, parse, and release the record
// on any failure.
template <typename Record, typename Defaults, typename Parse, typename Release>
gslstatus BuildRecord(Record** out, const char* builder, int32_t lineNumber, int32_t tokenCount,
                      char** tokens, char* errorText, Defaults setDefaults, Parse parse,
                      Release release) {
  if (out == nullptr) return GSL_BAD_ARGUMENT;
  DefinitionWalk walk(builder, lineNumber, tokenCount, tokens);
  gslstatus st = walk.CheckStart(errorText);
  if (st != GSL_SUCCESS) return st;
  auto* rec = static_cast<Record*>(gslumcCalloc(nullptr, 1, sizeof(Record)));
  if (rec == nullptr) {
    TraceNoMemory(builder);
    return GSL_NO_MEMORY;
  }
  rec->objectId = gslussdStrdup(nullptr, walk.ObjectId());
  st = rec->objectId != nullptr && setDefaults(rec) ? GSL_SUCCESS : GSL_NO_MEMORY;
  if (st == GSL_NO_MEMORY) TraceNoMemory(builder);
  if (st == GSL_SUCCESS) st = parse(&walk, rec);
  if (st != GSL_SUCCESS) {
    release(nullptr, rec);
    return st;
  }
  *out = rec;
  return GSL_SUCCESS;
}

// Name shown in traces and messages of a record that may have none.
const char* Shown(const char* name) { return name != nullptr ? name : "(no name)"; }

// Shared registration in a name hash: 1025 and 2 trace and format messages.
gslstatus InsertInHash(LhtStrTable* hash, const char* name, void* rec, char* errorText,
                       const char* inUseTrace, uint32_t inUseMessage, const char* failTrace,
                       uint32_t failMessage) {
  const gslstatus st = gsluhbInsertStr(hash, name, rec);
  if (st == GSL_SUCCESS) return GSL_SUCCESS;
  const bool duplicate = st == GSL_DUPLICATE_NAME;
  gslufpFLog(kTraceAnyError, duplicate ? inUseTrace : failTrace, {GsluArg::Text(Shown(name))});
  FormatError(errorText, duplicate ? inUseMessage : failMessage, Shown(name));
  return duplicate ? GSL_DUPLICATE_NAME : GSL_PLATFORM_FAILED;
}

}  // namespace

gslstatus gslsbzCheckOIDValues(const char* oid, char* errorText) {
  if (oid == nullptr) return GSL_SUCCESS;
  CharsetCursor c;
  charsetCursorOpen(&c, oid, kCharsetToNul, nullptr);
  for (; !charsetAtEnd(c); charsetAdvance(&c)) {
    // Object identifiers are ASCII: a digit of another script is no digit here.
    const bool digit = c.width == 1 && c.pos[0] >= '0' && c.pos[0] <= '9';
    if (!digit && !charsetIs(c, '.')) {
      FormatError(errorText, kMsgBadOid, oid);
      return GSL_BAD_OID;
    }
  }
  return GSL_SUCCESS;
}

gslstatus gslfshDScmAttLine2Struct(AttributeTypeDef** out, int32_t lineNumber,
                                   int32_t tokenCount, char** tokens, char* errorText) {
  return BuildRecord(
      out, kAttBuilder, lineNumber, tokenCount, tokens, errorText,
      [](AttributeTypeDef* rec) {
        rec->equalityRule = MR_NONE;
        rec->orderingRule = MR_NONE;
        rec->substrRule = MR_NONE;
        rec->usage = USAGE_USER_APPLICATIONS;
        rec->userModifiable = 1;
        return true;
      },
      [&](DefinitionWalk* walk, AttributeTypeDef* rec) {
        return ParseAttributeKeywords(walk, rec, lineNumber, errorText);
      },
      gslsbscFreeAttribute);
}

gslstatus gslfshCScmObjLine2Struct(ObjectClassDef** out, int32_t lineNumber, int32_t tokenCount,
                                   char** tokens, char* errorText) {
  return BuildRecord(
      out, kObjBuilder, lineNumber, tokenCount, tokens, errorText,
      [](ObjectClassDef* rec) {
        rec->kind = gslussdStrdup(nullptr, kDefaultKind);
        return rec->kind != nullptr;
      },
      ParseObjectClassKeywords, gslsbscFreeObjectclass);
}

gslstatus gslfshCScmMatchLine2Struct(MatchingRuleDef** out, int32_t lineNumber,
                                     int32_t tokenCount, char** tokens, char* errorText) {
  return BuildRecord(
      out, kMatchBuilder, lineNumber, tokenCount, tokens, errorText,
      [](MatchingRuleDef*) { return true; }, ParseMatchingRuleKeywords, gslsbscFreeMatch);
}

gslstatus gslsfschInsertAttrinHash(LhtStrTable* hash, const char* name, AttributeTypeDef* rec,
                                   char* errorText) {
  return InsertInHash(hash, name, rec, errorText, "Attribute %s already in use.\n",
                      kMsgAttrNameInUse, "Error in hasing %s attribute\n", kMsgAttrHashFailed);
}

gslstatus gslsfschInsertObjinHash(LhtStrTable* hash, const char* name, ObjectClassDef* rec,
                                  char* errorText) {
  return InsertInHash(hash, name, rec, errorText, "Objectclass %s already in use.\n",
                      kMsgObjNameInUse, "Error in hasing %s objectclass\n", kMsgObjHashFailed);
}

namespace {

constexpr char kNoHashTrace[] = "line %d: warning: Hash Table NULL in gslfapAParseSubSchema\n";
constexpr char kNoSchemaTrace[] =
    "line %d: warning: Backend Structure NULL in gslfapAParseSubSchema\n";

// Shared frame of the three registering functions: build the record, refuse
// a missing hash (when the kind has one) or schema, insert it in the hash,
// then append it.  A failure after the build releases the record, so nothing
// of the definition stays anywhere.  Their own error text is discarded.
template <typename Record, typename Build, typename Insert, typename Append, typename Release>
gslstatus RegisterRecord(int32_t lineNumber, int32_t tokenCount, char** tokens, bool hashMissing,
                         const char* hashMissingTrace, LdapSchema* schema, Build build,
                         Insert insert, Append append, Release release) {
  char errorText[kSchemaErrorTextSize] = "";
  Record* rec = nullptr;
  gslstatus st = build(&rec, lineNumber, tokenCount, tokens, errorText);
  if (st != GSL_SUCCESS) return st;
  if (hashMissing || schema == nullptr) {
    gslufpFLog(kTraceSubschema, hashMissing ? hashMissingTrace : kNoSchemaTrace,
               {GsluArg::Int32(&lineNumber)});
    release(nullptr, rec);
    return GSL_NO_MEMORY;
  }
  st = insert(rec, errorText);
  if (st != GSL_SUCCESS) {
    release(nullptr, rec);
    return st;
  }
  append(schema, rec);
  return GSL_SUCCESS;
}

// Inserts rec under its name and then under each alias with insert; when
// one fails, the names inserted before are removed again and its status is
// returned.
template <typename Record, typename Insert>
gslstatus InsertAllNames(LhtStrTable* hash, Record* rec, char* errorText, Insert insert) {
  gslstatus st = insert(hash, rec->name, rec, errorText);
  if (st != GSL_SUCCESS) return st;
  for (char** alias = rec->aliases; alias != nullptr && *alias != nullptr; ++alias) {
    st = insert(hash, *alias, rec, errorText);
    if (st == GSL_SUCCESS) continue;
    for (char** back = rec->aliases; back != alias; ++back) gsluheRemoveStr(hash, *back);
    gsluheRemoveStr(hash, rec->name);
    return st;
  }
  return GSL_SUCCESS;
}

}  // namespace

gslstatus gslfshAParseSubSchemaAtt(int32_t lineNumber, int32_t tokenCount, char** tokens,
                                   LhtStrTable* attributeHash, LdapSchema* schema) {
  return RegisterRecord<AttributeTypeDef>(
      lineNumber, tokenCount, tokens, attributeHash == nullptr, kNoHashTrace, schema,
      gslfshDScmAttLine2Struct,
      [&](AttributeTypeDef* rec, char* errorText) {
        return InsertAllNames(attributeHash, rec, errorText, gslsfschInsertAttrinHash);
      },
      [](LdapSchema* s, AttributeTypeDef* rec) { gslfshFSchemaAppendAtt(&s->attributeTypes, rec); },
      gslsbscFreeAttribute);
}

gslstatus gslfshBParseSubSchemaObj(int32_t lineNumber, int32_t tokenCount, char** tokens,
                                   LhtStrTable* objectClassHash, LdapSchema* schema) {
  return RegisterRecord<ObjectClassDef>(
      lineNumber, tokenCount, tokens, objectClassHash == nullptr, kNoSchemaTrace, schema,
      gslfshCScmObjLine2Struct,
      [&](ObjectClassDef* rec, char* errorText) {
        return InsertAllNames(objectClassHash, rec, errorText, gslsfschInsertObjinHash);
      },
      [](LdapSchema* s, ObjectClassDef* rec) { gslfshGSchemaAppendObj(&s->objectClasses, rec); },
      gslsbscFreeObjectclass);
}

gslstatus gslfshBParseSubSchemaMatch(int32_t lineNumber, int32_t tokenCount, char** tokens,
                                     LdapSchema* schema) {
  return RegisterRecord<MatchingRuleDef>(
      lineNumber, tokenCount, tokens, false, kNoSchemaTrace, schema, gslfshCScmMatchLine2Struct,
      [](MatchingRuleDef*, char*) { return GSL_SUCCESS; },
      [](LdapSchema* s, MatchingRuleDef* rec) {
        gslfshGSchemaAppendMatch(&s->matchingRules, rec);
      },
      gslsbscFreeMatch);
}

namespace {

template <typename Record>
void AppendAtEnd(Record** head, Record* rec) {
  if (head == nullptr || rec == nullptr) return;
  Record** link = head;
  while (*link != nullptr) link = &(*link)->next;
  *link = rec;
}

}  // namespace

void gslfshFSchemaAppendAtt(AttributeTypeDef** head, AttributeTypeDef* rec) {
  AppendAtEnd(head, rec);
}
void gslfshGSchemaAppendObj(ObjectClassDef** head, ObjectClassDef* rec) { AppendAtEnd(head, rec); }
void gslfshGSchemaAppendMatch(MatchingRuleDef** head, MatchingRuleDef* rec) {
  AppendAtEnd(head, rec);
}

void gslsbscFreeAttribute(GsluContext* ctx, AttributeTypeDef* rec) {
  if (rec == nullptr) return;
  FreeText(ctx, rec->objectId);
  FreeText(ctx, rec->name);
  FreeText(ctx, rec->desc);
  FreeText(ctx, rec->sup);
  FreeList(ctx, rec->aliases);
  gslumfFree(ctx, rec);
}

void gslsbscFreeObjectclass(GsluContext* ctx, ObjectClassDef* rec) {
  if (rec == nullptr) return;
  FreeText(ctx, rec->objectId);
  FreeText(ctx, rec->name);
  FreeText(ctx, rec->desc);
  FreeList(ctx, rec->sup);
  FreeText(ctx, rec->kind);
  FreeList(ctx, rec->must);
  FreeList(ctx, rec->may);
  FreeList(ctx, rec->aliases);
  gslumfFree(ctx, rec);
}

void gslsbscFreeMatch(GsluContext* ctx, MatchingRuleDef* rec) {
  if (rec == nullptr) return;
  FreeText(ctx, rec->objectId);
  FreeText(ctx, rec->name);
  FreeText(ctx, rec->desc);
  gslumfFree(ctx, rec);
}

ObjectClassKind gslfshObjClassKind(const ObjectClassDef* rec) {
  if (rec == nullptr || rec->kind == nullptr) return OC_STRUCTURAL;
  if (charsetCompare(nullptr, rec->kind, "ABSTRACT", kCharsetToNul, true) == 0) return OC_ABSTRACT;
  if (charsetCompare(nullptr, rec->kind, "AUXILIARY", kCharsetToNul, true) == 0)
    return OC_AUXILIARY;
  return OC_STRUCTURAL;
}

gslstatus gslsbscz_FreeLdapSchema(GsluContext* ctx, LdapSchema* schema) {
  if (schema == nullptr) return GSL_SUCCESS;
  for (AttributeTypeDef* rec = schema->attributeTypes; rec != nullptr;) {
    AttributeTypeDef* next = rec->next;
    gslsbscFreeAttribute(ctx, rec);
    rec = next;
  }
  for (MatchingRuleDef* rec = schema->matchingRules; rec != nullptr;) {
    MatchingRuleDef* next = rec->next;
    gslsbscFreeMatch(ctx, rec);
    rec = next;
  }
  for (ObjectClassDef* rec = schema->objectClasses; rec != nullptr;) {
    ObjectClassDef* next = rec->next;
    gslsbscFreeObjectclass(ctx, rec);
    rec = next;
  }
  schema->attributeTypes = nullptr;
  schema->matchingRules = nullptr;
  schema->objectClasses = nullptr;
  return GSL_SUCCESS;
}
