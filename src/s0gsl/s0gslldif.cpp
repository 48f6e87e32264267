// The LDIF writer.
#include "s0gslldif.h"

#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "korvex/gsldl.h"
#include "korvex/gslsbsc.h"
#include "korvex/gslsfbe.h"
#include "korvex/gslsfen.h"
#include "korvex/gslu.h"
#include "korvex/gslus.h"
#include "s0gsljob.h"
#include "s0gslout.h"
#include "s0gslprog.h"
#include "s0gslring.h"
#include "s0gslsel.h"
#include "s0gslsink.h"
#include "s0gslwrite.h"

namespace {

struct LdifWriter {
  GsluContext* ctx;
  Backend* backend;
  S0gslSelection* selection;  // --attrs and --exclude-attrs; null: every attribute
  int32_t wrap;               // the folding column
  S0gslSink out;
  GsldlLineBuffer line;  // reused for every line
  uint64_t problems;     // entries reported and not written
  std::string binaryType;  // reused: a description with ";binary" added
};

// The transfer option of the values that must travel in binary.
constexpr std::string_view kBinaryOption = "binary";

// True when the attribute description type carries the option ";binary".
bool HasBinaryOption(const char* type) {
  for (const char* p = std::strchr(type, ';'); p != nullptr; p = std::strchr(p + 1, ';')) {
    const char* option = p + 1;
    const char* end = std::strchr(option, ';');
    const size_t n = end != nullptr ? static_cast<size_t>(end - option) : std::strlen(option);
    if (n == kBinaryOption.size() &&
        gslusicStrncasecmp(nullptr, option, kBinaryOption.data(), n) == 0)
      return true;
  }
  return false;
}

// The description with ";binary" added, for DescriptionOf; null when there
// is no memory.  Kept out of line: the writer's loop over values stays small.
[[gnu::noinline]] const char* BinaryDescription(LdifWriter* w, const Attribute* attr) {
  if (HasBinaryOption(attr->type)) return attr->type;
  try {
    w->binaryType.assign(attr->type).append(";").append(kBinaryOption);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return w->binaryType.c_str();
}

// The description the values of attr are written under: its stored name, with
// ";binary" added when the type's syntax must travel in binary and the name
// does not carry the option already (the store keeps names without it).
// Other options (";lang-de") stay as stored.  Null when there is no memory.
inline const char* DescriptionOf(LdifWriter* w, const Attribute* attr) {
  if ((attr->syntax & kSyntaxFlagBinaryTransfer) == 0) return attr->type;
  return BinaryDescription(w, attr);
}

// dn with every byte outside printable ASCII written as an RFC 4514 hex pair
// ("\C3\A9"): the same DN, printable in any output character set.
std::string AsciiDn(const char* dn) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(dn); *p != 0; ++p) {
    if (*p >= 0x20 && *p < 0x7f) {
      out += static_cast<char>(*p);
    } else {
      out += '\\';
      out += kHex[*p >> 4];
      out += kHex[*p & 0xf];
    }
  }
  return out;
}

// Names the entry and the attribute whose value (or, for "dn", the DN itself)
// the output character set cannot hold.  The DN is shown as it stands when the
// message can be printed so, else in its ASCII form.
[[gnu::noinline, gnu::cold]] void ReportUnconvertible(LdifWriter* w, const Entry* entry,
                                                     const char* type) {
  const bool isDn = std::strcmp(type, "dn") == 0;
  const uint32_t number = isDn ? kMsgDnConvert : kMsgLdifValueConvert;
  auto print = [&](const char* dn) {
    return isDn ? s0gslPrintMessage(w->ctx, number, {GsluArg::Text(dn)})
                : s0gslPrintMessage(w->ctx, number, {GsluArg::Text(dn), GsluArg::Text(type)});
  };
  if (!isDn && print(entry->dn) == GSL_SUCCESS) return;
  try {
    print(AsciiDn(entry->dn).c_str());
  } catch (const std::bad_alloc&) {
    const int32_t id = entry->entryId;
    s0gslPrintMessage(w->ctx, kMsgNoMemory, {GsluArg::Int32(&id)});
  }
}

// Encoding flags of the values of attr: binary values are never converted
// to the output character set, so they are looked up only when conversion is
// on.
uint32_t FlagsOf(LdifWriter* w, const Entry* entry, const Attribute* attr) {
  if (w->ctx == nullptr || w->ctx->convertOutput == 0) return 0;
  int32_t binary = 0;
  gslScmIsAttrBinary(w->backend, entry->dn, attr->type, &binary);
  return binary != 0 ? kGsldlBinaryValue : 0;
}

// Names why the line of type in entry could not be encoded (st from
// gsldlELdifLine).
[[gnu::noinline, gnu::cold]] void ReportLineFailure(LdifWriter* w, const Entry* entry,
                                                   const char* type, gslstatus st) {
  if (st == GSL_BAD_ARGUMENT) {
    ReportUnconvertible(w, entry, type);
    return;
  }
  const int32_t id = entry->entryId;
  s0gslPrintMessage(w->ctx, kMsgNoMemory, {GsluArg::Int32(&id)});
}

// Encodes one line and writes it.  False after the failure was reported: no
// memory, a failed write, or a text value the output character set cannot
// hold (the export stops there: a file never mixes encodings).
bool PutLine(LdifWriter* w, const Entry* entry, const char* type, const void* value, size_t length,
             uint32_t flags) {
  const gslstatus st = gsldlELdifLine(w->ctx, &w->line, type, value, length, flags);
  if (st != GSL_SUCCESS) {
    ReportLineFailure(w, entry, type, st);
    return false;
  }
  // The sink has reported a failure.
  return s0gslKPutLine(w->ctx, &w->out, w->line.text, w->line.length, w->wrap) == GSL_SUCCESS;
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
    if (!s0gslSelWantAttr(w->selection, a->type)) continue;
    const uint32_t flags = FlagsOf(w, entry, a);
    const char* type = DescriptionOf(w, a);
    if (type == nullptr) {
      const int32_t id = entry->entryId;
      s0gslPrintMessage(w->ctx, kMsgNoMemory, {GsluArg::Int32(&id)});
      return false;
    }
    for (berval** v = a->vals; *v != nullptr; ++v)
      if (!PutLine(w, entry, type, (*v)->bv_val, (*v)->bv_len, flags)) return false;
  }
  return s0gslKWrite(w->ctx, &w->out, "\n", 1) == GSL_SUCCESS;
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
  w.selection = job->selection;
  w.wrap = job->wrap != 0 ? job->wrap : static_cast<int32_t>(kGsldlLineWidth);
  const gslstatus opened = s0gslKOpen(w.ctx, job->fileName, job->compress, &w.out);
  if (opened != GSL_SUCCESS) {
    if (opened == GSL_FILE_ERROR)
      s0gslOReportOpenFailure(w.ctx, &w.out.file);
    else
      s0gslPrintMessage(w.ctx, kMsgCannotOpen, {GsluArg::Text(job->fileName)});
    s0gslRingAbandon();
    s0gslKFinish(w.ctx, &w.out, false);
    return kS0gslExportFailed;
  }
  const gslstatus drained = s0gslWDrainRing(w.ctx, WriteBatch, &w, job->selection);
  gsldlFLineBufferFree(w.ctx, &w.line);
  return s0gslKFinish(w.ctx, &w.out, drained == GSL_SUCCESS && w.problems == 0);
}
