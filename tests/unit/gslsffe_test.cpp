// Testing filters against entries held in memory, and the wildcard matcher.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korvex/gslsbsc.h"
#include "korvex/gslsffi.h"
#include "korvex/gsluf.h"
#include "korvex/gslum.h"
#include "korvex/gslus.h"
#include "unit/registry_fixture.h"

namespace {

struct FilterDeleter {
  void operator()(Filter* f) const { gslffiDFilterFree(f); }
};
using FilterPtr = std::unique_ptr<Filter, FilterDeleter>;

// An entry built by hand: attributes merged through the data model.
class TestEntry {
 public:
  TestEntry(const char* dn, const char* ndn) {
    entry_ = static_cast<Entry*>(gslumcCalloc(nullptr, 1, sizeof(Entry)));
    entry_->entryId = 2000;
    entry_->dn = gslussdStrdup(nullptr, dn);
    entry_->ndn = gslussdStrdup(nullptr, ndn);
  }
  ~TestEntry() { gslfenCEntryFree(entry_); }
  TestEntry(const TestEntry&) = delete;
  TestEntry& operator=(const TestEntry&) = delete;

  // Adds values (none: an attribute without values) and returns the attribute.
  Attribute* Add(const std::string& type, std::vector<std::string> texts) {
    std::vector<berval> bervals;
    for (std::string& t : texts)
      bervals.push_back(berval{static_cast<uint32_t>(t.size()), t.data()});
    std::vector<berval*> pointers;
    for (berval& b : bervals) pointers.push_back(&b);
    pointers.push_back(nullptr);
    std::string writable = type;
    Attribute* created = nullptr;
    EXPECT_EQ(gslfatDAttrMerge(entry_, writable.data(), 0,
                               texts.empty() ? nullptr : pointers.data(), &created),
              GSL_SUCCESS);
    return gslfatEAttrFind(entry_->attrs, type.c_str());
  }
  Entry* get() { return entry_; }

 private:
  Entry* entry_;
};

class GslsffeTest : public testing::Test {
 protected:
  GslsffeTest() : person_("cn=John Smith,o=Example", "cn=john smith,o=example") {
    registry_.AddStandard();
    registry_.Add("photo", MR_OCTETSTRING);
    person_.Add("cn", {"John Smith", "Johnny", "Dr. John Q. Public"});
    person_.Add("sn", {"Smith"});
    person_.Add("objectclass", {"person", "top"});
    person_.Add("description", {"Head of Sales"});
    person_.Add("telephonenumber", {"+1 555-0100"});
    person_.Add("flag", {"TRUE"});
    person_.Add("norule", {"x"});
    photo_ = person_.Add("photo", {"abcdef"});
    photo_->syntax |= kSyntaxFlagBinary;
  }

  int32_t Test(const char* text, Entry* entry = nullptr) {
    FilterPtr f(gslfsfAStr2Filter(text));
    EXPECT_NE(f, nullptr) << text;
    if (f == nullptr) return -99;
    return gslffeATestFilter(registry_.backend(), entry != nullptr ? entry : person_.get(),
                             f.get());
  }

  struct Case {
    const char* filter;
    int32_t result;
  };
  void ExpectAll(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(Test(c.filter), c.result) << c.filter;
  }

