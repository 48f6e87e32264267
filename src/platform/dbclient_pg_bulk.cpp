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
  wake_.wait(lock, [&] { return queuedBytes_ < kPgCopyQueueBytes || failure_.code != kDbOk; });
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

DbRc PgBulk::Add(std::span<const DbBulkValue> row, DbDriverError* error) {
  PgCall call(session_->watchdog());
  static constexpr char kHex[] = "0123456789abcdef";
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
  if (buffer_.size() >= kDbBulkChunkBytes) return Queue(error);
  return kDbOk;
}

DbRc PgBulk::Queue(DbDriverError* error) {
  if (session_->TakeCopyFailure(error)) return error->code;
  if (buffer_.empty()) return kDbOk;
  // The sender's COPY takes the connection: a read's chunk asked for ahead
  // must be received first, or the COPY would meet its rows.
  session_->Settle();
  if (!session_->Sender()->Send(copy_, &buffer_, error)) return error->code;
  // The chunk went with its room: take the room of the next at once rather
  // than growing to it step by step.
  buffer_.reserve(kDbBulkChunkBytes);
  return kDbOk;
}

DbRc PgBulk::Flush(DbDriverError* error) {
  PgCall call(session_->watchdog());
  if (DbRc rc = Queue(error); rc != kDbOk) return rc;
  session_->Idle();
  if (session_->TakeCopyFailure(error)) return error->code;
  return kDbOk;
}

}  // namespace dbpg_internal
