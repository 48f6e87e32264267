// Index data from the catalog tables (s0gslimcat.h) against the assembling
// writer (s0gslim.h), on stores made by korvex-store, on SQLite and (when
// KORVEX_TEST_PG is set) PostgreSQL: the same files byte for byte, for the
// whole store and subtrees of sparse ids, with values stored out of sort
// order, under aliases and with options, read on one connection per name
// or fewer; a file that cannot be made failing as before; every case the
// catalogs cannot answer exactly left to the assembling writer, a store
// made before catalog rows carried attrseq among them, until korvex-store
// upgrade gives it the new catalogs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "integration/search_fixture.h"
#include "korvex/gslsbnr.h"
#include "korvex/gslsfcf.h"
#include "s0gslcmd.h"
#include "s0gslim.h"
#include "s0gslimcat.h"
#include "s0gsljob.h"
#include "s0gslread.h"
#include "s0gslring.h"
#include "s0gslsel.h"
#include "store_load.h"
#include "unit/s0gsl_fixture.h"

namespace {

using dbtest::Engine;
using std::string;

constexpr int kPeople = 300;
constexpr char kList[] = "mail\nsn\nMAIL\ntelephoneNumber\nuid\ngivenName\n";

string Person(int i, const string& parent = "ou=People,o=Test") {
  char cn[16];
  std::snprintf(cn, sizeof cn, "p%05d", i);
  string e = string("dn: cn=") + cn + "," + parent +
             "\nobjectclass: inetOrgPerson\ncn: " + cn + "\nuid: " + cn + "\n";
  // Aliases and options: in sn's catalog, never in sn.dat.
  e += i % 7 == 0 ? "surname: Alias " + std::to_string(i) + "\n" : "sn: Number " + std::to_string(i) + "\n";
  if (i % 11 == 0) e += "sn;lang-de: Nummer " + std::to_string(i) + "\n";
  // Stored before the one that sorts ahead of it once normalized.
  if (i % 3 == 0) e += "mail: Zeta." + string(cn) + "@Test.EXAMPLE\nmail: a." + cn + "@test.example\n";
  if (i % 4 == 0) e += "telephoneNumber: +1 555-0100 " + std::to_string(i) + "\n";
  if (i % 5 == 0) e += "givenName:   Ann    Lee " + std::to_string(i) + "  \n";
  if (i % 6 == 0) e += "description: not catalogued\n";
  return e + "\n";
}

string Directory() {
  string ldif = "dn: o=Test\nobjectclass: organization\no: Test\n\n"
                "dn: ou=People,o=Test\nobjectclass: organizationalUnit\nou: People\n\n";
  for (int i = 0; i < kPeople; ++i) ldif += Person(i);
  return ldif;
}

class CatalogIndexData : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(db_.Open(GetParam(), Directory()));
    if (db_.skipped()) GTEST_SKIP() << "KORVEX_TEST_PG is not set: PostgreSQL case skipped";
    config_.store = db_.store();
    s0gsl_test::WriteFile(list_.File("attrs.txt"), kList);
    // Entry ids from 2000: o=Test, ou=People, p00000 (2002), ...  Sparse ids:
  // entries removed from the middle, and children of an early
    // entry loaded after everyone else.
    for (const string table : {"ct_dn", "ds_attrstore", "ct_objectclass", "ct_cn", "ct_sn",
                               "ct_uid", "ct_mail", "ct_telephonenumber", "ct_givenname"})
      ASSERT_NO_FATAL_FAILURE(db_.Exec("delete from " + table +
                                       " where entryid >= 2020 and entryid < 2120"));
    string children;
    for (int i = 0; i < 12; ++i) children += Person(1000 + i, "cn=p00006,ou=People,o=Test");
    string error;
    ASSERT_TRUE(storetest::LoadText(db_.connect(), children, &error)) << error;
  }

  void Prepare(const string& base, const string& outputDir, S0gslScope scope) {
    job_ = ExportJob{};
    job_.config = &config_;
    job_.backend = db_.backend();
    gslusspStrcpy(nullptr, job_.fileName, list_.File("attrs.txt").c_str());
    if (!base.empty()) {
      string normalized(gslsbnrNormalizedCapacity(base.size()), '\0');
      ASSERT_EQ(gslsbnrNormalize(db_.backend(), "", "distinguishedName", base.c_str(),
                                 normalized.data()),
                GSL_SUCCESS);
      gslusspStrcpy(nullptr, job_.baseDn, normalized.c_str());
    }
    job_.indexMode = 1;
    job_.pgReaders = pgReaders_;
    job_.attrCount = kNoCountLimit;
    job_.scope = scope;
    job_.outputDir = outputDir.c_str();
    ASSERT_EQ(s0gslLReadAttrList(&job_), GSL_SUCCESS);
  }

  // The assembling writer with its reader thread, as korvex-export runs it.
  gslstatus Assembled(const string& base, const s0gsl_test::ScratchDir& dir, string* err,
                      S0gslScope scope = kS0gslScopeSubtree) {
    Prepare(base, dir.path(), scope);
    s0gslZRingReset();
    EXPECT_EQ(s0gslRingCreate(nullptr), GSL_SUCCESS);
    EXPECT_EQ(s0gslRSpawnReaderThread(&job_), GSL_SUCCESS);
    testing::internal::CaptureStderr();
    const gslstatus st = s0gslAwriteToIMfile(&job_);
    *err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(s0gslRingDestroy(), GSL_SUCCESS);
    gslfcaCCharrayFree(job_.attrList);
    return st;
  }

  S0gslCatalogExport FromCatalogs(const string& base, const s0gsl_test::ScratchDir& dir,
                                  string* err, S0gslScope scope = kS0gslScopeSubtree) {
    Prepare(base, dir.path(), scope);
    testing::internal::CaptureStderr();
    const S0gslCatalogExport result = s0gslCatalogIndexData(&job_);
    *err = testing::internal::GetCapturedStderr();
    gslfcaCCharrayFree(job_.attrList);
    return result;
  }

  // Every file of the list's names in dir, in list order.
  static std::vector<string> Files(const s0gsl_test::ScratchDir& dir) {
    std::vector<string> out;
    for (const string name : {"mail", "sn", "MAIL", "telephoneNumber", "uid", "givenName"})
      out.push_back(s0gsl_test::ReadFile(dir.File(name + ".dat")));
    return out;
  }

  searchtest::SearchStore db_;
  s0gsl_test::ScratchDir list_;
  int32_t pgReaders_ = 0;
  DseConfig config_{};
  ExportJob job_{};
};

