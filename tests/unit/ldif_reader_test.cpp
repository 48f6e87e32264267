// The LDIF reader of korvex-store: what RFC 2849 content looks like after
// reading, and one clear error, naming the line, for everything it refuses.
#include "ldif_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using korvex_store::LdifReader;
using korvex_store::LdifReaderOptions;
using korvex_store::LdifRecord;
using korvex_store::LdifResult;

struct Read {
  std::vector<LdifRecord> records;
  std::string error;  // empty when the whole input was read
};

Read ReadAll(const std::string& text, LdifReaderOptions options = {}) {
  std::istringstream in(text);
  LdifReader reader(in, options);
  Read out;
  while (true) {
    LdifRecord r;
    const LdifResult res = reader.Next(&r, &out.error);
    if (res == LdifResult::kEnd) break;
    if (res == LdifResult::kError) {
      EXPECT_FALSE(out.error.empty());
      // A failed reader stays failed.
      std::string again;
      EXPECT_EQ(reader.Next(&r, &again), LdifResult::kError);
      break;
    }
    out.records.push_back(std::move(r));
  }
  return out;
}

TEST(LdifReader, ContentRecordsDecodeToTheirBytes) {
  const std::string text =
      "# a comment that is\n"
      " folded over two lines\n"
      "version: 1\n"
      "\n"
      "dn: cn=Anna M\xc3\xbcller,ou=People,\n"
      " dc=example,dc=com\r\n"
      "objectClass: person\r\n"
      "cn: Anna M\xc3\xbcller\n"
      "# comment inside a record\n"
      "description:: IGxlYWRpbmcgc3BhY2U=\n"
      "sn: trailing  \n"
      "title:\n"
      "seeAlso:   cn=filled\n"
      "jpegPhoto:: /9j/AAE=\n"
      "userCertificate;binary:: AAEC\n"
      "cn : spaced\n"
      "\n"
      "\n"
      "dn:: Y249YixvPXg=\n"
      "changetype: add\n"
      "cn: b\n"
      "1.2.3;lang-en: oid";
  const Read r = ReadAll(text);
  ASSERT_EQ(r.error, "");
  ASSERT_EQ(r.records.size(), 2u);
  const LdifRecord& a = r.records[0];
  EXPECT_EQ(a.dn, "cn=Anna M\xc3\xbcller,ou=People,dc=example,dc=com");
  EXPECT_EQ(a.line, 5u);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"objectClass", "person"},
      {"cn", "Anna M\xc3\xbcller"},
      {"description", " leading space"},
      {"sn", "trailing  "},
      {"title", ""},
      {"seeAlso", "cn=filled"},
      {"jpegPhoto", std::string("\xff\xd8\xff\x00\x01", 5)},
      {"userCertificate;binary", std::string("\x00\x01\x02", 3)},
      {"cn", "spaced"},
  };
  ASSERT_EQ(a.values.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(a.values[i].description, want[i].first) << i;
    EXPECT_EQ(a.values[i].value, want[i].second) << i;
  }
  EXPECT_EQ(a.values[0].line, 7u);
  EXPECT_EQ(a.values[2].line, 10u);
  const LdifRecord& b = r.records[1];
  EXPECT_EQ(b.dn, "cn=b,o=x");
  EXPECT_EQ(b.line, 19u);
  ASSERT_EQ(b.values.size(), 2u);  // changetype: add is no attribute
  EXPECT_EQ(b.values[1].description, "1.2.3;lang-en");
}

TEST(LdifReader, EmptyInputAndCommentsOnlyHoldNoRecord) {
  for (const char* text : {"", "\n\n", "# nothing\n", "version: 1\n\n# only a version\n"}) {
    const Read r = ReadAll(text);
    EXPECT_EQ(r.error, "") << text;
    EXPECT_TRUE(r.records.empty()) << text;
  }
}