  TestRegistry registry_;
  TestEntry person_;
  Attribute* photo_ = nullptr;
};

TEST_F(GslsffeTest, PresenceAndNot) {
  ExpectAll({
      {"(cn=*)", 0},
      {"(CN=*)", 0},
      {"(o=*)", 1022},
      {"(bogus=*)", 1019},
      {"(!(o=*))", 0},
      {"(!(cn=*))", 1010},
      // NOT turns every nonzero result into a match.
      {"(!(bogus=x))", 0},
      {"(!(flag=TRUE))", 0},
      {"(!(=x))", 0},
      // Only the first operand of a NOT counts.
      {"(!(cn=*)(o=*))", 1010},
      // A NOT of nothing does not match everything.
      {"(!)", -1},
      {"(=x)", -1},
  });
}

TEST_F(GslsffeTest, ValuesCompareNormalized) {
  ExpectAll({
      {"(cn=john smith)", 0},
      {"(cn=  JOHN   SMITH )", 0},
      {"(cn=johnny)", 0},
      {"(cn=Jane)", 1010},
      {"(o=Example)", 1022},
      {"(bogus=x)", 1019},
      // Equal values satisfy GE and LE.
      {"(sn>=smith)", 0},
      {"(sn<=SMITH)", 0},
      {"(sn>=abc)", 0},
      {"(sn>=zed)", 1010},
      {"(sn<=abc)", 1010},
      {"(sn<=zed)", 0},
      {"(description=head of sales)", 1010},
      {"(description=Head of Sales)", 0},
      {"(telephonenumber=+15550100)", 0},
      {"(objectclass=PERSON)", 0},
      // A rule without a normalization: its status comes through.
      {"(flag=TRUE)", GSL_NO_NORMALIZATION},
      {"(norule=x)", 1019},
  });
}

TEST_F(GslsffeTest, Lists) {
  ExpectAll({
      {"(&)", 1010},
      {"(|)", 1010},
      {"(&(cn=*)(sn=smith))", 0},
      {"(&(cn=*)(sn=jones))", 1010},
      {"(&(cn=*)(bogus=1))", 1010},
      {"(|(sn=jones)(cn=johnny))", 0},
      {"(|(o=*)(bogus=1)(flag=TRUE))", 1010},
      {"(|(&(sn=smith)(!(o=*)))(cn=nobody))", 0},
  });
}

TEST_F(GslsffeTest, OrTestsEveryOperandAndStops) {
  // The value test fills in syntax flags that are 0, which shows whether an
  // operand was tested at all.
  Attribute* sn = gslfatEAttrFind(person_.get()->attrs, "sn");
  ASSERT_NE(sn, nullptr);
  sn->syntax = 0;
  EXPECT_EQ(Test("(&(o=*)(sn=smith))"), 1010);
  EXPECT_EQ(sn->syntax, 0) << "AND went on after a failed operand";
  EXPECT_EQ(Test("(|(cn=*)(sn=jones))"), 0);
  EXPECT_EQ(sn->syntax, kSyntaxFlagsDefault) << "OR stopped at its first match";
}

TEST_F(GslsffeTest, Substrings) {
  ExpectAll({
      {"(cn=jo*)", 0},
      {"(cn=JOHN*SMITH)", 0},
      {"(cn=ab*yz)", -1},
      {"(cn=j*y)", 0},
      {"(cn=dr. *public)", 0},
      // Every middle piece must be found, in order.
      {"(cn=jo*n*sm*h)", 0},
      {"(cn=jo*n*xx*h)", -1},
      {"(cn=jo*sm*n*h)", -1},
      {"(description=head*)", -1},
      {"(description=Head*Sales)", 0},
      {"(o=a*)", 1010},
      {"(bogus=a*)", 1019},
      // Binary attributes are never searched by substrings.
      {"(photo=abc*)", 1010},
  });
}

TEST_F(GslsffeTest, SubstringEdgeCases) {
  TestEntry e("cn=x", "cn=x");
  e.Add("sn", {});
  const std::string longValue = std::string(3000, 'x') + "tail";
  e.Add("cn", {longValue});
  // Long values and long pieces go to heap buffers.
  EXPECT_EQ(Test("(cn=xx*tail)", e.get()), 0);
  EXPECT_EQ(Test(("(cn=" + std::string(2500, 'X') + "*TAIL)").c_str(), e.get()), 0);
  EXPECT_EQ(Test(("(cn=" + std::string(3005, 'x') + "*)").c_str(), e.get()), -1);
  // An attribute without values: -1, or 1010 for a term without pieces.
  EXPECT_EQ(Test("(sn=a*)", e.get()), -1);
  Filter bare{};
  bare.choice = FILTER_SUBSTRINGS;
  char type[] = "sn";
  bare.sub.type = type;
  EXPECT_EQ(gslffeITestSubstringFilter(registry_.backend(), e.get(), &bare), 1010);
  // A term without pieces matches only an empty normalized value.
  bare.sub.type = const_cast<char*>("cn");
  EXPECT_EQ(gslffeITestSubstringFilter(registry_.backend(), e.get(), &bare), -1);
  // Other producers may leave initial out: the pattern then opens with '*'.
  char middle[] = "XTAI";
  char* any[] = {middle, nullptr};
  bare.sub.any = any;
  EXPECT_EQ(gslffeITestSubstringFilter(registry_.backend(), e.get(), &bare), 0);
  char last[] = "q";
  bare.sub.final = last;
  EXPECT_EQ(gslffeITestSubstringFilter(registry_.backend(), e.get(), &bare), -1);
  // Attributes without values give 1010 to value and approximate terms.
  EXPECT_EQ(Test("(sn=x)", e.get()), 1010);
  EXPECT_EQ(Test("(sn~=x)", e.get()), 1010);
  EXPECT_EQ(Test("(sn=*)", e.get()), 0);
}

TEST_F(GslsffeTest, ApproximateByPhoneticCode) {
  ExpectAll({
      {"(cn~=jon smyth)", 0},
      {"(sn~=smythe)", 0},
      {"(cn~=jon)", 0},
      // Words of the value may come between those of the assertion...
      {"(cn~=jon public)", 0},
      // ...but the order holds, within one value.
      {"(cn~=smith john)", 1010},
      {"(cn~=johnny public smith)", 1010},
      {"(cn~=xyz)", 1010},
      {"(o~=x)", 1022},
      {"(bogus~=x)", 1019},
      // An assertion without words matches any value.
      {"(cn~=)", 0},
      {"(cn~=12 -- !)", 0},
      {"(cn~=\xC3\xA9mile Zola)", 0},
  });
}

TEST_F(GslsffeTest, SyntaxFlagsAreFilledIn) {
  Attribute* cn = gslfatEAttrFind(person_.get()->attrs, "cn");
  ASSERT_NE(cn, nullptr);
  cn->syntax = 0;
  EXPECT_EQ(Test("(cn=nobody)"), 1010);
  EXPECT_EQ(cn->syntax, gslfatKAttrSyntax("cn"));
}

TEST_F(GslsffeTest, UnknownKindsAndMissingArguments) {
  Filter odd{};
  odd.choice = 0x55;
  EXPECT_EQ(gslffeATestFilter(registry_.backend(), person_.get(), &odd), -1);
  EXPECT_EQ(gslffeATestFilter(registry_.backend(), person_.get(), nullptr), -1);
  FilterPtr f(gslfsfAStr2Filter("(cn=*)"));
  EXPECT_EQ(gslffeATestFilter(registry_.backend(), nullptr, f.get()), -1);
  // Without a backend no type is defined.
  EXPECT_EQ(gslffeATestFilter(nullptr, person_.get(), f.get()), 1019);
}

TEST_F(GslsffeTest, Traces) {
  const uint32_t saved = ldap_debug;
  ldap_debug = kTraceFilter;
  testing::internal::CaptureStderr();
  const int32_t result = Test("(&(cn=*)(o=*))");
  const std::string trace = testing::internal::GetCapturedStderr();
  ldap_debug = saved;
  EXPECT_EQ(result, 1010);
  for (const char* line :
       {"=> gslffeATestFilter\n    AND\n=> gslffeETestFilterList\n",
        "    PRESENT\n<= gslffeATestFilter 0\n",
        "<= gslffeATestFilter 1022\n<= gslffeETestFilterList 1\n", "<= gslffeATestFilter 1010\n"})
    EXPECT_NE(trace.find(line), std::string::npos) << line << " not in\n" << trace;
}

TEST(GsluurmExpressionMatch, Patterns) {
  struct {
    const char* text;
    const char* pattern;
    int32_t match;
  } cases[] = {
      {"abxxc", "ab*c", 1},
      {"abc", "ab*c", 1},
      {"ab", "ab*c", 0},
      {"", "", 1},
      {"a", "", 0},
      {"", "a", 0},
      {"", "*", 1},
      {"anything", "*", 1},
      {"abc", "abc", 1},
      {"abC", "abc", 0},
      {"abcd", "abc", 0},
      {"abcabc", "*abc", 1},
      {"abcab", "*abc", 0},
      {"aaab", "*aab", 1},
      {"ababac", "*abac", 1},
      {"aXbXc", "a*b*c", 1},
      {"acb", "a*b*c", 0},
      {"mississippi", "m*iss*ss*ppi", 1},
      {"mississippi", "m*ss*ss*ss*", 0},
      {"ab", "a**b", 1},
      {"abc", "a*", 1},
      {"a?c", "a?c", 1},
      {"abc", "a?c", 0},
      // Whole characters: a star takes a whole character, and a lone lead
      // byte of the pattern never equals the first byte of a character.
      {"J\xC3\xBCrgen", "J*rgen", 1},
      {"J\xC3\xBCrgen", "J\xC3*rgen", 0},
      {"\xE8\xA1\xA8\xE8\xA1\xA8", "*\xE8\xA1\xA8", 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(gsluurmExpressionMatch(nullptr, c.text, c.pattern), c.match)
        << "'" << c.text << "' against '" << c.pattern << "'";
  EXPECT_EQ(gsluurmExpressionMatch(nullptr, nullptr, "*"), 0);
  EXPECT_EQ(gsluurmExpressionMatch(nullptr, "a", nullptr), 0);
}

}  // namespace