INSTANTIATE_TEST_SUITE_P(Engines, CatalogIndexData, ::testing::ValuesIn(dbtest::Engines()),
                         [](const ::testing::TestParamInfo<Engine>& p) {
                           return string(dbtest::EngineName(p.param));
                         });

TEST_P(CatalogIndexData, TheCatalogsGiveTheAssembledFilesByteForByte) {
  for (const string base : {"", "o=Test", "ou=People,o=Test", "cn=p00006,ou=People,o=Test",
                            "cn=p01003,cn=p00006,ou=People,o=Test"}) {
    SCOPED_TRACE(base);
    s0gsl_test::ScratchDir assembled, catalogs;
    string err;
    ASSERT_EQ(Assembled(base, assembled, &err), GSL_SUCCESS) << err;
    EXPECT_EQ(err, "");
    ASSERT_EQ(FromCatalogs(base, catalogs, &err), S0gslCatalogExport::kWritten) << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(catalogs.Names(), assembled.Names());
    const std::vector<string> want = Files(assembled);
    EXPECT_EQ(Files(catalogs), want);
    if (base.empty() && GetParam() == Engine::kPostgres) {
      // Two connections read the six names, three each.
      pgReaders_ = 2;
      s0gsl_test::ScratchDir two;
      ASSERT_EQ(FromCatalogs(base, two, &err), S0gslCatalogExport::kWritten) << err;
      pgReaders_ = 0;
      EXPECT_EQ(Files(two), want);
    }
    if (base.empty()) {
      // What the fixture is there for: order within an entry, aliases and
      // options left out, normalized values, gaps in the ids.
      EXPECT_NE(want[0].find("2002\xFFzeta.p00000@test.example\n2002\xFF" "a.p00000@test.example\n"),
                string::npos);
      EXPECT_EQ(want[1].find("alias"), string::npos);
      EXPECT_EQ(want[1].find("nummer"), string::npos);
      EXPECT_NE(want[5].find("\xFF" "ann lee 5\n"), string::npos);
      EXPECT_EQ(want[4].find("\n2020\xFF"), string::npos);
    }
  }
}

