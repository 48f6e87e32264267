// LDIF line encoding: forms, folds, padding, sizes, output conversion.
#include "korvex/gsldl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "korvex/gsluf.h"
#include "korvex/gslum.h"
#include "unit/runtime_test_context.h"

namespace {

using std::string;

// Encodes through the reusable buffer with a context of our own.
string Line(GsluContext* ctx, const string& type, const string& value, uint32_t flags = 0) {
  GsldlLineBuffer buffer{};
  EXPECT_EQ(gsldlELdifLine(ctx, &buffer, type.c_str(), value.data(), value.size(), flags),
            GSL_SUCCESS);
  string out(buffer.text, buffer.length);
  EXPECT_EQ(buffer.text[buffer.length], '\0');
  gsldlFLineBufferFree(ctx, &buffer);
  return out;
}

string Line(const string& type, const string& value) {
  TestContext utf8;
  return Line(utf8.get(), type, value);
}

// Reads a line back independently of the encoder: unfolds it, splits the
// type off and decodes base64 with the inverse table.  False when the line
// breaks a rule of the format.
bool ReadBack(const string& line, string* type, string* value, bool* base64) {
  if (line.empty() || line.back() != '\n') return false;
  string flat;
  size_t start = 0;
  for (size_t nl; (nl = line.find('\n', start)) != string::npos; start = nl + 1) {
    const string piece = line.substr(start, nl - start);
    if (start == 0) {
      flat = piece;
    } else {
      if (piece.size() < 2 || piece[0] != ' ' || piece[1] == ' ') return false;  // one space
      flat += piece.substr(1);
    }
  }
  const size_t colon = flat.find(':');
  if (colon == string::npos) return false;
  *type = flat.substr(0, colon);
  *base64 = colon + 1 < flat.size() && flat[colon + 1] == ':';
  const size_t at = colon + (*base64 ? 2 : 1);
  if (at >= flat.size() || flat[at] != ' ') return false;
  const string text = flat.substr(at + 1);
  if (!*base64) {
    *value = text;
    return true;
  }
  if (text.size() % 4 != 0) return false;
  value->clear();
  for (size_t i = 0; i < text.size(); i += 4) {
    uint32_t bits = 0;
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const unsigned char c = static_cast<unsigned char>(text[i + k]);
      uint32_t nib = 0;
      if (c == '=') {
        ++pad;
      } else {
        if (pad != 0 || c >= 128 || b642nib[c] == 0xFF) return false;
        nib = b642nib[c];
      }
      bits = bits << 6 | nib;
    }
    value->push_back(static_cast<char>(bits >> 16));
    if (pad < 2) value->push_back(static_cast<char>(bits >> 8 & 0xff));
    if (pad < 1) value->push_back(static_cast<char>(bits & 0xff));
  }
  return true;
}

// The encoding one character at a time, the way the format is described:
// the oracle for the exact places of the folds.
string Reference(const string& type, const string& value) {
  bool base64 = false;
  if (!value.empty()) {
    const unsigned char first = static_cast<unsigned char>(value[0]);
    base64 = isspace(first) || first == ':' || first == '<' || value.back() == ' ';
    for (unsigned char b : value) base64 = base64 || b < 0x20 || b > 0x7e;
  }
  string out = type + (base64 ? ":: " : ": ");
  size_t col = type.size() + (base64 ? 3 : 1);
  auto put = [&](char c) {
    if (col > 76) {
      out += "\n ";
      col = 1;
    }
    out += c;
    ++col;
  };
  if (!base64) {
    for (char c : value) put(c);
  } else {
    static const char* alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t i = 0; i < value.size(); i += 3) {
      const size_t rest = std::min<size_t>(3, value.size() - i);
      uint32_t bits = 0;
      for (size_t k = 0; k < 3; ++k)
        bits = bits << 8 | (k < rest ? static_cast<unsigned char>(value[i + k]) : 0);
      for (int k = 0; k < 4; ++k)
        put(static_cast<size_t>(k) <= rest ? alphabet[(bits >> (18 - 6 * k)) & 0x3f] : '=');
    }
  }
  return out + "\n";
}

