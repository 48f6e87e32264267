// A runtime context of the tests' own making: its language handles and
// conversion flags are set from the given settings, independent of
// the process's NLS_LANG and of the process context.
#ifndef KORVEX_TESTS_UNIT_RUNTIME_TEST_CONTEXT_H_
#define KORVEX_TESTS_UNIT_RUNTIME_TEST_CONTEXT_H_

#include "korvex/gslu.h"
#include "platform/charset.h"

struct TestContext {
  GsluContext ctx{};
  CharsetLanguage internal{}, input{}, output{};

  explicit TestContext(const char* inputSetting = ".UTF8", const char* outputSetting = ".UTF8") {
    charsetLanguageFromName(".UTF8", &internal);
    charsetLanguageFromName(inputSetting, &input);
    charsetLanguageFromName(outputSetting, &output);
    ctx.internalLanguage = &internal;
    ctx.inputLanguage = &input;
    ctx.outputLanguage = &output;
    ctx.convertInput = charsetLanguagesEqual(input, internal) ? 0 : 1;
    ctx.convertOutput = charsetLanguagesEqual(output, internal) ? 0 : 1;
    gslupmiMutexInitialize(&ctx, &ctx.logMutex);
  }
  TestContext(const TestContext&) = delete;
  TestContext& operator=(const TestContext&) = delete;

  GsluContext* get() { return &ctx; }
};

#endif  // KORVEX_TESTS_UNIT_RUNTIME_TEST_CONTEXT_H_
