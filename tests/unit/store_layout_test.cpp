// The store's layout as the statements spell it: the cursor cache and every
// string literal of the store layer, the start-up loaders and the programs
// name only the tables and indexes of store_layout.h, and only its columns
// where they qualify a column of the entry or value table; the entry reads
// order their rows as entry assembly needs, and the translation leaves that
// order as written on both engines.
#include "korvex/store_layout.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "gsl/gsld/gsld_sqlshape.h"
#include "korvex/gsldf.h"
#include "korvex/gsldp.h"
#include "korvex/gslsbsc.h"
#include "platform/sqldialect.h"

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The words of a statement outside its string literals, lower case, with a
// qualified name ("store.attrval", "system.vmq_instance") kept as one word
// and placeholders (":attrName") left out.
std::vector<std::string> Words(std::string_view sql) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < sql.size()) {
    if (sql[i] == '\'') {
      i = sql.find('\'', i + 1);
      i = i == std::string_view::npos ? sql.size() : i + 1;
    } else if (sql[i] == ':') {
      ++i;
      while (i < sql.size() && IsWordChar(sql[i])) ++i;
    } else if (IsWordChar(sql[i])) {
      size_t j = i;
      while (j < sql.size() && (IsWordChar(sql[j]) || (sql[j] == '.' && j + 1 < sql.size() &&
                                                       IsWordChar(sql[j + 1]))))
        ++j;
      words.push_back(Lower(sql.substr(i, j - i)));
      i = j;
    } else {
      ++i;
    }
  }
  return words;
}

const std::set<std::string>& Tables() {
  static const std::set<std::string> tables = {
      kStoreEntryTable,        kStoreValueTable,           kStoreBinaryTable,
      kStoreChangeLogTable,    kStoreOtherChangeLogTable,  kStoreChangeStatusTable,
      kStoreChangeNumberTable, kStoreInstanceTable,       kStorePackTable,
  };
  return tables;
}

// The columns of ct_dn, ds_attrstore and ds_battrstore.
const std::set<std::string>& EntryColumns() {
  static const std::set<std::string> columns = {
      kStoreEntryIdColumn, kStoreRdnColumn,   kStoreParentColumn, kStoreSequenceColumn,
      kStoreNameColumn,    kStoreValueColumn, kStoreKindColumn,   kStoreVersionColumn,
  };
  return columns;
}

bool LooksLikeTable(const std::string& w) {
  return w.starts_with("ct_") || w.starts_with("ds_") || w.starts_with("vmq_") ||
         w.starts_with("mrx_") || w.starts_with("system.");
}

TEST(StoreLayout, CursorCacheNamesOnlyTheLayoutsTablesAndColumns) {
  for (uint32_t slot = 0; slot < kStoreCursorCacheSlots; ++slot) {
    const std::string_view sql = gsldcuCursorCache[slot];
    SCOPED_TRACE("slot " + std::to_string(slot) + ": " + std::string(sql));
    const std::vector<std::string> words = Words(sql);
    for (size_t k = 0; k < words.size(); ++k) {
      const std::string& w = words[k];
      if (LooksLikeTable(w)) {
        EXPECT_TRUE(Tables().count(w)) << w;
      }
      // A column qualified by the entry or value table's alias.
      for (const char* alias : {"dn.", "store."}) {
        if (w.starts_with(alias)) {
          EXPECT_TRUE(EntryColumns().count(w.substr(std::strlen(alias)))) << w;
        }
      }
      // The column list of an insert into the entry or value tables.
      if (k > 0 && words[k - 1] == "into" &&
          (w == kStoreEntryTable || w == kStoreValueTable || w == kStoreBinaryTable)) {
        const std::string lower = Lower(sql);
        const size_t open = lower.find("into " + w + " (");
        ASSERT_NE(open, std::string::npos);
        const size_t first = lower.find('(', open) + 1;
        const std::vector<std::string> listed = Words(sql.substr(first, lower.find(')', first) - first));
        ASSERT_FALSE(listed.empty());
        for (const std::string& column : listed) EXPECT_TRUE(EntryColumns().count(column)) << column;
      }
    }
    // The DN row is found by the schema's name for it.
    if (sql.find("entrydn'") != std::string_view::npos) {
      EXPECT_NE(sql.find(std::string("'") + kEntryDnAttribute + "'"), std::string_view::npos);
    }
  }
}

