// DNs by their RFC 4514 meaning through the whole path, on SQLite and (when
// KORVEX_TEST_PG is set) PostgreSQL: korvex-store load places each entry by
// what its DN means (escapes, hex pairs, legacy quotes, blanks, case), the
// stored tree form is the one lookups and subtree patterns expect,
// korvex-export -b finds an entry under every spelling of its name and
// exports exactly its subtree, and every exported DN is a strict RFC 4514
// string that python-ldap reads back to the DN that was loaded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <vector>

#include "integration/search_fixture.h"
#include "integration/store_fixture.h"
#include "platform/dbclient.h"

extern char** environ;

namespace {

using dbtest::Engine;
using std::string;

constexpr char kSuffix[] = "o=acme";

// One entry of the test directory below ou=People,o=acme.
struct DnCase {
  const char* written;         // its dn: line
  std::vector<string> values;  // its naming values: cn first, then sn
  const char* exported;        // the DN the export writes (the loaded DN's pretty form)
  const char* rdn;             // the stored tree form
  const char* parentdn;
  std::vector<const char*> bases;  // -b spellings that name it
};

const std::vector<DnCase>& Cases() {
  static const std::vector<DnCase> cases = {
      {"cn=Smith\\, John,ou=People,o=acme", {"Smith, John"}, "cn=Smith\\, John,ou=People,o=acme",
       "cn=smith\\, john", "o=acme,ou=people,",
       {"cn=smith\\2c john,ou=people,o=acme", "cn=\"Smith, John\",ou=People,o=acme",
        "CN = SMITH\\, JOHN , OU = People ; O = Acme"}},
      {"cn=Plus\\+Sign,ou=People,o=acme", {"Plus+Sign"}, "cn=Plus\\+Sign,ou=People,o=acme",
       "cn=plus\\+sign", "o=acme,ou=people,", {"cn=plus\\2Bsign,ou=people,o=acme"}},
      {"cn=Semi\\;Colon,ou=People,o=acme", {"Semi;Colon"}, "cn=Semi\\;Colon,ou=People,o=acme",
       "cn=semi\\;colon", "o=acme,ou=people,", {"cn=semi\\3bcolon,ou=people,o=acme"}},
      {"cn=Quote\\\"d,ou=People,o=acme", {"Quote\"d"}, "cn=Quote\\\"d,ou=People,o=acme",
       "cn=quote\\\"d", "o=acme,ou=people,", {"cn=\"quote\\\"d\",ou=people,o=acme"}},
      {"cn=Eq\\=Sign,ou=People,o=acme", {"Eq=Sign"}, "cn=Eq\\=Sign,ou=People,o=acme",
       "cn=eq\\=sign", "o=acme,ou=people,", {"cn=eq=sign,ou=people,o=acme"}},
      {"cn=Back\\\\slash,ou=People,o=acme", {"Back\\slash"}, "cn=Back\\\\slash,ou=People,o=acme",
       "cn=back\\\\slash", "o=acme,ou=people,", {"cn=back\\5cslash,ou=people,o=acme"}},
      {"cn=\\<Angle\\>,ou=People,o=acme", {"<Angle>"}, "cn=\\<Angle\\>,ou=People,o=acme",
       "cn=<angle>", "o=acme,ou=people,", {"cn=\\3cangle\\3e,ou=people,o=acme"}},
      {"cn=\\#Hash,ou=People,o=acme", {"#Hash"}, "cn=\\#Hash,ou=People,o=acme", "cn=\\#hash",
       "o=acme,ou=people,", {"cn=\\23hash,ou=people,o=acme"}},
      // Escaped blanks at the ends; caseIgnoreMatch drops them from the
      // normalized value, as it does inside values.
      {"cn=\\ Lead\\ ,ou=People,o=acme", {" Lead "}, "cn=\\ Lead\\ ,ou=People,o=acme", "cn=lead",
       "o=acme,ou=people,", {"cn=lead,ou=people,o=acme"}},
      {"cn=Z\\C3\\BCrich,ou=People,o=acme", {"Z\xC3\xBCrich"}, "cn=Z\xC3\xBCrich,ou=People,o=acme",
       "cn=z\xC3\xBCrich", "o=acme,ou=people,", {"cn=Z\xC3\x9CRICH,ou=people,o=acme"}},
      {"cn=\"Smith, Quoted\",ou=People,o=acme", {"Smith, Quoted"},
       "cn=Smith\\, Quoted,ou=People,o=acme", "cn=smith\\, quoted", "o=acme,ou=people,",
       {"cn=smith\\, quoted,ou=people,o=acme"}},
      // A child of ou=People whose value looks like a path, and an entry
      // below it: neither is below ou=Evil.
      {"cn=x\\,ou=Evil,ou=People,o=acme", {"x,ou=Evil"}, "cn=x\\,ou\\=Evil,ou=People,o=acme",
       "cn=x\\,ou\\=evil", "o=acme,ou=people,",
       {"cn=x\\2Cou\\3DEvil,ou=People,o=acme", "cn=\"x,ou=evil\",ou=people,o=acme"}},
      {"cn=child,cn=x\\,ou=Evil,ou=People,o=acme", {"child"},
       "cn=child,cn=x\\,ou\\=Evil,ou=People,o=acme", "cn=child",
       "o=acme,ou=people,cn=x\\,ou\\=evil,",
       {"cn=child,cn=\"x,ou=evil\",ou=people,o=acme"}},
      {"cn=x,ou=Evil,ou=People,o=acme", {"x"}, "cn=x,ou=Evil,ou=People,o=acme", "cn=x",
       "o=acme,ou=people,ou=evil,", {"cn=x,ou=evil,ou=people,o=acme"}},
      // Blanks that mean nothing, and case.
      {"cn=Trail,ou=People,o=acme ", {"Trail"}, "cn=Trail,ou=People,o=acme", "cn=trail",
       "o=acme,ou=people,", {"cn=trail,ou=people,o=acme", "cn=Trail , ou=People , o=acme"}},
      {"CN=Case,OU=People,O=ACME", {"Case"}, "CN=Case,OU=People,O=ACME", "cn=case",
       "o=acme,ou=people,", {"cn=case,ou=people,o=acme"}},
      {"cn=a\\+b+sn=c,ou=People,o=acme", {"a+b", "c"}, "cn=a\\+b+sn=c,ou=People,o=acme",
       "cn=a\\+b+sn=c", "o=acme,ou=people,", {"sn=C+cn=A\\2Bb,ou=people,o=acme"}},
      // Plain DNs keep the tree form they always had (these rdn and
      // parentdn texts are what the release before escapes wrote).
      {"CN = John  Smith , OU=People; O=Acme", {"John Smith"}, "CN=John  Smith,OU=People,O=Acme",
       "cn=john smith", "o=acme,ou=people,", {"cn=john smith,ou=people,o=acme"}},
      {"cn=50% a_b <c> #d,ou=People,o=acme", {"50% a_b <c> #d"},
       "cn=50% a_b \\<c\\> #d,ou=People,o=acme", "cn=50% a_b <c> #d", "o=acme,ou=people,",
       {"cn=50% a_b \\<c\\> #d,ou=people,o=acme"}},
  };
  return cases;
}

// The entries above the cases, in load order: DN and LDIF body.
const std::vector<std::pair<string, string>>& Frame() {
  static const std::vector<std::pair<string, string>> frame = {
      {"o=acme", "objectClass: organization\no: acme\n"},
      {"ou=People,o=acme", "objectClass: organizationalUnit\nou: People\n"},
      {"ou=Evil,ou=People,o=acme", "objectClass: organizationalUnit\nou: Evil\n"},
  };
  return frame;
}

string Record(const string& dn, const std::vector<string>& values) {
  string r = "dn: " + dn + "\nobjectClass: person\ncn:: " + searchtest::Base64(values[0]) + "\n";
  r += "sn:: " + searchtest::Base64(values.size() > 1 ? values[1] : values[0]) + "\n\n";
  return r;
}

string DirectoryLdif() {
  string ldif;
  for (const auto& [dn, body] : Frame()) ldif += "dn: " + dn + "\n" + body + "\n";
  for (const DnCase& c : Cases()) ldif += Record(c.written, c.values);
  return ldif;
}

string Base64Decode(const string& in) {
  static const string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : in) {
    const size_t v = alphabet.find(c);
    if (v == string::npos) continue;  // '=' and line ends
    bits = bits << 6 | static_cast<uint32_t>(v);
    if ((count += 6) >= 8) {
      count -= 8;
      out.push_back(static_cast<char>(bits >> count & 0xff));
    }
  }
  return out;
}

