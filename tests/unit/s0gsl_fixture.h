// Test helpers of the export tool: entries built by hand, a batch source
// that plays the store search, the ring with a reader thread running over
// it, and a scratch folder.
#ifndef KORVEX_TESTS_UNIT_S0GSL_FIXTURE_H_
#define KORVEX_TESTS_UNIT_S0GSL_FIXTURE_H_

#include <gtest/gtest.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "korvex/gslsfbe.h"
#include "korvex/gslsfen.h"
#include "korvex/gslu.h"
#include "korvex/gslum.h"
#include "korvex/gslus.h"
#include "s0gslfmt.h"
#include "s0gslhold.h"
#include "s0gsljob.h"
#include "s0gslread.h"
#include "s0gslring.h"

namespace s0gsl_test {

using Values = std::vector<std::string>;
using Attrs = std::vector<std::pair<std::string, Values>>;

// A heap entry as the store assembly makes them (attribute types in lower
// case).  dn null: no stored DN.
inline Entry* MakeEntry(int32_t id, const char* dn, const Attrs& attrs) {
  auto* e = static_cast<Entry*>(gslumcCalloc(nullptr, 1, sizeof(Entry)));
  e->entryId = id;
  if (dn != nullptr) e->dn = gslussdStrdup(nullptr, dn);
  for (const auto& [type, values] : attrs) {
    std::vector<berval> bv;
    std::vector<berval*> ptrs;
    std::vector<std::string> copies(values);
    for (std::string& v : copies) bv.push_back({static_cast<uint32_t>(v.size()), v.data()});
    for (berval& b : bv) ptrs.push_back(&b);
    ptrs.push_back(nullptr);
    std::string t = type;
    Attribute* created = nullptr;
    EXPECT_EQ(gslfatDAttrMerge(e, t.data(), 0, ptrs.data(), &created), GSL_SUCCESS);
    // No values: an empty array (its first element null), as the store
    // assembly leaves an attribute whose values were all dropped.
    if (values.empty() && created != nullptr && created->vals == nullptr)
      created->vals = static_cast<berval**>(gslumcCalloc(nullptr, 1, sizeof(berval*)));
  }
  return e;
}

// Links entries into one batch (a list through next and prev).
inline Entry* Batch(std::vector<Entry*> entries) {
  for (size_t i = 0; i < entries.size(); ++i) {
    entries[i]->next = i + 1 < entries.size() ? entries[i + 1] : nullptr;
    entries[i]->prev = i > 0 ? entries[i - 1] : nullptr;
  }
  return entries.empty() ? nullptr : entries[0];
}

// count entries with ids from firstId on, each with a cn and a mail value.
inline Entry* NumberedBatch(int32_t firstId, int count) {
  std::vector<Entry*> v;
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(firstId + i);
    v.push_back(MakeEntry(firstId + i, ("cn=e" + n + ",o=x").c_str(),
                          {{"cn", {"e" + n}}, {"mail", {"e" + n + "@x"}}}));
  }
  return Batch(v);
}

// count batches of size numbered entries, ids from 2000 on.
inline std::vector<Entry*> NumberedBatches(int count, int size) {
  std::vector<Entry*> v;
  for (int b = 0; b < count; ++b) v.push_back(NumberedBatch(2000 + size * b, size));
  return v;
}

// The ids of the entries whose LDIF a chunk holds (their "dn: cn=eN,"
// lines, as NumberedBatch makes them).
inline std::vector<int32_t> IdsOf(const S0gslChunk* chunk) {
  std::vector<int32_t> ids;
  if (chunk == nullptr || chunk->parts.empty()) return ids;
  const std::string& ldif = chunk->parts[0];
  for (size_t at = ldif.find("dn: cn=e"); at != std::string::npos;
       at = ldif.find("dn: cn=e", at + 1))
    ids.push_back(std::atoi(ldif.c_str() + at + 8));
  return ids;
}

// Plays the store search as the real sources do: hands out the prepared
// batches in order, each encoded (the job's formatter, null: plain LDIF) into
// a chunk of its own home (at most homeBound chunks), the last with done 1.
// failAt >= 0 makes that call fail with failStatus instead.
class FakeSource {
 public:
  explicit FakeSource(std::vector<Entry*> batches, const ExportJob* job = nullptr,
                      uint32_t homeBound = 4)
      : batches_(std::move(batches)),
        formatter_(s0gslFNew(job)),
        home_(s0gslHNew(homeBound)) {}
  ~FakeSource() {
    for (size_t i = next_; i < batches_.size(); ++i) gslfenCEntryListFree(batches_[i]);
    if (ends_.load() == 0) s0gslHClose(home_);
    s0gslFFree(formatter_);
  }
  FakeSource(const FakeSource&) = delete;
  FakeSource& operator=(const FakeSource&) = delete;

