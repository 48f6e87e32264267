// Character-set conversion between the internal character set (UTF8) and the
// client's input and output character sets, and the input character set of
// the export tool's -E option.
//
// The runtime context decides which sets take part: internalLanguage,
// inputLanguage and outputLanguage (gslu.h).  A conversion never substitutes
// or drops anything: text that is not valid in its set, a character the
// target set cannot represent, or a result that does not fit fails with 3 and
// yields no text.
#ifndef KORVEX_GSLUU_H_
#define KORVEX_GSLUU_H_

#include <cstddef>
#include <cstdint>

#include "korvex/status.h"

struct GsluContext;
struct CharsetLanguage;

// Directions of a ConversionRequest (from, to).
enum GsluuDirection : int32_t {
  kGsluuInternalToInput = 0,
  kGsluuInternalToOutput = 1,
  kGsluuInputToInternal = 2,
  kGsluuOutputToInternal = 3,
  kGsluuInputToOutput = 4,
  kGsluuOutputToInput = 5,  // and any other value
};

// One conversion, zero-filled before use.
struct ConversionRequest {
  GsluContext* context;    // whose language handles are used (null: the process context)
  char* source;            // text to convert; overwritten when a work buffer is used
  char* destination;       // receives the result when no work buffer is used
  uint32_t sourceLength;   // bytes of source
  uint32_t length;         // in: capacity of the target; out: bytes converted (0 on failure)
  int32_t direction;       // GsluuDirection
  uint32_t status;         // out: 0, or 3 when the conversion failed
  uint32_t sourceCapacity; // with a work buffer: room at source for the result
};

// Capacity given to a conversion of n bytes: (n + 2) x 5, enough for every
// pair of supported sets.  0 when that would not fit in 32 bits.
uint32_t gsluuConversionCapacity(uint32_t n);

// Converts source[0..sourceLength) from the input set to UTF8.
// With result not null: *result receives a new heap buffer (the caller frees
// it with gslumfFree) holding the converted text followed by a NUL that
// *resultLength does not count.
// With result null: converts in place; *resultLength is in: the room at
// source (at least sourceLength), out: the converted length; when the result
// does not fit, source is unchanged.
// 0; 3 conversion failed (*resultLength 0, *result null); 5 no memory
// (*resultLength 0).  REQUIRES: resultLength is not null.
gslstatus gsluuciConvertInput(GsluContext* ctx, char* source, uint32_t sourceLength,
                              char** result, uint32_t* resultLength);
// The same from UTF8 to the output set.
gslstatus gsluucoConvertOutput(GsluContext* ctx, char* source, uint32_t sourceLength,
                               char** result, uint32_t* resultLength);

// Performs one conversion: into workBuffer when given (its size is
// request->length; the result is then copied over source when it fits in
// sourceCapacity), else into destination (capacity request->length).  Sets
// length and status.
void gsluucvConvert(ConversionRequest* request, char* workBuffer);

// Sets the character set of inputLanguage from setting: ".CHARSET", a whole
// LANGUAGE_TERRITORY.CHARSET (its character-set part counts) or a bare name;
// null or "" mean ".UTF8".  Sets convertInput to 1 when inputLanguage now
// differs from internalLanguage (it never clears it) and NLS_LANG to the
// text of inputLanguage.  0; 3 when setting names no known set (inputLanguage is
// rebuilt from NLS_LANG, or from ".UTF8", and NLS_LANG is unchanged) or the
// environment cannot be set.  REQUIRES: no other thread is running.
gslstatus gsluucaSetInputLanguage(GsluContext* ctx, const char* setting);

// Size of the text gsluuczGetCurrentLanguage writes, its NUL included.
constexpr size_t kGsluuLanguageTextMax = 512;
// Writes "LANGUAGE_TERRITORY.CHARSET" of handle into out[0..capacity)
// (cut to fit, NUL-terminated).  0; with a null handle ".UTF8" and 3.
gslstatus gsluuczGetCurrentLanguage(GsluContext* ctx, const CharsetLanguage* handle, char* out,
                                    size_t capacity);

#endif  // KORVEX_GSLUU_H_