TEST(LdifLine, PlainAndBase64Forms) {
  struct Case {
    string type, value, line;
  };
  const std::vector<Case> cases = {
      {"cn", "abc", "cn: abc\n"},
      {"cn", " abc", "cn:: IGFiYw==\n"},             // leading space
      {"cn", ":abc", "cn:: OmFiYw==\n"},             // leading colon
      {"cn", "<abc", "cn:: PGFiYw==\n"},             // leading '<' (a file URL to readers)
      {"cn", "abc ", "cn:: YWJjIA==\n"},             // trailing space
      {"cn", "\tabc", "cn:: CWFiYw==\n"},            // leading tab
      {"cn", "a\nb", "cn:: YQpi\n"},                 // line end inside
      {"cn", string("a\0b", 3), "cn:: YQBi\n"},      // NUL: every byte is encoded
      {"cn", "\xC3\xA9t\xC3\xA9", "cn:: w6l0w6k=\n"},  // first byte 0xC3
      {"cn", "caf\xC3\xA9", "cn:: Y2Fmw6k=\n"},      // a byte above 127 later on
      {"cn", "a", "cn: a\n"},
      {"cn", "\x01", "cn:: AQ==\n"},                 // one byte left: two '='
      {"cn", "\x01\x02", "cn:: AQI=\n"},             // two bytes left: one '='
      {"cn", "\x01\x02\x03", "cn:: AQID\n"},
      {"cn", "", "cn: \n"},                          // empty value
      {"description", "100% a%s b%n", "description: 100% a%s b%n\n"},
      {"cn", "a b: c < d", "cn: a b: c < d\n"},      // colon and '<' inside are plain
      {"cn", "~\x7f", "cn:: fn8=\n"},                // DEL is not printable
  };
  for (const Case& c : cases) EXPECT_EQ(Line(c.type, c.value), c.line) << c.value;
}

TEST(LdifLine, PlainValueFoldsAfterColumn76) {
  const string value(100, 'x');
  const string line = Line("description", value);
  // "description:" puts the counter at 12; characters go out while it is at
  // most 76, so 65 fit on the first line and 35 follow the fold.
  EXPECT_EQ(line, "description: " + string(65, 'x') + "\n " + string(35, 'x') + "\n");

  const string longer = Line("cn", string(300, 'y'));
  // First line: "cn: " and 74; then lines of a space and 76.
  EXPECT_EQ(longer, "cn: " + string(74, 'y') + "\n " + string(76, 'y') + "\n " +
                        string(76, 'y') + "\n " + string(74, 'y') + "\n");
}

TEST(LdifLine, FoldBetweenTheLastTwoBase64Characters) {
  // "mail:: " starts the counter at 7, so 70 characters fill the first line.
  // 52 bytes give 18 groups, 72 characters, the last two of them padding:
  // the fold falls between them and the next line holds " ==".
  const string value(52, '\x80');
  const string line = Line("mail", value);
  ASSERT_EQ(line.size(), 7 + 70 + 2 + 2 + 1);
  EXPECT_EQ(line.substr(0, 7), "mail:: ");
  EXPECT_EQ(line.substr(77), "\n ==\n");
  EXPECT_NE(line[76], '=');
}

