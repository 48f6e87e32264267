// The process's runtime context.  The context is built once per process, so
// every case that builds it runs in a child process of its own with the
// environment it needs.
#include "korvex/gslu.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "korvex/gsluf.h"
#include "korvex/gsluu.h"
#include "platform/charset.h"

namespace {

struct Child {
  int exitCode = -1;
  std::string out;  // what the child printed on standard output
  std::string err;  // and on standard error
};

using Env = std::vector<std::pair<const char*, std::optional<std::string>>>;

std::string Drain(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  close(fd);
  return s;
}

// Runs fn in a fresh child process with env applied; fn's result is the
// child's exit code.
template <typename Fn>
Child InChild(const Env& env, Fn fn) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
    for (const auto& [name, value] : env) {
      if (value) setenv(name, value->c_str(), 1);
      else unsetenv(name);
    }
    const int code = fn();
    std::fflush(nullptr);
    _exit(code);
  }
  close(out[1]);
  close(err[1]);
  Child c;
  // Standard error is small in every case here; read it after standard output.
  c.out = Drain(out[0]);
  c.err = Drain(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  c.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return c;
}

std::string LanguageText(const CharsetLanguage* h) {
  char text[kGsluuLanguageTextMax];
  gsluuczGetCurrentLanguage(nullptr, h, text, sizeof text);
  return text;
}

// One line describing the languages and flags of a context.
std::string Describe(const GsluContext* ctx) {
  return "internal=" + LanguageText(ctx->internalLanguage) +
         " input=" + LanguageText(ctx->inputLanguage) +
         " output=" + LanguageText(ctx->outputLanguage) +
         " flags=" + std::to_string(ctx->convertInput) + std::to_string(ctx->convertOutput);
}

// KORVEX_HOME for a child: the message file of the source tree.
const Env::value_type kHome{"KORVEX_HOME", std::string(KORVEX_SOURCE_DIR) + "/data"};

}  // namespace

TEST(Context, NullResultPlaceTouchesNothing) {
  const Child c = InChild({kHome}, [] {
    if (gsluinit(nullptr) != 1) return 1;
    return sgsluzGlobalContext.load() == nullptr && sgsluugGetContext() == nullptr ? 0 : 2;
  });
  EXPECT_EQ(c.exitCode, 0) << c.err;
}

TEST(Context, SecondInitReturnsTheSameContext) {
  const Child c = InChild({kHome, {"NLS_LANG", std::nullopt}}, [] {
    GsluContext* a = nullptr;
    GsluContext* b = nullptr;
    if (gsluinit(&a) != 0 || a == nullptr) return 1;
    if (gsluinit(&b) != 0 || b != a) return 2;
    if (gsluizgcGetContext() != a || sgsluugGetContext() != a || gsluResolveContext(nullptr) != a)
      return 3;
    if (a->runState != 0 || a->processKind != 0 || a->instanceNumber != 0) return 4;
    if (a->processId != getpid() || a->identity[0] < 0 || a->identity[0] >= 10000) return 5;
    return a->threadContext != nullptr && a->messageHandle != nullptr &&
                   a->charsetContext != nullptr
               ? 0
               : 6;
  });
  EXPECT_EQ(c.exitCode, 0) << c.err;
}

