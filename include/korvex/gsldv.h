// Catalog reads: the normalized values of one catalogued attribute over a
// subtree, straight from its catalog table, without assembling entries.
//
// A catalog table ct_<name> holds one row per text value of the attribute
// type <name>: the entry id, the value normalized by the type's equality
// rule and, in stores made since catalog rows carry it, the attrseq of the
// ds_attrstore row of that value (gsldvCatalogHasSequence), negated for a
// value stored under another name of the type or with options (surname,
// sn;lang-de, which the same catalog holds).  Only with attrseq can a read
// give an entry's values in their stored order and keep to the values
// stored under the catalog's own name.
//
// gsldvReadCatalog reads the rows of the values stored under the catalog's
// own name (the values an entry read with that name in its attribute list
// returns), of the entries of the subtree of a base whose ct_dn row says
// they lie there (the subtree fetch's scope condition), with entry ids
// from a floor on, in (entry id, attrseq) order: the order in which
// assembled entries give those values.
//
// Threads: as every store call, one thread per connection at a time.
#ifndef KORVEX_GSLDV_H_
#define KORVEX_GSLDV_H_

#include <cstdint>

#include "korvex/gsldp.h"
#include "korvex/status.h"

// *sequenced: the store has the catalog table ct_<catalog> and it keeps
// the attrseq of its values.  0; GSL_BAD_ARGUMENT when catalog is no plain
// lower-case identifier; or the database code.
gslstatus gsldvCatalogHasSequence(StoreConnection* connection, const char* catalog,
                                  bool* sequenced);

// The entries of the subtree of baseDn (normalized; "" the root) whose ids
// are at least firstId, counted up to limit (0: all), in *count.  0 or the
// code of the statement (or of a base DN too long for the connection's
// fields).
gslstatus gsldvCountSubtree(StoreConnection* connection, const char* baseDn, int32_t firstId,
                            int32_t limit, int64_t* count);

// One array of rows of a catalog read: ids[i] and the NUL-terminated value
// at values + i * stride, lengths[i] bytes long.
struct GsldvRows {
  const int32_t* ids;
  const char* values;
  uint32_t stride;
  const uint16_t* lengths;
  uint32_t count;
};
// Takes one array of rows; false stops the read.
using GsldvSink = bool (*)(void* state, const GsldvRows& rows);

// Reads the catalog rows described in the head (catalog in lower case;
// its table must keep attrseq) and hands them to sink an array at a time.
// 0 once every row was handed on; GSL_ABANDONED when the sink stopped the
// read; GSL_BAD_ARGUMENT for a catalog that is no plain identifier;
// otherwise the database code (a value longer than the value column is
// kDbErrTruncated, never cut).  Uses the connection's fetch columns and
// :bdn, :rdn, :pdn fields.
gslstatus gsldvReadCatalog(StoreConnection* connection, const char* catalog, const char* baseDn,
                           int32_t firstId, GsldvSink sink, void* state);

#endif  // KORVEX_GSLDV_H_
