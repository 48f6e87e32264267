// Pieces of the file layer shared by the gsluf sources only.
#ifndef KORVEX_GSL_GSLU_GSLUF_INTERNAL_H_
#define KORVEX_GSL_GSLU_GSLUF_INTERNAL_H_

#include <cstddef>

#include "korvex/gsluf.h"

// Writes data to f (buffered for opened files, stdio for the standard
// streams).  False when the write failed.
bool gslufFileWrite(GsluFile* f, const void* data, size_t length);
// Writes out f's buffer (stdio streams: fflush).  False on failure.
bool gslufFileFlush(GsluFile* f);
// True when f is the record of standard error.
bool gslufIsStandardError(const GsluFile* f);

#endif  // KORVEX_GSL_GSLU_GSLUF_INTERNAL_H_
