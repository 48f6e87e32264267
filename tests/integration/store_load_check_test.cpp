// The rules korvex-store load holds entries to, SQLite always and PostgreSQL
// when KORVEX_TEST_PG is set: each refusal names the line and the rule, and
// leaves the store exactly as it was, whether the load went into a store
// without user entries (on PostgreSQL: into copies of the tables) or into
// one that holds entries.  --no-schema-check lets the class rules go, never
// the value and DN rules.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "integration/dbtest_fixture.h"
#include "integration/store_fixture.h"
#include "platform/dbclient.h"
#include "store_init.h"

namespace {

using dbtest::Engine;

constexpr char kSuffix[] = "dc=example,dc=com";
const std::string kPeople = "ou=People,dc=example,dc=com";

// Eight lines before the record under test, whichever way the store is
// loaded: the record starts on line 9, below ou=People.
const std::string kFreshPrefix =
    "dn: dc=example,dc=com\nobjectClass: domain\ndc: example\n\n"
    "dn: ou=People,dc=example,dc=com\nobjectClass: organizationalUnit\nou: People\n\n";
const std::string kLoadedPrefix =
    "dn: ou=Groups,dc=example,dc=com\nobjectClass: organizationalUnit\nou: Groups\n\n"
    "dn: ou=Hosts,dc=example,dc=com\nobjectClass: organizationalUnit\nou: Hosts\n\n";

// A person below ou=People (its record from line 9) with the given lines.
std::string Person(const std::string& cn, const std::string& lines) {
  return "dn: cn=" + cn + "," + kPeople + "\n" + lines;
}

struct Case {
  const char* what;
  std::string record;   // from line 9
  std::string message;  // the whole error line; "" for a record that loads
  bool classRule;       // --no-schema-check lets it load
};

std::string Entry(const std::string& dn) { return " (entry \"" + dn + "\")"; }

std::vector<Case> Cases() {
  const std::string n = Entry("cn=n," + kPeople);
  const std::string outside =
      ": outside every suffix: the entry is not below any suffix of the store (dc=example,dc=com); "
      "add the suffix with korvex-store init --suffix or fix the DN";
  return {
      // Class rules.
      {"no objectClass", Person("n", "cn: n\nsn: n\n"),
       "line 9: objectClass missing: the entry has no objectClass value" + n, true},
      {"unknown class", Person("n", "objectClass: person\nobjectClass: fooBar\ncn: n\nsn: n\n"),
       "line 11: unknown object class: \"fooBar\" is not in the store's schema" + n, true},
      {"no structural class", Person("n", "objectClass: extensibleObject\ncn: n\n"),
       "line 9: structural object class missing: every class of the entry is auxiliary or "
       "abstract" + n,
       true},
      {"structural classes of two chains",
       Person("n", "objectClass: person\nobjectClass: organization\ncn: n\nsn: n\no: x\n"),
       "line 11: structural object classes in conflict: \"organization\" and \"person\" are not "
       "one superior chain" + n,
       true},
      {"MUST of a superior", Person("n", "objectClass: inetOrgPerson\ncn: n\n"),
       "line 9: required attribute missing: object class \"inetOrgPerson\" requires \"sn\"" + n, true},
      {"MUST of an auxiliary class",
       Person("n", "objectClass: person\nobjectClass: simpleSecurityObject\ncn: n\nsn: n\n"),
       "line 9: required attribute missing: object class \"simpleSecurityObject\" requires "
       "\"userPassword\"" + n,
       true},
      {"outside MAY", Person("n", "objectClass: person\ncn: n\nsn: n\nmail: n@example.com\n"),
       "line 13: attribute not allowed: \"mail\" is in no MUST or MAY of the entry's object "
       "classes" + n,
       true},
      {"outside MAY, with an option", Person("n", "objectClass: person\ncn: n\nsn: n\ntitle;lang-de: Chef\n"),
       "line 13: attribute not allowed: \"title;lang-de\" is in no MUST or MAY of the entry's "
       "object classes" + n,
       true},
      {"SINGLE-VALUE",
       Person("n", "objectClass: inetOrgPerson\ncn: n\nsn: n\ndisplayName: A\ndisplayName: B\n"),
       "line 14: single-valued attribute: \"displayName\" takes one value, and this is a second" + n,
       true},
      // Value rules.
      {"duplicate value", Person("n", "objectClass: person\ncn: n\nsn: n\ndescription: x\ndescription: x\n"),
       "line 14: duplicate value: \"description\" holds a value equal to the one on line 13 (by "
       "its equality rule)" + n,
       false},
      {"duplicate by caseIgnoreMatch",
       Person("n", "objectClass: person\ncn: n\ncn: Anna  Smith\nsn: n\ncn: anna smith \n"),
       "line 14: duplicate value: \"cn\" holds a value equal to the one on line 12 (by its "
       "equality rule)" + n,
       false},
      {"duplicate DN values",
       Person("n", "objectClass: person\ncn: n\nsn: n\nseeAlso: cn=X, dc=example,dc=com\n"
                   "SeeAlso: CN=x,DC=Example,DC=Com\n"),
       "line 14: duplicate value: \"SeeAlso\" holds a value equal to the one on line 13 (by its "
       "equality rule)" + n,
       false},
      {"duplicate binary values",
       Person("n", "objectClass: inetOrgPerson\ncn: n\nsn: n\njpegPhoto:: AAEC\njpegPhoto:: AAED\n"
                   "jpegPhoto:: AAEC\n"),
       "line 15: duplicate value: \"jpegPhoto\" holds a value equal to the one on line 13 (by its "
       "equality rule)" + n,
       false},
      {"duplicate objectClass", Person("n", "objectClass: person\nobjectClass: Person\ncn: n\nsn: n\n"),
       "line 11: duplicate value: \"objectClass\" holds a value equal to the one on line 10 (by "
       "its equality rule)" + n,
       false},
      {"duplicate among many values (compared sorted)",
       [] {
         std::string members;
         for (int i = 0; i < 20; ++i) members += "member: cn=m" + std::to_string(i) + ",dc=example,dc=com\n";
         return "dn: cn=g," + kPeople + "\nobjectClass: groupOfNames\ncn: g\n" + members +
                "member: CN=M3 , DC=Example,dc=com\nmember: cn=m1,dc=example,dc=com\n";
       }(),
       "line 32: duplicate value: \"member\" holds a value equal to the one on line 15 (by its "
       "equality rule) (entry \"cn=g," + kPeople + "\")",
       false},
      {"the first repeat in input order",
       Person("n", "objectClass: person\ncn: n\nsn: n\nsn: b\ndescription: x\nsn: N\n"
                   "description: x\n"),
       "line 15: duplicate value: \"sn\" holds a value equal to the one on line 12 (by its "
       "equality rule)" + n,
       false},
      {"value rules before class rules", Person("n", "objectClass: person\ncn: n\ncn: N\n"),
       "line 12: duplicate value: \"cn\" holds a value equal to the one on line 11 (by its "
       "equality rule)" + n,
       false},
      // DN rules.
      {"duplicate DN in the input",
       Person("d", "objectClass: person\ncn: d\nsn: d\n\n") +
           "dn: CN=D ,  ou=people,DC=example,dc=com\nobjectClass: person\ncn: D\nsn: d\n",
       "line 14: duplicate DN: an entry with this DN exists already, on line 9" +
           Entry("CN=D ,  ou=people,DC=example,dc=com"),
       false},
      {"outside every suffix", "dn: o=elsewhere\nobjectClass: organization\no: elsewhere\n",
       "line 9" + outside + Entry("o=elsewhere"), false},
      {"below another tree", "dn: cn=x,dc=other,dc=com\nobjectClass: person\ncn: x\nsn: x\n",
       "line 9" + outside + Entry("cn=x,dc=other,dc=com"), false},
      {"above the suffix", "dn: dc=com\nobjectClass: domain\ndc: com\n",
       "line 9" + outside + Entry("dc=com"), false},
      {"below a system entry", "dn: cn=x,cn=catalogs\nobjectClass: person\ncn: x\nsn: x\n",
       "line 9" + outside + Entry("cn=x,cn=catalogs"), false},
      // Records every rule lets through.
      {"extensibleObject takes any attribute",
       Person("n", "objectClass: person\nobjectClass: extensibleObject\ncn: n\nsn: n\nmail: n@x\n"
                   "uid: n\n"),
       "", false},
      {"operational attributes, classes by OID and in any case",
       Person("n", "objectclass: 2.5.6.6\nobjectClass: TOP\ncn: n\nsn: n\ncreateTimestamp: "
                   "20240115093000Z\ncn;lang-de: n\n"),
       "", false},
      {"a structural class before its superiors",
       Person("n", "objectClass: inetOrgPerson\nobjectClass: person\nobjectClass: top\ncn: n\nsn: n\n"),
       "", false},
      {"MUST met with an option; values unequal by their rule",
       Person("n", "objectClass: inetOrgPerson\ncn;lang-de: n\nsn: n\nmail: a@x\nmail: b@x\n"
                   "jpegPhoto:: AAEC\njpegPhoto:: AAED\ntelephoneNumber: +1 555 0100\n"
                   "telephoneNumber: +1 555 0101\n"),
       "", false},
  };
}

class StoreLoadCheck : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(storetest::UseTestSettings());
    ASSERT_NO_FATAL_FAILURE(storetest::StoreConnect(GetParam(), dir_, &connect_));
  }
  bool skipped() const { return connect_.empty(); }

  void Init() {
    korvex_store::InitOptions options;
    options.suffixes = {kSuffix};
    ASSERT_NO_FATAL_FAILURE(storetest::InitStore(connect_, options));
  }

  std::vector<std::string> Rows() {
    DbLogon logon{};
    storetest::AdminOpen(connect_, &logon);
    std::vector<std::string> rows = storetest::Snapshot(&logon, korvex_store::DefaultCatalogs());
    dbcLogoff(&logon);
    return rows;
  }

  // From a stream, as standard input is read (the loader keeps each
  // entry's line), or with fromFile_ from a file it may read again.
  bool Load(const std::string& ldif, bool schemaCheck, std::string* error) {
    korvex_store::LoadOptions options;
    options.connect = connect_;
    options.schemaCheck = schemaCheck;
    korvex_store::LoadSummary summary;
    if (!fromFile_) {
      std::istringstream in(ldif);
      return korvex_store::RunLoad(options, in, &summary, error);
    }
    options.inputPath = dir_.File("input.ldif");
    std::ofstream(options.inputPath, std::ios::binary) << ldif;
    std::ifstream in(options.inputPath, std::ios::binary);
    return korvex_store::RunLoad(options, in, &summary, error);
  }

  // Every case into a store as it stands after init (fresh: the load goes
  // into copies of the tables on PostgreSQL) or after a first load.
  void RunCases(bool fresh, bool schemaCheck) {
    for (const Case& c : Cases()) {
      SCOPED_TRACE(std::string(c.what) + (fresh ? ", fresh store" : ", loaded store") +
                   (schemaCheck ? "" : ", --no-schema-check"));
      ASSERT_NO_FATAL_FAILURE(Init());
      std::string error;
      if (!fresh) {
        ASSERT_TRUE(Load(kFreshPrefix, true, &error)) << error;
      }
      const std::vector<std::string> before = Rows();
      const bool refused = !c.message.empty() && !(c.classRule && !schemaCheck);
      const bool ok = Load((fresh ? kFreshPrefix : kLoadedPrefix) + c.record, schemaCheck, &error);
      if (!refused) {
        EXPECT_TRUE(ok) << error;
        continue;
      }
      EXPECT_FALSE(ok);
      EXPECT_EQ(error, c.message);
      EXPECT_EQ(Rows(), before);
    }
  }

  // The body of FarApartTheParentsAndTheFirstLineAreStillFound, for each
  // way of reading the input.
  void FarApart();

  dbtest::TempDir dir_;
  std::string connect_;
  bool fromFile_ = false;
};

