// The access-directive parser: one directive's tokens to an Acl with its
// clauses, the access words and bind modes, and the evaluation order of a
// node's directives.
//
// A directive is "access to <what> by <who> [bindmode=<mode>] <access> ...".
// The tokens come from the access-control tokenizer, which has already
// removed the quotes and parentheses of the value forms, so "attr=(cn, sn)"
// arrives as "attr=cn,sn" and "(read, write)" as "read,write".  The tokens
// are only read; every text the Acl keeps is a copy.  A failure releases
// everything built so far, so a rejected directive leaves nothing behind.
#include "korvex/gslsfap.h"

#include <cstring>

#include "korvex/gslsbnr.h"
#include "korvex/gslsbz.h"
#include "korvex/gslsfen.h"
#include "korvex/gslsffi.h"
#include "korvex/gsluf.h"
#include "korvex/gslum.h"
#include "korvex/gslus.h"

GslfapExistenceCheck gslfapExistenceCheck = nullptr;

namespace {

// Access-directive errors are traced under this mask.
constexpr uint32_t kTraceAcl = kTraceTokenizer;

// The target text of a directive that names "entry".
constexpr char kEntryTarget[] = ".*";
// What a normalized pattern DN begins with.
constexpr char kDnWildcard[] = ".*";
constexpr size_t kDnWildcardLength = sizeof kDnWildcard - 1;
constexpr char kGroupClassAttribute[] = "objectclass";

// Which directives a right may appear in.
enum RightKind : int32_t {
  kBoth = 0,
  kEntryOnly = kAclKindEntry,
  kAttributeOnly = kAclKindAttribute
};

struct RightWord {
  const char* word;
  int32_t bits;
  int32_t kind;
};

constexpr RightWord kRightWords[] = {
    {"none", kAclNone, kBoth},
    {"selfwrite", kAclSelfWrite, kAttributeOnly},
    {"compare", kAclCompare, kAttributeOnly},
    {"search", kAclSearch, kAttributeOnly},
    {"browse", kAclBrowse, kEntryOnly},
    {"read", kAclRead, kAttributeOnly},
    {"write", kAclWrite, kAttributeOnly},
    {"add", kAclAdd, kEntryOnly},
    {"delete", kAclDelete, kEntryOnly},
    {"noselfwrite", kAclNoSelfWrite, kAttributeOnly},
    {"nocompare", kAclNoCompare, kAttributeOnly},
    {"nosearch", kAclNoSearch, kAttributeOnly},
    {"nobrowse", kAclNoBrowse, kEntryOnly},
    {"noread", kAclNoRead, kAttributeOnly},
    {"nowrite", kAclNoWrite, kAttributeOnly},
    {"noadd", kAclNoAdd, kEntryOnly},
    {"nodelete", kAclNoDelete, kEntryOnly},
};

struct BindWord {
  const char* word;
  int32_t mode;
};

constexpr BindWord kBindWords[] = {
    {"simple", kAclBindSimple},
    {"sslnoauth", kAclBindSslNoAuth},
    {"ssloneway", kAclBindSslOneWay},
    {"ssltwoway", kAclBindSslTwoWay},
};

bool Is(const char* token, const char* word) {
  return gslusicStrcasecmp(nullptr, token, word) == 0;
}

bool BeginsWith(const char* token, const char* prefix) {
  return gslusicStrncasecmp(nullptr, token, prefix, std::strlen(prefix)) == 0;
}

// True when name[0..length) is word, without regard to case.
bool NameIs(const char* name, size_t length, const char* word) {
  return std::strlen(word) == length && gslusicStrncasecmp(nullptr, name, word, length) == 0;
}

// A token cut at its first '=' without changing it: the name before it and
// the value after it (null when there is no '=' or nothing follows it).
struct NameValue {
  const char* name;
  size_t nameLength;
  const char* value;
};

NameValue CutAtEquals(const char* token) {
  const char* equals = gslusstStrChr(nullptr, token, '=');
  if (equals == nullptr) return {token, std::strlen(token), nullptr};
  return {token, static_cast<size_t>(equals - token), equals[1] != '\0' ? equals + 1 : nullptr};
}

void FreeText(char* text) {
  if (text != nullptr) gslumfFree(nullptr, text);
}

// Owns a heap text; null when the allocation failed.
class HeapText {
 public:
  explicit HeapText(size_t capacity) : text_(static_cast<char*>(gslummMalloc(nullptr, capacity))) {
    if (text_ != nullptr) text_[0] = '\0';
  }
  ~HeapText() { FreeText(text_); }
  HeapText(const HeapText&) = delete;
  HeapText& operator=(const HeapText&) = delete;