// The DNs of an LDIF file, in order (folded lines joined, base64 decoded).
std::vector<string> DnsOf(const string& text) {
  std::vector<string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != string::npos; start = nl + 1) {
    const string line = text.substr(start, nl - start);
    if (!line.empty() && line[0] == ' ' && !lines.empty()) {
      lines.back() += line.substr(1);
    } else {
      lines.push_back(line);
    }
  }
  std::vector<string> dns;
  for (const string& line : lines) {
    if (line.rfind("dn:: ", 0) == 0) dns.push_back(Base64Decode(line.substr(5)));
    else if (line.rfind("dn: ", 0) == 0) dns.push_back(line.substr(4));
  }
  return dns;
}

// Runs build/bin/korvex-export; its exit status.
int RunExport(const std::vector<string>& args, string* err) {
  const string program = string(KORVEX_BINARY_DIR) + "/bin/korvex-export";
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const string errFile = args.back() + ".err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  setenv("KORVEX_HOME", KORVEX_SOURCE_DIR "/data", 1);
  pid_t pid = -1;
  int status = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0)
    waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  *err = storetest::ReadFile(errFile);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class DnCases : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(storetest::UseTestSettings());
    ASSERT_NO_FATAL_FAILURE(storetest::StoreConnect(GetParam(), dir_, &connect_));
    if (IsSkipped()) return;
    korvex_store::InitOptions options;
    options.suffixes = {kSuffix};
    ASSERT_NO_FATAL_FAILURE(storetest::InitStore(connect_, options));
    string error;
    ASSERT_TRUE(storetest::LoadText(connect_, DirectoryLdif(), &error)) << error;
    ASSERT_NO_FATAL_FAILURE(storetest::AdminOpen(connect_, &logon_));
  }
  void TearDown() override {
    if (logon_.session != nullptr) dbcLogoff(&logon_);
  }

  // The DNs korvex-export -b base writes, or the failure in *err.
  std::vector<string> Export(const string& base, string* err = nullptr) {
    const string out = dir_.File("out.ldif");
    string messages;
    const int status = RunExport({"-c", connect_, "-b", base, "-f", out}, &messages);
    if (err != nullptr) *err = messages;
    if (status != 0) return {"exit " + std::to_string(status) + ": " + messages};
    return DnsOf(storetest::ReadFile(out));
  }

  dbtest::TempDir dir_;
  string connect_;
  DbLogon logon_{};
};

