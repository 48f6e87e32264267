// PostgreSQL driver: queries read as one binary COPY on the stream
// connection of a read snapshot (dbclient_pg.cpp tells how).

#include <poll.h>

#include "platform/dbclient_pg_internal.h"

namespace dbpg_internal {

namespace {

// The text of sql with its parameters $1, $2, ... replaced by values as
// string literals (null: NULL), for a COPY, which takes no parameters.  An
// untyped literal is what an untyped text parameter is to the server, so the
// statement means the same.  Literals, quoted names and comments are copied
// as they are; false for what this scan does not follow (an escape string,
// a dollar-quoted string, a second statement), which then runs as a cursor.
bool InlineParameters(PGconn* conn, std::string_view sql, const std::vector<const char*>& values,
                      std::string* out) {
  auto identChar = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || static_cast<unsigned char>(c) >= 0x80;
  };
  size_t end = sql.size();
  while (end > 0 && (sql[end - 1] == ';' || sql[end - 1] == ' ' || sql[end - 1] == '\n' ||
                     sql[end - 1] == '\t' || sql[end - 1] == '\r'))
    --end;
  sql = sql.substr(0, end);
  out->clear();
  out->reserve(sql.size() + 64);
  size_t i = 0;
  // Copies from i through the closing quote (a doubled quote does not close).
  auto copyQuoted = [&](char quote) {
    size_t j = i + 1;
    for (;;) {
      if (j >= sql.size()) return false;
      if (sql[j] == quote) {
        if (j + 1 < sql.size() && sql[j + 1] == quote) {
          j += 2;
          continue;
        }
        break;
      }
      ++j;
    }
    out->append(sql.substr(i, j + 1 - i));
    i = j + 1;
    return true;
  };
  while (i < sql.size()) {
    const char c = sql[i];
    const bool afterIdent = i > 0 && identChar(sql[i - 1]);
    if (c == '\'') {
      // E'...' takes backslash escapes, which this scan does not follow.
      if (afterIdent && (sql[i - 1] == 'e' || sql[i - 1] == 'E')) return false;
      if (!copyQuoted('\'')) return false;
    } else if (c == '"') {
      if (!copyQuoted('"')) return false;
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      const size_t eol = sql.find('\n', i);
      const size_t stop = eol == std::string_view::npos ? sql.size() : eol;
      out->append(sql.substr(i, stop - i));
      i = stop;
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      size_t j = i + 2;
      int depth = 1;  // comments nest
      while (j < sql.size() && depth > 0) {
        if (sql[j] == '/' && j + 1 < sql.size() && sql[j + 1] == '*') {
          ++depth;
          j += 2;
        } else if (sql[j] == '*' && j + 1 < sql.size() && sql[j + 1] == '/') {
          --depth;
          j += 2;
        } else {
          ++j;
        }
      }
      if (depth > 0) return false;
      out->append(sql.substr(i, j - i));
      i = j;
    } else if (c == '$' && !afterIdent) {
      size_t j = i + 1;
      size_t number = 0;
      while (j < sql.size() && sql[j] >= '0' && sql[j] <= '9' && number <= values.size()) {
        number = number * 10 + static_cast<size_t>(sql[j] - '0');
        ++j;
      }
      if (j == i + 1 || number == 0 || number > values.size()) return false;  // $tag$ or unknown
      if (j < sql.size() && identChar(sql[j])) return false;
      const char* value = values[number - 1];
      if (value == nullptr) {
        *out += "NULL";
      } else if (!PgSession::AppendLiteral(conn, value, out)) {
        return false;
      }
      i = j;
    } else if (c == ';') {
      return false;
    } else {
      *out += c;
      ++i;
    }
  }
  return true;
}

}  // namespace

DbRc PgStatement::StartStream(const std::vector<const char*>& values, DbDriverError* error) {
  DbDriverError failed;
  PGconn* stream = session_->TakeStream(this, &failed);
  if (failed.code != kDbOk) {
    *error = failed;
    return failed.code;
  }
  if (stream == nullptr) return kDbOk;
  std::string inlined;
  if (!InlineParameters(stream, sql_.text, values, &inlined)) {
    session_->ReleaseStream(this);
    return kDbOk;
  }
  const std::string copy = "COPY (" + inlined + ") TO STDOUT (FORMAT binary)";
  PgResult res(PQexec(stream, copy.c_str()));
  if (PQresultStatus(res.get()) != PGRES_COPY_OUT) {
    const DbRc rc = session_->StreamError(res.get(), error);
    session_->DropStream();  // its transaction failed with the statement
    return rc;
  }
  streaming_ = true;
  stream_ = stream;
  headerSeen_ = false;
  streamEnded_ = false;
  cells_.assign(static_cast<size_t>(columns_), Cell());
  format_ = kPgBinaryFormat;
  resultSet_ = true;
  lastChunk_ = true;
  return kDbOk;
}