// Values under an alias or with options keep their catalog rows (negated
// attrseq), so filters on the type still find them.
TEST_P(CatalogIndexData, FiltersStillFindValuesUnderAliasesAndOptions) {
  int aliased = 0;  // the people left (p00018 to p00117 are gone) and the children
  for (int i = 0; i < 1012; ++i)
    if ((i < 18 || (i >= 118 && i < kPeople) || i >= 1000)) aliased += (i % 7 == 0) + (i % 11 == 0);
  EXPECT_EQ(db_.Query("select count(*) from ct_sn where attrseq < 0", {}, 1),
            std::vector<string>{std::to_string(aliased)});
  for (const auto& [filter, dn] : {std::pair{"(sn=alias 14)", "cn=p00014,ou=People,o=Test"},
                                   std::pair{"(sn=NUMMER 11)", "cn=p00011,ou=People,o=Test"}}) {
    SCOPED_TRACE(filter);
    const searchtest::Batch b = db_.Search("o=test", kSearchScopeSubtree, filter);
    ASSERT_EQ(b.status, GSL_SUCCESS);
    ASSERT_EQ(b.entries.size(), 1u);
    EXPECT_EQ(b.entries[0].dn, dn);
  }
}

// An output folder that is not there fails the export with the assembling
// writer's messages.
TEST_P(CatalogIndexData, AFileThatCannotBeMadeFailsTheExportAsBefore) {
  s0gsl_test::ScratchDir parent;
  const string missing = parent.File("missing");
  string assembledErr, catalogErr;
  s0gslZRingReset();
  ASSERT_EQ(s0gslRingCreate(nullptr), GSL_SUCCESS);
  ASSERT_NO_FATAL_FAILURE(Prepare("", missing, kS0gslScopeSubtree));
  ASSERT_EQ(s0gslRSpawnReaderThread(&job_), GSL_SUCCESS);
  testing::internal::CaptureStderr();
  EXPECT_EQ(s0gslAwriteToIMfile(&job_), kS0gslExportFailed);
  assembledErr = testing::internal::GetCapturedStderr();
  EXPECT_EQ(s0gslRingDestroy(), GSL_SUCCESS);
  gslfcaCCharrayFree(job_.attrList);

  ASSERT_NO_FATAL_FAILURE(Prepare("", missing, kS0gslScopeSubtree));
  testing::internal::CaptureStderr();
  EXPECT_EQ(s0gslCatalogIndexData(&job_), S0gslCatalogExport::kFailed);
  catalogErr = testing::internal::GetCapturedStderr();
  gslfcaCCharrayFree(job_.attrList);
  EXPECT_NE(assembledErr.find("mail.dat"), string::npos) << assembledErr;
  EXPECT_EQ(catalogErr, assembledErr);
  EXPECT_TRUE(parent.Names().empty());
}

