// PostgreSQL driver: the bulk writer, rows sent as COPY chunks by the
// session's sender thread (dbclient_pg.cpp tells how).

#include "platform/dbclient_pg_internal.h"

namespace dbpg_internal {

namespace {

// Whether c must be escaped in COPY text (or, NUL, cannot stand there).
bool NeedsCopyEscape(unsigned char c) {
  return c == '\\' || c == '\n' || c == '\r' || c == '\t' || c == '\0';
}

}  // namespace

bool PgCopySender::Send(const std::string& copy, std::string* rows, DbDriverError* error) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  wake_.wait(lock, [&] {
    return jobs_.empty() || queuedBytes_ + rows->size() <= kPgCopyQueueBytes ||
           failure_.code != kDbOk;
  });
  if (failure_.code != kDbOk) {
    *error = failure_;
    return false;
  }
  queuedBytes_ += rows->size();
  jobs_.push_back(Job{copy, std::move(*rows)});
  rows->clear();
  lock.unlock();
  wake_.notify_all();
  return true;
}

bool PgCopySender::Wait(DbDriverError* error) {
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait(lock, [&] { return (jobs_.empty() && !busy_) || failure_.code != kDbOk; });
  // After a failure the jobs left are dropped; wait for the one running.
  wake_.wait(lock, [&] { return !busy_; });
  if (failure_.code == kDbOk) return true;
  *error = failure_;
  failure_ = DbDriverError();
  return false;
}

void PgCopySender::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
    if (stop_) return;  // the session ends: what is left is never committed
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    queuedBytes_ -= job.rows.size();
    if (failure_.code != kDbOk) {  // the transaction is lost: nothing more is sent
      wake_.notify_all();
      continue;
    }
    busy_ = true;
    lock.unlock();
    DbDriverError error;
    const DbRc rc = session_->CopyIn(job.copy, job.rows, &error);
    job.rows = std::string();
    lock.lock();
    busy_ = false;
    if (rc != kDbOk && failure_.code == kDbOk) failure_ = error;
    wake_.notify_all();
  }
}

PgBulk::PgBulk(PgSession* session, std::string copy) : session_(session), copy_(std::move(copy)) {
  session_->AddBulk(this);
}

PgBulk::~PgBulk() {
  DbDriverError ignored;
  session_->BulkBuffered(-static_cast<std::ptrdiff_t>(buffer_.capacity()), &ignored);
  session_->RemoveBulk(this);
}

void PgSession::RemoveBulk(PgBulk* bulk) {
  bulks_.erase(std::remove(bulks_.begin(), bulks_.end(), bulk), bulks_.end());
}

DbRc PgSession::BulkBuffered(std::ptrdiff_t bytes, DbDriverError* error) {
  const std::ptrdiff_t held = static_cast<std::ptrdiff_t>(bulkBytes_) + bytes;
  bulkBytes_ = held > 0 ? static_cast<size_t>(held) : 0;
  if (bytes <= 0 || bulkBytes_ <= kPgBulkBufferedBytes) return kDbOk;
  PgBulk* largest = nullptr;
  for (PgBulk* b : bulks_)
    if (largest == nullptr || b->Held() > largest->Held()) largest = b;
  return largest != nullptr ? largest->Queue(error) : kDbOk;
}

DbRc PgBulk::Add(std::span<const DbBulkValue> row, DbDriverError* error) {
  PgCall call(session_->watchdog());
  static constexpr char kHex[] = "0123456789abcdef";
  // The row's COPY text at most: every byte escaped, binary values in hex.
  size_t most = row.size();
  for (const DbBulkValue& v : row)
    most += v.kind == DbBulkValue::kInt ? kPgIntTextSize : 3 + 2 * v.bytes.size();
  // A chunk stays within kDbBulkChunkBytes (a row longer than that goes
  // alone), and so does the room it takes.
  if (!buffer_.empty() && buffer_.size() + most > kDbBulkChunkBytes) {
    if (DbRc rc = Queue(error); rc != kDbOk) return rc;
  }
  const size_t heldBefore = buffer_.capacity();
  if (buffer_.size() + most > buffer_.capacity()) {
    // Powers of two from kPgBulkFirstBytes reach the chunk's size exactly
    // (the string would double its room past it otherwise).
    const size_t wanted = buffer_.size() + most;
    size_t room = std::max(kPgBulkFirstBytes, buffer_.capacity());
    while (room < wanted) room *= 2;
    buffer_.reserve(std::min(room, std::max(kDbBulkChunkBytes, wanted)));
  }
  const size_t rowStart = buffer_.size();
  for (size_t i = 0; i < row.size(); ++i) {
    if (i > 0) buffer_ += '\t';
    const DbBulkValue& v = row[i];
    switch (v.kind) {
      case DbBulkValue::kNull: buffer_ += "\\N"; break;
      case DbBulkValue::kInt: {
        char digits[kPgIntTextSize];
        const auto made = std::to_chars(digits, digits + sizeof digits, v.integer);
        buffer_.append(digits, made.ptr);
        break;
      }
      case DbBulkValue::kText: {
        // Runs without a character to escape go in whole.
        const std::string_view text = v.bytes;
        size_t run = 0;
        for (size_t k = 0; k < text.size(); ++k) {
          const unsigned char c = static_cast<unsigned char>(text[k]);
          if (!NeedsCopyEscape(c)) continue;
          if (c == '\0') {
            buffer_.resize(rowStart);  // no half row goes to the server
            error->code = kDbErrValue;
            error->text = "a text value holds a NUL byte";
            return error->code;
          }
          buffer_.append(text.substr(run, k - run));
          buffer_ += '\\';
          buffer_ += c == '\n' ? 'n' : c == '\r' ? 'r' : c == '\t' ? 't' : '\\';
          run = k + 1;
        }
        buffer_.append(text.substr(run));
        break;
      }
      case DbBulkValue::kBinary: {
        buffer_ += "\\\\x";  // bytea hex input, its backslash escaped for COPY
        size_t at = buffer_.size();
        buffer_.resize(at + 2 * v.bytes.size());
        for (unsigned char b : v.bytes) {
          buffer_[at++] = kHex[b >> 4];
          buffer_[at++] = kHex[b & 0xf];
        }
        break;
      }
    }
  }
  buffer_ += '\n';
  return session_->BulkBuffered(
      static_cast<std::ptrdiff_t>(buffer_.capacity()) - static_cast<std::ptrdiff_t>(heldBefore),
      error);
}

DbRc PgBulk::Queue(DbDriverError* error) {
  if (session_->TakeCopyFailure(error)) return error->code;
  if (buffer_.empty()) return kDbOk;
  // Counted out first: a refused chunk is dropped with the transaction anyway.
  session_->BulkBuffered(-static_cast<std::ptrdiff_t>(buffer_.capacity()), error);
  // The sender's COPY takes the connection: a read's chunk asked for ahead
  // must be received first, or the COPY would meet its rows.
  session_->Settle();
  // The chunk goes with its room; the next grows its own.
  const bool sent = session_->Sender()->Send(copy_, &buffer_, error);
  buffer_ = std::string();  // after a refusal the transaction is lost anyway
  return sent ? kDbOk : error->code;
}

DbRc PgBulk::Flush(DbDriverError* error) {
  PgCall call(session_->watchdog());
  if (DbRc rc = Queue(error); rc != kDbOk) return rc;
  session_->Idle();
  if (session_->TakeCopyFailure(error)) return error->code;
  return kDbOk;
}

}  // namespace dbpg_internal
