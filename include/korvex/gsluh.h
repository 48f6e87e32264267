// String hash tables as the directory library uses them: the core tables of
// korvex/lht.h behind library status codes (0 for success).
//
// Tables made here compare keys as exact strings; callers that need
// case-insensitive names fold them to lower case before inserting and
// searching.  This layer adds no locking of its own (each table has its mutex)
// and, like the core, never copies or releases keys and values.
#ifndef KORVEX_GSLUH_H_
#define KORVEX_GSLUH_H_

#include <cstdint>

#include "korvex/lht.h"
#include "korvex/status.h"

struct GsluContext;

// Makes an empty table sized for about capacityHint keys (0: a small
// default) from the context's heap (null: the process context).
// 0 and *table; 2 if none could be made; 3 for a null table place.
gslstatus gsluhcCreateStrHash(GsluContext* ctx, uint32_t capacityHint, LhtStrTable** table);
// Adds key -> value (the pointers are stored as given).
// 0; 1025 if the key is already present (the first value stays); 2 otherwise.
gslstatus gsluhbInsertStr(LhtStrTable* table, const char* key, void* value);
// 0 and *value (when value is not null) if key is present; 2 if absent or on
// any failure.
gslstatus gsluhdSearchStr(LhtStrTable* table, const char* key, void** value);
// 0 if key was removed; 2 otherwise (absent, table in use, no table).  The old
// value is not handed back.
gslstatus gsluheRemoveStr(LhtStrTable* table, const char* key);
// Destroys the table, leaving keys and values to their owners.  0; 2 otherwise
// (no table, or in use: then the table is intact).
gslstatus gsluhaDestroyStrHash(GsluContext* ctx, LhtStrTable* table);

#endif  // KORVEX_GSLUH_H_