TEST(Context, LanguagesAndFlagsFollowNlsLang) {
  struct Case {
    std::optional<std::string> nlsLang;
    const char* expected;
  };
  const Case cases[] = {
      {std::nullopt,
       "internal=AMERICAN_AMERICA.UTF8 input=AMERICAN_AMERICA.UTF8 output=AMERICAN_AMERICA.UTF8 flags=00"},
      {"", "internal=AMERICAN_AMERICA.UTF8 input=AMERICAN_AMERICA.UTF8 output=AMERICAN_AMERICA.UTF8 flags=00"},
      {"GERMAN_GERMANY",
       "internal=AMERICAN_AMERICA.UTF8 input=AMERICAN_AMERICA.UTF8 output=AMERICAN_AMERICA.UTF8 flags=00"},
      {"FRENCH_FRANCE.UTF8",
       "internal=FRENCH_FRANCE.UTF8 input=FRENCH_FRANCE.UTF8 output=FRENCH_FRANCE.UTF8 flags=00"},
      {"AMERICAN_AMERICA.AL32UTF8",
       "internal=AMERICAN_AMERICA.UTF8 input=AMERICAN_AMERICA.AL32UTF8 output=AMERICAN_AMERICA.AL32UTF8 flags=00"},
      {"GERMAN_GERMANY.WE8ISO8859P1",
       "internal=GERMAN_GERMANY.UTF8 input=GERMAN_GERMANY.WE8ISO8859P1 output=GERMAN_GERMANY.WE8ISO8859P1 flags=11"},
      {".ja16sjis",
       "internal=AMERICAN_AMERICA.UTF8 input=AMERICAN_AMERICA.JA16SJIS output=AMERICAN_AMERICA.JA16SJIS flags=11"},
  };
  for (const Case& k : cases) {
    const Child c = InChild({kHome, {"NLS_LANG", k.nlsLang}}, [] {
      GsluContext* ctx = nullptr;
      if (gsluinit(&ctx) != 0) return 1;
      std::printf("%s", Describe(ctx).c_str());
      return 0;
    });
    EXPECT_EQ(c.exitCode, 0) << c.err;
    EXPECT_EQ(c.out, k.expected) << (k.nlsLang ? *k.nlsLang : "unset");
    EXPECT_EQ(c.err, "");
  }
}

TEST(Context, UnknownCharacterSetFailsWithOneLine) {
  const Child c = InChild({kHome, {"NLS_LANG", "AMERICAN_AMERICA.KLINGON8"}}, [] {
    GsluContext* ctx = reinterpret_cast<GsluContext*>(1);
    const gslstatus st = gsluinit(&ctx);
    if (st != 2) return 1;
    if (ctx != nullptr || sgsluzGlobalContext.load() != nullptr) return 2;
    return gsluizgcGetContext() == nullptr ? 0 : 3;  // no silent fallback later either
  });
  EXPECT_EQ(c.exitCode, 0) << c.err;
  ASSERT_FALSE(c.err.empty());
  EXPECT_NE(c.err.find("NLS_LANG names an unknown character set: KLINGON8\n"), std::string::npos)
      << c.err;
  EXPECT_EQ(c.err.find('\n'), c.err.find("KLINGON8") + 8);  // the first attempt wrote one line
}

TEST(Context, RacingThreadsGetOneContext) {
  const Child c = InChild({kHome}, [] {
    constexpr int kThreads = 16;
    std::latch start(kThreads);
    std::vector<GsluContext*> got(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        got[static_cast<size_t>(i)] = i % 2 ? gsluizgcGetContext() : gsluResolveContext(nullptr);
      });
    for (auto& t : threads) t.join();
    for (GsluContext* ctx : got)
      if (ctx == nullptr || ctx != got[0]) return 1;
    return 0;
  });
  EXPECT_EQ(c.exitCode, 0) << c.err;
}

TEST(Context, MissingMessageFileGivesFallbackTexts) {
  const Child c = InChild({{"KORVEX_HOME", "/nonexistent/korvex"}}, [] {
    GsluContext* ctx = nullptr;
    if (gsluinit(&ctx) != 0) return 1;  // the context comes up all the same
    if (ctx->messageHandle != nullptr) return 2;
    std::printf("%s", ctx->messageProblem);
    gsluPrintMessage(nullptr, 9201);
    const int32_t n = 1;
    gsluPrintMessage(nullptr, 9209, {GsluArg::Text("o=x"), GsluArg::Int32(&n)});
    return 0;
  });
  EXPECT_EQ(c.exitCode, 0) << c.err;
  EXPECT_EQ(c.out,
            "cannot read /nonexistent/korvex/ldap/mesg/ldap.msg: No such file or directory");
  // The absence is noted once (trace bit 0x4000 is on by default), then each
  // message is its fallback line.
  EXPECT_EQ(c.err,
            "Messages are not available: cannot read /nonexistent/korvex/ldap/mesg/ldap.msg: "
            "No such file or directory\n"
            "Unable To create LDAP error Message for error:9201\n"
            "Unable To create LDAP error Message for error:9209\n");
}

