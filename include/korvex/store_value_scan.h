// A read of value rows (ds_attrstore) in entry order, a batch of rows at a
// time into buffers of the store's column sizes: for upgrade's passes over
// every value of a store.
#ifndef KORVEX_TOOLS_STORE_STORE_VALUE_SCAN_H_
#define KORVEX_TOOLS_STORE_STORE_VALUE_SCAN_H_

#include <cstdint>
#include <memory>
#include <string_view>

#include "store_sql.h"

namespace korvex_store {

class ValueScan {
 public:
  // One row; the views stay valid until the next call of Next.
  struct Row {
    int32_t entry = 0;
    int32_t sequence = 0;
    std::string_view kind;
    bool kindNull = false;
    std::string_view name;
    std::string_view value;
    bool valueNull = false;
    std::string_view version;
    bool versionNull = false;
    // A column's value did not fit its buffer (the store's limits) and is
    // cut: the row is not the stored one.
    bool cut = false;
  };

  explicit ValueScan(DbLogon* logon);
  ~ValueScan();
  ValueScan(const ValueScan&) = delete;
  ValueScan& operator=(const ValueScan&) = delete;

  // Runs sql, a query of entryid, attrseq, attrkind, attrname, attrval and
  // attrver in that order.  kDbOk or the failure's code.
  DbRc Start(std::string_view sql);
  // The next row: true; false after the last (rc() kDbNoData) or on a
  // failure (rc() its code).
  bool Next(Row* row);
  DbRc rc() const { return rc_; }

 private:
  struct Columns;
  SqlStatement statement_;
  std::unique_ptr<Columns> columns_;
  DbRc rc_ = kDbOk;
  uint32_t got_ = 0;   // rows in the buffers
  uint32_t next_ = 0;  // the next of them to give
  bool more_ = false;  // a fetch may give further rows
};

}  // namespace korvex_store

#endif  // KORVEX_TOOLS_STORE_STORE_VALUE_SCAN_H_
