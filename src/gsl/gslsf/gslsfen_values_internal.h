// Value-array growth shared by the value and attribute functions.
#ifndef KORVEX_GSLSFEN_VALUES_INTERNAL_H_
#define KORVEX_GSLSFEN_VALUES_INTERNAL_H_

#include <cstdint>

#include "korvex/gsles.h"
#include "korvex/gslsfen.h"
#include "korvex/status.h"

// Appends copies of the non-empty values of add to attr->vals, keeping
// attr->valCount and attr->valRoom; attr belongs to owner (null: an attribute
// of no packed entry).  0; 24 (the values added so far stay and the array
// stays terminated).
gslstatus gslfvaAttrValueAdd(Entry* owner, Attribute* attr, berval** add);

#endif  // KORVEX_GSLSFEN_VALUES_INTERNAL_H_
