// Index-data mode: the attribute list and the NAME.dat writer.
#include "s0gslim.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>

#include "korvex/gslsbnr.h"
#include "korvex/gslsbsc.h"
#include "korvex/gslsfbe.h"
#include "korvex/gslsfen.h"
#include "korvex/gslu.h"
#include "korvex/gslum.h"
#include "korvex/gslus.h"
#include "korvex/gsluu.h"
#include "s0gsljob.h"
#include "s0gslout.h"
#include "s0gslprog.h"
#include "s0gslring.h"
#include "s0gslwrite.h"

namespace {

// The separator between the entry id and the value of a NAME.dat line.
constexpr char kDatSeparator = '\xFF';
// A 32-bit id in decimal with its sign.
constexpr size_t kIdDigitsMax = 11;

GsluContext* JobContext(const ExportJob* job) {
  return gsluResolveContext(job->config != nullptr ? job->config->context : nullptr);
}

bool IsBlank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A descriptor or numeric object identifier (some directories also allow
// '_'): nothing that could make NAME.dat a path outside the folder.
bool IsAttributeName(const std::string& name) {
  if (name.empty() || name.size() > kListedNameMax || !IsAlnum(static_cast<unsigned char>(name[0])))
    return false;
  for (unsigned char c : name)
    if (!IsAlnum(c) && c != '-' && c != '.' && c != '_') return false;
  return true;
}

// Ends a failed reading: the open list and the file are released.
gslstatus FailReading(GsluContext* ctx, GsluStream in, char** names) {
  gslfcaCCharrayFree(names);
  gslufcClose(ctx, in);
  return kS0gslExportFailed;
}

}  // namespace

gslstatus s0gslLReadAttrList(ExportJob* job) {
  GsluContext* ctx = JobContext(job);
  GsluStream in = kGsluNoStream;
  if (gslufoOpen(ctx, job->fileName, kGsluModeRecordRead, &in) != GSL_SUCCESS) {
    s0gslPrintMessage(ctx, kMsgCannotOpenWhy,
                      {GsluArg::Text(job->fileName), GsluArg::Text(gslufReasonText(errno))});
    return kMsgCannotOpen;
  }
  const int32_t limit = job->attrCount;  // kNoCountLimit without -n
  char** names = nullptr;
  int32_t count = 0;
  char line[kAttrListLineSize];
  for (;;) {
    int32_t length = static_cast<int32_t>(sizeof line);
    errno = 0;
    if (gslufrRead(ctx, in, line, &length, 0) != GSL_SUCCESS) {
      if (errno == 0) break;  // the end of the file
      s0gslPrintMessage(ctx, kMsgCannotRead,
                        {GsluArg::Text(job->fileName), GsluArg::Text(std::strerror(errno))});
      return FailReading(ctx, in, names);
    }
    uint32_t n = static_cast<uint32_t>(length);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) --n;
    if (n == 0) break;  // an empty line ends the list
    if (ctx != nullptr && ctx->convertInput != 0) {
      uint32_t converted = static_cast<uint32_t>(sizeof line);
      if (gsluuciConvertInput(ctx, line, n, nullptr, &converted) != GSL_SUCCESS) {
        s0gslPrintMessage(ctx, kMsgCannotRead,
                          {GsluArg::Text(job->fileName),
                           GsluArg::Text("a line is not in the input character set")});
        return FailReading(ctx, in, names);
      }
      n = converted;
    }
    uint32_t start = 0;
    while (start < n && IsBlank(static_cast<unsigned char>(line[start]))) ++start;
    uint32_t end = start;
    while (end < n && !IsBlank(static_cast<unsigned char>(line[end])) && line[end] != ';') ++end;
    const std::string name(line + start, end - start);
    if (name.empty()) continue;  // a line of white space
    if (!IsAttributeName(name)) {
      s0gslPrintMessage(ctx, kMsgNotAnAttribute,
                        {GsluArg::Text(job->fileName), GsluArg::Text(name.c_str())});
      return FailReading(ctx, in, names);
    }
    if (gslusicStrcasecmp(ctx, name.c_str(), "dn") == 0 ||
        gslusicStrcasecmp(ctx, name.c_str(), "cn") == 0)
      continue;
    // A misspelt name would give an empty file and success.
    if (gslGetAttrFromSchema(job->backend, "", name.c_str()) == nullptr) {
      s0gslPrintMessage(ctx, kMsgNotInSchema,
                        {GsluArg::Text(job->fileName), GsluArg::Text(name.c_str())});
      return FailReading(ctx, in, names);
    }
    int32_t rule = 0;
    if (gslScmGetMatchRule(job->backend, "", name.c_str(), kMatchEquality, &rule) ==
        GSL_NO_MATCHING_RULE) {
      s0gslPrintMessage(ctx, kMsgNoEqualityRule, {GsluArg::Text(name.c_str())});
      continue;
    }
    if (limit != kNoCountLimit && count >= limit) {
      s0gslPrintMessage(ctx, kMsgTooManyNames, {GsluArg::Text(job->fileName), GsluArg::Int32(&limit)});
      return FailReading(ctx, in, names);
    }
    char* copy = gslussdStrdup(ctx, name.c_str());
    if (copy != nullptr) gslfcaACharrayAdd(&names, copy);
    if (copy == nullptr || names == nullptr) {
      // On a failed append the array is gone and the copy is still ours.
      if (copy != nullptr) gslumfFree(ctx, copy);
      const int32_t none = 0;
      s0gslPrintMessage(ctx, kMsgNoMemory, {GsluArg::Int32(&none)});
      return FailReading(ctx, in, names);
    }
    ++count;
  }
  gslufcClose(ctx, in);
  if (names == nullptr) {
    names = static_cast<char**>(gslumcCalloc(ctx, 1, sizeof(char*)));
    if (names == nullptr) {
      const int32_t none = 0;
      s0gslPrintMessage(ctx, kMsgNoMemory, {GsluArg::Int32(&none)});
      return kS0gslExportFailed;
    }
  }
  job->attrList = names;
  job->attrCount = count;
  return GSL_SUCCESS;
}