TEST(LdifLine, EveryLengthHasTheRightSizeFoldsAndContent) {
  // Types and values across the fold boundaries of both forms; every line
  // reads back to its value, folds exactly where the character-at-a-time
  // encoding folds and fits the buffer size the formula gives.
  const std::vector<string> types = {"c", "cn", "mail", "description", string(73, 't'),
                                     string(76, 't'), string(90, 't')};
  for (const string& type : types)
    for (size_t n = 0; n <= 400; n += (n < 160 ? 1 : 37))
      for (int kind = 0; kind < 2; ++kind) {
        string value;
        for (size_t i = 0; i < n; ++i)
          value.push_back(kind == 0 ? static_cast<char>('a' + i % 26)
                                    : static_cast<char>((i * 97 + 13) & 0xff));
        if (kind == 1 && n > 0) value[0] = '\xFE';  // surely base64
        const string line = Line(type, value);
        SCOPED_TRACE(type.substr(0, 12) + " n=" + std::to_string(n) + " kind " +
                     std::to_string(kind));
        string t, v;
        bool base64 = false;
        ASSERT_TRUE(ReadBack(line, &t, &v, &base64)) << line;
        EXPECT_EQ(t, type);
        EXPECT_EQ(v, value);
        EXPECT_EQ(base64, kind == 1 && n > 0);
        EXPECT_EQ(line.size(), gsldlBLineLength(type.size(), value.data(), value.size()));
        EXPECT_LE(line.size() + 1, gsldlALineCapacity(type.size(), value.size()));
        EXPECT_EQ(line, Reference(type, value));
      }
}

TEST(LdifLine, EveryByteAtEveryPlaceChoosesTheFormByTheRule) {
  // The form is decided eight bytes at a time: every byte value at every
  // place of values longer and shorter than a word (and across the word's
  // end), beside plain neighbours, against the character-at-a-time rule.
  for (size_t n = 1; n <= 19; ++n)
    for (size_t at = 0; at < n; ++at)
      for (int b = 0; b < 256; ++b) {
        string value(n, 'm');
        value[at] = static_cast<char>(b);
        SCOPED_TRACE("n=" + std::to_string(n) + " at " + std::to_string(at) + " byte " +
                     std::to_string(b));
        ASSERT_EQ(Line("cn", value), Reference("cn", value));
      }
}

TEST(LdifLine, PositionedLineStaysInItsExactRoom) {
  // A base64 line is built within its own length: given exactly that room,
  // nothing past it is touched, across the folds of long values.
  for (size_t n : {1, 2, 3, 56, 57, 58, 59, 60, 200, 1000, 4099}) {
    string value(n, '\xC3');
    const size_t length = gsldlBLineLength(2, value.data(), value.size());
    std::vector<char> room(length + 8, '#');
    char* at = room.data();
    ASSERT_EQ(gsldlCPutTypeAndValue(&at, length, "cn", value.data(),
                                    static_cast<uint32_t>(value.size())),
              GSL_SUCCESS);
    EXPECT_EQ(static_cast<size_t>(at - room.data()), length);
    EXPECT_EQ(string(room.data(), length), Reference("cn", value)) << "n=" << n;
    EXPECT_EQ(string(room.data() + length, 8), string(8, '#')) << "n=" << n;
  }
}

TEST(LdifLine, ReusedBufferGrowsOnlyForLongerLines) {
  TestContext utf8;
  GsldlLineBuffer buffer{};
  const string big(5000, 'q');
  ASSERT_EQ(gsldlELdifLine(utf8.get(), &buffer, "cn", big.data(), big.size(), 0), GSL_SUCCESS);
  char* text = buffer.text;
  const size_t capacity = buffer.capacity;
  ASSERT_EQ(gsldlELdifLine(utf8.get(), &buffer, "sn", "x", 1, 0), GSL_SUCCESS);
  EXPECT_EQ(buffer.text, text);
  EXPECT_EQ(buffer.capacity, capacity);
  EXPECT_EQ(string(buffer.text, buffer.length), "sn: x\n");
  EXPECT_EQ(gsldlELdifLine(utf8.get(), &buffer, nullptr, "x", 1, 0), GSL_BAD_ARGUMENT);
  EXPECT_EQ(gsldlELdifLine(utf8.get(), &buffer, "cn", nullptr, 1, 0), GSL_BAD_ARGUMENT);
  EXPECT_EQ(gsldlELdifLine(utf8.get(), &buffer, "cn", nullptr, 0, 0), GSL_SUCCESS);
  EXPECT_EQ(string(buffer.text, buffer.length), "cn: \n");
  gsldlFLineBufferFree(utf8.get(), &buffer);
  EXPECT_EQ(buffer.text, nullptr);
}

