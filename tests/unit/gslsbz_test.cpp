// DN utilities: decomposition, explode, RDN and parent, reversal, root DN.
#include "korvex/gslsbz.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "korvex/gslum.h"

namespace {

// The components of an exploded DN, up to its null slot.
std::vector<std::string> Explode(const std::string& dn, int32_t typesOff) {
  char** parts = gslsbzBExplodeDn(dn.c_str(), typesOff);
  EXPECT_NE(parts, nullptr) << dn;
  std::vector<std::string> out;
  if (parts == nullptr) return out;
  for (char** p = parts; *p != nullptr; ++p) out.emplace_back(*p);
  gslumfFree(nullptr, parts);
  return out;
}

// Outputs are exact-size heap blocks (strlen + 1), as the contract allows.
struct Split {
  gslstatus status;
  std::string rdn, parent;
};
Split RdnParent(const std::string& dn) {
  auto rdn = std::make_unique<char[]>(dn.size() + 1);
  auto parent = std::make_unique<char[]>(dn.size() + 1);
  const gslstatus status = gslsbzGetRDNParentDnFromDN(dn.c_str(), rdn.get(), parent.get());
  return {status, rdn.get(), parent.get()};
}

std::string Reverse(const std::string& dn, gslstatus expected = GSL_SUCCESS) {
  auto out = std::make_unique<char[]>(dn.size() + 1);
  EXPECT_EQ(gslsbzReverseDN(dn.c_str(), out.get()), expected) << dn;
  return out.get();
}

using Parts = std::vector<std::string>;

TEST(DnUtilities, Explode) {
  EXPECT_EQ(Explode("cn=a,o=b", 1), (Parts{"a", "b"}));
  EXPECT_EQ(Explode("cn=a,o=b", 0), (Parts{"cn=a", "o=b"}));
  EXPECT_EQ(Explode("o=\"x,y\",c=us", 0), (Parts{"o=\"x,y\"", "c=us"}));  // quotes kept
  EXPECT_EQ(Explode("o=\"a=b\",c=us", 1), (Parts{"\"a=b\"", "us"}));      // "=" inside quotes kept
  EXPECT_EQ(Explode("cn=a;o=b", 0), (Parts{"cn=a", "o=b"}));
  // An escaped separator or '=' belongs to its component, escape and all.
  EXPECT_EQ(Explode("cn=a\\,b,o=c", 0), (Parts{"cn=a\\,b", "o=c"}));
  EXPECT_EQ(Explode("cn=a\\;b\\=c;o=\\\\", 1), (Parts{"a\\;b\\=c", "\\\\"}));
  EXPECT_EQ(Explode("cn=a\\\\,b=c", 0), (Parts{"cn=a\\\\", "b=c"}));  // an escaped '\\' ends
  EXPECT_EQ(Explode("cn=a\\", 0), (Parts{"cn=a\\"}));
  EXPECT_EQ(Explode("CN = A , O=Ä", 0), (Parts{"CN = A ", " O=Ä"}));     // blanks and case kept
  EXPECT_EQ(Explode("", 0), (Parts{""}));
  EXPECT_EQ(Explode(",,,,", 0), (Parts{"", "", "", "", ""}));  // beyond the x=y sizing
  EXPECT_EQ(Explode("o=b,cn=\"open", 0), (Parts{"o=b"}));      // unterminated: last slot null
  EXPECT_EQ(gslsbzBExplodeDn(nullptr, 0), nullptr);
}

TEST(DnUtilities, DecomposeCountsAndAligns) {
  const char* dn = "a,bcdef,,g=\"h\"";
  const size_t n = std::strlen(dn);
  std::vector<char*> slots(gslsbzComponentSlots(n));
  std::vector<char> text(gslsbzTextAreaSize(n));
  int32_t count = -1;
  ASSERT_EQ(gslsbzzDecomposeDn(nullptr, dn, 0, &count, slots.data(), text.data()), GSL_SUCCESS);
  ASSERT_EQ(count, 4);
  EXPECT_EQ(slots[4], nullptr);
  const char* expected[] = {"a", "bcdef", "", "g=\"h\""};
  for (int i = 0; i < 4; ++i) {
    EXPECT_STREQ(slots[i], expected[i]);
    EXPECT_EQ((slots[i] - text.data()) % 4, 0) << i;
  }
  // An unterminated quote: the count includes the last component, its slot is null.
  ASSERT_EQ(gslsbzzDecomposeDn(nullptr, "a,\"b", 0, &count, slots.data(), text.data()),
            GSL_SUCCESS);
  EXPECT_EQ(count, 2);
  EXPECT_STREQ(slots[0], "a");
  EXPECT_EQ(slots[1], nullptr);
}

TEST(DnUtilities, RdnAndParent) {
  struct Case {
    const char* dn;
    const char* rdn;
    const char* parent;
  } cases[] = {
      {"cn=a,o=b,c=us", "cn=a", "o=b,c=us"},
      {"cn=a", "cn=a", ""},
      {"", "", ""},
      {"cn=a;o=b", "cn=a", "o=b"},
      {"cn=\"x,y\",o=b", "cn=\"x,y\"", "o=b"},
      {"cn=x\\,ou=evil,ou=people,o=acme", "cn=x\\,ou=evil", "ou=people,o=acme"},
      {"cn=a,ou=x\\2c\\;y,o=b", "cn=a", "ou=x\\2c\\;y,o=b"},
      {"cn=a, o=b", "cn=a", " o=b"},
  };
  for (const Case& c : cases) {
    const Split s = RdnParent(c.dn);
    EXPECT_EQ(s.status, GSL_SUCCESS) << c.dn;
    EXPECT_EQ(s.rdn, c.rdn) << c.dn;
    EXPECT_EQ(s.parent, c.parent) << c.dn;
  }
  char rdn[8] = "junk", parent[8] = "junk";
  EXPECT_EQ(gslsbzGetRDNParentDnFromDN(nullptr, rdn, parent), 5u);
  EXPECT_STREQ(rdn, "");
  EXPECT_STREQ(parent, "");
  const Split open = RdnParent("cn=\"a,o=b");
  EXPECT_EQ(open.status, 5u);
  EXPECT_EQ(open.rdn, "");
  EXPECT_EQ(open.parent, "");
}

TEST(DnUtilities, Reverse) {
  EXPECT_EQ(Reverse("cn=a,o=b,c=us"), "c=us,o=b,cn=a");
  EXPECT_EQ(Reverse("cn=a"), "cn=a");
  EXPECT_EQ(Reverse(""), "");
  EXPECT_EQ(Reverse("cn=a, o=b"), " o=b,cn=a");  // blanks stay
  EXPECT_EQ(Reverse("o=\"x,y\",c=us"), "c=us,o=\"x,y\"");
  EXPECT_EQ(Reverse("ou=x\\,ou=evil,o=acme"), "o=acme,ou=x\\,ou=evil");
  EXPECT_EQ(Reverse("a;b;c"), "c,b,a");
  EXPECT_EQ(Reverse("o=b,cn=\"open", 5u), "");
  char untouched[] = "keep";
  EXPECT_EQ(gslsbzReverseDN(nullptr, untouched), 5u);
  EXPECT_STREQ(untouched, "keep");
}

// The store's subtree test is a prefix match of reversed parent forms (the
// reversed base followed by ","): over normalized DNs it must hold exactly
// for the base's descendants, however escapes line up with the prefix.
TEST(DnUtilities, ReversedFormsPrefixOnlyTheirSubtree) {
  const std::vector<std::string> dns = {
      "o=acme",         "ou=evil,o=acme",      "ou=x\\,ou\\=evil,o=acme", "ou=x,ou=evil,o=acme",
      "ou=a\\\\,o=acme", "ou=a\\\\\\,b,o=acme", "ou=a,ou=\\\\,o=acme",    "ou=a\\+b+cn=c,o=acme",
      "ou=a\\,b,o=acme", "cn=y,ou=a\\,b,o=acme",  "cn=z,ou=a\\\\\\,b,o=acme"};
  auto isBelow = [](const std::string& dn, const std::string& base) {
    // By components: dn ends with base's components, and has more.
    Parts d = Explode(dn, 0), b = Explode(base, 0);
    return d.size() > b.size() && std::equal(b.rbegin(), b.rend(), d.rbegin());
  };
  for (const std::string& base : dns) {
    const std::string prefix = Reverse(base) + ",";
    for (const std::string& dn : dns) {
      const Split s = RdnParent(dn);
      const std::string parentForm = s.parent.empty() ? " ," : Reverse(s.parent) + ",";
      EXPECT_EQ(parentForm.rfind(prefix, 0) == 0, isBelow(dn, base))
          << dn << " below " << base;
    }
  }
}

// The pretty form: valid RFC 4514 text of the same meaning, types and value
// case as written.
TEST(DnUtilities, PrettyForm) {
  struct Case {
    const char* dn;
    const char* pretty;
  } cases[] = {
      {"cn=Smith\\, John,dc=Example", "cn=Smith\\, John,dc=Example"},  // unchanged
      {"CN = Smith\\2C John , dc=Example ", "CN=Smith\\, John,dc=Example"},
      {"cn=\"Smith, Quoted\",o=acme", "cn=Smith\\, Quoted,o=acme"},
      {"cn=\"a \\\"q\\\" \"", "cn=a \\\"q\\\"\\ "},
      {"cn=Eq=Sign;o=x", "cn=Eq\\=Sign,o=x"},
      {"cn=<a>+sn=Z\\C3\\BC", "cn=\\<a\\>+sn=Z\xC3\xBC"},
      {"cn=a  b", "cn=a  b"},  // inner blanks as written
      {"cn=\\#1\\ ", "cn=\\#1\\ "},
      {"cn=\\20x", "cn=\\ x"},
      {" ", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string out;
    const char* why = "unset";
    EXPECT_EQ(gslsbzPrettyDN(c.dn, &out, &why), GSL_SUCCESS) << c.dn;
    EXPECT_EQ(out, c.pretty) << c.dn;
    EXPECT_EQ(why, nullptr);
  }
  for (const char* dn : {"cn=a\\b", "cn=#04", "cn=a\"b", "cn", "cn=a,", ".*,o=x", "cn=\\00"}) {
    std::string out = "junk";
    const char* why = nullptr;
    EXPECT_EQ(gslsbzPrettyDN(dn, &out, &why), GSL_INVALID_DN) << dn;
    EXPECT_EQ(out, "");
    EXPECT_NE(why, nullptr) << dn;
  }
}

TEST(DnUtilities, HostileSizes) {
  // 20,000 one-character components: beyond 128 slots and 513 bytes, and
  // beyond the L/3 + 2 pointer slots of the x=y sizing.
  std::string many;
  for (int i = 0; i < 20000; ++i) many += i ? ",a" : "a";
  EXPECT_EQ(Reverse(many), many);
  EXPECT_EQ(Explode(many, 1).size(), 20000u);
  const Split s = RdnParent(many);
  EXPECT_EQ(s.rdn, "a");
  EXPECT_EQ(s.parent, many.substr(2));

  // Hundreds of long components in both directions.
  std::string dn, reversed;
  for (int i = 0; i < 500; ++i) {
    const std::string part = "ou=" + std::string(100, static_cast<char>('a' + i % 26));
    dn += (i ? "," : "") + part;
    reversed = part + (i ? "," : "") + reversed;
  }
  EXPECT_EQ(Reverse(dn), reversed);
  EXPECT_EQ(Reverse(std::string(50000, ',')), std::string(50000, ','));
}

TEST(DnUtilities, RootDn) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{" ", ""}, {"", ""}, {"  ", "  "}, {"cn=a", "cn=a"}, {" cn=a", " cn=a"}};
  for (const Case& c : cases) {
    std::string text = c.in;
    gslfdnADnNormalize(text.data());
    EXPECT_STREQ(text.c_str(), c.out) << "<" << c.in << ">";
  }
  gslfdnADnNormalize(nullptr);
}

}  // namespace