  char* get() const { return text_; }
  char* release() {
    char* t = text_;
    text_ = nullptr;
    return t;
  }

 private:
  char* text_;
};

class DirectiveParser {
 public:
  DirectiveParser(Backend* backend, Operation* operation, int32_t lineNumber, int32_t tokenCount,
                  char** tokens)
      : backend_(backend), operation_(operation), line_(lineNumber), tokens_(tokens) {
    // Never read past the array's null terminator, whatever the count says.
    int32_t n = 0;
    while (tokens != nullptr && n < tokenCount && tokens[n] != nullptr) ++n;
    count_ = n;
  }
  ~DirectiveParser() {
    if (acl_ != nullptr) gslfcfKFreeACLs(acl_);
  }
  DirectiveParser(const DirectiveParser&) = delete;
  DirectiveParser& operator=(const DirectiveParser&) = delete;

  gslstatus Run() {
    if (count_ < 2) return Fail("line %d: warning: no access value specified in access line\n");
    int32_t i = 1;
    while (i < count_) {
      const char* token = tokens_[i];
      if (Is(token, "to")) {
        if (acl_ != nullptr) return Fail("line %d: only one to clause allowed in access line\n");
        acl_ = static_cast<Acl*>(gslumcCalloc(nullptr, 1, sizeof(Acl)));
        if (acl_ == nullptr) return NoMemory();
        // The what clause runs to the first "by"; a second "to" is caught above.
        for (++i; i < count_ && !Is(tokens_[i], "by") && !Is(tokens_[i], "to"); ++i) {
          const gslstatus status = What(tokens_[i]);
          if (status != GSL_SUCCESS) return status;
        }
        continue;
      }
      if (!Is(token, "by")) return Fail("line %d: expecting < to > or < by >  got < %s >\n", token);
      if (acl_ == nullptr)
        return Fail("line %d: to clause required before by clause in access line\n");
      const gslstatus status = By(&i);
      if (status != GSL_SUCCESS) return status;
    }
    if (acl_ == nullptr || acl_->accesses == nullptr)
      return Fail("line %d: warning: no by clause  specified in access line\n");
    return GSL_SUCCESS;
  }

  // Hands the parsed directive to the caller.
  Acl* release() {
    Acl* acl = acl_;
    acl_ = nullptr;
    return acl;
  }

 private:
  // One token of the what clause.
  gslstatus What(const char* token) {
    if (Is(token, "entry")) {
      kind_ = kAclKindEntry;
      if (acl_->target == nullptr) {
        acl_->target = gslussdStrdup(nullptr, kEntryTarget);
        if (acl_->target == nullptr) return NoMemory();
      }
      return GSL_SUCCESS;
    }
    if (BeginsWith(token, "attr")) {
      kind_ = kAclKindAttribute;
      if (token[4] == '!' && token[5] == '=') {
        if (token[6] == '\0')
          return Fail("line %d: missing < = > in (or value after)< %s > in to clause\n", token);
        return AddNames(&acl_->excludedAttributes, token + 6);
      }
      const NameValue cut = CutAtEquals(token);
      if (cut.value == nullptr)
        return Fail("line %d: missing < = > in (or value after) < %s > in to clause\n", token);
      return AddNames(&acl_->attributes, cut.value);
    }
    if (BeginsWith(token, "filter")) {
      if (kind_ == kAclKindNeither)
        return Fail("line %d: bad filter specification < %s > in to clause\n", token);
      const NameValue cut = CutAtEquals(token);
      if (cut.value == nullptr)
        return Fail("line %d: missing < = > in (or value after) < %s > in to clause\n", token);
      Filter* filter = gslfsfAStr2Filter(cut.value);
      if (filter == nullptr) return Fail("line %d: bad filter < %s > in to clause\n", token);
      // A later filter replaces an earlier one, as the last "filter=" wins.
      if (acl_->filter != nullptr) gslffiDFilterFree(acl_->filter);
      acl_->filter = filter;
      return GSL_SUCCESS;
    }
    return Fail("line %d:expecting <what> got < %s >\n", token);
  }

