// The take loop both writers run, and the end of their output files.
#include "s0gslwrite.h"

#include <vector>

#include "korvex/gslsfen.h"
#include "s0gsljob.h"
#include "s0gslprog.h"
#include "s0gslring.h"
#include "s0gslsel.h"

namespace {

// Writes the entries of batch that selection wants, and counts them.
gslstatus WriteSelected(S0gslBatchWriter write, void* writer, Entry* batch,
                        S0gslSelection* selection, uint32_t* written) {
  static std::vector<Entry*> order;  // the main thread's; reused
  order.clear();
  for (Entry* e = batch; e != nullptr; e = e->next) order.push_back(e);
  Entry* head = nullptr;
  Entry** tail = &head;
  for (Entry* e : order) {
    if (!s0gslIsUserEntry(e) || !s0gslSelWantEntry(selection, e)) continue;
    *tail = e;
    tail = &e->next;
    ++*written;
  }
  *tail = nullptr;
  const gslstatus st = head != nullptr ? write(writer, head) : GSL_SUCCESS;
  for (size_t i = 0; i < order.size(); ++i)
    order[i]->next = i + 1 < order.size() ? order[i + 1] : nullptr;
  return st;
}

}  // namespace

bool s0gslIsUserEntry(const Entry* entry) {
  return static_cast<uint32_t>(entry->entryId) >= kFirstUserEntryId;
}

bool s0gslReportReaderOutcome(GsluContext* ctx) {
  const ReaderOutcome& outcome = s0gslring::outcome;
  if (outcome.message == 0) return true;
  if (outcome.text != nullptr)
    s0gslPrintMessage(ctx, outcome.message, {GsluArg::Text(outcome.text)});
  else
    s0gslPrintMessage(ctx, outcome.message);
  return false;
}

gslstatus s0gslWDrainRing(GsluContext* ctx, S0gslBatchWriter write, void* writer,
                          S0gslSelection* selection) {
  int32_t index = -1;
  for (;;) {
    Entry* batch = nullptr;
    bool last = false;
    if (s0gslTTakeBatch(&index, &batch, &last) != GSL_SUCCESS) {
      gslfenCEntryListFree(batch);
      return kS0gslExportFailed;
    }
    if (batch != nullptr) {
      uint32_t users = 0;
      gslstatus st = GSL_SUCCESS;
      if (s0gslSelTestsInMemory(selection)) {
        st = WriteSelected(write, writer, batch, selection, &users);
      } else {
        for (const Entry* e = batch; e != nullptr; e = e->next) users += s0gslIsUserEntry(e) ? 1 : 0;
        st = write(writer, batch);
      }
      // Back to the ring (or its return target), to be freed by the thread
      // whose arena its blocks came from.
      s0gslWReturnBatch(batch);
      if (st != GSL_SUCCESS) {
        s0gslRingAbandon();
        return kS0gslExportFailed;
      }
      s0gslPCount(&s0gslProgressLine, users, s0gslNowNanos());
    }
    if (last) {
      s0gslWFreeReturned();
      return s0gslReportReaderOutcome(ctx) ? GSL_SUCCESS : kS0gslExportFailed;
    }
  }
}

gslstatus s0gslWFinishOutputs(GsluContext* ctx, S0gslOutputFile* files, size_t count, bool ok) {
  size_t i = 0;
  for (; ok && i < count; ++i) {
    if (s0gslOCommit(ctx, &files[i]) != GSL_SUCCESS) {
      s0gslOReportFailure(ctx, &files[i]);
      ok = false;
      if (files[i].replaced != nullptr)
        s0gslPrintMessage(ctx, kMsgNotWritten, {GsluArg::Text(files[i].target)});
      ++i;
      break;
    }
  }
  for (size_t k = i; k < count; ++k) {
    s0gslODiscard(ctx, &files[k]);
    // Only a file written beside its target is left unchanged; a pipe or
    // terminal has seen what was written.
    if (files[k].replaced != nullptr)
      s0gslPrintMessage(ctx, kMsgNotWritten, {GsluArg::Text(files[k].target)});
  }
  for (size_t k = 0; k < count; ++k) s0gslORelease(ctx, &files[k]);
  s0gslPFinish(&s0gslProgressLine);
  return ok ? GSL_SUCCESS : kS0gslExportFailed;
}
