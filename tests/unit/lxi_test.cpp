// Character copy into a writing cursor.
#include "korvex/lxi.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/charset.h"

namespace {

struct Copy {
  std::string written;  // what the writer moved past
  size_t returned;
  uint32_t consumed;
  char next;            // the byte at the writer's position afterwards
};

Copy CopyInto(const char* set, const char* src, size_t count, size_t room, size_t capacity = 16) {
  char buf[32];
  std::memset(buf, '#', sizeof buf);
  CharsetWriter w;
  charsetWriterOpen(&w, buf, capacity, charsetByName(set));
  LxiCopyResult r{7, 7};
  const size_t n = lxiccp(&w, room, src, count, &r);
  EXPECT_EQ(r.status, 0u);
  const size_t moved = static_cast<size_t>(reinterpret_cast<char*>(w.pos) - buf);
  EXPECT_EQ(moved, n);
  return {std::string(buf, moved), n, r.consumed, buf[moved]};
}

}  // namespace

TEST(Lxiccp, CopiesWholeCharacters) {
  struct Case {
    const char* set;
    const char* src;
    size_t count, room;
    const char* written;
    uint32_t consumed;
    char next;
  };
  const Case cases[] = {
      // count 1 appends exactly one character and returns its width
      {"UTF8", " x", 1, kLxiUnlimited, " ", 1, '#'},
      {"UTF8", "\xC3\xA9x", 1, kLxiUnlimited, "\xC3\xA9", 2, '#'},
      {"UTF8", "h\xC3\xA9llo", 3, kLxiUnlimited, "h\xC3\xA9l", 4, '#'},
      // a character that does not fit the room is not split
      {"UTF8", "a\xC3\xA9", 5, 2, "a", 1, '#'},
      {"UTF8", "\xE2\x82\xAC", 1, 2, "", 0, '#'},
      // the source ends first: its NUL is written but not passed, and consumed
      {"UTF8", "ab", 5, kLxiUnlimited, "ab", 3, '\0'},
      {"UTF8", "", 1, kLxiUnlimited, "", 1, '\0'},
      // zero count or room copies nothing
      {"UTF8", "ab", 0, kLxiUnlimited, "", 0, '#'},
      {"UTF8", "ab", 2, 0, "", 0, '#'},
      // single-byte sets count bytes
      {"WE8ISO8859P1", "\xE9t\xE9", 2, kLxiUnlimited, "\xE9t", 2, '#'},
      {"WE8ISO8859P1", "abcdef", 9, 3, "abc", 3, '#'},
      // multibyte sets: widths from the set
      {"JA16SJIS", "\x93\xFA\x96\x7B", 1, kLxiUnlimited, "\x93\xFA", 2, '#'},
      {"JA16SJIS", "\x93\xFA\x96\x7B", 9, 3, "\x93\xFA", 2, '#'},
  };
  for (const Case& c : cases) {
    const Copy r = CopyInto(c.set, c.src, c.count, c.room);
    EXPECT_EQ(r.written, c.written) << c.set << " " << c.src << " count " << c.count;
    EXPECT_EQ(r.returned, std::strlen(c.written));
    EXPECT_EQ(r.consumed, c.consumed) << c.src;
    EXPECT_EQ(r.next, c.next) << c.src;
  }
}

TEST(Lxiccp, WriterLimitAndAppending) {
  // The writer's own capacity bounds an "unlimited" room.
  const Copy r = CopyInto("UTF8", "abcdef", 6, kLxiUnlimited, 4);
  EXPECT_EQ(r.written, "abcd");

  // Successive copies append; a copied NUL is overwritten by the next copy.
  char buf[16];
  CharsetWriter w;
  charsetWriterOpen(&w, buf, sizeof buf, charsetUtf8());
  LxiCopyResult res;
  lxiccp(&w, kLxiUnlimited, "john", 10, &res);
  lxiccp(&w, kLxiUnlimited, " ", 1, &res);
  lxiccp(&w, kLxiUnlimited, "sm\xC3\xAEth", 10, &res);
  EXPECT_STREQ(buf, "john sm\xC3\xAEth");
  EXPECT_EQ(reinterpret_cast<char*>(w.pos) - buf, 11);
}
