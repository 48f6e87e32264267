// A source's chunk home: the bound holds across give-backs, written chunks
// are made again, a stop ends the wait, a closed home frees what comes back,
// and (where the checks are on) a chunk given back twice is caught.
#include "s0gslhold.h"

#include <gtest/gtest.h>

#include <thread>

#include "s0gslfmt.h"
#include "unit/s0gsl_fixture.h"

namespace {

TEST(Hold, RoomComesBackWhenAWrittenChunkIsGivenBack) {
  S0gslChunkHome* home = s0gslHNew(2);
  uint32_t out = 0;
  S0gslChunk* a = s0gslHTakeChunk(home, &out);
  EXPECT_EQ(out, 1u);
  S0gslChunk* b = s0gslHTakeChunk(home, &out);
  EXPECT_EQ(out, 2u);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  a->parts.assign(1, "dn: x\n");
  a->users = 1;
  // Full: the writer's thread gives a chunk back while the source waits,
  // and the source makes that one again, emptied.
  std::thread writer([&] { s0gslHGiveBack(a); });
  S0gslChunk* c = s0gslHTakeChunk(home, &out);
  writer.join();
  EXPECT_EQ(c, a);
  EXPECT_EQ(out, 2u);
  EXPECT_EQ(c->users, 0u);
  EXPECT_TRUE(c->parts[0].empty());
  s0gslHStop(home);
  EXPECT_EQ(s0gslHTakeChunk(home), nullptr);
  // Closed with two chunks out: they are freed as they come back, and the
  // home with the last (the sanitizer build tells a leak or a double free).
  s0gslHClose(home);
  s0gslHGiveBack(b);
  s0gslHGiveBack(c);
}

#ifdef KORVEX_ASSERTS
TEST(HoldDeathTest, AChunkGivenBackTwiceOrANullOneAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  S0gslChunkHome* home = s0gslHNew(1);
  S0gslChunk* a = s0gslHTakeChunk(home);
  s0gslHGiveBack(a);
  EXPECT_DEATH(s0gslHGiveBack(a), "home->out > 0");
  EXPECT_DEATH(s0gslHGiveBack(nullptr), "chunk != nullptr");
  EXPECT_DEATH(s0gslHNew(0), "bound >= 1");
  s0gslHClose(home);
}
#endif

}  // namespace
