// Typed argument lists and the trace switch.
#include <gtest/gtest.h>

#include <string>

#include "korvex/gsluf.h"

namespace {
std::string Format(const char* fmt, GsluArgs args, size_t cap = 256) {
  std::string buf(cap, '\0');
  const int n = gsluFormatTyped(buf.data(), cap, fmt, args);
  if (n < 0) return "<" + std::to_string(n) + ">";
  return buf.substr(0, static_cast<size_t>(n));
}
}  // namespace

TEST(TypedFormat, Conversions) {
  const int32_t n = -42;
  const uint16_t u = 7;
  const char c = 'Z';
  EXPECT_EQ(Format("%s=%d", {GsluArg::Text("x"), GsluArg::Int32(&n)}), "x=-42");
  EXPECT_EQ(Format("%.2d|%x|%c", {GsluArg::UInt16(&u), GsluArg::Num(&n), GsluArg::Char(&c)}),
            "07|ffffffd6|Z");
  EXPECT_EQ(Format("100%%", {}), "100%");
  EXPECT_EQ(Format("qexldapd%.2ds%d.log", {GsluArg::UInt16(&u), GsluArg::Int32(&n)}),
            "qexldapd07s-42.log");
}

TEST(TypedFormat, MismatchAndSmallBuffer) {
  const int32_t n = 1;
  EXPECT_EQ(Format("%s", {GsluArg::Int32(&n)}), "<-1>");
  EXPECT_EQ(Format("%d %d", {GsluArg::Int32(&n)}), "<-1>");
  EXPECT_EQ(Format("abcdef", {}, 4), "<-11>");
  EXPECT_EQ(Format("abc", {}, 4), "abc");
}

TEST(Trace, MaskOffFormatsNothing) {
  const uint32_t saved = ldap_debug;
  ldap_debug = 0x4000;
  testing::internal::CaptureStderr();
  EXPECT_EQ(gslufpFLog(0x1, "not shown %s\n", {GsluArg::Text("x")}), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ldap_debug = 0x1;
  testing::internal::CaptureStderr();
  gslufpFLog(0x1, "value %s\n", {GsluArg::Text("100%s")});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "value 100%s\n");
  ldap_debug = saved;
}