  // Splits text at ',' and appends the names to *list.
  gslstatus AddNames(char*** list, const char* text) {
    char** names = gslfcaFStr2Charray(text, ",");
    if (names == nullptr) return NoMemory();
    if (*list == nullptr) {
      *list = names;
      return GSL_SUCCESS;
    }
    if (gslfcaBCharrayMerge(list, names) == nullptr || *list == nullptr) {
      gslfcaCCharrayFree(names);
      return NoMemory();
    }
    gslumfFree(nullptr, names);  // the strings now belong to *list
    return GSL_SUCCESS;
  }

  // One "by" clause from tokens_[*i] ("by") on; *i ends after it.  The
  // clause joins the directive at once, so that a failure part way releases
  // it with the directive.
  gslstatus By(int32_t* i) {
    AclAccess* access = static_cast<AclAccess*>(gslumcCalloc(nullptr, 1, sizeof(AclAccess)));
    if (access == nullptr) return NoMemory();
    gslfapFAccessAppend(&acl_->accesses, access);
    ++*i;
    if (*i >= count_) return Fail("line %d: premature eol: expecting <who>\n");
    gslstatus status = Who(tokens_[(*i)++], access);
    if (status != GSL_SUCCESS) return status;

    if (*i >= count_) return Fail("line %d: premature eol: expecting <access>\n");
    const char* token = tokens_[(*i)++];
    NameValue cut = CutAtEquals(token);
    if (NameIs(cut.name, cut.nameLength, "bindmode")) {
      const int32_t mode = gslfapHBindStr2mode(cut.value != nullptr ? cut.value : "");
      if (mode < 0) return Fail("illegal bind mode %d\n");
      access->bindMode = mode;
      if (*i >= count_) return Fail("line %d: premature eol: expecting <access>\n");
      token = tokens_[(*i)++];
      cut = CutAtEquals(token);
    }
    return Rights(token, cut, access);
  }

  gslstatus Who(const char* token, AclAccess* access) {
    const NameValue cut = CutAtEquals(token);
    if (NameIs(cut.name, cut.nameLength, "*")) {
      access->whoType = kAclWhoAny;
      return GSL_SUCCESS;
    }
    if (NameIs(cut.name, cut.nameLength, "self")) {
      access->whoType = kAclWhoSelf;
      return GSL_SUCCESS;
    }
    const bool isDn = NameIs(cut.name, cut.nameLength, "dn");
    const bool isGroup = NameIs(cut.name, cut.nameLength, "group");
    const bool isDnAttr = NameIs(cut.name, cut.nameLength, "dnattr");
    // A who of these kinds without a value names nobody: refused.
    if ((!isDn && !isGroup && !isDnAttr) || cut.value == nullptr) return BadWho(token);
    if (isDnAttr) {
      access->whoType = kAclWhoGroupOrDnAttr;
      access->dnAttr = gslussdStrdup(nullptr, cut.value);
      return access->dnAttr != nullptr ? GSL_SUCCESS : NoMemory();
    }
    HeapText normalized(gslsbnrNormalizedCapacity(std::strlen(cut.value)));
    if (normalized.get() == nullptr) return NoMemory();
    const gslstatus status = gslsbnrDNNormalize(backend_, nullptr, cut.value, normalized.get());
    if (status == GSL_NO_MEMORY) return NoMemory();
    if (status != GSL_SUCCESS) return BadWho(token);
    if (isGroup) return Group(normalized.get(), access);
    if (std::strncmp(normalized.get(), kDnWildcard, kDnWildcardLength) == 0)
      return DnPattern(normalized.get() + kDnWildcardLength, access);
    access->whoType = kAclWhoDn;
    access->whoDnLength = static_cast<int32_t>(std::strlen(normalized.get()));
    access->whoDn = normalized.release();
    return GSL_SUCCESS;
  }

