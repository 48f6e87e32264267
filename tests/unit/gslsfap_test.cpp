// The access-directive parser, the evaluation order of a node's directives
// and the tree of access-control nodes.
#include "korvex/gslsfap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "korvex/gslsfcf.h"
#include "korvex/gslsffi.h"
#include "korvex/gsluf.h"
#include "korvex/gslum.h"
#include "korvex/gslus.h"
#include "unit/acl_fixture.h"

namespace {

struct AclDeleter {
  void operator()(Acl* acl) const { gslfcfKFreeACLs(acl); }
};
using AclPtr = std::unique_ptr<Acl, AclDeleter>;

struct Parsed {
  gslstatus status;
  AclPtr acl;
};

class ParserTest : public testing::Test {
 protected:
  // Parses tokens given one by one (so the parser sees forms the tokenizer
  // never makes, too).
  Parsed ParseTokens(std::vector<std::string> words, Operation* operation = nullptr) {
    std::vector<char*> tokens;
    for (std::string& w : words) tokens.push_back(w.data());
    tokens.push_back(nullptr);
    Acl* acl = reinterpret_cast<Acl*>(0x1);
    const gslstatus status =
        gslfapAParseAcl(backend_.get(), operation, 7, static_cast<int32_t>(words.size()),
                        tokens.data(), "ou=x,o=acme", &acl);
    if (status != GSL_SUCCESS) {
      EXPECT_EQ(acl, nullptr);
    }
    return {status, AclPtr(status == GSL_SUCCESS ? acl : nullptr)};
  }
  // Splits a directive with the access-control tokenizer, then parses it.
  Parsed Parse(const std::string& directive, Operation* operation = nullptr) {
    std::vector<char> line(directive.begin(), directive.end());
    line.push_back('\0');
    char* tokens[kConfigTokenArraySize];
    int32_t count = 0;
    EXPECT_EQ(gslfcfVFpParseLine(line.data(), &count, tokens), GSL_SUCCESS) << directive;
    return ParseTokens(std::vector<std::string>(tokens, tokens + count), operation);
  }

