// The shapes of the store layer's statements that the store's layout decides
// (store_layout.h), written once for the statements that share them.
//
// Order of entry reads.  Every read whose rows feed entry assembly orders
// them by entry id, so that one entry's rows are adjacent, and then by value
// sequence, so that its values come in the order they were stored: the key
// of ds_attrstore.  The value table is aliased "store" in all of them.
//
// Join order on SQLite.  The reads of many entries join the entry table to
// the value table as "ct_dn dn, ds_attrstore store" under an ORDERED hint,
// with "dn.entryid = store.entryid" among the ANDs at the top of WHERE and
// nothing after WHERE but the entry-read order.  The dialect translation
// (platform/sqldialect.h) then has SQLite drive the join from ct_dn read in
// row-id order, which is entry-id order because entryid is ct_dn's row id
// (store_schema.cpp), and seek each entry's values by ds_attrstore's key: the
// rows stream in the order asked, without a sort.  A read of one entry (the
// cursor cache's entry reads) carries no ORDERED hint: it finds the entry by
// the DN index instead.
#ifndef KORVEX_GSL_GSLD_GSLD_SQLSHAPE_H_
#define KORVEX_GSL_GSLD_GSLD_SQLSHAPE_H_

#include <string_view>

#include "korvex/store_layout.h"

// The entry-read order, as a literal for statement tables built by
// concatenation.
#define KORVEX_ENTRY_ROWS_ORDER " ORDER BY store.entryid, store.attrseq"
constexpr char kEntryRowsOrder[] = KORVEX_ENTRY_ROWS_ORDER;

// The literal names the layout's columns.
constexpr bool IsEntryRowsOrder(std::string_view text) {
  constexpr std::string_view kHead = " ORDER BY store.";
  constexpr std::string_view kNext = ", store.";
  const std::string_view key = kStoreEntryIdColumn;
  const std::string_view sequence = kStoreSequenceColumn;
  return text.size() == kHead.size() + key.size() + kNext.size() + sequence.size() &&
         text.starts_with(kHead) && text.substr(kHead.size(), key.size()) == key &&
         text.substr(kHead.size() + key.size(), kNext.size()) == kNext &&
         text.ends_with(sequence);
}
static_assert(IsEntryRowsOrder(kEntryRowsOrder));

#endif  // KORVEX_GSL_GSLD_GSLD_SQLSHAPE_H_