// The names a string literal may spell besides the layout's tables: its
// indexes, a catalog table or index (prefix and name, or the prefix alone
// where the name is appended), and the role row's id.
bool KnownName(const std::string& w) {
  static const std::set<std::string> others = {
      kStoreTreeIndex, kStoreEntryKey, kStoreValueKey,
      std::string(kStoreInstanceTable).substr(std::strlen("system.")), kConnectServerRole};
  for (const char* prefix : {kStoreCatalogPrefix, kStoreCatalogEntryIndexPrefix,
                             kStoreCatalogValueIndexPrefix}) {
    if (w.starts_with(prefix) && w != kStoreEntryTable) return true;
  }
  return Tables().count(w) > 0 || others.count(w) > 0;
}

TEST(StoreLayout, StatementLiteralsOfTheSourcesUseTheLayoutsNames) {
  namespace fs = std::filesystem;
  const fs::path root = KORVEX_SOURCE_DIR;
  const std::regex literal(R"re("((?:[^"\\\n]|\\.)*)")re");
  const std::regex name(R"re([a-z_][a-z0-9_]*(?:\.[a-z_][a-z0-9_]*)?)re");
  const std::regex tableLike(R"re((ct|ds|vmq|mrx|ev|va|ep|pn|ei)_.*|system\..*)re");
  // A one-letter SQL literal in a statement that tests the row kind.
  const std::regex letter(R"re('([a-z])')re");
  const std::set<char> kinds = {kStoreKindUser, kStoreKindOperational, kStoreKindAudit,
                                kStoreKindDeleted};
  size_t checked = 0;
  for (const char* folder :
       {"src/gsl/gsld", "src/gsl/gslsf", "src/tools/store", "src/s0gsl", "bench"}) {
    for (const fs::directory_entry& file : fs::directory_iterator(root / folder)) {
      const std::string extension = file.path().extension().string();
      if (extension != ".cpp" && extension != ".h") continue;
      std::ifstream in(file.path());
      std::string line;
      while (std::getline(in, line)) {
        if (line.find_first_not_of(' ') != std::string::npos &&
            line.compare(line.find_first_not_of(' '), 2, "//") == 0)
          continue;
        for (std::sregex_iterator l(line.begin(), line.end(), literal), end; l != end; ++l) {
          const std::string text = Lower((*l)[1].str());
          if (text.find(kStoreKindColumn) != std::string::npos) {
            for (std::sregex_iterator k(text.begin(), text.end(), letter); k != end; ++k) {
              EXPECT_TRUE(kinds.count((*k)[1].str()[0])) << file.path().filename() << ": " << line;
            }
          }
          for (std::sregex_iterator n(text.begin(), text.end(), name); n != end; ++n) {
            const std::string w = n->str();
            SCOPED_TRACE(file.path().filename().string() + ": " + line);
            if (std::regex_match(w, tableLike)) {
              EXPECT_TRUE(w.starts_with("system.") ? Tables().count(w) > 0 : KnownName(w)) << w;
              ++checked;
            }
            for (const char* alias : {"dn.", "store."}) {
              if (w.starts_with(alias)) {
                EXPECT_TRUE(EntryColumns().count(w.substr(std::strlen(alias)))) << w;
              }
            }
          }
        }
      }
    }
  }
  EXPECT_GT(checked, 50u);  // the scan found the statements
}

TEST(StoreLayout, EntryReadsOrderByEntryAndValueSequenceOnEveryEngine) {
  for (uint32_t slot : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 65u}) {
    const std::string_view sql = gsldcuCursorCache[slot];
    SCOPED_TRACE("slot " + std::to_string(slot));
    ASSERT_TRUE(sql.ends_with(kEntryRowsOrder)) << sql;
    for (SqlDialect dialect : {SqlDialect::kSqlite, SqlDialect::kPostgres}) {
      SqlTranslation out;
      std::string error;
      ASSERT_TRUE(sqlTranslate(sql, dialect, &out, &error)) << error;
      EXPECT_TRUE(out.text.ends_with(kEntryRowsOrder)) << out.text;
    }
  }
}

}  // namespace