TEST(LdifReader, RefusalsNameTheLine) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    std::string error;  // expected substring
  };
  const std::vector<Case> cases = {
      {" continued\n", "line 1: a continuation line"},
      {"dn: o=x\nobjectclass: top\n\n cont\n", "line 4: a continuation line"},
      {"version: 2\ndn: o=x\no: x\n", "line 1: only LDIF version 1"},
      {"cn: x\n", "line 1: a record must begin with \"dn:\""},
      {"dn: o=x\no: x\n\no: y\n", "line 4: a record must begin with \"dn:\""},
      {"dn: o=x\no:: YWJj=\n", "line 2: the base64 value of \"o\" is malformed"},
      {"dn: o=x\no:: YW=j\n", "line 2: the base64 value"},
      {"dn: o=x\no:: Y!Jj\n", "line 2: the base64 value"},
      {"dn: o=x\nchangetype: modify\nreplace: o\no: y\n",
       "line 2: change records (changetype: modify) are not loaded"},
      {"dn: o=x\nchangetype: delete\n", "(changetype: delete)"},
      {"dn: o=x\ncontrol: 1.2.3 true\no: x\n", "line 2: LDIF controls are not supported"},
      {"dn: o=x\njpegPhoto:< file:///etc/hostname\n", "line 2: the value of \"jpegPhoto\" is a URL"},
      {"dn: o=x\n\n", "line 1: the entry has no attributes (entry \"o=x\")"},
      {"dn: o=x\nc n: x\n", "line 2: \"c n\" is not an attribute description"},
      {"dn: o=x\n;lang: x\n", "is not an attribute description"},
      {"dn: o=x\ncn;: x\n", "is not an attribute description"},
      {"dn: o=x\n1.2.: x\n", "is not an attribute description"},
      {"dn: o=x\njust some text\n", "line 2: expected \"attribute: value\""},
      {"dn:: /w==\no: x\n", "line 1: the DN is not UTF-8 text"},
      {"dn: o=x\no: a\x00" "b\n"s, "line 2: the value of \"o\" holds a NUL byte"},
      {"dn: o=x\no: x\n\ndn: o=y\nbad line\n", "line 5: expected \"attribute: value\", found \"bad line\" (entry \"o=y\")"},
  };
  for (const Case& c : cases) {
    const Read r = ReadAll(c.text);
    EXPECT_NE(r.error.find(c.error), std::string::npos) << "input: " << c.text << "\nerror: " << r.error;
  }
}

std::string Base64Of(const std::string& bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += i + 1 < bytes.size() ? kAlphabet[v >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
  }
  return out;
}

// Lines are read in pieces: values whose lines end just before, on and just
// after a piece's end come back whole, with LF and CR LF.
TEST(LdifReader, LongLinesComeBackWholeAcrossReadPieces) {
  for (size_t line : {65534u, 65535u, 65536u, 65537u, 3u * 65536u + 1u}) {
    for (const char* end : {"\n", "\r\n"}) {
      const size_t encoded = line - std::string("jpegPhoto:: ").size();
      std::string value(encoded / 4 * 3, '\0');
      for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<char>(i * 7 + line);
      const std::string b64 = Base64Of(value);
      const Read r = ReadAll("dn: o=x" + std::string(end) + "jpegPhoto:: " + b64 + end + "o: x" + end);
      ASSERT_EQ(r.error, "") << line;
      ASSERT_EQ(r.records.size(), 1u);
      ASSERT_EQ(r.records[0].values.size(), 2u);
      EXPECT_TRUE(r.records[0].values[0].value == value) << line << " " << (end[1] != '\0');
      EXPECT_EQ(r.records[0].values[1].value, "x");
    }
  }
}