INSTANTIATE_TEST_SUITE_P(Engines, DnCases, ::testing::ValuesIn(dbtest::Engines()),
                         [](const ::testing::TestParamInfo<Engine>& p) {
                           return string(dbtest::EngineName(p.param));
                         });

TEST_P(DnCases, EachEntryIsStoredWhereItsDnPlacesIt) {
  for (const DnCase& c : Cases()) {
    SCOPED_TRACE(c.written);
    const auto rows = dbtest::QueryRows(
        &logon_,
        "SELECT a.attrval FROM ct_dn d, ds_attrstore a WHERE d.rdn = :r AND d.parentdn = :p "
        "AND a.entryid = d.entryid AND a.attrname = 'krvxentrydn'",
        {dbtest::Text(":r", c.rdn), dbtest::Text(":p", c.parentdn)}, 1);
    EXPECT_EQ(rows, std::vector<string>{c.exported});
  }
}

TEST_P(DnCases, EverySpellingOfABaseExportsExactlyItsSubtree) {
  for (const DnCase& c : Cases()) {
    // What lies below the case: the cases whose exported DN ends with its own.
    std::vector<string> subtree;
    const string own = string(",") + c.exported;
    for (const DnCase& d : Cases()) {
      const string dn = d.exported;
      if (dn == c.exported ||
          (dn.size() > own.size() && dn.compare(dn.size() - own.size(), own.size(), own) == 0))
        subtree.push_back(dn);
    }
    for (const string base : c.bases) EXPECT_EQ(Export(base), subtree) << "-b " << base;
    EXPECT_EQ(Export(c.written), subtree) << "-b " << c.written;
  }
  // ou=Evil holds its own child only, not the look-alikes below ou=People.
  EXPECT_EQ(Export("ou=evil,ou=people,o=acme"),
            (std::vector<string>{"ou=Evil,ou=People,o=acme", "cn=x,ou=Evil,ou=People,o=acme"}));
  // A DN that is not there, and one that does not read.
  string err;
  EXPECT_EQ(Export("cn=x\\,ou=Nobody,ou=People,o=acme", &err).size(), 1u);
  EXPECT_NE(err, "");
  EXPECT_EQ(Export("cn=bad\\q,o=acme", &err).size(), 1u);
  EXPECT_NE(err, "");
}

