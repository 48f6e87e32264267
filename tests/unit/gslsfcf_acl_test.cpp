// Loading and reloading access-control points: the directives of an entry's
// "krvxaci" values on its node, all or nothing, by operation kind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvex/gslsfap.h"
#include "korvex/gslsfen.h"
#include "korvex/gsluf.h"
#include "korvex/gslum.h"
#include "korvex/gslus.h"
#include "unit/acl_fixture.h"

namespace {

using Names = std::vector<std::string>;

// Directives of the four classes, each telling itself apart by its names.
constexpr char kEntryBrowse[] = "access to entry by * (browse)";
constexpr char kAttrCn[] = "access to attr=(cn) by self (read, write)";
constexpr char kAttrSnFiltered[] = "access to attr=(sn) filter=(ou=x) by * (read)";
constexpr char kEntryFiltered[] = "access to entry filter=(objectclass=person) by * (none)";
constexpr char kOldMail[] = "access to attr=(mail) by * (read)";

// An entry built by hand, its attributes merged through the data model.
class AciEntry {
 public:
  AciEntry(const char* dn, const char* ndn, const Names& directives, bool withAci = true) {
    entry_ = static_cast<Entry*>(gslumcCalloc(nullptr, 1, sizeof(Entry)));
    entry_->dn = gslussdStrdup(nullptr, dn);
    entry_->ndn = ndn != nullptr ? gslussdStrdup(nullptr, ndn) : nullptr;
    Add("objectclass", {"top", "subentry"});
    if (withAci) Add("krvxaci", directives);
  }
  ~AciEntry() { gslfenCEntryFree(entry_); }
  AciEntry(const AciEntry&) = delete;
  AciEntry& operator=(const AciEntry&) = delete;

  void Add(const std::string& type, Names texts) {
    std::vector<berval> values;
    for (std::string& t : texts)
      values.push_back(berval{static_cast<uint32_t>(t.size()), t.data()});
    std::vector<berval*> pointers;
    for (berval& v : values) pointers.push_back(&v);
    pointers.push_back(nullptr);
    std::string writable = type;
    EXPECT_EQ(gslfatDAttrMerge(entry_, writable.data(), 0, pointers.data(), nullptr), GSL_SUCCESS);
    if (gslfatEAttrFind(entry_->attrs, type.c_str()) == nullptr) {  // no values: bare attribute
      Attribute* bare = nullptr;
      EXPECT_EQ(gslfatDAttrMerge(entry_, writable.data(), 0, nullptr, &bare), GSL_SUCCESS);
    }
  }
  Entry* get() { return entry_; }

 private:
  Entry* entry_;
};

class ReloadTest : public testing::Test {
 protected:
  gslstatus Reload(int32_t tag, AciEntry& entry, Backend* backend = nullptr) {
    Operation operation{tag, nullptr};
    char text[8] = "unset";
    const gslstatus status = gslfcfReloadACLs(backend != nullptr ? backend : backend_.get(),
                                              &operation, entry.get(), text);
    if (status == GSL_SUCCESS) {
      EXPECT_STREQ(text, "") << "the out text is emptied on success";
    }
    return status;
  }
  // The node of ou=x,o=acme holding old directives loaded by an earlier modify.
  void Prepare(const Names& old) {
    AciEntry before("ou=X, o=Acme", "ou=x,o=acme", old);
    ASSERT_EQ(Reload(kRequestModify, before), GSL_SUCCESS);
  }
  Names Directives(const char* dn = "ou=x,o=acme") {
    AclNode* node = gslfapXFindAclNode(backend_.get(), dn);
    EXPECT_NE(node, nullptr) << dn;
    if (node == nullptr) return {"(no node)"};
    EXPECT_EQ(node->lock.activeWriter, 0) << "the node is unlocked again";
    return DescribeAcls(node->acls);
  }

