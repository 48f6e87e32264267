// LDIF line encoding: one attribute type and one value become one LDIF line.
//
// A line is the type, ":" and a space, the value and "\n" when the value is
// plain printable text; otherwise the type, "::" and a space and the value in
// base64 (RFC 4648 alphabet).  A value is written in base64 when it is not
// empty and its first byte is ASCII white space, ":" or "<", its last byte is
// a space, or any byte is not printable ASCII (0x20-0x7e; so every control
// character, NUL and every byte of 0x80 and above).  That is RFC 2849's rule
// for SAFE-STRING values, applied a little more strictly (a leading tab or
// form feed is base64 too).
//
// Folding: a column counter starts at the type length + 1 (plain) or + 3
// (base64); the space after the colon is not counted.  Before each value
// character, when the counter is above kGsldlLineWidth, "\n" and a space are
// written and the counter is 1.  So the first line of a plain value holds at
// most 78 characters, every other line at most 77, and every continuation
// line begins with exactly one space.
//
// Output conversion: when the runtime context's convertOutput is set, the
// bytes of a base64 value are first converted from UTF8 to the output
// character set and the converted bytes are encoded, unless the caller says
// the value is binary (kGsldlBinaryValue): binary data is never taken as
// text.  A value the output character set cannot hold (or that is not UTF-8)
// fails gsldlELdifLine, so that no file mixes encodings; the two older
// entry points encode it unconverted instead, after the trace "Error
// converting output from UTF8 to Native \n" (when any of the low 16 bits of
// ldap_debug is set).  Plain values are printable ASCII, the same bytes in
// every supported character set, and are never converted.
//
// Encoded lines are pure ASCII.  Nothing here keeps state between calls; all
// functions may be called from any thread.
#ifndef KORVEX_GSLDL_H_
#define KORVEX_GSLDL_H_

#include <cstddef>
#include <cstdint>

#include "korvex/status.h"

struct GsluContext;

// The column after which a line is folded (RFC 2849 lines are at most 76
// characters of value text after the first line's prefix).
constexpr uint32_t kGsldlLineWidth = 76;

// The base64 alphabet, indexed by a 6-bit value (RFC 4648, table 1).
extern const char nib2b64[65];
// The inverse: the 6-bit value of an alphabet character, 0xFF for every other
// ASCII code.  For readers of base64 lines; the encoder does not use it.
extern const unsigned char b642nib[128];

// Encoding flags.
constexpr uint32_t kGsldlBinaryValue = 0x1;  // a binary value: never converted

// The size the line of a value of valueLength bytes under a type of
// typeLength bytes is given: with B = 4 * valueLength / 3 + 3 (integer
// division), typeLength + 4 + B + 2 * ((B + typeLength + 3) / 76) + 1.  The
// encoders size from the length actually encoded (after conversion) and
// never write more than gsldlBLineLength + 1 bytes, which this never falls
// below.
size_t gsldlALineCapacity(size_t typeLength, size_t valueLength);

// The exact length of the line (its final "\n" included, no NUL) that
// encoding value[0..valueLength) under a type of typeLength bytes gives when
// no conversion changes the value.
size_t gsldlBLineLength(size_t typeLength, const void* value, size_t valueLength);

// True when value[0..length) must be written in base64 (see the head).
bool gsldlNeedsBase64(const void* value, size_t length);

// A reusable, growing line buffer for writers that encode many lines: it is
// grown (from the context heap) only when a line does not fit, so encoding
// allocates nothing once the buffer has reached the longest line.
// Zero-filled means empty; gsldlFLineBufferFree releases it.
struct GsldlLineBuffer {
  char* text;       // the last line encoded, NUL-terminated; owned
  size_t length;    // its length without the NUL
  size_t capacity;  // bytes allocated at text
};

// Encodes type and value[0..valueLength) into buffer (text, length).  flags:
// 0 or kGsldlBinaryValue.  0; 24 no memory (for the buffer or the converted
// copy); 3 a text value that output conversion cannot convert, or a null
// type, buffer, or value with a non-zero length.  After a failure buffer
// holds no line (length 0).
// REQUIRES: ctx is the runtime context whose convertOutput applies (null: the
// process context); one thread uses a buffer at a time.
gslstatus gsldlELdifLine(GsluContext* ctx, GsldlLineBuffer* buffer, const char* type,
                         const void* value, size_t valueLength, uint32_t flags);

// Releases the buffer's text and zero-fills the record.  Null does nothing.
void gsldlFLineBufferFree(GsluContext* ctx, GsldlLineBuffer* buffer);

// Returns a new heap string (release it with gslumfFree) holding the whole
// line of type and value[0..valueLength) with its final "\n" and a NUL, or
// null when there is no memory (nothing is written anywhere) or type is null.
// Uses the process context.
char* gsldlDLdifTypeAndValue(const char* type, const char* value, uint32_t valueLength);

// Writes the line of type and value[0..valueLength) at *out and advances *out
// past it; writes no NUL.  room is the number of bytes available at *out.
// 0; 3 null arguments or a line longer than room (nothing written, *out
// unchanged); 24 no memory for a converted copy.  Uses the process context.
gslstatus gsldlCPutTypeAndValue(char** out, size_t room, const char* type, const char* value,
                                uint32_t valueLength);

#endif  // KORVEX_GSLDL_H_