TEST(Context, MessagesComeFromTheFileNextToTheProgram) {
  // Without KORVEX_HOME the build tree's share/korvex is found from bin/.
  const Child c = InChild({{"KORVEX_HOME", std::nullopt}}, [] {
    GsluContext* ctx = nullptr;
    if (gsluinit(&ctx) != 0) return 1;
    if (ctx->messageHandle == nullptr) {
      std::printf("%s", ctx->messageProblem);
      return 2;
    }
    gsluPrintMessage(nullptr, 9215, {GsluArg::Text("korvex-export")});
    gsluPrintMessage(nullptr, 10200, {GsluArg::Text("/tmp/out%s.ldif")});
    return 0;
  });
  EXPECT_EQ(c.exitCode, 0) << c.out;
  EXPECT_EQ(c.err.rfind("Usage: korvex-export -c connect-string -f file", 0), 0u) << c.err;
  EXPECT_NE(c.err.find("cannot open the file /tmp/out%s.ldif"), std::string::npos) << c.err;
}

TEST(Context, InputLanguageOfTheProcessContext) {
  const Child c = InChild({kHome, {"NLS_LANG", "AMERICAN_AMERICA.UTF8"}}, [] {
    if (gsluucaSetInputLanguage(nullptr, ".WE8ISO8859P1") != 0) return 1;
    GsluContext* ctx = gsluResolveContext(nullptr);
    if (ctx->convertInput != 1 || ctx->convertOutput != 0) return 2;
    char dn[] = "cn=Ren\xE9,o=x";
    char* converted = nullptr;
    uint32_t length = 0;
    if (gsluuciConvertInput(nullptr, dn, sizeof dn - 1, &converted, &length) != 0) return 3;
    std::printf("%s|%s", converted, std::getenv("NLS_LANG"));
    return 0;
  });
  EXPECT_EQ(c.exitCode, 0) << c.err;
  EXPECT_EQ(c.out, "cn=Ren\xC3\xA9,o=x|AMERICAN_AMERICA.WE8ISO8859P1");
}

TEST(Context, TimeLimits) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const int64_t now = static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
  auto expired = [](int64_t deadline) {
    return sgsluuvIsTimeLimitExp(static_cast<int32_t>(deadline >> 32),
                                 static_cast<uint32_t>(deadline & 0xffffffff));
  };
  EXPECT_EQ(sgsluuvIsTimeLimitExp(0, 0), 0u);
  EXPECT_EQ(expired(now - 1000000000LL), 1u);
  EXPECT_EQ(expired(now + 3600LL * 1000000000LL), 0u);
  int32_t pid = 0;
  sgslupgGetProcId(nullptr, &pid);
  EXPECT_EQ(pid, getpid());
  sgslupgGetProcId(nullptr, nullptr);  // a null place is accepted
}

TEST(ProcessEnd, BufferedOutputOfOpenFilesIsWrittenAtExit) {
  // The export's writers leave their files open; a normal end must not lose
  // what is still in the write buffer.
  char tmpl[] = "/tmp/korvex-exit-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string path = std::string(tmpl) + "/out.ldif";
  const Child c = InChild({kHome}, [&path] {
    GsluStream s;
    if (gslufoOpen(nullptr, path.c_str(), kGsluModeWrite, &s) != 0) return 1;
    if (gslufwWrite(nullptr, s, "dn: o=x\n\n", 9, 1) != 0) return 2;
    std::exit(0);
  });
  EXPECT_EQ(c.exitCode, 0) << c.err;
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char buf[32] = {};
  const size_t n = std::fread(buf, 1, sizeof buf, f);
  std::fclose(f);
  EXPECT_EQ(std::string(buf, n), "dn: o=x\n\n");
  std::remove(path.c_str());
  rmdir(tmpl);
}