  void FailAt(int call, gslstatus status) {
    failAt_ = call;
    failStatus_ = status;
  }
  // A continuation that returns nothing but says more follow.
  void StallAfterBatches() { stall_ = true; }
  int calls() const { return calls_.load(); }
  S0gslBatchSource source() { return S0gslBatchSource{&FakeSource::Next, &FakeSource::End, this}; }
  // Times the reader ended the source, and whether that came before the ring
  // was finished.
  int ends() const { return ends_.load(); }
  bool endedBeforeFinish() const { return endedBeforeFinish_.load(); }

 private:
  static gslstatus Next(void* state, S0gslChunk** chunk, int32_t* done) {
    auto* self = static_cast<FakeSource*>(state);
    const int call = self->calls_.fetch_add(1);
    EXPECT_EQ(*done, call == 0 ? 1 : 0) << "the first call starts the search";
    *chunk = nullptr;
    if (call == self->failAt_) return self->failStatus_;
    if (self->next_ >= self->batches_.size()) {
      *done = self->stall_ ? 0 : 1;
      return GSL_SUCCESS;
    }
    S0gslChunk* made = s0gslHTakeChunk(self->home_);
    if (made == nullptr) return GSL_NO_MEMORY;
    Entry* batch = self->batches_[self->next_++];
    s0gslFFormat(self->formatter_, batch, made);
    gslfenCEntryListFree(batch);
    *chunk = made;
    *done = self->next_ == self->batches_.size() && !self->stall_ ? 1 : 0;
    return GSL_SUCCESS;
  }

  static void End(void* state) {
    auto* self = static_cast<FakeSource*>(state);
    s0gslHClose(self->home_);
    self->endedBeforeFinish_.store(s0gslring::finished.load() == 0);
    self->ends_.fetch_add(1);
  }

  std::vector<Entry*> batches_;
  S0gslFormatter* formatter_;
  S0gslChunkHome* home_;
  size_t next_ = 0;
  std::atomic<int> ends_{0};
  std::atomic<bool> endedBeforeFinish_{false};
  std::atomic<int> calls_{0};
  int failAt_ = -1;
  gslstatus failStatus_ = GSL_SUCCESS;
  bool stall_ = false;
};

// The ring created afresh, with a reader thread over a source; the test
// thread plays the writer.  The destructor waits for the reader and
// destroys the ring.
class ReaderRun {
 public:
  ReaderRun() {
    s0gslZRingReset();
    EXPECT_EQ(s0gslRingCreate(nullptr), GSL_SUCCESS);
  }
  ~ReaderRun() {
    if (thread_.joinable()) thread_.join();
    EXPECT_EQ(s0gslRingDestroy(), GSL_SUCCESS);
  }
  ReaderRun(const ReaderRun&) = delete;
  ReaderRun& operator=(const ReaderRun&) = delete;

  void Start(FakeSource* source, const char* baseDn = "o=x") {
    thread_ = std::thread([source, baseDn] { s0gslRunReader(source->source(), baseDn); });
  }

 private:
  std::thread thread_;
};

// Runs writer on job against batches queued by a reader thread; the search
// fails at call failAt when it is 0 or more.  *err (when not null) receives
// what was printed on standard error.
inline gslstatus RunWriter(gslstatus (*writer)(ExportJob*), ExportJob* job,
                           std::vector<Entry*> batches, int failAt = -1,
                           std::string* err = nullptr) {
  ReaderRun run;
  FakeSource source(std::move(batches), job);
  if (failAt >= 0) source.FailAt(failAt, GSL_CONTEXT_NOMEM);
  run.Start(&source);
  testing::internal::CaptureStderr();
  const gslstatus st = writer(job);
  const std::string captured = testing::internal::GetCapturedStderr();
  if (err != nullptr) *err = captured;
  return st;
}

// A fresh folder under the test temporary folder, removed with its files.
class ScratchDir {
 public:
  ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                       "/korvex-export-test.XXXXXX";
    char* made = mkdtemp(tmpl.data());
    EXPECT_NE(made, nullptr);
    path_ = tmpl;
  }
  ~ScratchDir() {
    for (const std::string& name : Names()) std::remove((path_ + "/" + name).c_str());
    rmdir(path_.c_str());
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // Every name in the folder (temporary files included), sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    if (DIR* d = opendir(path_.c_str())) {
      while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") out.push_back(n);
      }
      closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::string path_;
};

// Gives a test context the process's message catalog, so that messages
// printed under it carry their texts.
inline void UseProcessMessages(GsluContext* ctx) {
  GsluContext* process = gsluResolveContext(nullptr);
  ASSERT_NE(process, nullptr);
  ctx->messageHandle = process->messageHandle;
}

// A job for a writer: config carries ctx (null: the process context).
struct TestJob {
  DseConfig config{};
  ExportJob job{};
  TestJob(GsluContext* ctx, const std::string& fileName, Backend* backend = nullptr) {
    config.context = ctx;
    job.config = &config;
    job.backend = backend;
    EXPECT_LT(fileName.size(), sizeof job.fileName);
    gslusspStrcpy(nullptr, job.fileName, fileName.c_str());
    job.attrList = NO_ATTR_LIST;
  }
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

}  // namespace s0gsl_test

#endif  // KORVEX_TESTS_UNIT_S0GSL_FIXTURE_H_
