// Value-array growth shared by the value and attribute functions.
#ifndef KORVEX_GSLSFVA_INTERNAL_H_
#define KORVEX_GSLSFVA_INTERNAL_H_

#include <cstdint>

#include "korvex/gsles.h"
#include "korvex/gslsfen.h"
#include "korvex/status.h"

// Appends copies of the non-empty values of add to attr->vals, keeping
// attr->valCount and attr->valRoom.  0; 24 (the values added so far stay and
// the array stays terminated).
gslstatus gslfvaAttrValueAdd(Attribute* attr, berval** add);

#endif  // KORVEX_GSLSFVA_INTERNAL_H_