// A store loaded by the release before escapes holds plain DNs as written
// (blanks, ';', case) under the same tree forms: the export finds them
// under every spelling and writes the DN as it stands, byte for byte.
TEST_P(DnCases, StoresOfTheEarlierReleaseExportAsBefore) {
  const string asWritten = "CN = John  Smith , OU=People; O=Acme";
  DbCursor cursor{};
  ASSERT_EQ(dbcOpen(&cursor, &logon_), kDbOk);
  ASSERT_EQ(dbcParse(&cursor,
                     "UPDATE ds_attrstore SET attrval = :dn WHERE attrname = 'krvxentrydn' AND "
                     "entryid = (SELECT entryid FROM ct_dn WHERE rdn = 'cn=john smith')",
                     -1, true),
            kDbOk);
  ASSERT_EQ(dbcBindByName(&cursor, ":dn", asWritten.c_str(), -1, kDbTypeText), kDbOk);
  ASSERT_EQ(dbcExecute(&cursor), kDbOk) << dbtest::ErrorOf(logon_);
  dbcClose(&cursor);
  for (const string& base : {asWritten, string("cn=john smith,ou=people,o=acme")})
    EXPECT_EQ(Export(base), std::vector<string>{asWritten}) << base;
}

// Every exported DN parses as strict RFC 4514 text (python-ldap, LDAPv3
// format: no quotes, every special escaped) and names what the loaded DN
// names, as python-ldap reads both; the entries come out in load order.
// slapadd loads the export into a scratch back-mdb, and slapcat names every
// entry as the export did.
TEST_P(DnCases, PythonLdapReadsEachExportedDnAsTheLoadedOne) {
  const string out = dir_.File("all.ldif");
  string err;
  ASSERT_EQ(RunExport({"-c", connect_, "-b", kSuffix, "-f", out}, &err), 0) << err;
  const string written = dir_.File("written.txt");
  {
    std::ofstream list(written, std::ios::binary);
    for (const auto& [dn, body] : Frame()) list << dn << "\n";
    for (const DnCase& c : Cases()) list << c.written << "\n";
  }
  const string script = dir_.File("check.py");
  std::ofstream(script) << R"(import io, os, subprocess, sys, ldap, ldap.dn, ldif
def meaning(dn, flags=0):
    return [[(t.lower(), v) for t, v, _ in rdn] for rdn in ldap.dn.str2dn(dn, flags)]
def loaded(dn):
    # The load takes an unescaped '<' or '>' as itself; python-ldap wants
    # them escaped.
    try:
        return meaning(dn)
    except ldap.DECODING_ERROR:
        return meaning(dn.replace('<', '\\<').replace('>', '\\>'))
with open(sys.argv[1], 'rb') as f:
    parser = ldif.LDIFRecordList(f)
    parser.parse()
    exported = [dn for dn, _ in parser.all_records]
written = open(sys.argv[2], encoding='utf-8').read().split('\n')[:-1]
if len(exported) != len(written):
    sys.exit('%d entries exported, %d loaded' % (len(exported), len(written)))
bad = 0
for e, w in zip(exported, written):
    try:
        same = meaning(e, ldap.DN_FORMAT_LDAPV3) == loaded(w)
    except ldap.DECODING_ERROR:
        same = False
    if not same:
        print('exported %r does not name %r' % (e, w))
        bad += 1
# slapadd takes the export and slapcat gives back the same names.
slapadd = '/usr/sbin/slapadd'
if os.path.exists(slapadd):
    work = sys.argv[3]
    os.mkdir(work + '/mdb')
    with open(work + '/slapd.conf', 'w') as f:
        f.write('include /etc/ldap/schema/core.schema\nmodulepath /usr/lib/ldap\n'
                'moduleload back_mdb\ndatabase mdb\nsuffix "o=acme"\n'
                'directory %s/mdb\n' % work)
    r = subprocess.run([slapadd, '-q', '-f', work + '/slapd.conf', '-l', sys.argv[1]],
                       capture_output=True)
    if r.returncode != 0:
        sys.exit('slapadd refused the export: ' + r.stderr.decode('utf-8', 'replace'))
    r = subprocess.run(['/usr/sbin/slapcat', '-f', work + '/slapd.conf'], capture_output=True,
                       check=True)
    parser = ldif.LDIFRecordList(io.BytesIO(r.stdout))
    parser.parse()
    # slapd writes each parent as it holds it and compares these values
    # (caseIgnoreMatch) without case and blank runs: so does the test.
    def matching(dn):
        return [[(t, ' '.join(v.lower().split())) for t, v in rdn] for rdn in meaning(dn)]
    back = [matching(dn) for dn, _ in parser.all_records]
    for e in exported:
        if matching(e) not in back:
            print('slapcat has no entry named %r' % e)
            bad += 1
sys.exit(1 if bad else 0)
)";
  const string command =
      "/usr/bin/python3 " + script + " " + out + " " + written + " " + dir_.File("") + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  string report;
  char buf[512];
  while (fgets(buf, sizeof buf, pipe) != nullptr) report += buf;
  EXPECT_EQ(pclose(pipe), 0) << report;
}

