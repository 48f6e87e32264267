// The command line: options, the usage result, refused values, -E and the
// input character set, the usage text, --help and --version.
#include "s0gslcmd.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "korvex/gslu.h"
#include "korvex/gsluu.h"
#include "platform/charset.h"
#include "s0gsljob.h"

namespace {

using std::string;

struct Parsed {
  gslstatus status;
  string connect, baseDn, fileName;
  int32_t mode, count;
  string err;
};

Parsed Parse(std::vector<string> args) {
  args.insert(args.begin(), "korvex-export");
  std::vector<char*> argv;
  for (string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  char connect[kConnectOptionSize] = {};
  char baseDn[kBaseDnOptionSize] = {};
  char fileName[kFileNameSize] = {};
  Parsed p{};
  testing::internal::CaptureStderr();
  p.status = s0gslBCmdLineHandler(static_cast<int>(args.size()), argv.data(), connect, baseDn,
                                  fileName, &p.mode, &p.count);
  p.err = testing::internal::GetCapturedStderr();
  p.connect = connect;
  p.baseDn = baseDn;
  p.fileName = fileName;
  return p;
}

// Sets NLS_LANG for one test and puts the process's input set back after.
class Language {
 public:
  explicit Language(const char* value) {
    if (const char* old = std::getenv("NLS_LANG")) old_ = old;
    if (value != nullptr) setenv("NLS_LANG", value, 1);
    else unsetenv("NLS_LANG");
  }
  ~Language() {
    gsluucaSetInputLanguage(nullptr, ".UTF8");
    if (old_) setenv("NLS_LANG", old_->c_str(), 1);
    else unsetenv("NLS_LANG");
  }

 private:
  std::optional<string> old_;
};

TEST(CommandLine, OptionsAndTheUsageResult) {
  const string c254(254, 'c'), b255(255, 'b'), f254(254, 'f');
  struct Case {
    std::vector<string> args;
    gslstatus status;
    string connect, baseDn, fileName;
    int32_t mode, count;
    string err;  // a piece of what is printed, if anything
  };
  const std::vector<Case> cases = {
      {{}, 6001, "", "", "", 0, 0, ""},
      {{"-c", "db"}, 6001, "db", "", "", 0, 0, ""},
      {{"-f", "out"}, 6001, "", "", "out", 0, 0, ""},
      {{"-c", "db", "-f", "out"}, 0, "db", "", "out", 0, 0, ""},
      {{"-c", "a", "-c", "b", "-f", "out", "-b", "o=x"}, 0, "b", "o=x", "out", 0, 0, ""},
      {{"-c", "db", "-f", "out", "-m", "true"}, 0, "db", "", "out", 1, 0, ""},
      {{"-c", "db", "-f", "out", "-m", "TRUE", "-m", "False"}, 0, "db", "", "out", 0, 0, ""},
      {{"-m", "yes", "-c", "db", "-f", "out"}, 6001, "", "", "", 0, 0, ""},
      {{"-c", "db", "-f", "out", "-n", "12"}, 0, "db", "", "out", 0, 12, ""},
      {{"-c", "db", "-f", "out", "-n", "-3"}, 6001, "db", "", "out", 0, 0, "not \"-3\""},
      {{"-c", "db", "-f", "out", "-n", "ten"}, 6001, "db", "", "out", 0, 0, "not \"ten\""},
      {{"-c", "db", "-f", "out", "-b", " "}, 0, "db", " ", "out", 0, 0, ""},
      {{"-c", "db", "-x", "-f", "out"}, 0, "db", "", "out", 0, 0, "invalid option"},
      {{"-c", "db", "-f", "out", "-b", "cn=John", "Smith,o=x"}, 6001, "db", "cn=John", "out", 0, 0,
       "unexpected argument \"Smith,o=x\""},
      {{"-c", c254, "-f", f254, "-b", b255}, 0, c254, b255, f254, 0, 0, ""},
      {{"-c", c254 + "c", "-f", "out"}, 6001, "", "", "", 0, 0,
       "option -c is longer than 254 bytes"},
      {{"-c", "db", "-f", f254 + "f"}, 6001, "db", "", "", 0, 0,
       "option -f is longer than 254 bytes"},
      {{"-c", "db", "-f", "out", "-b", b255 + "b"}, 6001, "db", "", "out", 0, 0,
       "option -b is longer than 255 bytes"},
      // -E followed at once by another option: no value, and -b still counts.
      {{"-c", "db", "-f", "out", "-E", "-b", "o=x"}, 0, "db", "o=x", "out", 0, 0, ""},
      {{"-c", "db", "-f", "out", "-E", ""}, 0, "db", "", "out", 0, 0, ""},
  };
  for (const Case& c : cases) {
    string joined;
    for (const string& a : c.args) joined += (a.size() > 20 ? a.substr(0, 20) + "..." : a) + " ";
    SCOPED_TRACE(joined);
    const Parsed p = Parse(c.args);
    EXPECT_EQ(p.status, c.status);
    EXPECT_EQ(p.connect, c.connect);
    EXPECT_EQ(p.baseDn, c.baseDn);
    EXPECT_EQ(p.fileName, c.fileName);
    EXPECT_EQ(p.mode, c.mode);
    EXPECT_EQ(p.count, c.count);
    if (c.err.empty()) {
      EXPECT_EQ(p.err, "");
    } else {
      EXPECT_NE(p.err.find(c.err), string::npos) << p.err;
    }
  }
}

TEST(CommandLine, CharacterSetOfTheBaseDn) {
  {
    Language unset(nullptr);
    const Parsed p = Parse({"-c", "db", "-f", "out", "-E", ".WE8ISO8859P1"});
    EXPECT_EQ(p.status, kS0gslCharsetFailed);
    EXPECT_NE(p.err.find("-E needs NLS_LANG"), string::npos) << p.err;
  }
  {
    Language noSet("AMERICAN_AMERICA");
    EXPECT_EQ(Parse({"-c", "db", "-f", "out", "-E", ".WE8ISO8859P1"}).status, kS0gslCharsetFailed);
  }
  {
    Language utf8("AMERICAN_AMERICA.UTF8");
    const Parsed p = Parse({"-c", "db", "-f", "out", "-E", ".NOSUCHSET"});
    EXPECT_EQ(p.status, kS0gslCharsetFailed);
    EXPECT_NE(p.err.find("cannot use the character set .NOSUCHSET"), string::npos) << p.err;
  }
  {
    // A Latin-1 base DN comes back in UTF8, and later input is UTF8 again.
    Language utf8("AMERICAN_AMERICA.UTF8");
    const Parsed p = Parse({"-c", "db", "-f", "out", "-b", "cn=J\xFCrgen,o=x", "-E", ".WE8ISO8859P1"});
    ASSERT_EQ(p.status, GSL_SUCCESS) << p.err;
    EXPECT_EQ(p.baseDn, "cn=J\xC3\xBCrgen,o=x");
    GsluContext* ctx = gsluResolveContext(nullptr);
    EXPECT_EQ(ctx->inputLanguage->charset, charsetUtf8());
  }
  {
    // A byte that the named set does not have.
    Language utf8("AMERICAN_AMERICA.UTF8");
    const Parsed p = Parse({"-c", "db", "-f", "out", "-b", "cn=J\xFCrgen", "-E", ".US7ASCII"});
    EXPECT_EQ(p.status, kS0gslCharsetFailed);
    EXPECT_NE(p.err.find("cannot be converted from the input character set"), string::npos)
        << p.err;
  }
}

TEST(CommandLine, UsageHelpAndVersion) {
  testing::internal::CaptureStdout();
  s0gslCUsage("/usr/bin/korvex-export", kGsluStdout);
  const string usage = testing::internal::GetCapturedStdout();
  const std::vector<string> pieces = {"Usage: /usr/bin/korvex-export -c connect-string -f file",
                                      "  -c connect-string", "  -f file", "  -b base-dn",
                                      "  -m TRUE|FALSE", "  -n count", "  -E charset"};
  size_t at = 0;
  for (const string& piece : pieces) {
    const size_t found = usage.find(piece, at);
    EXPECT_NE(found, string::npos) << piece << " in order in\n" << usage;
    at = found == string::npos ? at : found;
  }

  testing::internal::CaptureStdout();
  s0gslVPrintVersion();
  EXPECT_THAT(testing::internal::GetCapturedStdout(),
              testing::MatchesRegex("korvex-export [0-9]+\\.[0-9]+\\.[0-9]+\n"));

  struct Case {
    std::vector<const char*> args;
    S0gslAction action;
  };
  const std::vector<Case> cases = {
      {{"p"}, kS0gslRunExport},
      {{"p", "-c", "db", "--help"}, kS0gslShowHelp},
      {{"p", "--version", "--help"}, kS0gslShowVersion},
      {{"p", "--", "--help"}, kS0gslRunExport},
      {{"p", "-help"}, kS0gslRunExport},
  };
  for (const Case& c : cases) {
    std::vector<char*> argv;
    for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
    EXPECT_EQ(s0gslAHelpOrVersion(static_cast<int>(argv.size()), argv.data()), c.action);
  }
}

}  // namespace