  // ".*,suffix": the suffix with its RDNs reversed and a "," after it, the
  // form in which the store keeps parent DNs, so that a DN is under the
  // suffix when its reversed form begins with this text.  ".*" alone (any
  // DN) keeps an empty text, which every reversed DN begins with.
  gslstatus DnPattern(const char* rest, AclAccess* access) {
    if (*rest == ',') ++rest;  // the separator after the wildcard RDN
    const size_t length = std::strlen(rest);
    HeapText reversed(length + 2);
    if (reversed.get() == nullptr) return NoMemory();
    if (length > 0) {
      const gslstatus status = gslsbzReverseDN(rest, reversed.get());
      if (status == GSL_NO_MEMORY) return NoMemory();
      if (status != GSL_SUCCESS) return BadWho(rest);
      // The reversal is never longer than rest, so the "," and NUL fit.
      const size_t used = std::strlen(reversed.get());
      reversed.get()[used] = ',';
      reversed.get()[used + 1] = '\0';
    }
    access->whoType = kAclWhoDnPattern;
    access->whoDnLength = static_cast<int32_t>(std::strlen(reversed.get()));
    access->whoDn = reversed.release();
    return GSL_SUCCESS;
  }

  gslstatus Group(const char* normalized, AclAccess* access) {
    if (operation_ != nullptr && operation_->store != nullptr) {
      // Without the store's test the group cannot be proved a privilege
      // group, and a clause for an unproved group is never kept.
      const int32_t found =
          gslfapExistenceCheck != nullptr
              ? gslfapExistenceCheck(operation_, nullptr, normalized, kGroupClassAttribute,
                                     kAclPrivilegeGroupClass)
              : 0;
      if (found != 1) {
        gslufpFLog(kTraceAcl, "Group %s not a privilege group.", {GsluArg::Text(normalized)});
        return GSL_ACL_ERROR;
      }
    }
    access->whoType = kAclWhoGroupOrDnAttr;
    access->groupDn = gslussdStrdup(nullptr, normalized);
    return access->groupDn != nullptr ? GSL_SUCCESS : NoMemory();
  }

  // The rights of an access token (its part before any '=').
  gslstatus Rights(const char* token, const NameValue& cut, AclAccess* access) {
    int32_t mask = 0;
    if (cut.nameLength > 0) {
      HeapText name(cut.nameLength + 1);
      if (name.get() == nullptr) return NoMemory();
      std::memcpy(name.get(), cut.name, cut.nameLength);
      name.get()[cut.nameLength] = '\0';
      char** words = gslfcaFStr2Charray(name.get(), ",");
      if (words == nullptr) return NoMemory();
      mask = gslfapCStr2Access(words, kind_);
      gslfcaCCharrayFree(words);
    }
    if (mask < 0) return Fail("line %d: expecting <access> got \"%s\"\n", token);
    access->access = mask;
    return GSL_SUCCESS;
  }

  gslstatus BadWho(const char* token) {
    return Fail("line %d: expecting <who> got < %s > bad: <who> specification\n", token);
  }

  // Traces a directive error with the line number (and the token when the
  // message takes one), then the grammar.  Always 2002.
  gslstatus Fail(const char* message, const char* token = nullptr) {
    if (token != nullptr)
      gslufpFLog(kTraceAcl, message, {GsluArg::Int32(&line_), GsluArg::Text(token)});
    else
      gslufpFLog(kTraceAcl, message, {GsluArg::Int32(&line_)});
    gslfapDAclUsage();
    return GSL_ACL_ERROR;
  }

  gslstatus NoMemory() {
    gslufpFLog(kTraceAnyError, "Error in allocating memory gslfapAParseAcl \n");
    return GSL_NO_MEMORY;
  }

  Backend* const backend_;
  Operation* const operation_;
  const int32_t line_;
  char** const tokens_;
  int32_t count_ = 0;
  Acl* acl_ = nullptr;
  int32_t kind_ = kAclKindNeither;  // of the last "entry" or "attr" of the what clause
};

// Classes of the evaluation order: directives with a filter and attributes
// come first, then attributes only, then a filter only, then the rest.
bool HasAttributes(const Acl* acl) {
  return acl->attributes != nullptr || acl->excludedAttributes != nullptr;
}
bool HasFilterAndAttributes(const Acl* acl) { return acl->filter != nullptr && HasAttributes(acl); }

}  // namespace