// A second spelling of a name that is stored already is the same entry:
// refused, and the store is left as it was.  So are DNs that do not read,
// each with what is wrong.
TEST_P(DnCases, SecondSpellingsAndMalformedDnsAreRefused) {
  const std::vector<string> catalogs = korvex_store::DefaultCatalogs();
  const std::vector<string> before = storetest::Snapshot(&logon_, catalogs);
  struct Refusal {
    string dn;
    const char* error;
  } refusals[] = {
      {"cn=\"x,ou=evil\",ou=people,o=acme", "an entry with this DN exists already"},
      {"cn=smith\\2c john,ou=people,o=acme", "an entry with this DN exists already"},
      {"cn=Trail,ou=People,o=acme", "an entry with this DN exists already"},
      {"cn=trail\\20,ou=People,o=acme", "an entry with this DN exists already"},
      {"cn=case,ou=people,o=acme", "an entry with this DN exists already"},
      {"cn=Bad\\q,ou=People,o=acme",
       "the DN is malformed (entry \"cn=Bad\\q,ou=People,o=acme\"): a '\\'"},
      {"cn=#04024869,ou=People,o=acme", "#hex (BER) form"},
      {"cn=a\"b,ou=People,o=acme", "the DN is malformed"},
      {"cn=\"open,ou=People,o=acme", "unclosed quote"},
      {"cn=nul\\00,ou=People,o=acme", "NUL"},
      {"cn=a,,ou=People,o=acme", "the DN is malformed"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.dn);
    string error;
    EXPECT_FALSE(storetest::LoadText(connect_, Record(r.dn, {"v"}), &error));
    EXPECT_NE(error.find(r.error), string::npos) << error;
    EXPECT_EQ(storetest::Snapshot(&logon_, catalogs), before);
  }
}

}  // namespace
