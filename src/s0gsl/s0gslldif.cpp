// The LDIF writer.
#include "s0gslldif.h"

#include <cstring>

#include "korvex/gsldl.h"
#include "korvex/gslsbsc.h"
#include "korvex/gslsfbe.h"
#include "korvex/gslsfen.h"
#include "korvex/gslu.h"
#include "s0gsljob.h"
#include "s0gslout.h"
#include "s0gslprog.h"
#include "s0gslring.h"
#include "s0gslwrite.h"

namespace {

struct LdifWriter {
  GsluContext* ctx;
  Backend* backend;
  S0gslOutputFile out;
  GsldlLineBuffer line;  // reused for every line
  uint64_t problems;     // entries reported and not written
};

// Encoding flags of the values of attr: binary values are never converted
// to the output character set, so they are looked up only when conversion is
// on.
uint32_t FlagsOf(LdifWriter* w, const Entry* entry, const Attribute* attr) {
  if (w->ctx == nullptr || w->ctx->convertOutput == 0) return 0;
  int32_t binary = 0;
  gslScmIsAttrBinary(w->backend, entry->dn, attr->type, &binary);
  return binary != 0 ? kGsldlBinaryValue : 0;
}

// Encodes one line and writes it.  False after the failure was reported.
bool PutLine(LdifWriter* w, const Entry* entry, const char* type, const void* value, size_t length,
             uint32_t flags) {
  if (gsldlELdifLine(w->ctx, &w->line, type, value, length, flags) != GSL_SUCCESS) {
    const int32_t id = entry->entryId;
    s0gslPrintMessage(w->ctx, kMsgNoMemory, {GsluArg::Int32(&id)});
    return false;
  }
  if (s0gslOWrite(w->ctx, &w->out, w->line.text, w->line.length, 0) != GSL_SUCCESS) {
    s0gslOReportFailure(w->ctx, &w->out);
    return false;
  }
  return true;
}

bool PutEntry(LdifWriter* w, const Entry* entry) {
  if (entry->dn == nullptr || entry->dn[0] == '\0') {
    const int32_t id = entry->entryId;
    s0gslPrintMessage(w->ctx, kMsgEntryWithoutDn, {GsluArg::Int32(&id)});
    ++w->problems;
    return true;
  }
  if (!PutLine(w, entry, "dn", entry->dn, std::strlen(entry->dn), 0)) return false;
  for (const Attribute* a = entry->attrs; a != nullptr; a = a->next) {
    if (a->vals == nullptr || a->vals[0] == nullptr) continue;
    const uint32_t flags = FlagsOf(w, entry, a);
    for (berval** v = a->vals; *v != nullptr; ++v)
      if (!PutLine(w, entry, a->type, (*v)->bv_val, (*v)->bv_len, flags)) return false;
  }
  if (s0gslOWrite(w->ctx, &w->out, "\n", 1, 0) != GSL_SUCCESS) {
    s0gslOReportFailure(w->ctx, &w->out);
    return false;
  }
  return true;
}

gslstatus WriteBatch(void* writer, Entry* batch) {
  auto* w = static_cast<LdifWriter*>(writer);
  for (const Entry* e = batch; e != nullptr; e = e->next)
    if (s0gslIsUserEntry(e) && !PutEntry(w, e)) return kS0gslExportFailed;
  return GSL_SUCCESS;
}

}  // namespace

gslstatus s0gslAwriteToLDIFfile(ExportJob* job) {
  LdifWriter w{};
  w.ctx = gsluResolveContext(job->config != nullptr ? job->config->context : nullptr);
  w.backend = job->backend;
  if (s0gslOOpen(w.ctx, job->fileName, &w.out) != GSL_SUCCESS) {
    s0gslOReportOpenFailure(w.ctx, &w.out);
    s0gslORelease(w.ctx, &w.out);
    s0gslRingAbandon();
    return kS0gslExportFailed;
  }
  const gslstatus drained = s0gslWDrainRing(w.ctx, WriteBatch, &w);
  gsldlFLineBufferFree(w.ctx, &w.line);
  return s0gslWFinishOutputs(w.ctx, &w.out, 1, drained == GSL_SUCCESS && w.problems == 0);
}
