// Value normalization by equality rule and DN normalization.
#include "korvex/gslsbnr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "korvex/gslsbz.h"
#include "unit/registry_fixture.h"

namespace {

struct Normalized {
  gslstatus status;
  std::string text;
};

// Every output goes into a heap block of exactly the promised capacity, so
// the sanitizer build catches a write past it.
Normalized Value(Backend* backend, const char* dn, const char* type, const std::string& value) {
  const size_t capacity = gslsbnrNormalizedCapacity(value.size());
  auto out = std::make_unique<char[]>(capacity);
  const gslstatus status = gslsbnrNormalize(backend, dn, type, value.c_str(), out.get());
  return {status, out.get()};
}

Normalized Dn(Backend* backend, const std::string& dn) {
  const size_t capacity = gslsbnrNormalizedCapacity(dn.size());
  auto out = std::make_unique<char[]>(capacity);
  const gslstatus status = gslsbnrNormalizeDNWithEscapeChars(backend, dn.c_str(), out.get());
  return {status, out.get()};
}

class Normalization : public ::testing::Test {
 protected:
  void SetUp() override { registry_.AddStandard(); }
  Backend* backend() { return registry_.backend(); }
  TestRegistry registry_;
};

TEST(NormalizedCapacity, BoundsTheLongestCaseChange) {
  // U+023A lower-cases to U+2C65: 2 bytes become 3.  A text made only of
  // such characters is the worst case, and must still fit.
  for (size_t chars : {0u, 1u, 2u, 7u, 100u}) {
    const size_t n = 2 * chars;
    EXPECT_GE(gslsbnrNormalizedCapacity(n), 3 * chars + 1) << n;
  }
  EXPECT_EQ(gslsbnrNormalizedCapacity(0), 1u);
  EXPECT_EQ(gslsbnrNormalizedCapacity(SIZE_MAX - 1), SIZE_MAX);  // saturates
}

TEST_F(Normalization, ValuesByEqualityRule) {
  struct Case {
    const char* type;
    const char* value;
    const char* expected;
  } cases[] = {
      {"cn", "  John   Smith ", "john smith"},               // caseignore via superior name
      {"description", "  John   Smith ", "John Smith"},      // caseexactmatch
      {"labeledURI", " http://X.org/A ", "http://X.org/A"},  // caseexactia5match
      {"mail", "  Jo@Example.COM", "jo@example.com"},        // caseignoreia5match
      {"objectClass", " InetOrgPerson ", "inetorgperson"},   // objectidentifiermatch
      {"telephoneNumber", "+1 (650) 555-1212", "+1(650)5551212"},
      {"x121Address", "12 34 56", "123456"},
      {"cn", " \t\n  ", ""},                          // only white space
      {"uidNumber", "  42 ", "  42 "},                // integermatch: unchanged
      {"member", "CN = A ,O=B", "cn=a,o=b"},          // distinguishednamematch
      {"distinguishedName", "OU=X;O=Y", "ou=x,o=y"},  // by name
      {"cn", "ÄRGER  Ölsson", "ärger ölsson"},        // whole UTF-8 letters
      {"cn", "ΣΟΦΙΑ\u3000\u3000Ζ", "σοφια ζ"},        // Unicode space runs too
      {"description", "a\u00a0\u00a0b", "a b"},
  };
  for (const Case& c : cases) {
    const Normalized r = Value(backend(), "cn=x,o=y", c.type, c.value);
    EXPECT_EQ(r.status, GSL_SUCCESS) << c.type << " <" << c.value << ">";
    EXPECT_EQ(r.text, c.expected) << c.type << " <" << c.value << ">";
  }
}

// The equality rules of OpenLDAP's operational and RFC 4523 attributes.
TEST_F(Normalization, ValuesOfTheRulesOfOperationalAttributes) {
  registry_.Add("entryuuid", MR_UUID);
  registry_.Add("entrycsn", MR_CSN);
  registry_.Add("usercertificate", MR_CERTIFICATEEXACT);
  registry_.Add("authz", MR_AUTHZ);
  registry_.Add("counter", MR_INTEGERORDERING);  // an ordering rule as equality
  struct Case {
    const char* type;
    const char* value;
    gslstatus status;
    const char* expected;
  } cases[] = {
      {"entryUUID", "597AE2F6-16A6-1027-98F4-ABCDEF012345", GSL_SUCCESS,
       "597ae2f6-16a6-1027-98f4-abcdef012345"},
      {"entryCSN", "20231225034752.123456Z#000000#000#000000", GSL_SUCCESS,
       "20231225034752.123456Z#000000#000#000000"},
      {"userCertificate", "0\x82 Ab", GSL_SUCCESS, "0\x82 Ab"},
      {"authz", "dn:CN=A", GSL_SUCCESS, "dn:CN=A"},
      {"counter", "5", GSL_NO_NORMALIZATION, ""},
  };
  for (const Case& c : cases) {
    const Normalized r = Value(backend(), "cn=x,o=y", c.type, c.value);
    EXPECT_EQ(r.status, c.status) << c.type;
    EXPECT_EQ(r.text, c.expected) << c.type;
  }
}

TEST_F(Normalization, SubentryValuesAreOnlyLowerCased) {
  for (const char* dn : {"cn=subacl", "CN=SubACL", "cn=SubSchemaSubEntry"}) {
    for (const char* type : {"cn", "uidnumber", "flag", "unknownattr"}) {
      const Normalized r = Value(backend(), dn, type, "  ACCESS  To Entry ");
      EXPECT_EQ(r.status, GSL_SUCCESS) << dn << " " << type;
      EXPECT_EQ(r.text, "  access  to entry ") << dn << " " << type;
    }
  }
  // Only those exact DNs.
  EXPECT_EQ(Value(backend(), "cn=subacl,o=x", "flag", "X").status, GSL_NO_NORMALIZATION);
}

TEST_F(Normalization, RuleAndSchemaFailures) {
  EXPECT_EQ(Value(backend(), "", "flag", "TRUE").status, GSL_NO_NORMALIZATION);  // booleanmatch 28
  EXPECT_EQ(Value(backend(), "", "nosuchattr", "x").status, GSL_ATTR_UNDEFINED);
  EXPECT_EQ(Value(backend(), "", "norule", "x").status, GSL_NO_MATCHING_RULE);
  EXPECT_EQ(Value(backend(), "", "member", "not a dn").status, GSL_INVALID_DN);
  EXPECT_EQ(Value(nullptr, "", "cn", "x").status, GSL_ATTR_UNDEFINED);  // no backend
  char out[4];
  EXPECT_EQ(gslsbnrNormalize(backend(), "", "cn", nullptr, out), GSL_BAD_ARGUMENT);
}

TEST_F(Normalization, TextTransformsDirectly) {
  char out[64];
  EXPECT_EQ(gslsbnrNormalizeString("  A  b\tC  ", out, 0), GSL_SUCCESS);
  EXPECT_STREQ(out, "A b C");
  EXPECT_EQ(gslsbnrNormalizeString("  A  b\tC  ", out, 1), GSL_SUCCESS);
  EXPECT_STREQ(out, "a b c");
  EXPECT_EQ(gslsbnrNormalizeTelephone(" +44 (0)20-7946 0018 ext 7 ", out), GSL_SUCCESS);
  EXPECT_STREQ(out, "+44(0)2079460018ext7");
  EXPECT_EQ(gslsbnrNumericString(" 1 2-3 ", out), GSL_SUCCESS);
  EXPECT_STREQ(out, "12-3");
}

TEST_F(Normalization, GrowingCaseChangeFitsTheCapacity) {
  // U+023A (2 bytes) has a 3-byte lower case.  Whatever the character layer
  // does with it, the output fits the exact-capacity block and each
  // character is either kept or lower-cased.
  std::string value;
  for (int i = 0; i < 300; ++i) value += "\u023A";
  const Normalized r = Value(backend(), "", "cn", value);
  ASSERT_EQ(r.status, GSL_SUCCESS);
  std::string lowered;
  for (int i = 0; i < 300; ++i) lowered += "\u2C65";
  EXPECT_TRUE(r.text == value || r.text == lowered);
  const Normalized dn = Dn(backend(), "cn=" + value);
  ASSERT_EQ(dn.status, GSL_SUCCESS);
  EXPECT_TRUE(dn.text == "cn=" + value || dn.text == "cn=" + lowered);
}

TEST_F(Normalization, DnExamples) {
  struct Case {
    const char* dn;
    const char* expected;
  } cases[] = {
      {"CN = John  Smith , O=Acme", "cn=john smith,o=acme"},
      {"", ""},
      {" ", ""},
      {"cn=John+sn=Smith,o=Acme", "cn=john+sn=smith,o=acme"},
      {"SN=Smith + CN=John,O=Acme", "cn=john+sn=smith,o=acme"},
      {"cn=\"Smith, John + Co = x\",o=Acme", "cn=smith\\, john \\+ co \\= x,o=acme"},
      {"cn=\"  Quoted  \"", "cn=quoted"},
      {"cn=A;o=B ; c=US", "cn=a,o=b,c=us"},
      {"cn=\tJohn\t\tSmith", "cn=john smith"},
      {"CN=Jürgen MÜLLER,O=Bäckerei", "cn=jürgen müller,o=bäckerei"},
      {"X-Unknown=Some  Value,o=x", "x-unknown=Some Value,o=x"},  // 1018: value kept
      {"uidNumber=  42 ,o=x", "uidnumber=42,o=x"},                // blanks at the ends mean nothing
      {"uidNumber=4  2,o=x", "uidnumber=4 2,o=x"},                // integer: inner run, one blank
      {"member=\"CN=A , O=B\",o=x", "member=cn\\=a\\,o\\=b,o=x"},  // a DN-valued AVA
      {"cn=a#b<c>,o=x", "cn=a#b<c>,o=x"},                         // plain as they always were
      {"CN=SubACL", "cn=subacl"},
      {".*,O=Acme", ".*,o=acme"},  // wildcard component
      {"cn=x,ab.*cd,o=y", "cn=x,.*,o=y"},
      {"cn=x,.*", "cn=x,.*"},
  };
  for (const Case& c : cases) {
    const Normalized r = Dn(backend(), c.dn);
    EXPECT_EQ(r.status, GSL_SUCCESS) << "<" << c.dn << ">";
    EXPECT_EQ(r.text, c.expected) << "<" << c.dn << ">";
  }
  // The two-argument form is the same call.
  char out[64];
  EXPECT_EQ(gslsbnrDNNormalize(backend(), nullptr, "O = Acme", out), GSL_SUCCESS);
  EXPECT_STREQ(out, "o=acme");
}

// DNs read by RFC 4514 meaning: each row lists spellings of one name and
// the one normalized text they share; no two rows share a text.  Every
// normalized text normalizes to itself, so lookups that normalize a stored
// form again find the same entry.
TEST_F(Normalization, EscapedDnsNameOnePlace) {
  struct Case {
    std::vector<std::string> spellings;
    const char* expected;
  } cases[] = {
      {{"cn=Smith\\, John,o=Acme", "cn=Smith\\2C John,o=Acme", "cn=smith\\2c john,o=acme",
        "cn=\"Smith, John\",o=Acme", "CN = Smith\\, John , O = Acme"},
       "cn=smith\\, john,o=acme"},
      {{"cn=Plus\\+Sign", "cn=Plus\\2BSign", "cn=\"Plus+Sign\""}, "cn=plus\\+sign"},
      {{"cn=Semi\\;Colon", "cn=semi\\3bcolon"}, "cn=semi\\;colon"},
      {{"cn=Quote\\\"d", "cn=Quote\\22d", "cn=\"Quote\\\"d\""}, "cn=quote\\\"d"},
      {{"cn=Eq\\=Sign", "cn=Eq=Sign", "cn=Eq\\3DSign"}, "cn=eq\\=sign"},
      {{"cn=Back\\\\slash", "cn=back\\5Cslash"}, "cn=back\\\\slash"},
      {{"cn=\\<a\\>", "cn=<a>", "cn=\\3Ca\\3E"}, "cn=<a>"},
      {{"cn=\\#1", "cn=\\231"}, "cn=\\#1"},
      {{"cn=Z\\C3\\BCrich", "cn=Zürich", "cn=ZÜRICH"}, "cn=zürich"},
      // The escaped separator belongs to the value: the entry is a child of
      // ou=People, not of ou=Evil, and differs from the quoted look-alike of
      // another place only where the DNs differ.
      {{"cn=x\\,ou=Evil,ou=People,o=acme", "cn=\"x,ou=Evil\",ou=People,o=acme",
        "cn=X\\2Cou\\3DEVIL,ou=people,o=ACME"},
       "cn=x\\,ou\\=evil,ou=people,o=acme"},
      {{"cn=x,ou=Evil,ou=People,o=acme", "cn=x, ou=evil, ou=people, o=acme"},
       "cn=x,ou=evil,ou=people,o=acme"},
      // Unescaped blanks at the ends of a value mean nothing, whatever the
      // rule (uidNumber: integerMatch keeps inner blanks); escaped ones are
      // value characters.
      {{"uid=a,o=x ", "uid=a ,o=x", "uid=a,o=x\t"}, "uid=a,o=x"},
      {{"x-unknown=v ,o=x", "x-unknown= v,o=x"}, "x-unknown=v,o=x"},
      {{"x-unknown=v\\ ,o=x", "x-unknown=\"v \",o=x", "x-unknown=v\\20,o=x"}, "x-unknown=v\\ ,o=x"},
      {{"x-unknown=\\ v,o=x", "x-unknown=\" v\",o=x"}, "x-unknown=\\ v,o=x"},
      {{"cn=a\\+b+sn=c", "sn=c+cn=a\\+b"}, "cn=a\\+b+sn=c"},
  };
  std::map<std::string, std::string> seen;  // normalized text -> its first spelling
  for (const Case& c : cases) {
    for (const std::string& dn : c.spellings) {
      const Normalized r = Dn(backend(), dn);
      EXPECT_EQ(r.status, GSL_SUCCESS) << "<" << dn << ">";
      EXPECT_EQ(r.text, c.expected) << "<" << dn << ">";
    }
    EXPECT_TRUE(seen.emplace(c.expected, c.spellings[0]).second)
        << c.spellings[0] << " and " << seen[c.expected] << " name one place";
    EXPECT_EQ(Dn(backend(), c.expected).text, c.expected) << "normalizing again";
  }
}

TEST_F(Normalization, MalformedDns) {
  for (const char* dn : {
           "  ",     // two blanks
           "cn=a,",  // trailing separator
           "cn=a;",
           "cn=",  // nothing after '='
           "cn=   ",
           "cn=,o=x",
           "cn=a,,o=x",
           "cn",  // no '='
           "cn=a+",
           "=a",            // no type
           "cn=\"\"",       // empty quoted value
           "cn=\"abc,o=x",  // unbalanced quote
           "cn=a#b\\c,o=x",  // '\' before a character that needs no escape
           "cn=a\\",         // '\' at the end
           "cn=a\\4,o=x",    // half a hex pair
           "cn=#0403616263",  // the BER form is not read
           "cn=#abc",
           "cn=a\\00b",      // a NUL byte
           "cn=\\FF",        // no UTF-8
           "cn=\\C3",
           "cn=a\"b",         // a quote inside an unquoted value
           "cn=\"a\"b",       // text after the closing quote
           "c\\n=a",         // '\' in a type
           "flag=TRUE",     // no normalization for booleanmatch
           "norule=x",      // no equality rule
           "cn=a+.*,o=x",   // a wildcard must be a whole RDN
           ".*,",
       }) {
    const Normalized r = Dn(backend(), dn);
    EXPECT_EQ(r.status, GSL_INVALID_DN) << "<" << dn << ">";
    EXPECT_EQ(r.text, "") << "<" << dn << ">";  // nothing half-written
  }
  char out[4];
  EXPECT_EQ(gslsbnrNormalizeDNWithEscapeChars(backend(), nullptr, out), GSL_INVALID_DN);
}

TEST_F(Normalization, MultiValuedRdnsSortInAnyOrder) {
  // Hundreds of AVAs in one RDN, given in reverse order, come out sorted.
  std::vector<std::string> avas;
  for (int i = 0; i < 300; ++i) avas.push_back("cn=v" + std::to_string(1000 + i));
  std::string given;
  for (auto it = avas.rbegin(); it != avas.rend(); ++it) given += (given.empty() ? "" : "+") + *it;
  std::string expected;
  for (const std::string& a : avas) expected += (expected.empty() ? "" : "+") + a;
  const Normalized r = Dn(backend(), given + ",o=x");
  ASSERT_EQ(r.status, GSL_SUCCESS);
  EXPECT_EQ(r.text, expected + ",o=x");
  // Shuffled the same AVAs give the same text.
  std::mt19937 random(7);
  std::shuffle(avas.begin(), avas.end(), random);
  std::string shuffled;
  for (const std::string& a : avas) shuffled += (shuffled.empty() ? "" : " + ") + a;
  EXPECT_EQ(Dn(backend(), shuffled + " , O=X").text, expected + ",o=x");
}

TEST_F(Normalization, HostileSizesGiveCorrectResults) {
  // A 40 KB value, far beyond any fixed working buffer.
  const std::string big(40000, 'Q');
  std::string lowered(40000, 'q');
  Normalized r = Dn(backend(), "CN=" + big + ",o=x");
  ASSERT_EQ(r.status, GSL_SUCCESS);
  EXPECT_EQ(r.text, "cn=" + lowered + ",o=x");
  EXPECT_EQ(Value(backend(), "", "cn", big).text, lowered);

  // A 20 KB type the schema does not know.
  const std::string type(20000, 't');
  r = Dn(backend(), type + "=V");
  ASSERT_EQ(r.status, GSL_SUCCESS);
  EXPECT_EQ(r.text, type + "=V");

  // 2000 RDNs.
  std::string dn, expected;
  for (int i = 0; i < 2000; ++i) {
    dn += (i ? " , " : "") + std::string("OU=Unit") + std::to_string(i);
    expected += (i ? "," : "") + std::string("ou=unit") + std::to_string(i);
  }
  r = Dn(backend(), dn);
  ASSERT_EQ(r.status, GSL_SUCCESS);
  EXPECT_EQ(r.text, expected);

  // Long runs of blanks and a long unbalanced quote.
  r = Dn(backend(), "cn=a" + std::string(30000, ' ') + "b");
  EXPECT_EQ(r.text, "cn=a b");
  EXPECT_EQ(Dn(backend(), "cn=\"" + std::string(30000, ',')).status, GSL_INVALID_DN);
}

// Random DNs over the characters that RFC 4514 gives a meaning: whenever a
// DN normalizes, its pretty form (what the store keeps) and its normalized
// form (what lookups compare) both normalize to the same text, so neither
// form moves an entry to another name.
TEST_F(Normalization, RandomDnsKeepTheirMeaningInPrettyAndNormalForms) {
  const char* types[] = {"cn", " O ", "x-u", "uid"};
  const char* separators[] = {",", ", ", ";", "+", " + "};
  const char* pieces[] = {"=", ",", "+",    "\"", " ",   "  ",   "\t",  "\\",   "\\,", "\\2C",
                          "\\5c", "\\20", "\\ ", "\\#", "#", "<", "A", "b", "\\09", "\xC3\x9C"};
  std::mt19937 random(4514);
  auto pick = [&random](const auto& list) { return list[random() % (sizeof list / sizeof *list)]; };
  int normalized = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string dn;
    for (int rdn = 1 + random() % 3; rdn > 0; --rdn) {
      dn += std::string(pick(types)) + "=";
      for (int n = 1 + random() % 5; n > 0; --n) dn += pick(pieces);
      if (rdn > 1) dn += pick(separators);
    }
    const Normalized r = Dn(backend(), dn);
    if (r.status != GSL_SUCCESS) continue;
    ++normalized;
    EXPECT_EQ(Dn(backend(), r.text).text, r.text) << "<" << dn << ">";
    std::string pretty;
    ASSERT_EQ(gslsbzPrettyDN(dn, &pretty, nullptr), GSL_SUCCESS) << "<" << dn << ">";
    EXPECT_EQ(Dn(backend(), pretty).text, r.text) << "<" << dn << "> pretty <" << pretty << ">";
  }
  EXPECT_GT(normalized, 5000);  // the pieces make enough DNs that read
}

TEST_F(Normalization, ArbitraryBytesNeverOverrun) {
  // Random texts over the characters that matter, stray UTF-8 bytes
  // included: every result is a status of the contract, and the sanitizer
  // build checks each exact-capacity output block.
  const char alphabet[] = {'c',    'n',    'o',    '=',    ',',    ';',    '+',
                           '"',    ' ',    '\t',   '.',    '*',    '\\',   'A',
                           '\xC3', '\x84', '\xE2', '\x80', '\xA8', '\xC8', '\xBA'};
  std::mt19937 random(2024);
  for (int round = 0; round < 3000; ++round) {
    std::string dn;
    const size_t length = random() % 60;
    for (size_t i = 0; i < length; ++i) dn += alphabet[random() % sizeof alphabet];
    const Normalized r = Dn(backend(), dn);
    EXPECT_TRUE(r.status == GSL_SUCCESS || r.status == GSL_INVALID_DN) << dn;
    EXPECT_LE(r.text.size(), gslsbnrNormalizedCapacity(dn.size()) - 1);
    const Normalized v = Value(backend(), "", "cn", dn);
    EXPECT_EQ(v.status, GSL_SUCCESS);
  }
}

}  // namespace
