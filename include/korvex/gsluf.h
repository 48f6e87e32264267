// Messages, files, formatted output and tracing.
//
// Formatted output takes a typed argument list: pairs of (argument code,
// argument) in place of C varargs, so that a format can never read an argument
// of the wrong kind.  Every argument is passed by address except text, which is
// the string's address.
//
// Tracing: every trace statement tests the global ldap_debug against its own
// mask before it formats anything.  Tools trace to standard error without time
// stamps; trace writing never fails its caller.
#ifndef KORVEX_GSLUF_H_
#define KORVEX_GSLUF_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "korvex/status.h"

struct GsluContext;

// Argument codes of the typed argument list.
enum GsluArgCode : uint32_t {
  ARG_END = 0,
  ARG_UINT16 = 4,   // address of an unsigned 16-bit integer
  ARG_INT32 = 5,    // address of a signed 32-bit integer
  ARG_NUM7 = 7,     // address of a 32-bit integer, printed by %d
  ARG_NUM8 = 8,     // address of a 32-bit integer (%d, %x or %c)
  ARG_NUM13 = 13,   // address of a 32-bit integer, printed by %d
  ARG_CHAR = 22,    // address of one character (%c)
  ARG_TEXT = 25,    // a NUL-terminated string (%s)
};

struct GsluArg {
  GsluArgCode code;
  const void* value;

  static GsluArg Text(const char* s) { return {ARG_TEXT, s}; }
  static GsluArg Int32(const int32_t* v) { return {ARG_INT32, v}; }
  static GsluArg UInt16(const uint16_t* v) { return {ARG_UINT16, v}; }
  static GsluArg Num(const int32_t* v) { return {ARG_NUM8, v}; }
  static GsluArg Char(const char* c) { return {ARG_CHAR, c}; }
};

// A typed argument list; the end of the list stands for ARG_END.
using GsluArgs = std::initializer_list<GsluArg>;

// Formatter result meaning "the buffer is too small".
constexpr int kGsluFormatTooSmall = -11;

// Formats fmt (printf-style conversions: flags, width and precision are
// honoured; %% is a literal percent sign) with the typed arguments into
// buf[0..capacity).  Returns the formatted length (a NUL follows it), -11 when
// the result needs more than capacity - 1 bytes, or -1 when a conversion has no
// argument of a fitting kind.
int gsluFormatTyped(char* buf, size_t capacity, const char* fmt, GsluArgs args);

// Process-wide trace mask; starts at 0x4000 and tools never change it.
extern uint32_t ldap_debug;

// Trace masks.
constexpr uint32_t kTraceEntryExit = 0x1;
constexpr uint32_t kTraceFilter = 0x20;
constexpr uint32_t kTraceSubschema = 0x40;
constexpr uint32_t kTraceTokenizer = 0x80;
constexpr uint32_t kTraceStore = 0x400;
constexpr uint32_t kTraceSchemaLookup = 0x1000;
constexpr uint32_t kTraceAnyError = 0xffff;

// True when any bit of mask is set in ldap_debug.
inline bool gsluTraceOn(uint32_t mask) { return (ldap_debug & mask) != 0; }

// Writes one trace line.  fmt is scanned for %s (a const char*), %d, %x, %c
// (a 32-bit value) and %% (a percent sign); any other character after % takes
// no argument; widths are not supported.  Always 0.
uint32_t gslufdDebug(GsluContext* ctx, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));
// When ldap_debug & mask is 0 returns 0 at once; otherwise formats fmt with the
// typed arguments and writes the result unchanged (its own % signs are not
// interpreted again) through gslufdDebug.
uint32_t gslufpFLog(uint32_t mask, const char* fmt, GsluArgs args = {});

#endif  // KORVEX_GSLUF_H_
