// KORVEX_ASSERT: a failed check names where and what, then aborts.  The
// check is switched on here whatever the build, so the macro itself is
// tested everywhere.
#ifndef KORVEX_ASSERTS
#define KORVEX_ASSERTS
#endif
#include "korvex/gsluassert.h"

#include <gtest/gtest.h>

namespace {

TEST(GsluAssert, AFailedCheckPrintsFileLineAndConditionThenAborts) {
  const int slots = 10;
  EXPECT_DEATH(KORVEX_ASSERT(slots < 10),
               "gsluassert_test\\.cpp:[0-9]+: assertion failed: slots < 10\n");
}

TEST(GsluAssert, AHoldingCheckGoesOnAndEvaluatesItsConditionOnce) {
  int evaluated = 0;
  KORVEX_ASSERT(++evaluated == 1);
  EXPECT_EQ(evaluated, 1);
}

}  // namespace
