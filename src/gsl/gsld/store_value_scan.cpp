// Value rows in entry order (korvex/store_value_scan.h).
#include "korvex/store_value_scan.h"

#include "korvex/gsldp.h"
#include "platform/dbclient.h"

namespace {

// Rows per fetch.
constexpr uint32_t kScanRows = kStoreFetchRows;
// A row kind is one byte; a longer one is cut and so flagged.
constexpr int32_t kKindSize = kStoreKindSize;

}  // namespace

// Room for one fetch, one array per selected column; row i of the batch is element i of each.
struct StoreValueScan::Columns {
  int32_t ids[kScanRows];
  int32_t seqs[kScanRows];
  char kinds[kScanRows][kKindSize];
  char names[kScanRows][kStoreAttrNameSize];
  char values[kScanRows][kStoreValueSize];
  char versions[kScanRows][kStoreVersionSize];
  int16_t indicators[4][kScanRows];  // kind, name, value, version
  uint16_t lengths[4][kScanRows];
};

StoreValueScan::StoreValueScan(DbLogon* logon)
    : logon_(logon), columns_(std::make_unique<Columns>()), rc_(kDbOk) {}

StoreValueScan::~StoreValueScan() {
  if (cursor_.statement != nullptr) dbcClose(&cursor_);
}

// Runs sql, which must select entry id, sequence, kind, name, value and version in this order. It
// may be called again: an open cursor is kept and parsed anew. Pass a null entryId when the
// statement has no :entryID.
DbRc StoreValueScan::Start(std::string_view sql, const int32_t* entryId) {
  Columns& c = *columns_;
  DbCursor* cursor = &cursor_;
  rc_ = cursor->statement != nullptr ? kDbOk : dbcOpen(cursor, logon_);
  if (rc_ == kDbOk)
    rc_ = dbcParse(cursor, sql.data(), static_cast<int32_t>(sql.size()), false);
  if (rc_ == kDbOk && entryId != nullptr)
    rc_ = dbcBindByName(cursor, ":entryID", entryId, sizeof *entryId, kDbTypeInt);
  if (rc_ == kDbOk) rc_ = dbcDefine(cursor, 1, c.ids, sizeof c.ids[0], kDbTypeInt);
  if (rc_ == kDbOk) rc_ = dbcDefine(cursor, 2, c.seqs, sizeof c.seqs[0], kDbTypeInt);
  struct Text {
    void* buffer;
    int32_t size;
  };
  const Text texts[] = {{c.kinds, kKindSize},
                        {c.names, kStoreAttrNameSize},
                        {c.values, kStoreValueSize},
                        {c.versions, kStoreVersionSize}};
  // Index k picks the buffer, the indicators and the lengths alike, and Next reads them back by
  // the same index; a new text column must be added in both places.
  for (uint32_t k = 0; k < 4 && rc_ == kDbOk; ++k)
    rc_ = dbcDefine(cursor, 3 + k, texts[k].buffer, texts[k].size, kDbTypeText, c.indicators[k],
                    c.lengths[k]);
  if (rc_ == kDbOk) rc_ = dbcExecute(cursor);
  more_ = rc_ == kDbOk;
  // Rows left over from an earlier run are dropped, so the first Next fetches.
  got_ = next_ = 0;
  return rc_;
}

// Fetches only when the buffered rows are used up. The row's text views point into the column
// buffers and hold until a later call fetches again. False means the end or an error, told apart
// by rc_.
bool StoreValueScan::Next(Row* row) {
  if (next_ == got_) {
    if (!more_) return false;
    DbCursor* cursor = &cursor_;
    const uint64_t before = cursor->rowsProcessed;
    rc_ = dbcFetch(cursor, kScanRows);
    got_ = static_cast<uint32_t>(cursor->rowsProcessed - before);
    next_ = 0;
    // A value cut to fit is flagged in its row; the fetch goes on.
    const bool truncated = rc_ == kDbErrTruncated;
    // The truncation code hides whether more rows follow, so the batch size decides: a full batch
    // goes on, a short one is taken as the last and rc_ becomes kDbNoData.
    more_ = rc_ == kDbOk || (truncated && got_ == kScanRows);
    if (truncated) rc_ = more_ ? kDbOk : kDbNoData;
    // After a real error the rows of that fetch are discarded.
    if (rc_ != kDbOk && rc_ != kDbNoData) got_ = 0;
    if (got_ == 0) return false;
  }
  const Columns& c = *columns_;
  const uint32_t i = next_++;
  auto text = [&](uint32_t k, const char* buffer, std::string_view* out, bool* cut) {
    const int16_t indicator = c.indicators[k][i];
    // A positive indicator or -2 marks a cut text, -1 a null.
    if (indicator > 0 || indicator == -2) *cut = true;
    *out = std::string_view(buffer, c.lengths[k][i]);
    return indicator == -1;
  };
  row->entry = c.ids[i];
  row->sequence = c.seqs[i];
  row->cut = false;
  row->textCut = false;
  // A cut kind or version sets only cut, while a cut name or value sets textCut, which is then
  // merged into cut below.
  row->kindNull = text(0, c.kinds[i], &row->kind, &row->cut);
  text(1, c.names[i], &row->name, &row->textCut);
  row->valueNull = text(2, c.values[i], &row->value, &row->textCut);
  row->versionNull = text(3, c.versions[i], &row->version, &row->cut);
  row->cut = row->cut || row->textCut;
  return true;
}