PgStatement::StreamPart PgStatement::ParseStreamRow(int length, DbDriverError* error) {
  // The header of the binary format: its signature, a flags word and the
  // length of an extension area, ahead of the first row.
  static constexpr char kSignature[] = "PGCOPY\n\377\r\n";
  constexpr size_t kSignatureSize = sizeof kSignature;  // its NUL is part of it
  constexpr size_t kHeaderFixedSize = kSignatureSize + 8;
  const char* bytes = streamRow_;
  size_t at = 0;
  const size_t size = static_cast<size_t>(length);
  auto fail = [&](const char* why) {
    error->code = kDbErrExecute;
    error->text = std::string("the server's COPY data is malformed: ") + why;
    return StreamPart::kMalformed;
  };
  auto read32 = [&](uint32_t* v) {
    if (size - at < 4) return false;
    *v = (static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
    at += 4;
    return true;
  };
  if (!headerSeen_) {
    if (size < kHeaderFixedSize || std::memcmp(bytes, kSignature, kSignatureSize) != 0)
      return fail("no header");
    at = kSignatureSize + 4;  // the flags: no bit this reader needs
    uint32_t extension = 0;
    read32(&extension);
    if (extension > size - at) return fail("a cut header");
    at += extension;
    headerSeen_ = true;
    if (at == size) return StreamPart::kHeaderOnly;
  }
  if (size - at < 2) return fail("a row without its field count");
  const int16_t fields = static_cast<int16_t>(
      (static_cast<unsigned char>(bytes[at]) << 8) | static_cast<unsigned char>(bytes[at + 1]));
  at += 2;
  if (fields == -1) return at == size ? StreamPart::kTrailer : fail("bytes after the trailer");
  if (fields != columns_) return fail("a row with another number of columns");
  for (Cell& cell : cells_) {
    uint32_t n = 0;
    if (!read32(&n)) return fail("a cut row");
    if (n == UINT32_MAX) {  // -1: null
      cell.length = -1;
      continue;
    }
    if (n > size - at || n > static_cast<uint32_t>(INT32_MAX)) return fail("a cut value");
    cell.offset = static_cast<uint32_t>(at);
    cell.length = static_cast<int32_t>(n);
    at += n;
  }
  if (at != size) return fail("bytes after the last value of a row");
  return StreamPart::kRow;
}

DbRc PgStatement::NextStreamRow(DbDriverError* error) {
  for (;;) {
    FreeStreamRow();
    const int length = PQgetCopyData(stream_, &streamRow_, 0);
    if (length > 0) {
      ++rowSerial_;
      StreamPart part = StreamPart::kMalformed;
      if (streamEnded_) {
        error->code = kDbErrExecute;
        error->text = "the server's COPY data is malformed: rows after the trailer";
      } else {
        part = ParseStreamRow(length, error);
      }
      if (part == StreamPart::kRow) return kDbOk;
      if (part == StreamPart::kHeaderOnly) continue;
      if (part == StreamPart::kTrailer) {
        streamEnded_ = true;  // the end of the COPY follows
        continue;
      }
      AbandonStream();
      Reset();
      return error->code;
    }
    // -1: the COPY is over, and its result says how it went; -2: it broke.
    DbRc rc = kDbOk;
    while (PGresult* raw = PQgetResult(stream_)) {
      PgResult res(raw);
      if (rc == kDbOk && PQresultStatus(raw) != PGRES_COMMAND_OK)
        rc = session_->StreamError(raw, error);
    }
    if (rc == kDbOk && length == -2) rc = session_->StreamError(nullptr, error);
    if (rc == kDbOk && !streamEnded_) {
      error->code = rc = kDbErrExecute;
      error->text = "the server's COPY data is malformed: no trailer";
    }
    if (rc != kDbOk) {
      AbandonStream();  // the stream connection's transaction failed with it
      Reset();
      return rc;
    }
    streaming_ = false;
    stream_ = nullptr;
    session_->ReleaseStream(this);
    Reset();
    return kDbNoData;
  }
}

void PgStatement::EndStreamEarly() {
  size_t drained = 0;
  int waits = 0;
  for (;;) {
    FreeStreamRow();
    if (drained > kPgStreamDrainBytes || PQconsumeInput(stream_) != 1) break;
    const int length = PQgetCopyData(stream_, &streamRow_, 1);
    if (length > 0) {
      drained += static_cast<size_t>(length);
      continue;
    }
    if (length == 0) {  // not arrived yet
      pollfd ready{PQsocket(stream_), POLLIN, 0};
      if (++waits > kPgStreamDrainWaits || poll(&ready, 1, kPgStreamDrainWaitMillis) <= 0) break;
      continue;
    }
    if (length == -2) break;
    // -1: the COPY is over; its result says whether the transaction stands.
    bool ok = true;
    while (PGresult* raw = PQgetResult(stream_)) {
      PgResult res(raw);
      if (PQresultStatus(raw) != PGRES_COMMAND_OK) ok = false;
    }
    if (!ok) break;
    streaming_ = false;
    stream_ = nullptr;
    session_->ReleaseStream(this);
    return;
  }
  AbandonStream();
}

void PgStatement::AbandonStream() {
  FreeStreamRow();
  // A stream read to its end has given its connection back already.
  if (streaming_) session_->DropStream();
  streaming_ = false;
  stream_ = nullptr;
}

}  // namespace dbpg_internal