  AclBackend backend_;
};

TEST_F(ParserTest, TargetsAndAccessMasks) {
  struct Case {
    const char* directive;
    const char* what;
    int32_t mask;
  } cases[] = {
      {"access to entry by * (browse)", "entry", 0x8},
      {"access to attr=(cn, sn) by self (read, write)", "attr=cn,sn", 0x30},
      {"access to attr!=(userPassword) by * (none)", "attr!=userPassword", 0xFFFF},
      {"access to entry by * (add, delete, nobrowse, noadd)", "entry",
       0x40 | 0x80 | 0x800 | 0x4000},
      {"access to attr=(cn) by * (selfwrite, nocompare, NoSearch)", "attr=cn",
       0x21 | 0x200 | 0x400},
      {"access to attr=(cn) by * (compare, search, noread, nowrite, noselfwrite)", "attr=cn",
       0x2 | 0x4 | 0x1000 | 0x2000 | 0x2100},
      {"access to entry by * (NONE)", "entry", 0xFFFF},
      {"ACCESS TO ENTRY BY * (Browse)", "entry", 0x8},
      {"access to entry by * ()", "entry", 0},  // no words: no rights
      {"access to attr=(cn) attr=(sn) attr!=(mail) by * (read)", "attr=cn,sn attr!=mail", 0x10},
      {"access to entry filter=(objectclass=person) by * (browse)", "entry filter", 0x8},
      {"access to attr=(*) filter=(ou=x) by * (read)", "attr=* filter", 0x10},
  };
  for (const Case& c : cases) {
    Parsed p = Parse(c.directive);
    ASSERT_EQ(p.status, GSL_SUCCESS) << c.directive;
    EXPECT_EQ(DescribeAcl(p.acl.get()), c.what) << c.directive;
    ASSERT_NE(p.acl->accesses, nullptr);
    EXPECT_EQ(p.acl->accesses->access, c.mask) << c.directive;
    EXPECT_EQ(p.acl->accesses->next, nullptr) << c.directive;
  }
  Parsed entry = Parse("access to entry by * (browse)");
  EXPECT_STREQ(entry.acl->target, ".*");
  Parsed filtered = Parse("access to entry filter=(objectclass=person) by * (browse)");
  ASSERT_NE(filtered.acl->filter, nullptr);
  EXPECT_EQ(filtered.acl->filter->choice, static_cast<uint32_t>(FILTER_EQUALITY));
}

TEST_F(ParserTest, WhoForms) {
  struct Case {
    const char* who;
    int32_t type;
    const char* whoDn;
    const char* groupDn;
    const char* dnAttr;
  } cases[] = {
      {"*", kAclWhoAny, nullptr, nullptr, nullptr},
      {"self", kAclWhoSelf, nullptr, nullptr, nullptr},
      {"SELF", kAclWhoSelf, nullptr, nullptr, nullptr},
      {"dn='cn=Admin, o=Acme'", kAclWhoDn, "cn=admin,o=acme", nullptr, nullptr},
      // A pattern keeps its suffix in the store's reversed form, with a comma.
      {"dn='.*, o=acme'", kAclWhoDnPattern, "o=acme,", nullptr, nullptr},
      {"dn='.*,ou=Sales, o=acme'", kAclWhoDnPattern, "o=acme,ou=sales,", nullptr, nullptr},
      {"dn='.*'", kAclWhoDnPattern, "", nullptr, nullptr},  // any DN
      {"group='cn=G1, o=acme'", kAclWhoGroupOrDnAttr, nullptr, "cn=g1,o=acme", nullptr},
      {"dnattr=(manager)", kAclWhoGroupOrDnAttr, nullptr, nullptr, "manager"},
  };
  auto text = [](const char* s) { return std::string(s != nullptr ? s : "(null)"); };
  for (const Case& c : cases) {
    const std::string directive = std::string("access to entry by ") + c.who + " (browse)";
    Parsed p = Parse(directive);
    ASSERT_EQ(p.status, GSL_SUCCESS) << directive;
    const AclAccess* a = p.acl->accesses;
    EXPECT_EQ(a->whoType, c.type) << c.who;
    EXPECT_EQ(text(a->whoDn), text(c.whoDn)) << c.who;
    if (c.whoDn != nullptr) {
      EXPECT_EQ(a->whoDnLength, static_cast<int32_t>(std::strlen(c.whoDn))) << c.who;
    }
    EXPECT_EQ(text(a->groupDn), text(c.groupDn)) << c.who;
    EXPECT_EQ(text(a->dnAttr), text(c.dnAttr)) << c.who;
    EXPECT_EQ(a->bindMode, kAclBindAny) << c.who;
  }
}

TEST_F(ParserTest, SeveralClausesInOrder) {
  Parsed p = Parse(
      "access to attr=(cn) by group='cn=g,o=x' (read, write) by dnattr=(owner) (compare) "
      "by * (none)");
  ASSERT_EQ(p.status, GSL_SUCCESS);
  std::vector<std::pair<int32_t, int32_t>> clauses;
  for (const AclAccess* a = p.acl->accesses; a != nullptr; a = a->next)
    clauses.emplace_back(a->whoType, a->access);
  EXPECT_EQ(clauses,
            (std::vector<std::pair<int32_t, int32_t>>{
                {kAclWhoGroupOrDnAttr, 0x30}, {kAclWhoGroupOrDnAttr, 0x2}, {kAclWhoAny, 0xFFFF}}));
}

TEST_F(ParserTest, BindModes) {
  struct Case {
    const char* mode;
    int32_t code;
  } cases[] = {
      {"simple", 128}, {"sslnoauth", 131}, {"ssloneway", 132}, {"ssltwoway", 133}, {"SIMPLE", 128}};
  for (const Case& c : cases) {
    const std::string directive =
        std::string("access to entry by * bindmode='") + c.mode + "' (browse)";
    Parsed p = Parse(directive);
    ASSERT_EQ(p.status, GSL_SUCCESS) << directive;
    EXPECT_EQ(p.acl->accesses->bindMode, c.code) << c.mode;
    EXPECT_EQ(p.acl->accesses->access, 0x8) << c.mode;
    EXPECT_EQ(gslfapHBindStr2mode(c.mode), c.code);
  }
  EXPECT_EQ(Parse("access to entry by * bindmode='kerberos' (browse)").status, GSL_ACL_ERROR);
  for (const char* bad : {"kerberos", "", "simple2"}) EXPECT_EQ(gslfapHBindStr2mode(bad), -1);
  EXPECT_EQ(gslfapHBindStr2mode(nullptr), -1);
}

TEST_F(ParserTest, RefusedDirectives) {
  const std::vector<std::vector<std::string>> cases = {
      {"access"},                                            // no value
      {"access", "to", "entry", "by", "*", "read"},          // read is an attribute right
      {"access", "to", "attr=cn", "by", "*", "browse"},      // browse is an entry right
      {"access", "to", "by", "*", "read"},                   // no target: only "none"
      {"access", "to", "entry", "by", "*", "browse,bogus"},  // unknown word
      {"access", "to", "filter=(objectclass=person)", "by", "*", "none"},            // filter first
      {"access", "to", "entry", "filter=(objectclass=person", "by", "*", "browse"},  // bad filter
      {"access", "to", "entry", "filter=", "by", "*", "browse"},
      {"access", "to", "entry", "filter", "by", "*", "browse"},
      {"access", "to", "attr", "by", "*", "read"},  // attr without names
      {"access", "to", "attr=", "by", "*", "read"},
      {"access", "to", "attr!=", "by", "*", "read"},
      {"access", "to", "entry", "by", "*", "browse", "to", "attr=cn", "by", "*", "read"},
      {"access", "to", "entry", "to", "attr=cn", "by", "*", "read"},  // two to clauses
      {"access", "to", "everything", "by", "*", "browse"},            // not a what
      {"access", "by", "*", "none"},                                  // by before to
      {"access", "from", "entry"},                                    // neither to nor by
      {"access", "to", "entry", "by", "*", "browse", "browse"},       // stray token after a clause
      {"access", "to", "entry"},                                      // no by clause
      {"access", "to", "entry", "by"},                                // no who
      {"access", "to", "entry", "by", "*"},                           // no access
      {"access", "to", "entry", "by", "*", "bindmode=simple"},        // no access after the mode
      {"access", "to", "entry", "by", "*", "bindmode", "browse"},     // mode without a value
      {"access", "to", "entry", "by", "nobody", "browse"},            // not a who
      {"access", "to", "entry", "by", "dn", "browse"},                // who kinds without a value
      {"access", "to", "entry", "by", "dn=", "browse"},
      {"access", "to", "entry", "by", "group=", "browse"},
      {"access", "to", "entry", "by", "group", "browse"},
      {"access", "to", "entry", "by", "dnattr=", "browse"},
      {"access", "to", "entry", "by", "dn=cn", "browse"},  // a DN that does not normalize
      {"access", "to", "entry", "by", "group=cn=a,,o=x", "browse"},
  };
  for (const std::vector<std::string>& tokens : cases) {
    std::string text;
    for (const std::string& t : tokens) text += t + " ";
    EXPECT_EQ(ParseTokens(tokens).status, GSL_ACL_ERROR) << text;
  }
}

TEST_F(ParserTest, ErrorsAreTracedWithTheLineAndTheGrammar) {
  Parsed p;
  const std::string trace = CaptureTrace(kTraceTokenizer, [&] {
    p = ParseTokens({"access", "to", "entry", "to"});
  });
  EXPECT_EQ(p.status, GSL_ACL_ERROR);
  for (const char* line : {"line 7: only one to clause allowed in access line\n",
                           "\n<access clause> ::= access to <what> [ by <who> <access> ]+ \n",
                           " | write | comapare | selfwrite }\n"})
    EXPECT_NE(trace.find(line), std::string::npos) << line << " not in\n" << trace;
  const std::string bad = CaptureTrace(kTraceTokenizer, [&] {
    p = ParseTokens({"access", "to", "entry", "by", "*", "bindmode=fast", "browse"});
  });
  EXPECT_NE(bad.find("illegal bind mode 7\n"), std::string::npos) << bad;
  // Nothing is traced under other masks than the ones asked for.
  EXPECT_EQ(CaptureTrace(kTraceEntryExit, [&] { p = ParseTokens({"access"}); })
                .find("warning: no access value"),
            std::string::npos);
}

TEST_F(ParserTest, GroupsAreCheckedWhenTheOperationHasAStore) {
  struct CheckCall {
    std::string dn, attribute, pattern;
    int calls = 0;
  };
  static CheckCall seen;
  static int32_t answer;
  seen = CheckCall{};
  const GslfapExistenceCheck saved = gslfapExistenceCheck;
  gslfapExistenceCheck = [](Operation*, void*, const char* dn, const char* attribute,
                            const char* pattern) -> int32_t {
    seen.dn = dn;
    seen.attribute = attribute;
    seen.pattern = pattern;
    ++seen.calls;
    return answer;
  };
  Operation withStore{kRequestModify, reinterpret_cast<StoreConnection*>(0x10)};
  Operation withoutStore{kRequestModify, nullptr};
  const std::string directive = "access to entry by group='cn=G1, o=acme' (browse)";

  answer = 1;
  Parsed ok = Parse(directive, &withStore);
  EXPECT_EQ(ok.status, GSL_SUCCESS);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.dn, "cn=g1,o=acme");
  EXPECT_EQ(seen.attribute, "objectclass");
  EXPECT_EQ(seen.pattern, "krvxprivilegegroup");

