// The trees of --filter texts: types in lower case, RFC 4515 escapes
// decoded, and values that begin with '*' kept as the substring terms they
// are.
#include "s0gslsel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "korvex/gslsffi.h"

namespace {

struct FilterFree {
  void operator()(Filter* f) const { gslffiDFilterFree(f); }
};
using FilterPtr = std::unique_ptr<Filter, FilterFree>;

std::string Text(const char* s) { return s != nullptr ? s : "(null)"; }

TEST(FilterTree, TypesValuesAndSubstrings) {
  FilterPtr f(s0gslSelParse("(&(CN=*son)(Mail=a\\2ab\\28c\\29)(sn=*)(uid=*x*y*))"));
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->choice, FILTER_AND);
  const Filter* sub = f->children;
  ASSERT_EQ(sub->choice, FILTER_SUBSTRINGS);
  EXPECT_EQ(Text(sub->sub.type), "cn");
  EXPECT_EQ(sub->sub.initial, nullptr);
  EXPECT_EQ(Text(sub->sub.final), "son");
  const Filter* eq = sub->next;
  ASSERT_EQ(eq->choice, FILTER_EQUALITY);
  EXPECT_EQ(Text(eq->ava.type), "mail");
  EXPECT_EQ(std::string(eq->ava.value.bv_val, eq->ava.value.bv_len), "a*b(c)");
  const Filter* present = eq->next;
  ASSERT_EQ(present->choice, FILTER_PRESENT);
  EXPECT_EQ(Text(present->type), "sn");
  const Filter* middle = present->next;
  ASSERT_EQ(middle->choice, FILTER_SUBSTRINGS);
  EXPECT_EQ(middle->sub.initial, nullptr);
  ASSERT_NE(middle->sub.any, nullptr);
  EXPECT_EQ(Text(middle->sub.any[0]), "x");
  EXPECT_EQ(Text(middle->sub.any[1]), "y");
  EXPECT_EQ(middle->sub.final, nullptr);

  FilterPtr bare(s0gslSelParse(" uid=jdoe "));
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->choice, FILTER_EQUALITY);
  EXPECT_EQ(Text(bare->ava.value.bv_val), "jdoe");
  EXPECT_EQ(FilterPtr(s0gslSelParse("(cn=a")), nullptr);
}

}  // namespace
