// A read of value rows (ds_attrstore) in entry order, a batch of rows at a
// time into buffers of the store's column sizes: for korvex-store upgrade's
// passes over every value of a store, and for the rows of an entry whose
// pack is missing (the store layer's pack read, gsldf_packs.cpp).
#ifndef KORVEX_STORE_VALUE_SCAN_H_
#define KORVEX_STORE_VALUE_SCAN_H_

#include <cstdint>
#include <memory>
#include <string_view>

#include "korvex/dbrecords.h"

class StoreValueScan {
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
    // cut: the row is not the stored one.  textCut: the name or the value.
    bool cut = false;
    bool textCut = false;
  };

  explicit StoreValueScan(DbLogon* logon);
  ~StoreValueScan();
  StoreValueScan(const StoreValueScan&) = delete;
  StoreValueScan& operator=(const StoreValueScan&) = delete;

  // Runs sql, a query of entryid, attrseq, attrkind, attrname, attrval and
  // attrver in that order, with *entryId (when given) bound as :entryID.
  // Running the same text again on this scan keeps its prepared statement.
  // kDbOk or the failure's code.
  DbRc Start(std::string_view sql, const int32_t* entryId = nullptr);
  // The next row: true; false after the last (rc() kDbNoData) or on a
  // failure (rc() its code).
  bool Next(Row* row);
  DbRc rc() const { return rc_; }

 private:
  struct Columns;
  DbLogon* logon_;
  DbCursor cursor_{};
  std::unique_ptr<Columns> columns_;
  DbRc rc_;
  uint32_t got_ = 0;   // rows in the buffers
  uint32_t next_ = 0;  // the next of them to give
  bool more_ = false;  // a fetch may give further rows
};

#endif  // KORVEX_STORE_VALUE_SCAN_H_
