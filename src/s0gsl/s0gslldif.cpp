// The LDIF writer: the chunks of LDIF the readers encoded (s0gslfmt.h),
// written through the job's sink.
#include "s0gslldif.h"

#include "korvex/gslsfbe.h"
#include "korvex/gslu.h"
#include "s0gsljob.h"
#include "s0gslout.h"
#include "s0gslprog.h"
#include "s0gslring.h"
#include "s0gslsink.h"
#include "s0gslwrite.h"

namespace {

struct LdifWriter {
  GsluContext* ctx;
  S0gslSink out;
};

// Passed to s0gslWDrainRing as the chunk callback, with the LdifWriter coming back as the untyped
// writer pointer. The status of the sink write is handed straight on.
gslstatus WritePart(void* writer, uint32_t /*part*/, const char* data, size_t length) {
  auto* w = static_cast<LdifWriter*>(writer);
  // The sink has reported a failure.
  return s0gslKWriteLines(w->ctx, &w->out, data, length);
}

}  // namespace

gslstatus s0gslAwriteToLDIFfile(ExportJob* job) {
  LdifWriter w{};
  w.ctx = gsluResolveContext(job->config != nullptr ? job->config->context : nullptr);
  const gslstatus opened = s0gslKOpen(w.ctx, job->fileName, job->compress, &w.out);
  if (opened != GSL_SUCCESS) {
    if (opened == GSL_FILE_ERROR)
      s0gslOReportOpenFailure(w.ctx, &w.out.file);
    else
      s0gslPrintMessage(w.ctx, kMsgCannotOpen, {GsluArg::Text(job->fileName)});
    // Nothing will drain the ring on this path, so it is given up before returning.
    s0gslRingAbandon();
    // False keeps the target from being replaced; the result is dropped because the export has
    // already failed.
    s0gslKFinish(w.ctx, &w.out, false);
    return kS0gslExportFailed;
  }
  uint64_t problems = 0;
  const gslstatus drained = s0gslWDrainRing(w.ctx, S0gslChunkWriter{WritePart, nullptr, &w}, &problems);
  // A drain can succeed and still have counted problems: with GSL_SUCCESS and problems == 2 the
  // sink gets false, and the target is not replaced.
  return s0gslKFinish(w.ctx, &w.out, drained == GSL_SUCCESS && problems == 0);
}
