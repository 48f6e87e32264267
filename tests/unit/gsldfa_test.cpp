// Entry assembly from fetched rows: every value lands in the one attribute of
// its name (ignoring case), in row order, however the names come: split
// runs, other spellings, names that share a slot of the name table, entries
// whose rows straddle two fetch arrays; packed and heap entries alike.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "korvex/gsldf.h"
#include "korvex/gslsfen.h"

namespace {

struct Row {
  int32_t id;
  std::string name;
  std::string value;
};

class Assembly : public testing::TestWithParam<bool> {
 protected:
  Assembly() : connection_(std::make_unique<StoreConnection>()) {
    connection_->search.packEntries = GetParam();
    connection_->search.skipNormalizedDn = true;
  }
  ~Assembly() override { gslfenCEntryListFree(batch_.head); }

  // Assembles rows as one fetch array into the batch, continuing its last
  // entry when the first rows are of it.
  void Fetch(const std::vector<Row>& rows) {
    ASSERT_LE(rows.size(), kStoreFetchRows);
    StoreColumns& c = connection_->columns;
    for (size_t r = 0; r < rows.size(); ++r) {
      c.entryIds[r] = rows[r].id;
      std::memcpy(c.attrNames[r], rows[r].name.c_str(), rows[r].name.size() + 1);
      c.nameLengths[r] = static_cast<uint16_t>(rows[r].name.size());
      std::memcpy(c.attrValues[r], rows[r].value.c_str(), rows[r].value.size() + 1);
      c.valueLengths[r] = static_cast<uint16_t>(rows[r].value.size());
    }
    connection_->batch.nextRow = 0;
    ASSERT_EQ(gsldfa_GenObjEntries(nullptr, nullptr, connection_.get(), 0,
                                   static_cast<uint32_t>(rows.size()), 0, &batch_),
              GSL_SUCCESS);
  }

  // Each entry as "id: name=v,v; name=v" in the order of its attributes.
  std::vector<std::string> Entries() const {
    std::vector<std::string> out;
    for (const Entry* e = batch_.head; e != nullptr; e = e->next) {
      std::string text = std::to_string(e->entryId) + ":";
      for (const Attribute* a = e->attrs; a != nullptr; a = a->next) {
        text += std::string(a == e->attrs ? " " : "; ") + a->type + "=";
        for (berval** v = a->vals; v != nullptr && *v != nullptr; ++v)
          text += std::string(v == a->vals ? "" : ",") + std::string((*v)->bv_val, (*v)->bv_len);
      }
      out.push_back(text);
    }
    return out;
  }

  std::unique_ptr<StoreConnection> connection_;
  FetchBatch batch_{};
};

TEST_P(Assembly, ValuesJoinTheirAttributeHoweverTheNamesCome) {
  Fetch({{5, "objectclass", "top"},
         {5, "cn", "a"},
         {5, "sn", "b"},
         {5, "cn", "c"},        // a split run
         {5, "CN", "d"},        // another spelling
         {5, "cn;lang-en", "e"},  // an option makes its own attribute
         {6, "CN", "x"},        // another spelling first
         {6, "cn", "y"},
         {6, "Sn", "z"},
         {6, "sn", "w"}});
  EXPECT_EQ(Entries(), (std::vector<std::string>{
                           "5: objectclass=top; cn=a,c,d; sn=b; cn;lang-en=e",
                           "6: cn=x,y; sn=z,w"}));
}

TEST_P(Assembly, NamesSharingASlotStayApart) {
  // Names of one length whose first, middle and last bytes agree hash alike:
  // more of them than a lookup probes, and the first again at the end.
  std::vector<Row> rows;
  std::vector<std::string> names;
  for (char k = 'a'; k <= 'l'; ++k) names.push_back(std::string("q") + k + "m" + k + "z");
  for (const std::string& n : names) rows.push_back({7, n, n + "1"});
  rows.push_back({7, names[0], names[0] + "2"});
  rows.push_back({7, names[1], names[1] + "2"});
  Fetch(rows);
  std::string expected = "7:";
  for (size_t i = 0; i < names.size(); ++i)
    expected += std::string(i == 0 ? " " : "; ") + names[i] + "=" + names[i] + "1" +
                (i < 2 ? "," + names[i] + "2" : "");
  EXPECT_EQ(Entries(), std::vector<std::string>{expected});
}

TEST_P(Assembly, AnEntryStraddlingTwoArraysKeepsItsAttributes) {
  Fetch({{8, "cn", "1"}, {8, "sn", "2"}});
  Fetch({{8, "cn", "3"}, {8, "mail", "4"}, {9, "cn", "5"}});
  Fetch({{9, "cn", "6"}, {9, "SN", "7"}});
  EXPECT_EQ(Entries(), (std::vector<std::string>{"8: cn=1,3; sn=2; mail=4", "9: cn=5,6; sn=7"}));
}

INSTANTIATE_TEST_SUITE_P(Entries, Assembly, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) {
                           return param.param ? "Packed" : "Heap";
                         });

}  // namespace