// Nothing is written and nothing printed where the catalogs cannot give the
// assembled files exactly: the assembling writer then runs.
TEST_P(CatalogIndexData, WhatTheCatalogsCannotGiveIsLeftToTheAssemblingWriter) {
  struct Case {
    string what, list, base;
    S0gslScope scope;
  };
  const std::vector<Case> cases = {
      {"a name without a catalog", "mail\ndescription\n", "", kS0gslScopeSubtree},
      {"an alias of a catalogued type", "surname\n", "", kS0gslScopeSubtree},
      {"one level", kList, "ou=People,o=Test", kS0gslScopeOneLevel},
      {"a missing base", kList, "ou=Missing,o=Test", kS0gslScopeSubtree},
      {"a base below no entry", kList, "o=Elsewhere", kS0gslScopeSubtree},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    s0gsl_test::WriteFile(list_.File("attrs.txt"), c.list);
    s0gsl_test::ScratchDir out;
    string err;
    EXPECT_EQ(FromCatalogs(c.base, out, &err, c.scope), S0gslCatalogExport::kNotTaken);
    EXPECT_EQ(err, "");
    EXPECT_TRUE(out.Names().empty());
  }
  s0gsl_test::WriteFile(list_.File("attrs.txt"), kList);

  // A filter.
  S0gslOptions options{};
  s0gslBOptionDefaults(&options);
  char filter[] = "(uid=p00001)";
  options.filter = filter;
  ASSERT_EQ(s0gslSelBuild(nullptr, db_.backend(), options, kSearchScopeSubtree, &job_.selection),
            GSL_SUCCESS);
  S0gslSelection* selection = job_.selection;
  {
    s0gsl_test::ScratchDir out;
    Prepare("", out.path(), kS0gslScopeSubtree);
    job_.selection = selection;
    EXPECT_EQ(s0gslCatalogIndexData(&job_), S0gslCatalogExport::kNotTaken);
    gslfcaCCharrayFree(job_.attrList);
    EXPECT_TRUE(out.Names().empty());
  }
  s0gslSelFree(selection);

  // A catalog value with a line end, written behind the loader's back: the
  // catalog read stops and leaves its files behind unwritten; the assembling
  // writer reads the stored value.
  const string lineEnd = GetParam() == Engine::kPostgres ? "chr(10)" : "char(10)";
  ASSERT_NO_FATAL_FAILURE(db_.Exec("update ct_mail set attrvalue = 'two' || " + lineEnd +
                                   " || 'lines' where entryid = 2005"));
  s0gsl_test::ScratchDir out, assembled;
  string err;
  EXPECT_EQ(FromCatalogs("", out, &err), S0gslCatalogExport::kNotTaken);
  EXPECT_EQ(err, "");
  EXPECT_TRUE(out.Names().empty());
  ASSERT_EQ(Assembled("", assembled, &err), GSL_SUCCESS) << err;
  EXPECT_NE(Files(assembled)[0].find("2005\xFFzeta.p00003@test.example\n"), string::npos);
}