namespace {

struct ImWriter {
  GsluContext* ctx;
  ExportJob* job;
  S0gslOutputFile* files;  // one per listed name
  int32_t count;
  char* normalized;  // reused, grown to the longest value
  size_t normalizedRoom;
  std::string line;  // reused: the line being written
  uint64_t problems;  // values reported and not written
};

bool Grow(ImWriter* w, size_t need) {
  if (need <= w->normalizedRoom) return true;
  size_t size = w->normalizedRoom * 2;
  if (size < need) size = need;
  char* grown = static_cast<char*>(gslummMalloc(w->ctx, size));
  if (grown == nullptr) return false;
  if (w->normalized != nullptr) gslumfFree(w->ctx, w->normalized);
  w->normalized = grown;
  w->normalizedRoom = size;
  return true;
}

// Writes the line of one value to file k.  False ends the export.
bool PutValue(ImWriter* w, const Entry* entry, int32_t k, const berval* value) {
  const char* name = w->job->attrList[k];
  const int32_t id = entry->entryId;
  const size_t valueLength = std::strlen(value->bv_val);
  if (!Grow(w, gslsbnrNormalizedCapacity(valueLength))) {
    s0gslPrintMessage(w->ctx, kMsgNoMemory, {GsluArg::Int32(&id)});
    return false;
  }
  if (gslsbnrNormalize(w->job->backend, w->job->baseDn, name, value->bv_val, w->normalized) !=
      GSL_SUCCESS) {
    s0gslPrintMessage(w->ctx, kMsgValueNormalize, {GsluArg::Int32(&id), GsluArg::Text(name)});
    return false;
  }
  const char* text = w->normalized;
  size_t length = std::strlen(text);
  if (std::memchr(text, '\n', length) != nullptr) {
    s0gslPrintMessage(w->ctx, kMsgValueLineEnd,
                      {GsluArg::Int32(&id), GsluArg::Text(name), GsluArg::Text(w->files[k].target)});
    ++w->problems;
    return true;
  }
  char* converted = nullptr;
  if (w->ctx != nullptr && w->ctx->convertOutput != 0 && length > 0) {
    uint32_t convertedLength = 0;
    const gslstatus st = gsluucoConvertOutput(w->ctx, const_cast<char*>(text),
                                              static_cast<uint32_t>(length), &converted,
                                              &convertedLength);
    if (st == GSL_CONTEXT_NOMEM) {
      s0gslPrintMessage(w->ctx, kMsgNoMemory, {GsluArg::Int32(&id)});
      return false;
    }
    if (st != GSL_SUCCESS) {
      s0gslPrintMessage(w->ctx, kMsgValueConvert, {GsluArg::Int32(&id), GsluArg::Text(name)});
      ++w->problems;
      return true;
    }
    text = converted;
    length = convertedLength;
  }
  char digits[kIdDigitsMax + 1];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, id);
  (void)ec;  // an int32_t always fits
  w->line.assign(digits, end);
  w->line.push_back(kDatSeparator);
  w->line.append(text, length);
  w->line.push_back('\n');
  if (converted != nullptr) gslumfFree(w->ctx, converted);
  if (s0gslOWrite(w->ctx, &w->files[k], w->line.data(), w->line.size(), 0) != GSL_SUCCESS) {
    s0gslOReportFailure(w->ctx, &w->files[k]);
    return false;
  }
  s0gslPAddBytes(&s0gslProgressLine, w->line.size());
  return true;
}

