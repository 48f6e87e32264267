// Files, formatted output, tracing and messages.
#include "korvex/gsluf.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "korvex/gslu.h"
#include "korvex/gslum.h"
#include "platform/charset.h"
#include "unit/runtime_test_context.h"

namespace fs = std::filesystem;

namespace {

// Owns a fresh directory for one test. A test declares it before the objects that use its paths,
// so it is destroyed after them and the tree is removed last.
class TempDir {
 public:
  TempDir() {
    // mkdtemp rewrites the six trailing X characters in place, so the template has to be a
    // writable string and not a literal.
    std::string tmpl = (fs::temp_directory_path() / "korvex-gsluf-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Reads the bytes unchanged in binary mode. A file that can't be opened yields an empty string,
// the same result as an empty file, so a comparison with non-empty text also proves that the file
// exists.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteAll(const std::string& path, const std::string& content) {
  // The unnamed stream dies at the end of this statement, which flushes and closes the file before
  // the code under test opens it. Existing content is replaced.
  std::ofstream(path, std::ios::binary) << content;
}

// Runs fn with standard error captured; returns what it wrote.
template <typename Fn>
std::string Stderr(Fn fn) {
  // Google Test allows one stderr capture at a time, so fn must not call Stderr itself.
  testing::internal::CaptureStderr();
  fn();
  return testing::internal::GetCapturedStderr();
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  // Keeps the name as a bare pointer, so the caller must pass one that outlives the scope, such as
  // a literal.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    // The old value is copied before setenv runs, because the pointer from getenv may stop being
    // valid once the environment changes.
    if (had_) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    // had_ separates a variable that was unset from one that was set to an empty string, and each
    // returns to its own state.
    if (had_) setenv(name_, old_.c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  bool had_;
  std::string old_;
};

// Replaces the global trace mask for one scope and puts the old one back, so a test that turns
// tracing on doesn't change the output of later tests.
class ScopedDebug {
 public:
  explicit ScopedDebug(uint32_t mask) : saved_(ldap_debug) { ldap_debug = mask; }
  ~ScopedDebug() { ldap_debug = saved_; }

 private:
  uint32_t saved_;
};

// Walks the text one character at a time and stops at the first one the cursor reports as invalid.
// An empty text counts as well formed.
bool WellFormedUtf8(const std::string& s) {
  CharsetCursor c;
  for (charsetCursorOpen(&c, s.data(), s.size(), charsetUtf8()); !charsetAtEnd(c); charsetAdvance(&c))
    if (charsetCodePoint(c) == kCharsetInvalid) return false;
  return true;
}

// The printf conversions of a message text, in order: "s", "d", "%" ...
std::string Placeholders(const char* text) {
  std::string out;
  // The inner ++p steps over the conversion character, so "%%" yields one "%" and its second sign
  // can't start another conversion. For example, "%s: %d%%" gives "sd%". Only the character right
  // after the sign is taken, and a lone "%" at the end is ignored.
  for (const char* p = text; *p != '\0'; ++p)
    if (*p == '%' && p[1] != '\0') out += *++p;
  return out;
}

}  // namespace

TEST(Files, OpenModesAndRefusals) {
  TempDir dir;
  WriteAll(dir.File("in"), "x");
  // Starts at a value other than kGsluNoStream, so the checks below prove that a refused open
  // overwrites the handle.
  GsluStream s = 12345;
  // The file exists and is readable, so the refusal can only come from the mode number.
  for (uint32_t mode : {2u, 8u, 99u}) {
    EXPECT_EQ(gslufoOpen(nullptr, dir.File("in").c_str(), mode, &s), GSL_FILE_ERROR) << mode;
    EXPECT_EQ(s, kGsluNoStream);
  }
  EXPECT_EQ(gslufoOpen(nullptr, nullptr, kGsluModeRead, &s), GSL_FILE_ERROR);
  EXPECT_EQ(gslufoOpen(nullptr, dir.File("missing").c_str(), kGsluModeRead, &s), GSL_FILE_ERROR);
  EXPECT_EQ(errno, ENOENT);
  // On Linux a directory can be opened for reading and fails only at the first read, so the open
  // call has to detect this case itself to report EISDIR.
  EXPECT_EQ(gslufoOpen(nullptr, dir.path().c_str(), kGsluModeRead, &s), GSL_FILE_ERROR);
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(gslufoOpen(nullptr, dir.File("no/such/folder").c_str(), kGsluModeWrite, &s),
            GSL_FILE_ERROR);
  EXPECT_EQ(s, kGsluNoStream);
  for (uint32_t mode : {0u, 3u, 7u}) {
    ASSERT_EQ(gslufoOpen(nullptr, dir.File("in").c_str(), mode, &s), GSL_SUCCESS) << mode;
    EXPECT_EQ(gslufcClose(nullptr, s), GSL_SUCCESS);
  }
  // The no-stream handle is an error for close and maps to a null file pointer, while the standard
  // error handle maps to a real one.
  EXPECT_EQ(gslufcClose(nullptr, kGsluNoStream), GSL_FILE_ERROR);
  EXPECT_EQ(gslufzglGetLFIL(nullptr, kGsluNoStream), nullptr);
  EXPECT_NE(gslufzglGetLFIL(nullptr, kGsluStderr), nullptr);
}

TEST(Files, WriteModesCreateTruncateAppendOrKeep) {
  TempDir dir;
  const std::string path = dir.File("out");
  struct Step {
    uint32_t mode;
    const char* text;
    const char* after;
  };
  // The steps share one file and run in order, so each expected content builds on the step before
  // it. In the last step, two bytes overwrite the start of "second" and the rest stays, giving
  // "SEcond".
  const Step steps[] = {
      {kGsluModeWrite, "first\n", "first\n"},          // created
      {kGsluModeWrite, "second\n", "second\n"},        // emptied first
      {kGsluModeAppend, "third\n", "second\nthird\n"},
      {kGsluModeLogFile, "log\n", "second\nthird\nlog\n"},
      {kGsluModeReadWrite, "SE", "SEcond\nthird\nlog\n"},  // kept, written from the start
  };
  for (const Step& st : steps) {
    GsluStream s;
    ASSERT_EQ(gslufoOpen(nullptr, path.c_str(), st.mode, &s), GSL_SUCCESS);
    EXPECT_EQ(gslufwWrite(nullptr, s, st.text, std::strlen(st.text), 0), GSL_SUCCESS);
    EXPECT_EQ(gslufcClose(nullptr, s), GSL_SUCCESS);
    EXPECT_EQ(ReadAll(path), st.after) << "mode " << st.mode;
  }
  struct stat sb;
  ASSERT_EQ(stat(path.c_str(), &sb), 0);
  // Bit 0002 is write permission for others. Common umasks such as 022 and 002 clear it; the test
  // relies on running under one that does.
  EXPECT_EQ(sb.st_mode & 0002, 0u);  // the umask applies
}

TEST(Files, RecordReadsGiveOneLinePerCall) {
  TempDir dir;
  WriteAll(dir.File("attrs"), "mail\ncn\n\n" + std::string(30, 'x') + "\nlast");
  GsluStream s;
  ASSERT_EQ(gslufoOpen(nullptr, dir.File("attrs").c_str(), kGsluModeRecordRead, &s), GSL_SUCCESS);
  // The line of 30 x characters fills the 16-byte buffer, and its other 14 characters and newline
  // are discarded: the next read returns "last", not the remainder. The final line has no newline
  // in the file, and none is added.
  const std::vector<std::string> expected = {"mail\n", "cn\n", "\n", std::string(16, 'x'), "last"};
  for (const std::string& want : expected) {
    char buf[16];
    // length is the buffer capacity on entry and the byte count on return, so it must be set again
    // before each read.
    int32_t length = sizeof buf;
    ASSERT_EQ(gslufrRead(nullptr, s, buf, &length, 0), GSL_SUCCESS);
    // The string is built from the returned length because the 16 x characters leave no room in
    // buf for a terminator.
    EXPECT_EQ(std::string(buf, static_cast<size_t>(length)), want);  // a long line is cut to the buffer
  }
  // Reading twice past the end shows that the end of the file is a repeatable result: an error
  // with length -1 each time.
  for (int i = 0; i < 2; ++i) {
    char buf[16];
    int32_t length = sizeof buf;
    EXPECT_EQ(gslufrRead(nullptr, s, buf, &length, 0), GSL_FILE_ERROR);
    EXPECT_EQ(length, -1);
  }
  gslufcClose(nullptr, s);

  // A plain read gives up to the buffer size and adds a NUL when there is room.
  ASSERT_EQ(gslufoOpen(nullptr, dir.File("attrs").c_str(), kGsluModeRead, &s), GSL_SUCCESS);
  char buf[8];
  // The limit of 6 lets the read run past the first line end: five bytes of "mail\n" and then the
  // "c" of the next line.
  int32_t length = 6;
  ASSERT_EQ(gslufrRead(nullptr, s, buf, &length, 0), GSL_SUCCESS);
  EXPECT_EQ(length, 6);
  EXPECT_STREQ(buf, "mail\nc");
  gslufcClose(nullptr, s);
  length = 8;
  EXPECT_EQ(gslufrRead(nullptr, kGsluNoStream, buf, &length, 0), GSL_FILE_ERROR);
}

TEST(Files, ReadsConvertFromTheInputSetOnlyWhenAsked) {
  TempDir dir;
  // The literal is split because a hex escape takes every hex digit that follows, so "\xDFe" would
  // be read as a single escape.
  WriteAll(dir.File("latin"), "Gr\xFC\xDF" "e\n");
  TestContext latin(".WE8ISO8859P1");
  // Both turns use the same Latin-1 context, so the convert flag alone makes the difference. With
  // 1, FC becomes C3 BC and DF becomes C3 9F, and the line grows from 6 to 8 bytes.
  for (uint32_t convert : {0u, 1u}) {
    GsluStream s;
    ASSERT_EQ(gslufoOpen(latin.get(), dir.File("latin").c_str(), kGsluModeRecordRead, &s), GSL_SUCCESS);
    char buf[64];
    int32_t length = sizeof buf;
    ASSERT_EQ(gslufrRead(latin.get(), s, buf, &length, convert), GSL_SUCCESS);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(length)),
              convert ? "Gr\xC3\xBC\xC3\x9F" "e\n" : "Gr\xFC\xDF" "e\n");
    gslufcClose(latin.get(), s);
  }
  // convertInput 0: even a convert request passes the bytes through.
  TestContext utf8;
  GsluStream raw;
  ASSERT_EQ(gslufoOpen(utf8.get(), dir.File("latin").c_str(), kGsluModeRecordRead, &raw), GSL_SUCCESS);
  char rawBuf[64];
  int32_t rawLength = sizeof rawBuf;
  ASSERT_EQ(gslufrRead(utf8.get(), raw, rawBuf, &rawLength, 1), GSL_SUCCESS);
  EXPECT_EQ(std::string(rawBuf, static_cast<size_t>(rawLength)), "Gr\xFC\xDF" "e\n");
  gslufcClose(utf8.get(), raw);

