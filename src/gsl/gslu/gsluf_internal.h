// Pieces of the file layer shared by the gsluf sources only.
#ifndef KORVEX_GSL_GSLU_GSLUF_INTERNAL_H_
#define KORVEX_GSL_GSLU_GSLUF_INTERNAL_H_

#include <cstddef>
#include <cstdint>

#include "korvex/gsluf.h"

// Writes data to f (buffered for opened files, stdio for the standard
// streams).  False when the write failed.
bool gslufFileWrite(GsluFile* f, const void* data, size_t length);
// Writes out f's buffer (stdio streams: fflush).  False on failure.
bool gslufFileFlush(GsluFile* f);
// True when f is the record of standard error.
bool gslufIsStandardError(const GsluFile* f);

// gsluFormatTyped and gslufpFprintf over the arguments [first, last).
int gsluFormatTypedRange(char* buf, size_t capacity, const char* fmt, const GsluArg* first,
                         const GsluArg* last);
gslstatus gslufpFprintfRange(GsluContext* ctx, GsluStream stream, const char* fmt,
                             const GsluArg* first, const GsluArg* last);

// The descriptor of an opened file's stream (-1 for 0 to 3).
int gslufStreamDescriptor(GsluStream stream);

// Steps of a replacement (gsluf_replace.cpp), apart for their tests.
// True when a link or file owned by owner in a folder owned by folderOwner
// may be trusted as this user's: the user's own, the folder owner's, root's.
bool gslufTrustedOwner(uint32_t owner, uint32_t folderOwner);
// Writes the temporary name ".NAME.korvex-tmp.PID.RANDOM" for name into
// out[0..capacity) (NAME cut at a whole character so that the whole is a
// file name).  Its length, or 0 when capacity is too small.
size_t gslufTempName(const char* name, long pid, uint64_t random, char* out, size_t capacity);
// True when name has exactly that form; *pid is its PID.
bool gslufParseTempName(const char* name, long* pid);
// Removes from the folder dirFd the temporary files of processes that no
// longer run: names of that form, regular files owned by the user, never
// followed.  The number removed.
int gslufSweepLeftovers(int dirFd);

#endif  // KORVEX_GSL_GSLU_GSLUF_INTERNAL_H_
