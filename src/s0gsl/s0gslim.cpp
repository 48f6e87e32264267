// Index-data mode: the attribute list and the NAME.dat writer.
#include "s0gslim.h"

#include <cerrno>
#include <cstring>
#include <string>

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


GsluContext* JobContext(const ExportJob* job) {
  return gsluResolveContext(job->config != nullptr ? job->config->context : nullptr);
}

// The range from '\t' to '\r' takes in tab, line feed, vertical tab, form feed and carriage
// return. The parameter is unsigned so that bytes above 0x7F compare as large values and never
// match; the same holds for IsAlnum.
bool IsBlank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A descriptor or numeric object identifier (some directories also allow
// '_'): nothing that could make NAME.dat a path outside the folder.
bool IsAttributeName(const std::string& name) {
  // The first character must be a letter or digit, so "..", ".x" and "-x" are refused here, while
  // a '/' anywhere later fails the loop below.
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

// Joins folder and name with exactly one '/': "out" and "out/" both give "out/mail.dat" for the
// name "mail". A null or empty folder gives plain "mail.dat", relative to the current folder. k
// must be below the number of listed names.
std::string s0gslLDatPath(const ExportJob* job, size_t k) {
  const std::string folder = job->outputDir != nullptr ? job->outputDir : "";
  return (folder.empty() ? "" : folder + (folder.back() == '/' ? "" : "/")) + job->attrList[k] +
         ".dat";
}

// Reads one name per line into a null-terminated array. job->attrCount is the limit on entry and
// the number of names kept on return; job changes only on success, so a failed reading leaves its
// list and limit as they were. A failed open returns kMsgCannotOpen, any later failure
// kS0gslExportFailed.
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
    // In: the room in line; out: the bytes read. It must therefore be set again for each read.
    int32_t length = static_cast<int32_t>(sizeof line);
    // The end of the file is told from a read error by errno alone, so a value left by an earlier
    // call would turn a normal end into a failure.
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
      // Carries the room of line in and the converted length out; the scan below goes on in the
      // same buffer.
      uint32_t converted = static_cast<uint32_t>(sizeof line);
      if (gsluuciConvertInput(ctx, line, n, nullptr, &converted) != GSL_SUCCESS) {
        s0gslPrintMessage(ctx, kMsgCannotRead,
                          {GsluArg::Text(job->fileName),
                           GsluArg::Text("a line is not in the input character set")});
        return FailReading(ctx, in, names);
      }
      n = converted;
    }
    // Takes the first word and drops any options: "  mail;lang-de x" gives start 2, end 6 and the
    // name "mail". A line whose first word starts with ';' gives an empty name and is skipped like
    // a blank one.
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
    // Only this result drops the name, with a message, and the reading goes on; the rule itself is
    // not used.
    if (gslScmGetMatchRule(job->backend, "", name.c_str(), kMatchEquality, &rule) ==
        GSL_NO_MATCHING_RULE) {
      s0gslPrintMessage(ctx, kMsgNoEqualityRule, {GsluArg::Text(name.c_str())});
      continue;
    }
    // Tested after the skips above, so only names that are kept count: with a limit of 2, the
    // lines dn, mail, sn pass, and one more usable name ends the reading.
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
    // A list without usable names becomes an array holding just the terminator, so loops that walk
    // to the null find zero names.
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

// count is the number of files open so far, not the number of names; cleanup relies on that.
struct ImWriter {
  GsluContext* ctx;
  S0gslOutputFile* files;  // one per listed name
  int32_t count;
};

// Part k of a chunk goes to files[k], since the formatter numbers its parts in attrList order too.
// Bytes are added to the progress only once written.
gslstatus WritePart(void* writer, uint32_t part, const char* data, size_t length) {
  auto* w = static_cast<ImWriter*>(writer);
  if (s0gslOWrite(w->ctx, &w->files[part], data, length, 0) != GSL_SUCCESS) {
    s0gslOReportFailure(w->ctx, &w->files[part]);
    return kS0gslExportFailed;
  }
  s0gslPAddBytes(&s0gslProgressLine, length);
  return GSL_SUCCESS;
}

const char* PartTarget(void* writer, uint32_t part) {
  auto* w = static_cast<ImWriter*>(writer);
  return part < static_cast<uint32_t>(w->count) ? w->files[part].target : "";
}

}  // namespace

// Opens every file before taking anything from the ring. Each early exit abandons the ring first,
// because a source that has used up its bound of chunks waits until one is given back.
gslstatus s0gslAwriteToIMfile(ExportJob* job) {
  ImWriter w{};
  w.ctx = JobContext(job);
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
    const std::string path = s0gslLDatPath(job, static_cast<size_t>(w.count));
    // When the third of five opens fails, count is still 2: the failed record is released on its
    // own and the two open files are finished as unsuccessful.
    if (s0gslOOpen(w.ctx, path.c_str(), &w.files[w.count]) != GSL_SUCCESS) {
      s0gslOReportOpenFailure(w.ctx, &w.files[w.count]);
      s0gslORelease(w.ctx, &w.files[w.count]);
      s0gslRingAbandon();
      s0gslWFinishOutputs(w.ctx, w.files, static_cast<size_t>(w.count), false);
      gslumfFree(w.ctx, w.files);
      return kS0gslExportFailed;
    }
  }
  uint64_t problems = 0;
  const gslstatus drained =
      s0gslWDrainRing(w.ctx, S0gslChunkWriter{WritePart, PartTarget, &w}, &problems);
  // One value reported and not written is enough to finish the files as unsuccessful, even when
  // the ring drained to its end.
  const gslstatus st = s0gslWFinishOutputs(w.ctx, w.files, static_cast<size_t>(w.count),
                                           drained == GSL_SUCCESS && problems == 0);
  if (w.files != nullptr) gslumfFree(w.ctx, w.files);
  return st;
}