TEST(LdifLine, OutputConversionAppliesToBase64TextOnly) {
  TestContext latin1(".UTF8", ".WE8ISO8859P1");
  // Text is converted before it is encoded: e-acute is the one byte 0xE9.
  EXPECT_EQ(Line(latin1.get(), "cn", "\xC3\xA9"), "cn:: 6Q==\n");
  EXPECT_EQ(Line(latin1.get(), "dn", "cn=J\xC3\xBCrgen,o=x"), "dn:: Y249SvxyZ2VuLG89eA==\n");
  // Binary values keep their bytes.
  EXPECT_EQ(Line(latin1.get(), "jpegphoto", "\xC3\xA9", kGsldlBinaryValue), "jpegphoto:: w6k=\n");
  // Plain values are ASCII, the same in the output set.
  EXPECT_EQ(Line(latin1.get(), "cn", "plain"), "cn: plain\n");

  // A value the output set cannot hold (the euro sign) or that is not UTF-8
  // at all fails the line (a file must not mix encodings); the buffer then
  // holds no line and serves the next one.
  GsldlLineBuffer buffer{};
  for (const string& bad : {string("\xE2\x82\xAC"), string("\xFF\xFE"), string("a\xE2\x82\xAC")}) {
    EXPECT_EQ(gsldlELdifLine(latin1.get(), &buffer, "cn", bad.data(), bad.size(), 0),
              GSL_BAD_ARGUMENT);
    EXPECT_EQ(buffer.length, 0u);
  }
  ASSERT_EQ(gsldlELdifLine(latin1.get(), &buffer, "cn", "\xC3\xA9", 2, 0), GSL_SUCCESS);
  EXPECT_EQ(string(buffer.text, buffer.length), "cn:: 6Q==\n");
  // As a binary value the same bytes are written as they are.
  ASSERT_EQ(gsldlELdifLine(latin1.get(), &buffer, "x", "\xE2\x82\xAC", 3, kGsldlBinaryValue),
            GSL_SUCCESS);
  EXPECT_EQ(string(buffer.text, buffer.length), "x:: 4oKs\n");
  gsldlFLineBufferFree(latin1.get(), &buffer);
}

TEST(LdifLine, AllocatingAndPositionedForms) {
  char* line = gsldlDLdifTypeAndValue("cn", " abc", 4);
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line, "cn:: IGFiYw==\n");
  gslumfFree(nullptr, line);
  EXPECT_EQ(gsldlDLdifTypeAndValue(nullptr, "x", 1), nullptr);

  char storage[64];
  std::memset(storage, '#', sizeof storage);
  char* out = storage;
  ASSERT_EQ(gsldlCPutTypeAndValue(&out, sizeof storage, "cn", "abc", 3), GSL_SUCCESS);
  ASSERT_EQ(gsldlCPutTypeAndValue(&out, sizeof storage - (out - storage), "sn", "\x01", 1),
            GSL_SUCCESS);
  EXPECT_EQ(string(storage, out - storage), "cn: abc\nsn:: AQ==\n");
  EXPECT_EQ(*out, '#');  // no terminator written
  // Too little room: nothing written, position kept.
  char* before = out;
  EXPECT_EQ(gsldlCPutTypeAndValue(&out, 5, "cn", "abcdef", 6), GSL_BAD_ARGUMENT);
  EXPECT_EQ(out, before);
  EXPECT_EQ(*out, '#');
}

}  // namespace