  answer = 0;
  Parsed refused;
  const std::string trace =
      CaptureTrace(kTraceTokenizer, [&] { refused = Parse(directive, &withStore); });
  EXPECT_EQ(refused.status, GSL_ACL_ERROR);
  EXPECT_NE(trace.find("Group cn=g1,o=acme not a privilege group."), std::string::npos) << trace;
  EXPECT_EQ(trace.find("<access clause>"), std::string::npos) << "no grammar for this error";

  answer = 5;  // a failed store test proves nothing either
  EXPECT_EQ(Parse(directive, &withStore).status, GSL_ACL_ERROR);

  seen.calls = 0;
  EXPECT_EQ(Parse(directive, &withoutStore).status, GSL_SUCCESS);
  EXPECT_EQ(Parse(directive).status, GSL_SUCCESS);
  EXPECT_EQ(seen.calls, 0) << "no store, no check";

  // With a store but no test to ask, the group cannot be proved.
  gslfapExistenceCheck = nullptr;
  EXPECT_EQ(Parse(directive, &withStore).status, GSL_ACL_ERROR);
  gslfapExistenceCheck = saved;
}

TEST_F(ParserTest, TokensAreNotChanged) {
  std::vector<std::string> words = {"access", "to",          "attr=cn,sn",      "filter=(ou=x)",
                                    "by",     "dn=cn=a,o=x", "bindmode=simple", "read,write"};
  const std::vector<std::string> before = words;
  std::vector<char*> tokens;
  for (std::string& w : words) tokens.push_back(w.data());
  tokens.push_back(nullptr);
  Acl* acl = nullptr;
  ASSERT_EQ(gslfapAParseAcl(backend_.get(), nullptr, 1, static_cast<int32_t>(words.size()),
                            tokens.data(), "o=x", &acl),
            GSL_SUCCESS);
  AclPtr owned(acl);
  for (size_t i = 0; i < words.size(); ++i) EXPECT_STREQ(tokens[i], before[i].c_str());
  // A count beyond the array's terminator is not followed.
  EXPECT_EQ(gslfapAParseAcl(backend_.get(), nullptr, 1, 50, tokens.data(), "o=x", &acl),
            GSL_SUCCESS);
  AclPtr again(acl);
}

