// The take loop both writers run, and the end of their output files.
#include "s0gslwrite.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "korvex/gslsfen.h"
#include "s0gslfmt.h"
#include "s0gsljob.h"
#include "s0gslprog.h"
#include "s0gslring.h"

namespace {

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
[[gnu::cold]] void ReportUnconvertible(GsluContext* ctx, const S0gslNote& note) {
  const bool isDn = note.message == kMsgDnConvert;
  const char* type = note.name.c_str();
  auto print = [&](const char* dn) {
    return isDn ? s0gslPrintMessage(ctx, note.message, {GsluArg::Text(dn)})
                : s0gslPrintMessage(ctx, note.message, {GsluArg::Text(dn), GsluArg::Text(type)});
  };
  if (!isDn && print(note.dn.c_str()) == GSL_SUCCESS) return;
  try {
    print(AsciiDn(note.dn.c_str()).c_str());
  } catch (const std::bad_alloc&) {
    const int32_t id = note.entryId;
    s0gslPrintMessage(ctx, kMsgNoMemory, {GsluArg::Int32(&id)});
  }
}

// Writes bytes [*from, to) of part.  False when the write failed.
bool WriteUpTo(const S0gslChunkWriter& out, const S0gslChunk* chunk, uint32_t part, size_t* from,
               size_t to) {
  if (to <= *from) return true;
  const std::string& bytes = chunk->parts[part];
  const gslstatus st = out.write(out.writer, part, bytes.data() + *from, to - *from);
  *from = to;
  return st == GSL_SUCCESS;
}

// Writes a chunk: each note after the bytes before it.  False when a write
// failed or the chunk ends the export (its reasons printed).
bool WriteChunk(GsluContext* ctx, const S0gslChunkWriter& out, const S0gslChunk* chunk) {
  static std::vector<size_t> written;  // the main thread's; reused
  written.assign(chunk->parts.size(), 0);
  const uint32_t parts = static_cast<uint32_t>(chunk->parts.size());
  for (const S0gslNote& note : chunk->notes) {
    for (uint32_t k = 0; k < parts && k < note.at.size(); ++k)
      if (!WriteUpTo(out, chunk, k, &written[k], note.at[k])) return false;
    const char* target = out.target != nullptr ? out.target(out.writer, note.part) : "";
    s0gslWPrintNote(ctx, note, target);
  }
  for (uint32_t k = 0; k < parts; ++k)
    if (!WriteUpTo(out, chunk, k, &written[k], chunk->parts[k].size())) return false;
  if (chunk->outOfMemory) {
    const int32_t id = chunk->outOfMemoryEntry;
    s0gslPrintMessage(ctx, kMsgNoMemory, {GsluArg::Int32(&id)});
  }
  return !chunk->fatal;
}

}  // namespace

void s0gslWPrintNote(GsluContext* ctx, const S0gslNote& note, const char* target) {
  const int32_t id = note.entryId;
  switch (note.message) {
    case kMsgDnConvert:
    case kMsgLdifValueConvert:
      ReportUnconvertible(ctx, note);
      return;
    case kMsgValueNormalize:
    case kMsgValueConvert:
      s0gslPrintMessage(ctx, note.message, {GsluArg::Int32(&id), GsluArg::Text(note.name.c_str())});
      return;
    case kMsgValueLineEnd:
      s0gslPrintMessage(ctx, note.message,
                        {GsluArg::Int32(&id), GsluArg::Text(note.name.c_str()),
                         GsluArg::Text(target != nullptr ? target : "")});
      return;
    default:  // kMsgEntryWithoutDn, kMsgNoMemory: the entry id
      s0gslPrintMessage(ctx, note.message, {GsluArg::Int32(&id)});
      return;
  }
}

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

gslstatus s0gslWDrainRing(GsluContext* ctx, const S0gslChunkWriter& out, uint64_t* problems) {
  int32_t index = -1;
  uint64_t reported = 0;
  for (;;) {
    S0gslChunk* chunk = nullptr;
    bool last = false;
    if (s0gslTTakeBatch(&index, &chunk, &last) != GSL_SUCCESS) {
      s0gslWReturnBatch(chunk);
      if (problems != nullptr) *problems = reported;
      return kS0gslExportFailed;
    }
    if (chunk != nullptr) {
      const bool ok = WriteChunk(ctx, out, chunk);
      const uint32_t users = chunk->users;
      reported += chunk->problems;
      // Back to the source that made it, to be reused on its thread.
      s0gslWReturnBatch(chunk);
      if (!ok) {
        s0gslRingAbandon();
        if (problems != nullptr) *problems = reported;
        return kS0gslExportFailed;
      }
      s0gslPCount(&s0gslProgressLine, users, s0gslNowNanos());
    }
    if (last) {
      if (problems != nullptr) *problems = reported;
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
