// Helpers of korvex-store over the database client.
#include "store_sql.h"

#include <cstring>

#include "korvex/gsldp.h"
#include "platform/dbclient.h"

namespace korvex_store {

// The result reads "what: client's text"; the text is looked up for rc on this logon.
std::string DbFailure(const DbLogon& logon, DbRc rc, std::string_view what) {
  char text[kDbErrorTextSize];
  dbcErrorText(&logon, rc, text, sizeof text);
  return std::string(what) + ": " + text;
}

// *error is written on failure only, so a caller may run several statements with one error string
// and keep the first failure by stopping there.
bool ExecSql(DbLogon* logon, std::string_view sql, std::string* error) {
  const DbRc rc = dbcExecuteText(logon, sql);
  if (rc == kDbOk) return true;
  *error = DbFailure(*logon, rc, "a statement failed");
  return false;
}

// Accepts a lower-case ASCII letter followed by lower-case letters, digits or underscores: "ct_dn"
// passes, while "", "_dn", "1a" and "Dn" do not. Length is not checked here.
bool IsPlainIdentifier(std::string_view name) {
  if (name.empty() || name[0] < 'a' || name[0] > 'z') return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

SqlStatement::~SqlStatement() {
  // The cursor is opened by the first Parse, so a statement that was never parsed has nothing to
  // close.
  if (cursor_.statement != nullptr) dbcClose(&cursor_);
}

DbRc SqlStatement::Parse(std::string_view sql) {
  if (cursor_.statement == nullptr) {
    if (DbRc rc = dbcOpen(&cursor_, logon_); rc != kDbOk) return rc;
  }
  // A new Parse forgets the values of the previous statement, so binds must follow it, not precede
  // it.
  texts_.clear();
  ints_.clear();
  return dbcParse(&cursor_, sql.data(), static_cast<int32_t>(sql.size()), false);
}

DbRc SqlStatement::BindText(const char* name, std::string_view value) {
  // The copy supplies the terminating NUL that a string_view need not have; the length of -1 goes
  // with it.
  texts_.emplace_back(value);
  return dbcBindByName(&cursor_, name, texts_.back().c_str(), -1, kDbTypeText);
}

DbRc SqlStatement::BindInt(const char* name, int32_t value) {
  ints_.push_back(value);
  return dbcBindByName(&cursor_, name, &ints_.back(), sizeof(int32_t), kDbTypeInt);
}

DbRc SqlStatement::Execute() { return dbcExecute(&cursor_); }

// Runs the statement itself: call it after Parse and the binds, without Execute. If a later batch
// fails, *rows keeps the batches before it.
DbRc SqlStatement::FetchAll(size_t columns, std::vector<std::vector<std::string>>* rows) {
  rows->clear();
  std::vector<std::vector<char>> buffers(columns,
                                         std::vector<char>(kStoreFetchRows * kStoreValueSize));
  std::vector<std::vector<int16_t>> indicators(columns, std::vector<int16_t>(kStoreFetchRows));
  std::vector<std::vector<uint16_t>> lengths(columns, std::vector<uint16_t>(kStoreFetchRows));
  for (size_t c = 0; c < columns; ++c) {
    const DbRc rc = dbcDefine(&cursor_, static_cast<uint32_t>(c + 1), buffers[c].data(),
                              kStoreValueSize, kDbTypeText, indicators[c].data(),
                              lengths[c].data());
    if (rc != kDbOk) return rc;
  }
  if (DbRc rc = dbcExecute(&cursor_); rc != kDbOk) return rc;
  while (true) {
    // rowsProcessed counts across fetches, so the batch is the difference: 100 before and 130
    // after means 30 rows in the buffers.
    const uint32_t before = cursor_.rowsProcessed;
    const DbRc rc = dbcFetch(&cursor_, kStoreFetchRows);
    if (rc != kDbOk && rc != kDbNoData) return rc;
    for (uint32_t r = 0; r < cursor_.rowsProcessed - before; ++r) {
      std::vector<std::string> row;
      for (size_t c = 0; c < columns; ++c)
        row.emplace_back(buffers[c].data() + static_cast<size_t>(r) * kStoreValueSize, lengths[c][r]);
      rows->push_back(std::move(row));
    }
    // Tested only after the copying, because the last, partly filled batch can arrive together
    // with kDbNoData.
    if (rc == kDbNoData) return kDbOk;
  }
}

// Reads the first column of the first row. No row, or an empty value, is no error: it returns true
// with *found false and *value 0.
bool QueryInt(DbLogon* logon, std::string_view sql,
              const std::vector<std::pair<const char*, std::string>>& binds, int64_t* value,
              bool* found, std::string* error) {
  SqlStatement st(logon);
  DbRc rc = st.Parse(sql);
  for (const auto& [name, text] : binds) {
    // After a failure the remaining steps are skipped, so rc still holds the first error when it
    // is reported.
    if (rc == kDbOk) rc = st.BindText(name, text);
  }
  std::vector<std::vector<std::string>> rows;
  if (rc == kDbOk) rc = st.FetchAll(1, &rows);
  if (rc != kDbOk) {
    *error = DbFailure(*logon, rc, "a query of the store failed");
    return false;
  }
  *found = !rows.empty() && !rows[0][0].empty();
  *value = 0;
  if (*found) {
    const std::string& text = rows[0][0];
    char* end = nullptr;
    *value = std::strtoll(text.c_str(), &end, 10);
    // The whole text must be a number: "12" gives 12, "12x" is refused.
    if (end == text.c_str() || *end != '\0') {
      *error = "the store answered a count with \"" + text + "\"";
      return false;
    }
  }
  return true;
}

}  // namespace korvex_store