// A store made before catalog rows carried attrseq: the export reads its
// entries and writes what it always wrote, loads go on filling the catalog
// without the column, and korvex-store upgrade gives it the new catalogs,
// from which the export then writes the same files.
TEST_P(CatalogIndexData, AStoreOfTheEarlierLayoutIsReadByEntriesUntilUpgraded) {
  s0gsl_test::ScratchDir before;
  string err;
  ASSERT_EQ(FromCatalogs("", before, &err), S0gslCatalogExport::kWritten) << err;
  const bool pg = GetParam() == Engine::kPostgres;
  auto rows = [&](const string& name) {
    std::vector<string> r = db_.Query("select entryid, attrvalue from ct_" + name, {}, 2);
    std::sort(r.begin(), r.end());
    return r;
  };
  const std::vector<string> mailRows = rows("mail"), snRows = rows("sn");
  for (const string name : {"mail", "sn"}) {
    ASSERT_NO_FATAL_FAILURE(db_.Exec("create table ct_old (entryid integer not null, attrvalue " +
                                     string(pg ? "text COLLATE \"C\"" : "text") + " not null)"));
    ASSERT_NO_FATAL_FAILURE(db_.Exec("insert into ct_old select entryid, attrvalue from ct_" + name));
    ASSERT_NO_FATAL_FAILURE(db_.Exec("drop table ct_" + name));
    ASSERT_NO_FATAL_FAILURE(db_.Exec("alter table ct_old rename to ct_" + name));
    ASSERT_NO_FATAL_FAILURE(db_.Exec("create index ev_" + name + " on ct_" + name + " (entryid)"));
    ASSERT_NO_FATAL_FAILURE(db_.Exec("create index va_" + name + " on ct_" + name + " (attrvalue)"));
    if (pg) {
      ASSERT_NO_FATAL_FAILURE(
          db_.Exec("grant select, insert, update, delete on ct_" + name + " to korvex_directory"));
    }
  }
  EXPECT_EQ(rows("mail"), mailRows);

  s0gsl_test::ScratchDir old;
  EXPECT_EQ(FromCatalogs("", old, &err), S0gslCatalogExport::kNotTaken);
  EXPECT_TRUE(old.Names().empty());
  ASSERT_EQ(Assembled("", old, &err), GSL_SUCCESS) << err;
  EXPECT_EQ(Files(old), Files(before));

  // A catalog that does not match the store's values is left as it is.
  std::vector<string> notes;
  string error;
  ASSERT_NO_FATAL_FAILURE(db_.Exec("delete from ct_sn where entryid = 2003"));
  EXPECT_FALSE(korvex_store::RunUpgrade(db_.connect(), &notes, &error));
  EXPECT_NE(error.find("ct_sn held " + std::to_string(snRows.size() - 1) + " rows"), string::npos)
      << error;
  bool sequenced = true;
  ASSERT_EQ(dbcTableHasColumn(db_.admin(), "ct_mail", "attrseq", &sequenced), kDbOk);
  EXPECT_FALSE(sequenced) << "the failed upgrade changed nothing";
  ASSERT_NO_FATAL_FAILURE(db_.Exec("insert into ct_sn values (2003, 'number 1')"));

  ASSERT_TRUE(storetest::LoadText(db_.connect(), Person(5001), &error)) << error;
  EXPECT_EQ(db_.Query("select count(*) from ct_mail where attrvalue like 'a.p05001@%'", {}, 1),
            std::vector<string>{"1"});

  // A reader whose snapshot is older than the upgrade, and which has not
  // read the catalog yet (one that has holds the upgrade off until it ends),
  // still sees the rows it had once the upgrade has committed: a catalog
  // dropped and made again would be empty to it.
  DbLogon reader{};
  ASSERT_EQ(dbcLogon(&reader, "", "", db_.connect()), kDbOk) << dbtest::ErrorOf(reader);
  ASSERT_EQ(dbcBeginSnapshot(&reader), kDbOk) << dbtest::ErrorOf(reader);
  const std::vector<string> count = {std::to_string(mailRows.size() + 2)};
  EXPECT_FALSE(dbtest::QueryRows(&reader, "select count(*) from ct_dn", {}, 1).empty());

  ASSERT_TRUE(korvex_store::RunUpgrade(db_.connect(), &notes, &error)) << error;
  EXPECT_EQ(dbtest::QueryRows(&reader, "select count(*) from ct_mail", {}, 1), count);
  EXPECT_EQ(dbcRollback(&reader), kDbOk);
  dbcLogoff(&reader);
  // SQLite: and the packs' line, every entry packed already.
  const std::vector<string> packs =
      pg ? std::vector<string>{} : std::vector<string>{"every entry has its pack already"};
  ASSERT_EQ(notes.size(), 2u + packs.size()) << (notes.empty() ? "" : notes[0]);
  if (!pg) {
    EXPECT_EQ(notes.back(), packs[0]);
  }
  EXPECT_EQ(notes[0], "ct_mail: " + std::to_string(mailRows.size() + 2) +
                          " rows with their values' sequence");
  EXPECT_EQ(rows("sn").size(), snRows.size() + 1);
  s0gsl_test::ScratchDir assembled, catalogs;
  ASSERT_EQ(Assembled("", assembled, &err), GSL_SUCCESS) << err;
  ASSERT_EQ(FromCatalogs("", catalogs, &err), S0gslCatalogExport::kWritten) << err;
  EXPECT_EQ(Files(catalogs), Files(assembled));
  EXPECT_NE(Files(catalogs)[0].find("\xFF" "a.p05001@test.example\n"), string::npos);

  notes.clear();
  ASSERT_TRUE(korvex_store::RunUpgrade(db_.connect(), &notes, &error)) << error;
  std::vector<string> nothing = {"every catalog has its values' sequence already"};
  nothing.insert(nothing.end(), packs.begin(), packs.end());
  EXPECT_EQ(notes, nothing);
}

}  // namespace
