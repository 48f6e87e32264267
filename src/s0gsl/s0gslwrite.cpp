// The take loop both writers run, and the end of their output files.
#include "s0gslwrite.h"

#include "korvex/gslsfen.h"
#include "s0gsljob.h"
#include "s0gslprog.h"
#include "s0gslring.h"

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

gslstatus s0gslWDrainRing(GsluContext* ctx, S0gslBatchWriter write, void* writer) {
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
      for (const Entry* e = batch; e != nullptr; e = e->next) users += s0gslIsUserEntry(e) ? 1 : 0;
      const gslstatus st = write(writer, batch);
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
