// Character-set conversion between the context's language handles.
#include "korvex/gsluu.h"

#include <cstring>
#include <memory>

#include "korvex/gslu.h"
#include "korvex/gslum.h"
#include "platform/charset.h"

namespace {

// In-place conversions of texts up to this size use a stack work buffer;
// larger ones take one from the heap for the call.
constexpr size_t kStackWorkBuffer = 4096;

struct HandlePair {
  const CharsetLanguage* from;
  const CharsetLanguage* to;
};

HandlePair PairFor(const GsluContext* ctx, int32_t direction) {
  switch (direction) {
    case kGsluuInternalToInput: return {ctx->internalLanguage, ctx->inputLanguage};
    case kGsluuInternalToOutput: return {ctx->internalLanguage, ctx->outputLanguage};
    case kGsluuInputToInternal: return {ctx->inputLanguage, ctx->internalLanguage};
    case kGsluuOutputToInternal: return {ctx->outputLanguage, ctx->internalLanguage};
    case kGsluuInputToOutput: return {ctx->inputLanguage, ctx->outputLanguage};
    default: return {ctx->outputLanguage, ctx->inputLanguage};
  }
}

const CharsetInfo* SetOf(const CharsetLanguage* handle) {
  return handle != nullptr ? handle->charset : charsetUtf8();
}

gslstatus Convert(GsluContext* ctx, int32_t direction, char* source, uint32_t sourceLength,
                  char** result, uint32_t* resultLength) {
  ctx = gsluResolveContext(ctx);
  const uint32_t room = result == nullptr ? *resultLength : 0;
  *resultLength = 0;
  if (result != nullptr) *result = nullptr;
  if (ctx == nullptr) return GSL_BAD_ARGUMENT;
  ConversionRequest request{};
  request.context = ctx;
  request.source = source;
  request.sourceLength = sourceLength;
  request.length = gsluuConversionCapacity(sourceLength);
  request.direction = direction;
  if (request.length == 0) return GSL_BAD_ARGUMENT;

  if (result != nullptr) {
    // One byte more than the capacity for the NUL that follows the result.
    char* buffer = static_cast<char*>(gslummMalloc(ctx, size_t{request.length} + 1));
    if (buffer == nullptr) return GSL_CONTEXT_NOMEM;
    request.destination = buffer;
    gsluucvConvert(&request, nullptr);
    if (request.status != GSL_SUCCESS) {
      gslumfFree(ctx, buffer);
      return request.status;
    }
    buffer[request.length] = '\0';
    *result = buffer;
    *resultLength = request.length;
    return GSL_SUCCESS;
  }

  request.sourceCapacity = room < sourceLength ? sourceLength : room;
  char stackBuffer[kStackWorkBuffer];
  std::unique_ptr<char, void (*)(char*)> heapBuffer(nullptr, [](char* p) { gslumfFree(nullptr, p); });
  char* work = stackBuffer;
  if (request.length > sizeof stackBuffer) {
    heapBuffer.reset(static_cast<char*>(gslummMalloc(ctx, request.length)));
    if (heapBuffer == nullptr) return GSL_CONTEXT_NOMEM;
    work = heapBuffer.get();
  }
  gsluucvConvert(&request, work);
  *resultLength = request.length;
  return request.status;
}

}  // namespace

uint32_t gsluuConversionCapacity(uint32_t n) {
  const uint64_t capacity = (uint64_t{n} + 2) * 5;
  return capacity > UINT32_MAX - 1 ? 0 : static_cast<uint32_t>(capacity);
}

void gsluucvConvert(ConversionRequest* request, char* workBuffer) {
  GsluContext* ctx = gsluResolveContext(request->context);
  char* target = workBuffer != nullptr ? workBuffer : request->destination;
  request->status = GSL_BAD_ARGUMENT;
  const uint32_t capacity = request->length;
  request->length = 0;
  if (ctx == nullptr || target == nullptr || (request->source == nullptr && request->sourceLength != 0))
    return;
  const HandlePair pair = PairFor(ctx, request->direction);
  size_t converted = 0;
  if (charsetConvert(target, capacity, SetOf(pair.to), request->source, request->sourceLength,
                     SetOf(pair.from), &converted) != kCharsetConverted)
    return;
  if (workBuffer != nullptr) {
    if (converted > request->sourceCapacity) return;
    std::memcpy(request->source, workBuffer, converted);
  }
  request->length = static_cast<uint32_t>(converted);
  request->status = GSL_SUCCESS;
}

gslstatus gsluuciConvertInput(GsluContext* ctx, char* source, uint32_t sourceLength,
                              char** result, uint32_t* resultLength) {
  return Convert(ctx, kGsluuInputToInternal, source, sourceLength, result, resultLength);
}

gslstatus gsluucoConvertOutput(GsluContext* ctx, char* source, uint32_t sourceLength,
                               char** result, uint32_t* resultLength) {
  return Convert(ctx, kGsluuInternalToOutput, source, sourceLength, result, resultLength);
}

gslstatus gsluucaSetInputLanguage(GsluContext* ctx, const char* setting) {
  ctx = gsluResolveContext(ctx);
  if (ctx == nullptr || ctx->inputLanguage == nullptr) return GSL_BAD_ARGUMENT;
  if (setting == nullptr || setting[0] == '\0') setting = ".UTF8";
  CharsetLanguage* input = ctx->inputLanguage;
  if (!charsetSetCharacterSet(input, setting)) {
    // The handle is rebuilt as start-up made it; the failure is reported
    // whether or not that works, and NLS_LANG is left as it was.
    if (charsetLanguageFromEnvironment(input) != kCharsetLanguageOk)
      charsetLanguageFromName(".UTF8", input);
    return GSL_BAD_ARGUMENT;
  }
  if (ctx->internalLanguage != nullptr && !charsetLanguagesEqual(*input, *ctx->internalLanguage))
    ctx->convertInput = 1;
  char text[kGsluuLanguageTextMax];
  gsluuczGetCurrentLanguage(ctx, input, text, sizeof text);
  return sgsluuSetLanguage(ctx, text, static_cast<uint32_t>(std::strlen(text)));
}

gslstatus gsluuczGetCurrentLanguage(GsluContext* /*ctx*/, const CharsetLanguage* handle,
                                    char* out, size_t capacity) {
  if (out == nullptr || capacity == 0) return GSL_BAD_ARGUMENT;
  if (handle == nullptr) {
    static constexpr char kDefault[] = ".UTF8";
    const size_t n = capacity > sizeof kDefault ? sizeof kDefault - 1 : capacity - 1;
    std::memcpy(out, kDefault, n);
    out[n] = '\0';
    return GSL_BAD_ARGUMENT;
  }
  charsetLanguageText(*handle, out, capacity);
  return GSL_SUCCESS;
}