gslstatus WriteBatch(void* writer, Entry* batch) {
  auto* w = static_cast<ImWriter*>(writer);
  for (const Entry* e = batch; e != nullptr; e = e->next) {
    if (!s0gslIsUserEntry(e)) continue;
    for (const Attribute* a = e->attrs; a != nullptr; a = a->next) {
      if (a->vals == nullptr || a->vals[0] == nullptr) continue;
      for (int32_t k = 0; k < w->count; ++k) {
        if (gslusicStrcasecmp(w->ctx, a->type, w->job->attrList[k]) != 0) continue;
        for (berval** v = a->vals; *v != nullptr; ++v)
          if (!PutValue(w, e, k, *v)) return kS0gslExportFailed;
      }
    }
  }
  return GSL_SUCCESS;
}

}  // namespace

gslstatus s0gslAwriteToIMfile(ExportJob* job) {
  ImWriter w{};
  w.ctx = JobContext(job);
  w.job = job;
  int32_t names = 0;
  if (job->attrList != nullptr && job->attrList != NO_ATTR_LIST)
    while (job->attrList[names] != nullptr) ++names;
  if (names > 0) {
    w.files = static_cast<S0gslOutputFile*>(gslumcCalloc(w.ctx, static_cast<size_t>(names),
                                                         sizeof(S0gslOutputFile)));
    if (w.files == nullptr) {
      const int32_t none = 0;
      s0gslPrintMessage(w.ctx, kMsgNoMemory, {GsluArg::Int32(&none)});
      s0gslRingAbandon();
      return kS0gslExportFailed;
    }
  }
  for (; w.count < names; ++w.count) {
    const std::string folder = job->outputDir != nullptr ? job->outputDir : "";
    const std::string path = (folder.empty() ? "" : folder + (folder.back() == '/' ? "" : "/")) +
                             job->attrList[w.count] + ".dat";
    if (s0gslOOpen(w.ctx, path.c_str(), &w.files[w.count]) != GSL_SUCCESS) {
      s0gslOReportOpenFailure(w.ctx, &w.files[w.count]);
      s0gslORelease(w.ctx, &w.files[w.count]);
      s0gslRingAbandon();
      s0gslWFinishOutputs(w.ctx, w.files, static_cast<size_t>(w.count), false);
      gslumfFree(w.ctx, w.files);
      return kS0gslExportFailed;
    }
  }
  const gslstatus drained = s0gslWDrainRing(w.ctx, WriteBatch, &w, job->selection);
  if (w.normalized != nullptr) gslumfFree(w.ctx, w.normalized);
  const gslstatus st = s0gslWFinishOutputs(w.ctx, w.files, static_cast<size_t>(w.count),
                                           drained == GSL_SUCCESS && w.problems == 0);
  if (w.files != nullptr) gslumfFree(w.ctx, w.files);
  return st;
}