  // In Shift-JIS, 0x93 needs a second byte to form a character. The conversion therefore fails,
  // and the read reports it just as it reports the end of the file, with an error and length -1.
  WriteAll(dir.File("sjis"), "\x93");  // a lone lead byte
  TestContext sjis(".JA16SJIS");
  GsluStream s;
  ASSERT_EQ(gslufoOpen(sjis.get(), dir.File("sjis").c_str(), kGsluModeRecordRead, &s), GSL_SUCCESS);
  char buf[64];
  int32_t length = sizeof buf;
  EXPECT_EQ(gslufrRead(sjis.get(), s, buf, &length, 1), GSL_FILE_ERROR);
  EXPECT_EQ(length, -1);
  gslufcClose(sjis.get(), s);
}

TEST(Files, TextIsWrittenAsItStandsAndConvertedWhenAsked) {
  TempDir dir;
  TestContext latin(".UTF8", ".WE8ISO8859P1");
  GsluStream s;
  ASSERT_EQ(gslufoOpen(latin.get(), dir.File("out").c_str(), kGsluModeWrite, &s), GSL_SUCCESS);
  // The percent signs are inside the argument, so they must come out as plain text, while the é is
  // converted to the single byte E9.
  EXPECT_EQ(gslufpFprintf(latin.get(), s, "%s", {GsluArg::Text("100%d %s caf\xC3\xA9\n")}), GSL_SUCCESS);
  const int32_t id = 2001;
  EXPECT_EQ(gslufpFprintf(latin.get(), s, "%d%s", {GsluArg::Int32(&id), GsluArg::Text("\n")}), GSL_SUCCESS);
  EXPECT_EQ(gslufwWrite(latin.get(), s, "\xFF|", 2, 0), GSL_SUCCESS);  // raw bytes stay raw
  EXPECT_EQ(gslufwWrite(latin.get(), s, "\xE2\x82\xAC", 3, 1), GSL_BAD_ARGUMENT);  // no euro in Latin-1
  EXPECT_EQ(gslufpFprintf(latin.get(), s, "%s", {GsluArg::Text("\xE2\x82\xAC")}), GSL_BAD_ARGUMENT);
  // The argument's type is compared with the conversion, so a text given for %d is refused instead
  // of being read as a number.
  EXPECT_EQ(gslufpFprintf(latin.get(), s, "%d", {GsluArg::Text("x")}), GSL_BAD_ARGUMENT);
  // The stream stays usable after the three refused calls above, because a failed conversion or a
  // mismatched argument doesn't mark it as failed.
  EXPECT_EQ(gslufwWrite(latin.get(), s, "\xC3\xA9", 2, 1), GSL_SUCCESS);
  ASSERT_EQ(gslufcClose(latin.get(), s), GSL_SUCCESS);
  // The refused calls leave no partial output: the raw FF and "|" are followed directly by the E9
  // of the last write.
  EXPECT_EQ(ReadAll(dir.File("out")), "100%d %s caf\xE9\n2001\n\xFF|\xE9");
  EXPECT_EQ(gslufwWrite(nullptr, kGsluNoStream, "x", 1, 0), GSL_FILE_ERROR);
  EXPECT_EQ(gslufwWrite(nullptr, kGsluStdin, "x", 1, 0), GSL_FILE_ERROR);
}

TEST(Files, LongTextsGoWholeToFilesAndInPiecesToStandardError) {
  TempDir dir;
  TestContext plain;
  TestContext converting(".UTF8", ".WE8ISO8859P1");
  // 7000 bytes with the newline, well above the 5000 at which standard error output starts to be
  // split, so the file path is shown to have no such limit.
  const std::string line = std::string(6999, 'Q') + "\n";
  // One context converts on output and the other doesn't, so both ways of writing a long text are
  // covered. The second turn reopens the same file in write mode, which empties it.
  for (TestContext* t : {&plain, &converting}) {
    GsluStream s;
    ASSERT_EQ(gslufoOpen(t->get(), dir.File("long").c_str(), kGsluModeWrite, &s), GSL_SUCCESS);
    EXPECT_EQ(gslufpFprintf(t->get(), s, "%s", {GsluArg::Text(line.c_str())}), GSL_SUCCESS);
    EXPECT_EQ(gslufpFprintf(t->get(), s, "<%s>", {GsluArg::Text(line.c_str())}), GSL_SUCCESS);
    ASSERT_EQ(gslufcClose(t->get(), s), GSL_SUCCESS);
    EXPECT_EQ(ReadAll(dir.File("long")), line + "<" + line + ">");
  }

  // 5000 bytes is the longest text that reaches standard error unchanged, with no newline added.
  // One byte more switches to pieces.
  const std::string five = std::string(5000, 'a');
  EXPECT_EQ(Stderr([&] { gslufpFprintf(plain.get(), kGsluStderr, "%s", {GsluArg::Text(five.c_str())}); }),
            five);
  const std::string more = std::string(5001, 'b');
  const std::string pieces =
      Stderr([&] { gslufpFprintf(plain.get(), kGsluStderr, "%s", {GsluArg::Text(more.c_str())}); });
  std::string joined;
  std::istringstream in(pieces);
  std::vector<size_t> sizes;
  for (std::string piece; std::getline(in, piece);) {
    sizes.push_back(piece.size());
    joined += piece;
  }
  // Four pieces of 1019 bytes make 4076, which leaves 925 of the 5001. Each piece ends with an
  // added newline, the last one included; getline strips these, so the joined pieces equal the
  // original text.
  EXPECT_EQ(sizes, (std::vector<size_t>{1019, 1019, 1019, 1019, 925}));
  EXPECT_EQ(joined, more);
  EXPECT_EQ(pieces.back(), '\n');

  // Pieces end on whole characters.
  std::string accents;
  // 2600 characters of two bytes make 5200 bytes, enough to be split. As 1019 is odd, a cut at
  // exactly that length would divide an é, so a full piece can hold at most 1018 bytes here.
  for (int i = 0; i < 2600; ++i) accents += "\xC3\xA9";
  const std::string out =
      Stderr([&] { gslufpFprintf(plain.get(), kGsluStderr, "%s", {GsluArg::Text(accents.c_str())}); });
  std::istringstream in2(out);
  for (std::string piece; std::getline(in2, piece);) {
    EXPECT_LE(piece.size(), 1019u);
    EXPECT_TRUE(WellFormedUtf8(piece));
  }
}

TEST(Files, AFullDiskIsReportedByWriteFlushAndClose) {
  GsluStream s;
  // On Linux /dev/full opens normally but fails every write with ENOSPC, so the error shows up
  // only when buffered bytes are really sent.
  ASSERT_EQ(gslufoOpen(nullptr, "/dev/full", kGsluModeWrite, &s), GSL_SUCCESS);
  EXPECT_EQ(gslufwWrite(nullptr, s, "buffered", 8, 0), GSL_SUCCESS);  // still in the buffer
  EXPECT_EQ(gslufflFlush(nullptr, s), GSL_FILE_ERROR);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(gslufwWrite(nullptr, s, "later", 5, 0), GSL_FILE_ERROR);  // the failure sticks
  // Close repeats the earlier failure, so a caller that looks only at the result of close still
  // learns that data was lost.
  EXPECT_EQ(gslufcClose(nullptr, s), GSL_FILE_ERROR);

  ASSERT_EQ(gslufoOpen(nullptr, "/dev/full", kGsluModeWrite, &s), GSL_SUCCESS);
  // A write this large doesn't wait in the buffer, so the write call itself fails, without a
  // flush. Print, sync and close then fail on the same stream.
  const std::string big(600 * 1024, 'z');  // larger than a block: written at once
  EXPECT_EQ(gslufwWrite(nullptr, s, big.data(), big.size(), 0), GSL_FILE_ERROR);
  EXPECT_EQ(gslufpFprintf(nullptr, s, "%s", {GsluArg::Text("x")}), GSL_FILE_ERROR);
  EXPECT_EQ(gslufsySync(nullptr, s), GSL_FILE_ERROR);
  EXPECT_EQ(gslufcClose(nullptr, s), GSL_FILE_ERROR);
}

TEST(Files, SyncAndCloseOnFilesAndStandardStreams) {
  TempDir dir;
  GsluStream s;
  ASSERT_EQ(gslufoOpen(nullptr, dir.File("f").c_str(), kGsluModeWrite, &s), GSL_SUCCESS);
  std::string big;
  for (int i = 0; i < 100000; ++i) big += "line " + std::to_string(i) + "\n";
  // Chunks of 37 bytes match neither the line ends nor any power-of-two buffer size, so writes
  // straddle buffer limits. The text has 1,088,890 bytes, and min shortens the last chunk to the
  // 17 that remain.
  for (size_t off = 0; off < big.size(); off += 37)
    ASSERT_EQ(gslufwWrite(nullptr, s, big.data() + off, std::min<size_t>(37, big.size() - off), 0),
              GSL_SUCCESS);
  EXPECT_EQ(gslufsySync(nullptr, s), GSL_SUCCESS);
  // The file is read before the close, so only the sync can have brought the last bytes out.
  EXPECT_EQ(ReadAll(dir.File("f")), big);  // everything is out after the sync
  EXPECT_EQ(gslufcClose(nullptr, s), GSL_SUCCESS);
  EXPECT_EQ(gslufsySync(nullptr, kGsluStderr), GSL_FILE_ERROR);
  EXPECT_EQ(gslufsySync(nullptr, kGsluNoStream), GSL_FILE_ERROR);
  EXPECT_EQ(gslufflFlush(nullptr, kGsluStdout), GSL_SUCCESS);
  EXPECT_EQ(gslufcClose(nullptr, kGsluStderr), GSL_SUCCESS);  // only flushed
  // This lower-level call reports the absent stream as -2 and not as one of the GSL codes.
  EXPECT_EQ(sgsluufpFprintf(nullptr, kGsluNoStream, "x", 1), -2);
}

TEST(Trace, LongLinesAreCutOnWholeCharacters) {
  ScopedDebug debug(0x1);
  TestContext t;
  std::string text;
  for (int i = 0; i < 1500; ++i) text += "\xE2\x82\xAC";  // 4500 bytes
  const std::string out = Stderr([&] { gslufdDebug(t.get(), "note %s\n", text.c_str()); });
  // With "note " taking 5 bytes and the newline 1, at most 680 three-byte characters fit into
  // 2047, for 2046 bytes in total. The lower bound shows that no more than a partial character's
  // worth is given up, and the newline survives the cut.
  EXPECT_LE(out.size(), 2047u);
  EXPECT_GT(out.size(), 2040u);
  EXPECT_EQ(out.back(), '\n');
  EXPECT_TRUE(WellFormedUtf8(out));
  EXPECT_EQ(Stderr([&] { gslufdDebug(t.get(), "%d|%x|%c|%%|%s\n", -5, 255, 'z', "s"); }),
            "-5|ff|z|%|s\n");
}

TEST(Trace, ServerProcessesWriteDatedLogFiles) {
  TempDir home;
  // The folder is made beforehand because tracing goes to standard error when it isn't there, as
  // the end of this test shows.
  fs::create_directories(home.path() + "/ldap/log");
  ScopedEnv env("KORVEX_HOME", home.path());
  TestContext t(".UTF8", ".WE8ISO8859P1");
  t.ctx.processKind = 2;
  t.ctx.instanceNumber = 7;
  t.ctx.processId = 1234;
  const std::string written = Stderr([&] {
    gslufdDebug(t.get(), "started %d\n", 5);
    gslufdDebug(t.get(), "caf\xC3\xA9\n");
    gslufdDebug(t.get(), "\xE2\x82\xAC dropped\n");  // cannot be converted: dropped
  });
  // Nothing reaches standard error: the first two lines go to the log, and the one that can't be
  // converted vanishes without a notice.
  EXPECT_EQ(written, "");
  ASSERT_NE(t.ctx.logFileName, nullptr);
  // The name holds the instance number padded to two digits, 07, and the process id, 1234.
  EXPECT_STREQ(t.ctx.logFileName, "qexldapd07s1234.log");
  // The log is still open in the context here, so the traced lines must already have been flushed
  // to the file.
  const std::string log = ReadAll(home.path() + "/ldap/log/qexldapd07s1234.log");
  const std::regex line("\\d{4}/\\d\\d/\\d\\d:\\d\\d:\\d\\d:\\d\\d started 5\n"
                        "\\d{4}/\\d\\d/\\d\\d:\\d\\d:\\d\\d:\\d\\d caf\xE9\n");
  // regex_match has to cover the whole log, so it also proves that the euro line left nothing
  // behind, not even a time stamp.
  EXPECT_TRUE(std::regex_match(log, line)) << log;
  // The first trace opened the log and stored the file and three strings in the context. The test
  // releases them itself: the file through the stream interface and the strings with gslumfFree.
  gslufcClose(t.get(), reinterpret_cast<GsluStream>(t.ctx.logFile));
  for (char* p : {t.ctx.logFileName, t.ctx.logFilePath, t.ctx.logTimeFormat}) gslumfFree(nullptr, p);

  // No log folder: the trace falls back to standard error without stamps.
  TestContext noFolder;
  noFolder.ctx.processKind = 1;
  // Saves the value set by env and, being destroyed first, restores it before env puts back the
  // original.
  ScopedEnv env2("KORVEX_HOME", home.path() + "/nowhere");
  EXPECT_EQ(Stderr([&] { gslufdDebug(noFolder.get(), "fallback\n"); }), "fallback\n");
  // The failed attempt leaves both fields null, so this context has no strings to free.
  EXPECT_EQ(noFolder.ctx.logFileName, nullptr);
  EXPECT_EQ(noFolder.ctx.logTimeFormat, nullptr);
}

TEST(Messages, TheShippedFileHasEveryMessageWithItsPlaceholders) {
  const std::string path = std::string(KORVEX_SOURCE_DIR) + "/data/ldap/mesg/ldap.msg";
  char problem[256];
  GsluMessageCatalog* catalog = gsluMessageCatalogOpen(path.c_str(), problem, sizeof problem);
  ASSERT_NE(catalog, nullptr) << problem;
  struct Expect {
    uint32_t number;
    const char* placeholders;
  };
  // Each entry gives the conversions of a message in order, because the text serves as a format
  // and must agree with the arguments passed for it. An empty string also rules out a "%%" in the
  // text.
  const Expect expected[] = {
      {8702, ""},  {2101, ""},  {3013, "s"}, {3015, "s"}, {3017, "s"}, {3018, "s"},
      {3019, "s"}, {3023, "s"}, {3024, "s"}, {9201, "s"},  {9202, ""},  {9203, ""},
      {9204, ""},  {9205, ""},  {9206, ""},  {9208, ""},  {9209, "s"}, {9211, ""},
      {9212, ""},  {9213, ""},  {9214, ""},  {9215, "s"}, {9216, ""},  {9217, ""},
      {9218, ""},  {9219, ""},  {9220, ""},  {9231, ""},  {10200, "s"}, {10501, "s"}, {9370, "ss"},
      {9999, "d"},
  };
  for (const Expect& e : expected) {
    const char* text = gsluMessageCatalogFind(catalog, e.number);
    ASSERT_NE(text, nullptr) << e.number;
    EXPECT_EQ(Placeholders(text), e.placeholders) << e.number << ": " << text;
  }
  // The usage names every option of the export.
  std::string usage;
  // The texts are joined first, so an option may be described in any of these messages.
  for (uint32_t n : {9215u, 9216u, 9217u, 9218u, 9219u, 9220u, 9231u})
    usage += gsluMessageCatalogFind(catalog, n);
  for (const char* option : {"-c", "-b", "-f", "-n", "-m", "-E"})
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  gsluMessageCatalogClose(catalog);
}

TEST(Messages, BadFilesAreRefusedWithTheLineAtFault) {
  TempDir dir;
  struct Case {
    std::string content;
    const char* problem;
  };
  // Each content has a single fault, and the expected text is only a part of the report. In the
  // first case two good lines come before the fault, which shows that comment lines are counted
  // too.
  const Case cases[] = {
      {"# ok\n1 \"a\"\n2 \"b\n", ":3: the text has no closing quote"},
      {"1 \"a\\x\"\n", ":1: unknown escape"},
      {"1 \"a\"\n1 \"b\"\n", "message 1 is given twice"},
      {"one \"a\"\n", ":1: a line must begin with a message number"},
      {"1\"a\"\n", ":1: the number must be followed by blanks and a quoted text"},
      {"1 \"a\" b\n", ":1: text after the closing quote"},
      {"1 \"\xC3\"\n", ":1: the text is not valid UTF-8"},
      {"123456789 \"a\"\n", ":1: message number out of range"},
  };
  for (const Case& c : cases) {
    WriteAll(dir.File("bad.msg"), c.content);
    char problem[256];
    EXPECT_EQ(gsluMessageCatalogOpen(dir.File("bad.msg").c_str(), problem, sizeof problem), nullptr);
    EXPECT_NE(std::string(problem).find(c.problem), std::string::npos) << problem;
  }
  char problem[256];
  EXPECT_EQ(gsluMessageCatalogOpen(dir.File("absent.msg").c_str(), problem, sizeof problem), nullptr);
  EXPECT_NE(std::string(problem).find("No such file"), std::string::npos) << problem;

  // Gathers what the format tolerates: CRLF line ends, an empty line, an indented comment, a tab
  // after the number and blanks after the closing quote. It also uses the four escapes \", \\, \t
  // and \n.
  WriteAll(dir.File("ok.msg"), "\r\n  # indented comment\r\n7\t\"tab \\\"q\\\" \\\\ \\t\\n\"  \r\n");
  GsluMessageCatalog* catalog = gsluMessageCatalogOpen(dir.File("ok.msg").c_str(), problem, sizeof problem);
  ASSERT_NE(catalog, nullptr) << problem;
  EXPECT_STREQ(gsluMessageCatalogFind(catalog, 7), "tab \"q\" \\ \t\n");
  EXPECT_EQ(gsluMessageCatalogFind(catalog, 8), nullptr);
  gsluMessageCatalogClose(catalog);
}

TEST(Messages, LookupAndFallbackTexts) {
  TempDir dir;
  WriteAll(dir.File("m.msg"), "9209 \"no entry at %s\\n\"\n9999 \"message %d: 100%% missing\\n\"\n");
  TestContext t;
  const char* text = nullptr;
  // Starts at a value other than zero, so the later check proves that the call stores 0 even when
  // it returns an error.
  uint32_t aux = 7;

  // No catalog: the fixed fallback naming the number.
  ScopedDebug quiet(0x10000);
  EXPECT_EQ(gslusgmGetMessage(t.get(), 9201, &text, &aux), GSL_BAD_ARGUMENT);
  EXPECT_STREQ(text, "Unable To create LDAP error Message for error:9201\n");
  EXPECT_EQ(aux, 0u);

  char problem[256];
  t.ctx.messages = gsluMessageCatalogOpen(dir.File("m.msg").c_str(), problem, sizeof problem);
  ASSERT_NE(t.ctx.messages, nullptr) << problem;
  // Both fields refer to the same catalog, which is closed once, through messages, at the end.
  t.ctx.messageHandle = t.ctx.messages;
  EXPECT_EQ(gslusgmGetMessage(t.get(), 9209, &text, nullptr), GSL_SUCCESS);
  EXPECT_STREQ(text, "no entry at %s\n");
  // A number the file lacks: message 9999 with that number, safe as a format.
  EXPECT_EQ(gslusgmGetMessage(t.get(), 4242, &text, nullptr), GSL_BAD_ARGUMENT);
  // Only %d is filled in and "%%" stays doubled, because the returned text is itself used as a
  // format. Printing it below turns the pair into one percent sign, and the surplus argument is
  // dropped.
  EXPECT_STREQ(text, "message 4242: 100%% missing\n");
  EXPECT_EQ(Stderr([&] { gsluPrintMessage(t.get(), 4242, {GsluArg::Text("ignored")}); }),
            "message 4242: 100% missing\n");
  // Arguments are never formats themselves.
  EXPECT_EQ(Stderr([&] { gsluPrintMessage(t.get(), 9209, {GsluArg::Text("o=a%s%d")}); }),
            "no entry at o=a%s%d\n");
  // Control bytes of an argument (the user's input) never reach the
  // terminal as they are; the message's own line end does.
  EXPECT_EQ(Stderr([&] { gsluPrintMessage(t.get(), 9209, {GsluArg::Text("o=\x1b[2J\x07\x7f\t\n\xC3\xA9")}); }),
            "no entry at o=\\x1b[2J\\x07\\x7f\\x09\\x0a\xC3\xA9\n");
  // Both output pointers may be null; the result still tells that the catalog has no message 1.
  EXPECT_EQ(gslusgmGetMessage(t.get(), 1, nullptr, nullptr), GSL_BAD_ARGUMENT);
  gsluMessageCatalogClose(t.ctx.messages);
}

TEST(Messages, ShownTextEscapesControlBytesOnly) {
  // The rows test the edges of the escaped range: 0x1f and 0x7f are escaped, while their
  // neighbours 0x20 and 0x7e stay. The row with a NUL gives its length of 6, since a string built
  // from the bare literal would end after "nul".
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain ou=A,o=x", "plain ou=A,o=x"},
      {std::string("nul\0in", 6), "nul\\x00in"},
      {"\x01\x1f\x20\x7e\x7f", "\\x01\\x1f ~\\x7f"},
      {"back\\slash", "back\\slash"},
      {"\xC3\xBC\xFF", "\xC3\xBC\xFF"},  // bytes of 0x80 and above stay (UTF-8, or as given)
  };
  for (const auto& c : cases) EXPECT_EQ(gsluShownText(c.in), c.out) << c.in;
}
