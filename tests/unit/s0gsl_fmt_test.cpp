// Formatting where the entries are read: a chunk holds the bytes of the
// entries the writer used to write, and each note stands at the offset
// where the writer used to print it; the drain prints it there.
#include "s0gslfmt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvex/gslsfen.h"
#include "s0gslhold.h"
#include "s0gsljob.h"
#include "s0gslwrite.h"
#include "unit/s0gsl_fixture.h"

namespace {

using namespace s0gsl_test;
using std::string;

TEST(Format, ANoteStandsAfterTheBytesOfTheEntriesBeforeIt) {
  S0gslFormatter* f = s0gslFNew(nullptr);
  S0gslChunkHome* home = s0gslHNew(1);
  S0gslChunk* chunk = s0gslHTakeChunk(home);
  Entry* batch = Batch({MakeEntry(1999, "cn=system", {{"cn", {"system"}}}),
                        MakeEntry(2000, "cn=a,o=x", {{"cn", {"a"}}}),
                        MakeEntry(2001, nullptr, {{"cn", {"b"}}}),
                        MakeEntry(2002, "cn=c,o=x", {{"cn", {"c"}}})});
  s0gslFFormat(f, batch, chunk);
  gslfenCEntryListFree(batch);
  const string first = "dn: cn=a,o=x\ncn: a\n\n";
  ASSERT_EQ(chunk->parts.size(), 1u);
  EXPECT_EQ(chunk->parts[0], first + "dn: cn=c,o=x\ncn: c\n\n");
  EXPECT_EQ(chunk->users, 3u);  // the system entry is not one
  EXPECT_EQ(chunk->problems, 1u);
  EXPECT_FALSE(chunk->fatal);
  ASSERT_EQ(chunk->notes.size(), 1u);
  EXPECT_EQ(chunk->notes[0].message, kMsgEntryWithoutDn);
  EXPECT_EQ(chunk->notes[0].entryId, 2001);
  EXPECT_EQ(chunk->notes[0].at, std::vector<size_t>{first.size()});

  // The drain writes the bytes before the note, prints it, then the rest.
  ReaderRun run;
  int32_t index = -1;
  ASSERT_EQ(s0gslQQueueBatch(&index, chunk), GSL_SUCCESS);
  ASSERT_EQ(s0gslFFinishReading({0, GSL_SUCCESS, nullptr}), GSL_SUCCESS);
  std::vector<string> writes;
  const S0gslChunkWriter out{[](void* w, uint32_t, const char* data, size_t length) -> gslstatus {
                               static_cast<std::vector<string>*>(w)->emplace_back(data, length);
                               return GSL_SUCCESS;
                             },
                             nullptr, &writes};
  uint64_t problems = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(s0gslWDrainRing(nullptr, out, &problems), GSL_SUCCESS);
  const string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(writes, (std::vector<string>{first, "dn: cn=c,o=x\ncn: c\n\n"}));
  EXPECT_EQ(problems, 1u);
  EXPECT_NE(err.find("entry 2001 has no stored DN"), string::npos) << err;
  s0gslHClose(home);
  s0gslFFree(f);
}

// A reused chunk comes back empty, whatever the last batch left in it.
TEST(Format, AReusedChunkHoldsOnlyItsNewBatch) {
  S0gslFormatter* f = s0gslFNew(nullptr);
  S0gslChunkHome* home = s0gslHNew(1);
  S0gslChunk* chunk = s0gslHTakeChunk(home);
  Entry* first = Batch({MakeEntry(2000, nullptr, {})});
  s0gslFFormat(f, first, chunk);
  gslfenCEntryListFree(first);
  s0gslHGiveBack(chunk);
  S0gslChunk* again = s0gslHTakeChunk(home);
  ASSERT_EQ(again, chunk);
  Entry* second = NumberedBatch(2001, 1);
  s0gslFFormat(f, second, again);
  gslfenCEntryListFree(second);
  EXPECT_TRUE(again->notes.empty());
  EXPECT_EQ(again->problems, 0u);
  EXPECT_EQ(again->parts[0], "dn: cn=e2001,o=x\ncn: e2001\nmail: e2001@x\n\n");
  s0gslHGiveBack(again);
  s0gslHClose(home);
  s0gslFFree(f);
}

}  // namespace