  AclBackend backend_;
};

TEST_F(ReloadTest, ValidDirectivesAreKeptInClassOrder) {
  AciEntry entry("ou=X, o=Acme", "ou=x,o=acme",
                 {kEntryBrowse, kAttrCn, kEntryFiltered, kAttrSnFiltered});
  EXPECT_EQ(Reload(kRequestModify, entry), GSL_SUCCESS);
  EXPECT_EQ(Directives(), (Names{"attr=sn filter", "attr=cn", "entry filter", "entry"}));
  // The parent node was made on the way.
  EXPECT_NE(gslfapXFindAclNode(backend_.get(), "o=acme"), nullptr);
}

TEST_F(ReloadTest, AnInvalidValueKeepsNoneOfTheNewDirectives) {
  struct Case {
    const char* bad;
    gslstatus status;
  } cases[] = {
      {"access to entry by * (read)", GSL_ACL_ERROR},          // parser: wrong kind of right
      {"grant to entry by * (browse)", GSL_ACL_ERROR},         // not an access directive
      {"   ", GSL_ACL_ERROR},                                  // no tokens
      {"access to entry by dn=cn=x (browse)", GSL_ACL_ERROR},  // tokenizer: unquoted DN
  };
  std::string tooMany = "access to entry";
  for (int i = 0; i < 200; ++i) tooMany += " by * (browse)";
  for (const Case& c : cases) {
    for (int32_t tag : {kRequestModify, kRequestAdd}) {
      SCOPED_TRACE(std::string(c.bad) + " tag " + std::to_string(tag));
      Prepare({kOldMail});
      AciEntry entry("ou=X, o=Acme", "ou=x,o=acme", {kAttrCn, c.bad});
      EXPECT_EQ(Reload(tag, entry), c.status);
      EXPECT_EQ(Directives(), (Names{"attr=mail"})) << "the old directives stay";
    }
  }
  Prepare({kOldMail});
  AciEntry many("ou=X, o=Acme", "ou=x,o=acme", {kAttrCn, tooMany});
  EXPECT_EQ(Reload(kRequestModify, many), GSL_GENERAL_FAILURE);
  EXPECT_EQ(Directives(), (Names{"attr=mail"}));

  // A node made by the failed load itself stays empty.
  AciEntry fresh("ou=New, o=Acme", "ou=new,o=acme", {kAttrCn, "access to nothing"});
  EXPECT_EQ(Reload(kRequestAdd, fresh), GSL_ACL_ERROR);
  EXPECT_EQ(Directives("ou=new,o=acme"), Names{});
}

TEST_F(ReloadTest, DeleteEmptiesTheNodeAndLeavesItInTheTree) {
  Prepare({kOldMail, kEntryBrowse});
  AclNode* node = gslfapXFindAclNode(backend_.get(), "ou=x,o=acme");
  ASSERT_NE(node, nullptr);
  AciEntry entry("ou=X, o=Acme", "ou=x,o=acme", {kAttrCn});
  EXPECT_EQ(Reload(kRequestDelete, entry), GSL_SUCCESS);
  EXPECT_EQ(gslfapXFindAclNode(backend_.get(), "ou=x,o=acme"), node);
  EXPECT_EQ(Directives(), Names{});
  ASSERT_NE(node->parent, nullptr);
  ASSERT_NE(node->parent->children, nullptr);
  EXPECT_EQ(node->parent->children[0], node);

  // Deleting a point that has no node makes none.
  const uint32_t count = backend_.NodeCount();
  AciEntry other("ou=Y, o=Acme", "ou=y,o=acme", {kAttrCn});
  EXPECT_EQ(Reload(kRequestDelete, other), GSL_SUCCESS);
  EXPECT_EQ(backend_.NodeCount(), count);
}

TEST_F(ReloadTest, ModifyAndAddReplaceAndWithoutAciRelease) {
  Prepare({kOldMail});
  AciEntry replaced("ou=X, o=Acme", "ou=x,o=acme", {kEntryBrowse});
  EXPECT_EQ(Reload(kRequestAdd, replaced), GSL_SUCCESS);
  EXPECT_EQ(Directives(), (Names{"entry"}));

  AciEntry withoutAci("ou=X, o=Acme", "ou=x,o=acme", {}, /*withAci=*/false);
  EXPECT_EQ(Reload(kRequestModify, withoutAci), GSL_SUCCESS);
  EXPECT_EQ(Directives(), Names{});

  // An aci attribute without values also leaves the node empty.
  Prepare({kOldMail});
  AciEntry empty("ou=X, o=Acme", "ou=x,o=acme", {});
  EXPECT_EQ(Reload(kRequestModify, empty), GSL_SUCCESS);
  EXPECT_EQ(Directives(), Names{});
}

TEST_F(ReloadTest, OtherOperationsAddToWhatTheNodeHas) {
  Prepare({kOldMail, kEntryBrowse});
  AciEntry more("ou=X, o=Acme", "ou=x,o=acme", {kEntryFiltered, kAttrSnFiltered});
  EXPECT_EQ(Reload(0, more), GSL_SUCCESS);
  EXPECT_EQ(Directives(), (Names{"attr=sn filter", "attr=mail", "entry filter", "entry"}));

  // A failure adds nothing and keeps what the node had.
  AciEntry bad("ou=X, o=Acme", "ou=x,o=acme", {kAttrCn, "access to entry by * (write)"});
  EXPECT_EQ(Reload(0, bad), GSL_ACL_ERROR);
  EXPECT_EQ(Directives(), (Names{"attr=sn filter", "attr=mail", "entry filter", "entry"}));

  // Without an operation the load adds, too; without krvxaci nothing changes.
  AciEntry cn("ou=X, o=Acme", "ou=x,o=acme", {kAttrCn});
  EXPECT_EQ(gslfcfReloadACLs(backend_.get(), nullptr, cn.get(), nullptr), GSL_SUCCESS);
  AciEntry none("ou=X, o=Acme", "ou=x,o=acme", {}, /*withAci=*/false);
  EXPECT_EQ(Reload(0, none), GSL_SUCCESS);
  EXPECT_EQ(Directives(),
            (Names{"attr=sn filter", "attr=cn", "attr=mail", "entry filter", "entry"}));
}

TEST_F(ReloadTest, TheRootEntryLoadsIntoTheRootNode) {
  AciEntry root("", nullptr, {kEntryBrowse});
  EXPECT_EQ(Reload(kRequestModify, root), GSL_SUCCESS);
  EXPECT_EQ(Directives("cn=root"), (Names{"entry"}));
  EXPECT_EQ(Directives("CN=Root"), (Names{"entry"}));
  // Points below it hang under the root node.
  AciEntry below("o=Acme", "o=acme", {kAttrCn});
  EXPECT_EQ(Reload(kRequestModify, below), GSL_SUCCESS);
  EXPECT_EQ(gslfapXFindAclNode(backend_.get(), "o=acme")->parent,
            gslfapXFindAclNode(backend_.get(), "cn=root"));
}

TEST_F(ReloadTest, WithoutANodeTableTheFailureShows) {
  AclBackend bare(/*withTable=*/false);
  AciEntry entry("cn=subschemasubentry", "cn=subschemasubentry", {kEntryBrowse},
                 /*withAci=*/true);
  entry.Add("userpassword", {"s3cr3t-value"});
  gslstatus status = GSL_SUCCESS;
  const std::string trace =
      CaptureTrace(kTraceAnyError, [&] { status = Reload(kRequestModify, entry, bare.get()); });
  EXPECT_EQ(status, GSL_ACL_ERROR);
  for (const char* line :
       {"Reloading acls for cn=subschemasubentry\n",
        "Adding ACL node for dn:cn=subschemasubentry failed in gslfcfFLoadACLValues \n",
        " ACL relodaing failed in gslfcfReloadACLs \n"})
    EXPECT_NE(trace.find(line), std::string::npos) << line << " not in\n" << trace;
  EXPECT_EQ(trace.find("s3cr3t"), std::string::npos) << "no other attribute is ever traced";
}

TEST_F(ReloadTest, EachValueIsTracedWithItsNumber) {
  AciEntry entry("ou=X, o=Acme", "ou=x,o=acme", {kEntryBrowse, "access to entry by * (read)"});
  gslstatus status = GSL_SUCCESS;
  const std::string trace =
      CaptureTrace(kTraceTokenizer, [&] { status = Reload(kRequestModify, entry); });
  EXPECT_EQ(status, GSL_ACL_ERROR);
  for (const char* line :
       {"line is 1 and ACL is: (access to entry by * (browse)) in gslfcfFLoadACLValues \n",
        "line is 2 and ACL is: (access to entry by * (read)) in gslfcfFLoadACLValues \n",
        "line 2: expecting <access> got \"read\"\n"})
    EXPECT_NE(trace.find(line), std::string::npos) << line << " not in\n" << trace;
}

TEST_F(ReloadTest, BadArguments) {
  AciEntry noNdn("ou=x,o=acme", nullptr, {kEntryBrowse});
  EXPECT_EQ(Reload(kRequestModify, noNdn), GSL_BAD_ARGUMENT);
  EXPECT_EQ(gslfcfReloadACLs(backend_.get(), nullptr, nullptr, nullptr), GSL_BAD_ARGUMENT);
  EXPECT_EQ(gslfcfReloadACLs(nullptr, nullptr, noNdn.get(), nullptr), GSL_BAD_ARGUMENT);
}

TEST(ReadAclVals, CopiesEveryValueUpToItsNul) {
  std::string first = "access to entry by * (browse)";
  std::string second("abc\0def", 7);
  berval a{static_cast<uint32_t>(first.size()), first.data()};
  berval b{static_cast<uint32_t>(second.size()), second.data()};
  berval* values[] = {&a, &b, nullptr};
  Attribute attr{};
  attr.vals = values;
  int32_t count = -1;
  AclValueCopy* copies = nullptr;
  ASSERT_EQ(gslfcfJReadAclVals(&attr, &count, &copies), GSL_SUCCESS);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(copies[0].number, 0);
  EXPECT_STREQ(copies[0].text, first.c_str());
  EXPECT_NE(copies[0].text, first.data());
  EXPECT_EQ(copies[1].number, 1);
  EXPECT_STREQ(copies[1].text, "abc");
  gslfcfFreeAclValueCopies(copies, count);

  Attribute bare{};
  ASSERT_EQ(gslfcfJReadAclVals(&bare, &count, &copies), GSL_SUCCESS);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(copies, nullptr);
}

}  // namespace
