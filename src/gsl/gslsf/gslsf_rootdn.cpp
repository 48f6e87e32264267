// The root DN: a DN of one blank stands for the empty DN.
#include "korvex/gslsbz.h"
#include "platform/charset.h"

void gslfdnADnNormalize(char* dn) {
  if (dn != nullptr && charsetCompare(nullptr, dn, " ", kCharsetToNul, false) == 0) dn[0] = '\0';
}