TEST_P(StoreLoadCheck, RefusalsNameTheLineAndTheRuleAndLeaveTheStoreAsItWas) {
  if (skipped()) GTEST_SKIP() << "KORVEX_TEST_PG is not set: PostgreSQL case skipped";
  ASSERT_NO_FATAL_FAILURE(RunCases(true, true));
  ASSERT_NO_FATAL_FAILURE(RunCases(false, true));
}

TEST_P(StoreLoadCheck, NoSchemaCheckLetsOnlyTheClassRulesGo) {
  if (skipped()) GTEST_SKIP() << "KORVEX_TEST_PG is not set: PostgreSQL case skipped";
  ASSERT_NO_FATAL_FAILURE(RunCases(true, false));
  ASSERT_NO_FATAL_FAILURE(RunCases(false, false));
}

// A DN that the store holds already, and the option on the command line.
TEST_P(StoreLoadCheck, TheCommandLineTakesTheOptionAndNamesTheStoresEntry) {
  if (skipped()) GTEST_SKIP() << "KORVEX_TEST_PG is not set: PostgreSQL case skipped";
  ASSERT_NO_FATAL_FAILURE(Init());
  std::string error;
  ASSERT_TRUE(Load(kFreshPrefix, true, &error)) << error;
  const std::vector<std::string> before = Rows();
  const std::vector<std::pair<std::string, std::string>> env = {
      {"KORVEX_DES_KEY", storetest::kTestDesKey},
      {"KORVEX_COMMON_PASSWORD", storetest::CommonPassword()}};
  const std::string again = "dn: ou=x,dc=example,dc=com\nobjectClass: organizationalUnit\nou: x\n\n"
                            "dn: OU=People, DC=Example, DC=Com\nobjectClass: organizationalUnit\n"
                            "ou: People\n";
  storetest::ToolRun run = storetest::RunTool({"load", "-c", connect_, "--no-schema-check", "-"}, env, again);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(storetest::Lines(run.err),
            (std::vector<std::string>{"korvex-store: error: standard input: line 5: duplicate DN: an "
                                      "entry with this DN exists already in the store (entry \"OU=People, "
                                      "DC=Example, DC=Com\")"}));
  EXPECT_EQ(Rows(), before);
  // The class rules off: an entry without its MUST attribute loads.
  run = storetest::RunTool({"load", "-c", connect_, "--no-schema-check", "-"}, env,
                           Person("n", "objectClass: person\ncn: n\n"));
  EXPECT_EQ(run.status, 0) << run.err;
  run = storetest::RunTool({"load", "-c", connect_, "-"}, env, Person("m", "objectClass: person\ncn: m\n"));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("line 1: required attribute missing"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Engines, StoreLoadCheck, ::testing::ValuesIn(dbtest::Engines()),
                         [](const ::testing::TestParamInfo<Engine>& p) {
                           return std::string(dbtest::EngineName(p.param));
                         });

}  // namespace

