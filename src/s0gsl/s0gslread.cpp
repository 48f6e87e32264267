// The reader's loop over a batch source.
#include "s0gslread.h"

#include <cstdlib>

#include "korvex/gslsfen.h"
#include "korvex/gsluf.h"
#include "s0gsljob.h"
#include "s0gslring.h"

namespace {

// Finishes the ring; a failed final post leaves the writer waiting for ever,
// so the process must end here.
void FinishRing(ReaderOutcome outcome) {
  if (s0gslFFinishReading(outcome) != GSL_SUCCESS) {
    gsluPrintMessage(nullptr, kMsgRingPost);
    std::exit(kExitFailure);
  }
}

}  // namespace

void s0gslFinishReaderEarly(ReaderOutcome outcome) { FinishRing(outcome); }

void s0gslRunReader(const S0gslBatchSource& source, const char* baseDn) {
  // Every way out ends the source first.
  const auto Finish = [&source](ReaderOutcome outcome) {
    if (source.end != nullptr) source.end(source.state);
    FinishRing(outcome);
  };
  int32_t index = -1;
  bool first = true;
  for (;;) {
    if (s0gslring::abandoned.load() != 0) return Finish({0, GSL_ABANDONED, nullptr});
    Entry* batch = nullptr;
    int32_t done = first ? 1 : 0;
    const gslstatus st = source.next(source.state, &batch, &done);
    if (st != GSL_SUCCESS) {
      gslfenCEntryListFree(batch);
      return Finish({kMsgSearchFailed, st, nullptr});
    }
    if (batch == nullptr) {
      if (first) return Finish({kMsgNoEntries, GSL_SUCCESS, baseDn});
      // A continuation that brings nothing ends the search when it says so;
      // one that says more would follow could only repeat itself.
      if (done == 1) return Finish({0, GSL_SUCCESS, nullptr});
      return Finish({kMsgSearchFailed, GSL_GENERAL_FAILURE, nullptr});
    }
    first = false;
    const gslstatus queued = s0gslQQueueBatch(&index, batch);
    if (queued == GSL_ABANDONED || queued == kMsgRingWait) {
      gslfenCEntryListFree(batch);
      return Finish({queued == GSL_ABANDONED ? 0u : static_cast<uint32_t>(kMsgRingWait), queued,
                     nullptr});
    }
    if (queued == kMsgRingPost) {
      gsluPrintMessage(nullptr, kMsgRingPost);
      std::exit(kExitFailure);
    }
    if (done == 1) return Finish({0, GSL_SUCCESS, nullptr});
  }
}