TEST(AccessWords, KindsDecideTheAllowedRights) {
  struct Case {
    std::vector<const char*> words;
    int32_t kind;
    int32_t mask;
  } cases[] = {
      {{"browse", "add", "delete"}, kAclKindEntry, 0xC8},
      {{"read", "write"}, kAclKindAttribute, 0x30},
      {{"none"}, kAclKindNeither, 0xFFFF},
      {{"none"}, kAclKindEntry, 0xFFFF},
      {{"none"}, kAclKindAttribute, 0xFFFF},
      {{"browse"}, kAclKindNeither, -1},
      {{"read"}, kAclKindEntry, -1},
      {{"add"}, kAclKindAttribute, -1},
      {{"browse", "read"}, kAclKindEntry, -1},  // one wrong word spoils the list
      {{"nosuch"}, kAclKindEntry, -1},
      {{""}, kAclKindEntry, -1},
      {{}, kAclKindEntry, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> storage(c.words.begin(), c.words.end());
    std::vector<char*> words;
    for (std::string& w : storage) words.push_back(w.data());
    words.push_back(nullptr);
    EXPECT_EQ(gslfapCStr2Access(words.data(), c.kind), c.mask)
        << (c.words.empty() ? "(none)" : c.words[0]) << " kind " << c.kind;
  }
  EXPECT_EQ(gslfapCStr2Access(nullptr, kAclKindEntry), 0);
}

TEST(Split, CutsAtTheFirstCharacter) {
  struct Case {
    const char* text;
    const char* first;
    const char* rest;  // null: none
  } cases[] = {
      {"dn=cn=x,o=y", "dn", "cn=x,o=y"},
      {"plain", "plain", nullptr},
      {"name=", "name", nullptr},
      {"=value", "", "value"},
      {"caf\xc3\xa9=\xc3\xa9", "caf\xc3\xa9", "\xc3\xa9"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    char* first = nullptr;
    char* rest = reinterpret_cast<char*>(0x1);
    gslfapESplit(text.data(), '=', &first, &rest);
    EXPECT_STREQ(first, c.first) << c.text;
    if (c.rest == nullptr) {
      EXPECT_EQ(rest, nullptr) << c.text;
    } else {
      EXPECT_STREQ(rest, c.rest) << c.text;
    }
  }
  char* first = reinterpret_cast<char*>(0x1);
  char* rest = reinterpret_cast<char*>(0x1);
  gslfapESplit(nullptr, '=', &first, &rest);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(rest, nullptr);
}

// The order of a node's directives.
class OrderTest : public ParserTest {
 protected:
  // Adds directives named by their class (N, FA, A or F and a number) and
  // returns the list by names.
  std::vector<std::string> AddInOrder(const std::vector<std::string>& names) {
    Acl* head = nullptr;
    for (const std::string& name : names) {
      const std::string number = name.substr(name.find_first_of("0123456789"));
      const std::string kind = name.substr(0, name.size() - number.size());
      // The attribute name carries the directive's name through the list.
      std::string directive = "access to ";
      if (kind == "N") directive += "entry";
      if (kind == "FA") directive += "attr=(" + name + ") filter=(ou=x)";
      if (kind == "A") directive += "attr!=(" + name + ")";
      if (kind == "F") directive += "entry filter=(ou=" + name + ")";
      directive += kind == "N" || kind == "F" ? " by * (browse)" : " by * (read)";
      Parsed p = Parse(directive);
      EXPECT_EQ(p.status, GSL_SUCCESS) << directive;
      if (kind == "N" || kind == "F") {  // name the entry directives through their target
        gslumfFree(nullptr, p.acl->target);
        p.acl->target = gslussdStrdup(nullptr, name.c_str());
      }
      gslfapGAclAppend(&head, p.acl.release());
    }
    std::vector<std::string> order;
    for (const Acl* acl = head; acl != nullptr; acl = acl->next) {
      const char* label = acl->attributes != nullptr           ? acl->attributes[0]
                          : acl->excludedAttributes != nullptr ? acl->excludedAttributes[0]
                                                               : acl->target;
      order.emplace_back(label);
    }
    gslfcfKFreeACLs(head);
    return order;
  }
};

TEST_F(OrderTest, ClassesInOrderNewestFirstWithinAClassButTheLast) {
  using Names = std::vector<std::string>;
  struct Case {
    Names added, expected;
  } cases[] = {
      {{"N1", "FA1", "A1", "F1", "FA2"}, {"FA2", "FA1", "A1", "F1", "N1"}},
      {{"F1", "A1", "F2", "A2", "N1", "N2"}, {"A2", "A1", "F2", "F1", "N1", "N2"}},
      {{"N1", "N2", "N3"}, {"N1", "N2", "N3"}},
      {{"F1", "FA1", "N1", "A1", "F2"}, {"FA1", "A1", "F2", "F1", "N1"}},
  };
  for (const Case& c : cases) EXPECT_EQ(AddInOrder(c.added), c.expected);
}

// The node tree.
class NodeTest : public testing::Test {
 protected:
  AclNode* Add(const char* dn, gslstatus expected = GSL_SUCCESS) {
    AclNode* node = reinterpret_cast<AclNode*>(0x1);
    EXPECT_EQ(gslfapZAddACLNode(backend_.get(), &node, dn), expected) << dn;
    if (expected != GSL_SUCCESS) {
      EXPECT_EQ(node, nullptr);
      return nullptr;
    }
    EXPECT_EQ(node->lock.activeWriter, 1) << "returned locked exclusively";
    gslupxuUnlock(nullptr, &node->lock);
    return node;
  }
  static std::vector<std::string> Children(const AclNode* node) {
    std::vector<std::string> names;
    for (AclNode** c = node->children; c != nullptr && *c != nullptr; ++c)
      names.emplace_back((*c)->dn);
    return names;
  }

  AclBackend backend_;
};

TEST_F(NodeTest, AncestorsAreMadeUnderTheRootNode) {
  AclNode* root = Add("cn=root");
  EXPECT_EQ(root->parent, nullptr);
  AclNode* x = Add("ou=x,o=acme");
  EXPECT_STREQ(x->dn, "ou=x,o=acme");
  ASSERT_NE(x->parent, nullptr);
  EXPECT_STREQ(x->parent->dn, "o=acme");
  EXPECT_EQ(x->parent->parent, root);
  EXPECT_EQ(Children(root), (std::vector<std::string>{"o=acme"}));
  EXPECT_EQ(Children(x->parent), (std::vector<std::string>{"ou=x,o=acme"}));
  EXPECT_EQ(gslfapXFindAclNode(backend_.get(), "o=acme"), x->parent);
  EXPECT_EQ(backend_.NodeCount(), 3u);

  // Siblings in creation order; an existing node is found, not made again.
  AclNode* y = Add("ou=y,o=acme");
  EXPECT_EQ(Add("ou=x,o=acme"), x);
  EXPECT_EQ(Children(x->parent), (std::vector<std::string>{"ou=x,o=acme", "ou=y,o=acme"}));
  EXPECT_EQ(y->parent, x->parent);
  EXPECT_EQ(backend_.NodeCount(), 4u);
}

TEST_F(NodeTest, WithoutARootNodeTheTopHasNoParent) {
  AclNode* x = Add("ou=x,o=acme");
  ASSERT_NE(x->parent, nullptr);
  EXPECT_EQ(x->parent->parent, nullptr);
  EXPECT_EQ(gslfapXFindAclNode(backend_.get(), "cn=root"), nullptr);
}

TEST_F(NodeTest, NamesAreComparedWithoutRegardToCase) {
  AclNode* x = Add("ou=x,o=acme");
  AclNode* u = Add("o=\xc3\xa4rger");  // a with diaeresis, lower case
  EXPECT_EQ(Add("OU=X,O=ACME"), x);
  EXPECT_EQ(gslfapXFindAclNode(backend_.get(), "Ou=x,o=Acme"), x);
  EXPECT_EQ(Add("O=\xc3\x84RGER"), u);  // the same in upper case
  EXPECT_EQ(backend_.NodeCount(), 3u);
}

TEST_F(NodeTest, RefusedDns) {
  const std::string longest = "cn=" + std::string(kAclNodeDnMax - 10, 'a') + ",o=acme";
  ASSERT_EQ(longest.size(), kAclNodeDnMax);
  EXPECT_NE(Add(longest.c_str()), nullptr);
  const uint32_t before = backend_.NodeCount();
  const std::string tooLong = "cn=" + std::string(kAclNodeDnMax - 9, 'a') + ",o=acme";
  const std::string manyLong = std::string(10000, 'x') + ",o=acme";
  for (const char* dn : {tooLong.c_str(), manyLong.c_str(), "", "cn=\"open,o=acme"})
    Add(dn, GSL_ACL_ERROR);
  Add(nullptr, GSL_ACL_ERROR);
  EXPECT_EQ(backend_.NodeCount(), before) << "nothing made for a refused DN";
  EXPECT_EQ(gslfapYAddNode(backend_.get(), tooLong.c_str(), nullptr), nullptr);
  EXPECT_EQ(gslfapYAddNode(backend_.get(), "", nullptr), nullptr);

  // The walk stops at a wildcard RDN: its ancestors are made, the DN is not.
  Add(".*,o=wild", GSL_ACL_ERROR);
  EXPECT_NE(gslfapXFindAclNode(backend_.get(), "o=wild"), nullptr);

  // Without a table there is no node.
  AclBackend bare(false);
  AclNode* node = reinterpret_cast<AclNode*>(0x1);
  EXPECT_EQ(gslfapZAddACLNode(bare.get(), &node, "o=acme"), GSL_ACL_ERROR);
  EXPECT_EQ(node, nullptr);
  EXPECT_EQ(gslfapYAddNode(bare.get(), "o=acme", nullptr), nullptr);
}

TEST(NodeTable, CreatedOnceAndReleasedWhole) {
  EXPECT_EQ(gslfapBCreateAclNodeTable(nullptr), GSL_BAD_ARGUMENT);
  AclBackend backend;
  LhtStrTable* table = backend.get()->aclNodes;
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(gslfapBCreateAclNodeTable(backend.get()), GSL_SUCCESS);
  EXPECT_EQ(backend.get()->aclNodes, table) << "an existing table is kept";
  // Nodes with directives are released with the table (the sanitizer build
  // sees anything left).
  AclNode* node = nullptr;
  ASSERT_EQ(gslfapZAddACLNode(backend.get(), &node, "ou=x,o=acme"), GSL_SUCCESS);
  node->acls = static_cast<Acl*>(gslumcCalloc(nullptr, 1, sizeof(Acl)));
  gslupxuUnlock(nullptr, &node->lock);
  gslfapIDestroyAclNodeTable(backend.get());
  EXPECT_EQ(backend.get()->aclNodes, nullptr);
  gslfapIDestroyAclNodeTable(backend.get());
  gslfapIDestroyAclNodeTable(nullptr);
}

}  // namespace
