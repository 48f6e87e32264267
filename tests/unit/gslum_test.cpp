// Heap memory of the runtime context.
#include "korvex/gslum.h"

#include <gtest/gtest.h>

#include <cstring>

#include "korvex/gslu.h"

TEST(Memory, SizesAreRoundedToFourBytes) {
  EXPECT_EQ(gslumRoundSize(0), 0u);
  EXPECT_EQ(gslumRoundSize(1), 4u);
  EXPECT_EQ(gslumRoundSize(5), 8u);
  EXPECT_EQ(gslumRoundSize(8), 8u);
  EXPECT_EQ(gslumRoundSize(SIZE_MAX), SIZE_MAX);
}

TEST(Memory, NullAndZeroEdges) {
  EXPECT_EQ(gslummMalloc(nullptr, 0), nullptr);
  EXPECT_EQ(gslumcCalloc(nullptr, 0, 4), nullptr);
  EXPECT_EQ(gslumcCalloc(nullptr, 4, 0), nullptr);
  EXPECT_EQ(gslumcCalloc(nullptr, SIZE_MAX / 2, 16), nullptr);  // overflow is refused
  EXPECT_EQ(gslumfFree(nullptr, nullptr), GSL_BAD_ARGUMENT);
}

TEST(Memory, CallocZeroesAndReallocKeepsContents) {
  auto* p = static_cast<unsigned char*>(gslumcCalloc(nullptr, 3, 5));  // 3 x 8 bytes
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(p[i], 0);
  std::memcpy(p, "abcdefgh", 8);
  auto* q = static_cast<unsigned char*>(gslumrRealloc(nullptr, 4096, p, 24));
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(std::memcmp(q, "abcdefgh", 8), 0);
  EXPECT_EQ(gslumfFree(nullptr, q), GSL_SUCCESS);
}