gslstatus gslfapAParseAcl(Backend* backend, Operation* operation, int32_t lineNumber,
                          int32_t tokenCount, char** tokens, const char* /*dn*/, Acl** acl) {
  gslufpFLog(kTraceEntryExit, "Entry gslfapAParseAcl \n");
  if (acl == nullptr) return GSL_BAD_ARGUMENT;
  *acl = nullptr;
  DirectiveParser parser(backend, operation, lineNumber, tokenCount, tokens);
  const gslstatus status = parser.Run();
  if (status == GSL_SUCCESS) *acl = parser.release();
  gslufpFLog(kTraceEntryExit, "Exit gslfapAParseAcl\n");
  return status;
}

int32_t gslfapCStr2Access(char** words, int32_t kind) {
  gslufpFLog(kTraceEntryExit, "Entry gslfapCStr2Access \n");
  int32_t mask = 0;
  for (char** word = words; word != nullptr && *word != nullptr; ++word) {
    const RightWord* right = nullptr;
    for (const RightWord& r : kRightWords) {
      if (Is(*word, r.word)) {
        right = &r;
        break;
      }
    }
    if (right == nullptr || (right->kind != kBoth && right->kind != kind)) {
      mask = -1;
      break;
    }
    mask |= right->bits;
  }
  gslufpFLog(kTraceEntryExit, "Exit gslfapCStr2Access \n");
  return mask;
}

int32_t gslfapHBindStr2mode(const char* text) {
  gslufpFLog(kTraceEntryExit, "Entry gslfapHBindStr2mode\n");
  int32_t mode = -1;
  for (const BindWord& b : kBindWords)
    if (text != nullptr && Is(text, b.word)) mode = b.mode;
  gslufpFLog(kTraceEntryExit, "Exit gslfapHBindStr2mode\n");
  return mode;
}

void gslfapESplit(char* text, int c, char** first, char** rest) {
  *first = text;
  *rest = nullptr;
  if (text == nullptr) return;
  char* at = gslusstStrChr(nullptr, text, c);
  if (at == nullptr || c == 0) return;
  *at = '\0';
  if (at[1] != '\0') *rest = at + 1;
}

void gslfapDAclUsage() {
  static const char* const kGrammar[] = {
      "\n<access clause> ::= access to <what> [ by <who> <access> ]+ \n",
      "<what> ::= [entry| attr [ = | != ](* | <attrlist>)] (filter=<ldapfilter>)\n",
      "<attrlist> ::= <attr> | <attr> , <attrlist>\n",
      "<attr> ::= <attrname>\n",
      "<who> ::= * | self | dn=<regex> | group=<regex> | dnattr=<dnattrname>\n",
      "<access> ::=[no]{ browse | add | delete | compare | search | read \n",
      " | write | comapare | selfwrite }\n",
  };
  for (const char* line : kGrammar) gslufpFLog(kTraceAcl, "%s", {GsluArg::Text(line)});
}

void gslfapFAccessAppend(AclAccess** head, AclAccess* access) {
  AclAccess** link = head;
  while (*link != nullptr) link = &(*link)->next;
  access->next = nullptr;
  *link = access;
}

void gslfapGAclAppend(Acl** head, Acl* acl) {
  gslufpFLog(kTraceEntryExit, "Entry gslfapGAclAppend\n");
  Acl** link = head;
  if (acl->filter == nullptr && !HasAttributes(acl)) {
    while (*link != nullptr) link = &(*link)->next;
  } else if (!HasFilterAndAttributes(acl)) {
    while (*link != nullptr && HasFilterAndAttributes(*link)) link = &(*link)->next;
    if (acl->filter != nullptr)  // a filter only: after the attribute-only ones too
      while (*link != nullptr && HasAttributes(*link)) link = &(*link)->next;
  }
  acl->next = *link;
  *link = acl;
  gslufpFLog(kTraceEntryExit, "Exit gslfapGAclAppend\n");
}