// A line, a value and a record each have a limit; input past one is refused
// with the line it is on, so no input takes more memory than the limits.
TEST(LdifReader, LinesValuesAndRecordsPastTheirLimitsAreRefusedByLine) {
  using korvex_store::kLdifMaxLineBytes;
  using korvex_store::kLdifMaxRecordBytes;
  using korvex_store::kLdifMaxValueBytes;
  using korvex_store::kLdifValueOverheadBytes;
  const std::string largest = Base64Of(std::string(kLdifMaxValueBytes, 'v'));
  const std::string third = Base64Of(std::string(kLdifMaxRecordBytes / 3, 't'));
  std::string tiny = "dn: o=x\n";
  for (size_t i = 0; i <= kLdifMaxRecordBytes / (kLdifValueOverheadBytes + 2); ++i) tiny += "o: x\n";
  std::string folded = "dn: o=x\ndescription: ";
  for (size_t joined = 13; joined <= kLdifMaxLineBytes; joined += 76) folded += std::string(76, 'f') + "\n ";
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // expected substring; "" for none
  };
  const std::vector<Case> cases = {
      {"a comment line of the limit", "# " + std::string(kLdifMaxLineBytes - 2, 'c') + "\r\ndn: o=x\no: x\n", ""},
      {"one byte more", "# " + std::string(kLdifMaxLineBytes - 1, 'c') + "\ndn: o=x\no: x\n",
       "line 1: the line is longer than " + std::to_string(kLdifMaxLineBytes)},
      {"an endless line of NULs", std::string(kLdifMaxLineBytes + 100, '\0'), "line 1: the line is longer"},
      {"a long line after others", "dn: o=x\no: x\ndescription: " + std::string(kLdifMaxLineBytes, 'd'),
       "line 3: the line is longer"},
      {"folded lines past the limit", folded, "line 2: the line is longer"},
      {"the largest value", "dn: o=x\njpegPhoto:: " + largest + "\n", ""},
      {"a value one byte larger",
       "dn: o=x\no: x\njpegPhoto:: " + Base64Of(std::string(kLdifMaxValueBytes + 1, 'v')) + "\n",
       "line 3: the value of \"jpegPhoto\" is " + std::to_string(kLdifMaxValueBytes + 1) +
           " bytes; the store keeps values of at most " + std::to_string(kLdifMaxValueBytes)},
      {"a plain value past the value limit", "dn: o=x\no: " + std::string(kLdifMaxValueBytes + 1, 'p') + "\n",
       "line 2: the value of \"o\" is"},
      {"two largest values", "dn: o=x\na:: " + largest + "\nb:: " + largest + "\n",
       "line 3: the entry holds more than " + std::to_string(kLdifMaxRecordBytes) + " bytes"},
      {"three thirds", "dn: o=x\na:: " + third + "\nb:: " + third + "\nc:: " + third + "\n",
       "line 4: the entry holds more than"},
      {"many tiny values", tiny, "the entry holds more than"},
  };
  for (const Case& c : cases) {
    const Read r = ReadAll(c.text);
    if (c.error.empty()) {
      EXPECT_EQ(r.error, "") << c.name;
      EXPECT_EQ(r.records.size(), 1u) << c.name;
    } else {
      EXPECT_NE(r.error.find(c.error), std::string::npos) << c.name << ": " << r.error;
    }
    for (const LdifRecord& record : r.records) EXPECT_LE(record.bytes, kLdifMaxRecordBytes) << c.name;
  }
}

TEST(LdifReader, FileUrlsAreReadOnlyWhenAllowed) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("ldif_reader_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string photo = std::string("\xff\xd8\x00jpeg", 7);
  {
    std::ofstream(dir / "photo one.jpg", std::ios::binary) << photo;
  }
  const std::string url = "file://" + (dir / "photo%20one.jpg").string();
  const std::string text = "dn: o=x\njpegPhoto:< " + url + "\n";

  const Read refused = ReadAll(text);
  EXPECT_NE(refused.error.find("--allow-file-urls"), std::string::npos) << refused.error;

  LdifReaderOptions allow;
  allow.allowFileUrls = true;
  const Read read = ReadAll(text, allow);
  ASSERT_EQ(read.error, "");
  ASSERT_EQ(read.records.size(), 1u);
  EXPECT_EQ(read.records[0].values[0].value, photo);

  struct Case {
    std::string url;
    std::string error;
  };
  const std::vector<Case> bad = {
      {"http://example.com/x", "only file:// URLs"},
      {"file://otherhost/etc/hostname", "local absolute path"},
      {"file://" + dir.string(), "is not a regular file"},
      {"file://" + (dir / "missing").string(), "cannot read"},
      {"file://" + dir.string() + "/%zz", "bad %-escape"},
  };
  for (const Case& c : bad) {
    const Read r = ReadAll("dn: o=x\njpegPhoto:< " + c.url + "\n", allow);
    EXPECT_NE(r.error.find("line 2: the URL value of \"jpegPhoto\": " ), std::string::npos) << r.error;
    EXPECT_NE(r.error.find(c.error), std::string::npos) << c.url << ": " << r.error;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
