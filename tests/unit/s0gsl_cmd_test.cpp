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
  S0gslOptions options;  // its text options copied below, then released
  string filter, attrs, excludeAttrs, outputDir;
};

Parsed Parse(std::vector<string> args) {
  args.insert(args.begin(), "korvex-export");
  std::vector<char*> argv;
  for (string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  S0gslOptions o{};
  s0gslBOptionDefaults(&o);
  Parsed p{};
  testing::internal::CaptureStderr();
  p.status = s0gslBCmdLineHandler(static_cast<int>(args.size()), argv.data(), &o);
  p.err = testing::internal::GetCapturedStderr();
  p.connect = o.connect;
  p.baseDn = o.baseDn;
  p.fileName = o.fileName;
  p.mode = o.indexMode;
  p.count = o.count;
  p.options = o;
  const auto Text = [](const char* t) { return t != nullptr ? string(t) : string("(none)"); };
  p.filter = Text(o.filter);
  p.attrs = Text(o.attrs);
  p.excludeAttrs = Text(o.excludeAttrs);
  p.outputDir = Text(o.outputDir);
  s0gslBOptionsRelease(&o);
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
      {{}, 6001, "", "", "", 0, -1, ""},
      {{"-c", "db"}, 6001, "db", "", "", 0, -1, ""},
      {{"-f", "out"}, 6001, "", "", "out", 0, -1, ""},
      {{"-c", "db", "-f", "out"}, 0, "db", "", "out", 0, -1, ""},
      {{"--connect", "db", "--file=out", "--base", "o=x"}, 0, "db", "o=x", "out", 0, -1, ""},
      {{"-c", "a", "-c", "b", "-f", "out", "-b", "o=x"}, 0, "b", "o=x", "out", 0, -1, ""},
      {{"-c", "db", "-f", "out", "-m", "true"}, 0, "db", "", "out", 1, -1, ""},
      {{"-c", "db", "-f", "out", "--mode", "TRUE", "-m", "False"}, 0, "db", "", "out", 0, -1, ""},
      {{"-m", "yes", "-c", "db", "-f", "out"}, 6001, "", "", "", 0, -1, "not \"yes\""},
      {{"-c", "db", "-f", "out", "-n", "12"}, 0, "db", "", "out", 0, 12, ""},
      {{"-c", "db", "-f", "out", "--count=0"}, 0, "db", "", "out", 0, 0, ""},
      {{"-c", "db", "-f", "out", "-n", "-3"}, 6001, "db", "", "out", 0, -1, "-n needs a value"},
      {{"-c", "db", "-f", "out", "-n", "ten"}, 6001, "db", "", "out", 0, -1, "not \"ten\""},
      {{"-c", "db", "-f", "out", "-b", " "}, 0, "db", " ", "out", 0, -1, ""},
      {{"-c", "db", "-f", "-"}, 0, "db", "", "-", 0, -1, ""},
      {{"-c", "db", "-f", "out", "-b", "cn=John", "Smith,o=x"}, 6001, "db", "cn=John", "out", 0, -1,
       "unexpected argument \"Smith,o=x\".\n"},
      {{"-c", "db", "-f", "out", "-b", "cn=John Smith", "o=x"}, 6001, "db", "cn=John Smith", "out",
       0, -1, "unexpected argument \"o=x\".\n"},
      {{"-c", "db", "-f", "out", "cn=John Smith,o=x"}, 6001, "db", "", "out", 0, -1,
       "(a value with blanks must be quoted)"},
      {{"-c", c254, "-f", f254, "-b", b255}, 0, c254, b255, f254, 0, -1, ""},
      {{"-c", c254 + "c", "-f", "out"}, 6001, "", "", "", 0, -1,
       "option -c is longer than 254 bytes"},
      {{"-c", "db", "-f", f254 + "f"}, 6001, "db", "", "", 0, -1,
       "option -f is longer than 254 bytes"},
      {{"-c", "db", "-f", "out", "-b", b255 + "b"}, 6001, "db", "", "out", 0, -1,
       "option -b is longer than 255 bytes"},
      // -E followed at once by another option: no value, and -b still counts.
      {{"-c", "db", "-f", "out", "-E", "-b", "o=x"}, 0, "db", "o=x", "out", 0, -1, ""},
      {{"-c", "db", "-f", "out", "-E", ""}, 0, "db", "", "out", 0, -1, ""},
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

// Every mistake ends the parse with the usage result and a message naming
// it; nothing after it is taken.
TEST(CommandLine, StrictAboutEveryMistake) {
  struct Case {
    std::vector<string> args;
    string err;
  };
  const std::vector<Case> cases = {
      {{"-B", "ou=People,o=x"}, "unknown option -B"},
      {{"-x"}, "unknown option -x"},
      {{"--bogus"}, "unknown option --bogus"},
      {{"--bogus=1"}, "unknown option --bogus=1"},
      {{"--connectt=db"}, "unknown option --connectt=db"},
      {{"--base-dn", "o=x"}, "unknown option --base-dn"},
      {{"--co", "x"}, "option --co is ambiguous"},
      {{"--help=yes"}, "unknown option --help=yes"},
      {{"-b"}, "option -b needs a value"},
      {{"--filter"}, "option --filter needs a value"},
      {{"-f", "--help"}, "option -f needs a value"},
      {{"--file", "-b", "o=x"}, "option --file needs a value"},
      {{"-b", "-f", "x"}, "option -b needs a value"},
      {{"stray"}, "unexpected argument \"stray\".\n"},
      {{"--", "-f"}, "unexpected argument \"-f\""},
      {{"--scope", "subtree"}, "--scope takes base, one or sub, not \"subtree\""},
      {{"--wrap", "1"}, "--wrap takes a column from 2 to 1000000 or no"},
      {{"--wrap", "7x"}, "not \"7x\""},
      {{"--compress", "bzip2"}, "--compress takes gzip, zstd or none"},
      {{"--filter", "(cn=a"}, "the filter is not valid at position 6: ')' expected"},
      {{"--filter", "(cn=a)(sn=b)"}, "position 7: text after the end of the filter"},
      {{"--filter", "(&)"}, "position 3: '&' and '|' need at least one filter"},
      {{"--filter", "(cn=a\\4)"}, "position 6: '\\' must be followed by two hexadecimal digits"},
      {{"--filter", "(c n=a)"}, "position 3: '=', '~=', '>=' or '<=' expected"},
      {{"--filter", "(cn>=a*)"}, "position 7: '*' in this value must be written \\2a"},
      {{"--filter", "(cn:dn:=a)"}, "extensible matches are not supported"},
      {{"--filter", "(=a)"}, "position 2: an attribute description expected"},
      {{"--attrs", "cn,,mail"}, "--attrs: \"\" is not an attribute description"},
      {{"--exclude-attrs", "c/n"}, "--exclude-attrs: \"c/n\""},
      {{"--output-dir", "d"}, "--output-dir applies to -m TRUE output only"},
      {{"-m", "TRUE", "--attrs", "cn"}, "--attrs applies to LDIF output only"},
      {{"-m", "TRUE", "--compress", "gzip"}, "--compress applies to LDIF output only"},
  };
  for (const Case& c : cases) {
    std::vector<string> args = {"-c", "db", "-f", "out"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    string joined;
    for (const string& a : args) joined += a + " ";
    SCOPED_TRACE(joined);
    const Parsed p = Parse(args);
    EXPECT_EQ(p.status, 6001);
    EXPECT_NE(p.err.find(c.err), string::npos) << p.err;
  }
}

TEST(CommandLine, SelectionAndOutputOptions) {
  const Parsed p = Parse({"-c", "db", "-f", "out.ldif", "--scope", "ONE", "--filter", "uid=jdoe",
                          "--attrs", "cn, mail;binary,*", "--exclude-attrs", "+", "--wrap", "no",
                          "--compress", "zstd"});
  ASSERT_EQ(p.status, GSL_SUCCESS) << p.err;
  EXPECT_EQ(p.options.scope, kS0gslScopeOneLevel);
  EXPECT_EQ(p.filter, "uid=jdoe");
  EXPECT_EQ(p.attrs, "cn, mail;binary,*");
  EXPECT_EQ(p.excludeAttrs, "+");
  EXPECT_EQ(p.options.wrap, kWrapNever);
  EXPECT_EQ(p.options.compress, kS0gslCompressZstd);
  const Parsed d = Parse({"-c", "db", "-f", "out", "-m", "TRUE", "--output-dir=/tmp/x"});
  ASSERT_EQ(d.status, GSL_SUCCESS) << d.err;
  EXPECT_EQ(d.options.scope, kS0gslScopeSubtree);
  EXPECT_EQ(d.options.wrap, 76);
  EXPECT_EQ(d.options.compress, kS0gslCompressAuto);
  EXPECT_EQ(d.outputDir, "/tmp/x");
  EXPECT_EQ(d.filter, "(none)");
  // Filters the checker takes (escapes, options, OIDs, nesting, bare items).
  for (const char* filter : {"(cn=a\\28b\\29)", "(&(objectClass=person)(!(mail=*))(|(sn>=m)(sn<=b)))",
                             "(cn;lang-de=x*y*z)", "(2.5.4.3~=jon)", "objectclass=*", " (cn=*) ",
                             "(& (cn=a) (sn=b))", "(cn=\xc3\xa9)"}) {
    const Parsed f = Parse({"-c", "db", "-f", "out", "--filter", filter});
    EXPECT_EQ(f.status, GSL_SUCCESS) << filter << ": " << f.err;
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
  const std::vector<string> pieces = {
      "Usage: /usr/bin/korvex-export -c connect-string -f file", "  -c, --connect connect-string",
      "  -f, --file file", "  -b, --base base-dn", "  -m, --mode TRUE|FALSE", "  -n, --count count",
      "  -E, --charset charset", "  --scope base|one|sub", "  --filter filter", "  --attrs list",
      "  --exclude-attrs list", "  --wrap N|no", "  --compress gzip|zstd|none", "  --output-dir dir",
      "Examples:", "Exit status:"};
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
      // A value never counts as --help: the parser refuses it instead.
      {{"p", "-f", "--help"}, kS0gslRunExport},
      {{"p", "--file=--help"}, kS0gslRunExport},
      {{"p", "-c", "db", "--version"}, kS0gslShowVersion},
  };
  for (const Case& c : cases) {
    std::vector<char*> argv;
    for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
    EXPECT_EQ(s0gslAHelpOrVersion(static_cast<int>(argv.size()), argv.data()), c.action);
  }
}

}  // namespace
