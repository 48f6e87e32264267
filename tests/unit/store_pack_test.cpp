// Packed value rows: every row comes back exactly, and a damaged pack is
// reported, never read past its end.
#include "korvex/store_pack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Row {
  int32_t sequence;
  char kind;
  std::string name;
  std::string value;
  bool valueNull;
  std::string version;
  bool versionNull;
};

std::string Pack(const std::vector<Row>& rows) {
  StorePackWriter w;
  w.Start();
  for (const Row& r : rows)
    w.Add({r.sequence, r.kind, r.name, r.value, r.valueNull, r.version, r.versionNull});
  return w.bytes();
}

std::vector<Row> Unpack(const std::string& bytes, bool* ok) {
  StorePackReader reader(bytes.data(), bytes.size());
  std::vector<Row> rows;
  StorePackRow r;
  while (reader.Next(&r))
    rows.push_back({r.sequence, r.kind, std::string(r.name), std::string(r.value), r.valueNull,
                    std::string(r.version), r.versionNull});
  *ok = reader.ok();
  return rows;
}

TEST(StorePack, RowsComeBackExactly) {
  const std::string big(70000, 'x');  // lengths of three varint bytes
  std::string binary("a\0b\n\xff", 5);
  const std::vector<Row> rows = {
      {0, 'u', "krvxentrydn", "cn=A,o=example", false, "", true},
      {1, 'u', "objectclass", "person", false, "", true},
      {2, 'u', "description", "", false, "", true},        // an empty value is a value
      {3, 'u', "jpegphoto", "", true, "", true},           // a binary marker: null value
      {4, 'o', "creatorsname", "cn=admin", false, "1 20261225 cn=x", false},
      {5, '\0', "x", binary, false, "", false},            // null kind, empty version
      {-7, 'a', "y", big, false, big, false},
      {2147483647, 't', "z", "v", false, "", true},
      {-2147483647 - 1, 'u', "", "", false, "", true},
  };
  bool ok = false;
  const std::vector<Row> back = Unpack(Pack(rows), &ok);
  EXPECT_TRUE(ok);
  ASSERT_EQ(back.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(back[i].sequence, rows[i].sequence);
    EXPECT_EQ(back[i].kind, rows[i].kind);
    EXPECT_EQ(back[i].name, rows[i].name);
    EXPECT_EQ(back[i].valueNull, rows[i].valueNull);
    EXPECT_EQ(back[i].value, rows[i].value);
    EXPECT_EQ(back[i].versionNull, rows[i].versionNull);
    EXPECT_EQ(back[i].version, rows[i].version);
  }
  bool emptyOk = false;
  EXPECT_TRUE(Unpack(Pack({}), &emptyOk).empty());
  EXPECT_TRUE(emptyOk);  // an entry without rows
}

TEST(StorePack, DamageIsReported) {
  const std::string whole = Pack({{1, 'u', "cn", std::string(300, 'v'), false, "s", false},
                                  {2, 'u', "sn", "w", false, "", true}});
  // Every cut but the one after the first row ends inside a row.
  const size_t firstRowEnd = Pack({{1, 'u', "cn", std::string(300, 'v'), false, "s", false}}).size();
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    bool ok = true;
    const std::vector<Row> rows = Unpack(whole.substr(0, cut), &ok);
    EXPECT_EQ(ok, cut == 1 || cut == firstRowEnd);
    EXPECT_LE(rows.size(), 1u);
  }
  bool ok = true;
  Unpack(std::string("\x02", 1), &ok);  // another format
  EXPECT_FALSE(ok);
  // A varint of six bytes, and one over 32 bits.
  Unpack(std::string("\x01\x80\x80\x80\x80\x80\x01", 7), &ok);
  EXPECT_FALSE(ok);
  Unpack(std::string("\x01\xff\xff\xff\xff\x1f", 6), &ok);
  EXPECT_FALSE(ok);
  // A name length far past the end.
  Unpack(std::string("\x01\x02u\xff\xff\xff\xff\x0f", 8), &ok);
  EXPECT_FALSE(ok);
}

}  // namespace