// More entries than the loader keeps in front of the store: the parents in
// the store are found again through its DN index once they are forgotten,
// and a DN given twice far apart in one load still names the line of the
// first, whether the loader kept the lines (a stream) or reads the file
// again for it, into a fresh store or one with entries.
TEST_P(StoreLoadCheck, FarApartTheParentsAndTheFirstLineAreStillFound) {
  if (skipped()) GTEST_SKIP() << "KORVEX_TEST_PG is not set: PostgreSQL case skipped";
  for (const bool fromFile : {false, true}) {
    SCOPED_TRACE(fromFile ? "from a file" : "from a stream");
    fromFile_ = fromFile;
    ASSERT_NO_FATAL_FAILURE(FarApart());
  }
}

void StoreLoadCheck::FarApart() {
  ASSERT_NO_FATAL_FAILURE(Init());
  constexpr int kUnits = 5000;  // more than the 4096 store entries the loader keeps
  const std::string suffix = std::string(",") + kSuffix;
  std::string units = "dn: dc=example,dc=com\nobjectClass: domain\ndc: example\n\n";
  std::string people;  // one person below each unit, five lines each
  for (int i = 0; i < kUnits; ++i) {
    const std::string unit = "ou=u" + std::to_string(i) + suffix;
    units += "dn: " + unit + "\nobjectClass: organizationalUnit\nou: u" + std::to_string(i) +
             "\n\n";
    people += "dn: cn=p," + unit + "\nobjectClass: person\ncn: p\nsn: p\n\n";
  }
  std::string error;
  // Into the fresh store: the same unit given again at the end, spelt
  // otherwise, and a parent that is nowhere.
  const std::string unit = "OU=U7, DC=Example,dc=com";
  const std::string unitAgain = "dn: " + unit + "\nobjectClass: organizationalUnit\nou: u7\n";
  const std::vector<std::string> empty = Rows();
  EXPECT_FALSE(Load(units + unitAgain, true, &error));
  EXPECT_EQ(error, "line " + std::to_string(4 * kUnits + 5) +
                       ": duplicate DN: an entry with this DN exists already, on line " +
                       std::to_string(4 * 7 + 5) + Entry(unit));
  EXPECT_EQ(Rows(), empty);
  const std::string orphan = "dn: cn=p,ou=nowhere" + suffix + "\nobjectClass: person\ncn: p\nsn: p\n";
  EXPECT_FALSE(Load(units + orphan, true, &error));
  EXPECT_EQ(error, "line " + std::to_string(4 * kUnits + 5) + ": the parent \"ou=nowhere" + suffix +
                       "\" is neither in the store nor earlier in the input" +
                       Entry("cn=p,ou=nowhere" + suffix));
  EXPECT_EQ(Rows(), empty);
  ASSERT_TRUE(Load(units, true, &error)) << error;
  const std::vector<std::string> before = Rows();
  const std::string first = "cn=p,ou=u0" + suffix;
  const std::string twice = "dn: " + first + "\nobjectClass: person\ncn: p\nsn: p\n";
  EXPECT_FALSE(Load(people + twice, true, &error));
  EXPECT_EQ(error, "line " + std::to_string(5 * kUnits + 1) +
                       ": duplicate DN: an entry with this DN exists already, on line 1" +
                       Entry(first));
  EXPECT_EQ(Rows(), before);
  // Each parent is the store's, the first 4096 forgotten again before the
  // last ones are looked for.
  ASSERT_TRUE(Load(people, true, &error)) << error;
  const std::string again = "dn: cn=q,ou=u1" + suffix + "\nobjectClass: person\ncn: q\nsn: q\n\n";
  EXPECT_FALSE(Load(again + twice, true, &error));
  EXPECT_EQ(error, "line 6: duplicate DN: an entry with this DN exists already in the store" +
                       Entry(first));
}
