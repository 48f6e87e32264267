// korvex-store's schema files: the directory's own form, OpenLDAP's .schema
// and cn=config LDIF forms, object-identifier macros, and the merge of
// definitions given by several files.
#include "schema_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "korvex/gslsbsc.h"
#include "store_registry.h"

namespace {

using korvex_store::MergeSchemaDefinitions;
using korvex_store::SchemaDefinition;
using korvex_store::SchemaFileReader;

// The fixture gives each test its own directory and one reader that lasts for the whole test.
// Object-identifier macros and notes therefore carry over from one Read to the next within a test,
// but not between tests, because gtest builds a new fixture object for each.
class SchemaFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep the path distinct, so tests running at the
    // same time in separate processes do not remove each other's files in TearDown.
    dir_ = std::filesystem::temp_directory_path() /
           ("korvex-schema-file-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Puts the text under the test's directory and returns the full path. A second call with the
  // same name replaces the earlier content, which the fault cases rely on when they reuse
  // "x.schema".
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = (dir_ / name).string();
    // Binary mode keeps the bytes as given, including the "\r\n" one test plants. The stream is a
    // temporary, destroyed at the end of this statement, so the text is flushed and the file
    // closed before a reader opens the path.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // "kind|text" of every definition read, or the error.
  std::vector<std::string> Read(const std::string& name, const std::string& text,
                                std::string* error = nullptr) {
    // The list is new on each call while reader_ is not, so the result holds this file's
    // definitions alone even when macros from an earlier file were needed to expand them.
    std::vector<SchemaDefinition> defs;
    std::string problem;
    // A failed read becomes the single element "error". It cannot be mistaken for a definition,
    // since those carry a "|" between kind and text. On success *error is left untouched.
    if (!reader_.Read(Write(name, text), &defs, &problem)) {
      if (error != nullptr) *error = problem;
      return {"error"};
    }
    std::vector<std::string> out;
    for (const SchemaDefinition& d : defs) out.push_back(d.kind + "|" + d.text);
    return out;
  }

  std::filesystem::path dir_;
  SchemaFileReader reader_;
};

TEST_F(SchemaFiles, SchemaFormDirectivesMacrosAndContinuations) {
  // The macros build on each other: NISSchema is 1.3.6.1.1.1, so NISAttr, given as NISSchema:1, is
  // 1.3.6.1.1.1.1 and NISAttr:2 ends as 1.3.6.1.1.1.1.2. Expansion also applies after SYNTAX,
  // where NISSchema:0.0{128} keeps its length bound. Directive names are matched without regard to
  // case.
  const std::vector<std::string> got = Read("nis.schema",
      "# a comment\n"
      "ObjectIdentifier NISSchema 1.3.6.1.1.1\n"
      "objectidentifier NISAttr NISSchema:1\n"
      "\n"
      "attributetype ( NISAttr:2 NAME 'gecos'\n"
      "\tDESC 'The GECOS field; the common name'\n"
      "# a comment between the lines of one directive\n"
      "\tEQUALITY caseIgnoreIA5Match\n"
      "        SYNTAX NISSchema:0.0{128} SINGLE-VALUE )\n"
      "ATTRIBUTETYPE (1.3.6.1.1.1.1.3 NAME ('homeDirectory' 'home')\n"
      "  EQUALITY caseExactIA5Match SYNTAX 1.3.6.1.4.1.1466.115.121.1.26 )\r\n"
      "objectclass ( NISSchema:2.0 NAME 'posixAccount' SUP top AUXILIARY\n"
      "    MUST ( cn $ uid $uidNumber$ gidNumber $ homeDirectory )\n"
      "    MAY ( userPassword $ loginShell $ gecos $ description ) )\n"
      "ldapsyntax ( 1.2.3 DESC 'skipped' )\n");
  // Directives come back with one space between tokens, however they were written: "(1.3" and
  // "$uidNumber$" gain spaces, while tabs, line ends and the carriage return vanish. Quoted text
  // is left alone, so the semicolon and spaces in the DESC survive. The kind is the plural form,
  // "attributetypes" for attributetype.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "attributetypes|( 1.3.6.1.1.1.1.2 NAME 'gecos' DESC 'The GECOS field; the "
                     "common name' EQUALITY caseIgnoreIA5Match SYNTAX 1.3.6.1.1.1.0.0{128} "
                     "SINGLE-VALUE )",
                     "attributetypes|( 1.3.6.1.1.1.1.3 NAME ( 'homeDirectory' 'home' ) EQUALITY "
                     "caseExactIA5Match SYNTAX 1.3.6.1.4.1.1466.115.121.1.26 )",
                     "objectclasses|( 1.3.6.1.1.1.2.0 NAME 'posixAccount' SUP top AUXILIARY "
                     "MUST ( cn $ uid $ uidNumber $ gidNumber $ homeDirectory ) MAY ( "
                     "userPassword $ loginShell $ gecos $ description ) )",
                 }));
  // An ldapsyntax directive is no error: it yields no definition and is counted in a note instead.
  ASSERT_EQ(reader_.notes().size(), 1u);
  EXPECT_NE(reader_.notes()[0].find("1 syntax definitions skipped"), std::string::npos);

  // Macros stay defined for the files read after.
  EXPECT_EQ(Read("more.schema", "attributetype ( NISAttr:99 NAME 'later' )\n"),
            (std::vector<std::string>{"attributetypes|( 1.3.6.1.1.1.1.99 NAME 'later' )"}));
}

// Unfolding removes the line break and exactly one space, so "th" and "e common name" join to "the
// common name". The "{0}" order prefix is dropped from macros and definitions alike, and XRoot:1
// expands to 1.9.1. The entry's dn, objectClass and cn lines produce no definitions.
TEST_F(SchemaFiles, CnConfigLdifFormFoldedBase64AndOrdered) {
  // "( 1.9.2 NAME 'b64' )" in base64.
  const std::vector<std::string> got = Read("x.ldif",
      "version: 1\n"
      "# generated\n"
      "dn: cn=x,cn=schema,cn=config\n"
      "objectClass: olcSchemaConfig\n"
      "cn: x\n"
      "olcObjectIdentifier: {0}XRoot 1.9\n"
      "olcAttributeTypes: {0}( XRoot:1 NAME 'folded' DESC 'The GECOS field; th\n"
      " e common name' SYNTAX 1.3.6.1.4.1.1466.115.121.1.26 )\n"
      "olcAttributeTypes:: KCAxLjkuMiBOQU1FICdiNjQnICk=\n"
      "olcObjectClasses: ( XRoot:3 NAME 'thing' SUP top STRUCTURAL MUST folded )\n"
      "olcLdapSyntaxes: ( 1.2.3 DESC 'skipped' )\n");
  EXPECT_EQ(got, (std::vector<std::string>{
                     "attributetypes|( 1.9.1 NAME 'folded' DESC 'The GECOS field; the common "
                     "name' SYNTAX 1.3.6.1.4.1.1466.115.121.1.26 )",
                     "attributetypes|( 1.9.2 NAME 'b64' )",
                     "objectclasses|( 1.9.3 NAME 'thing' SUP top STRUCTURAL MUST folded )",
                 }));
}

// Unlike the directive form, the text after the colon is not respaced: the two spaces after 'a'
// remain, and only the blanks in front of the definition go. The kind is still lowered, as
// MATCHINGRULES shows.
TEST_F(SchemaFiles, TheDirectorysOwnFormStandsAsWritten) {
  EXPECT_EQ(Read("own.schema",
                 "# own\n"
                 "attributeTypes:   ( 1.1 NAME 'a'  SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 )\n"
                 "MATCHINGRULES: ( 2.5.13.2 NAME 'caseIgnoreMatch' )\n"),
            (std::vector<std::string>{
                "attributetypes|( 1.1 NAME 'a'  SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 )",
                "matchingrules|( 2.5.13.2 NAME 'caseIgnoreMatch' )"}));
}

// A file that can be read once only ("--schema <(...)"): each form gives
// through a pipe what it gives from a file.
TEST_F(SchemaFiles, APipeIsReadOnceAndWhole) {
  // Each text defines the same single attribute, 1.9.1. The LDIF text is stored as "f.schema" too,
  // and a pipe's path has no extension at all, so the form has to be recognised from the content.
  const std::string forms[] = {
      "# s\nobjectidentifier R 1.9\nattributetype ( R:1 NAME 'p'\n  SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 )\n",
      "version: 1\n\ndn: cn=x,cn=schema,cn=config\nolcAttributeTypes: ( 1.9.1 NAME 'p' )\n",
      "attributeTypes: ( 1.9.1 NAME 'p' )\n"};
  for (const std::string& text : forms) {
    SCOPED_TRACE(text);
    std::vector<SchemaDefinition> fromFile;
    std::string problem;
    // A new reader is used for the file and another for the pipe, so the macro R learned from the
    // file cannot help the pipe read succeed.
    ASSERT_TRUE(SchemaFileReader().Read(Write("f.schema", text), &fromFile, &problem)) << problem;
    ASSERT_EQ(fromFile.size(), 1u);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The whole text is written before anyone reads. That works in one thread only because these
    // texts are far smaller than a pipe's buffer; a longer one could block here. The write end
    // must then be closed, or the reader would never see the end of the input.
    ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fds[1]);
    std::vector<SchemaDefinition> fromPipe;
    // The result is kept in a variable so that the read end is closed before a failing ASSERT can
    // leave the test.
    const bool read = SchemaFileReader().Read("/dev/fd/" + std::to_string(fds[0]), &fromPipe, &problem);
    ::close(fds[0]);
    ASSERT_TRUE(read) << problem;
    ASSERT_EQ(fromPipe.size(), 1u);
    EXPECT_EQ(fromPipe[0].text, fromFile[0].text);
  }
}

TEST_F(SchemaFiles, FaultsNameTheLine) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"attributetype ( 1.1 NAME 'a' )\nattributeype ( 1.2 NAME 'b' )\n", "x.schema:2: expected"},
      {"  NAME 'a' )\n", "x.schema:1: a continued line without a directive"},
      {"attributetype ( NoSuch:1 NAME 'a' )\n", "x.schema:1: the object identifier \"NoSuch:1\""},
      {"attributetype ( 1.1.x NAME 'a' )\n", "x.schema:1: the object identifier \"1.1.x\""},
      {"objectidentifier Lone\n", "x.schema:1: objectidentifier takes a name and"},
      {"objectidentifier A B:1\n", "x.schema:1: the object identifier \"B:1\" of the macro"},
      {"attributetype NAME 'a'\n", "x.schema:1: a definition begins with \"(\""},
      {"attributeTypes:\n", "x.schema:1: the definition is empty"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(Read("x.schema", c.text, &error), (std::vector<std::string>{"error"})) << c.text;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.text << "\n" << error;
  }
  std::string error;
  // The indented line is a proper fold, so the fault is the last line, which has no colon. For
  // LDIF only the file's name is required in the message, not a line number.
  EXPECT_EQ(Read("x.ldif", "dn: cn=x\nolcAttributeTypes: ( 1.1\n NAME 'a' )\nbroken line\n",
                 &error),
            (std::vector<std::string>{"error"}));
  EXPECT_NE(error.find("x.ldif"), std::string::npos) << error;
  std::vector<SchemaDefinition> defs;
  EXPECT_FALSE(reader_.Read((dir_ / "missing.schema").string(), &defs, &error));
  EXPECT_NE(error.find("cannot read the schema file"), std::string::npos) << error;
}

// Builds definitions whose origins count from "f:1" in list order, so an expected "f:5" means the
// fifth pair given.
std::vector<SchemaDefinition> Defs(const std::vector<std::pair<std::string, std::string>>& texts) {
  std::vector<SchemaDefinition> out;
  int n = 0;
  for (const auto& [kind, text] : texts) out.push_back({kind, text, "f:" + std::to_string(++n)});
  return out;
}

TEST(SchemaMerge, OneIdentifierInSeveralFilesBecomesTheLastWhereTheFirstWas) {
  std::vector<SchemaDefinition> defs = Defs({
      {"attributetypes", "( 2.5.4.41 NAME 'name' )"},
      {"attributetypes", "( 2.5.4.3 NAME 'cn' SUP name )"},
      {"objectclasses", "( 2.5.6.6 NAME 'person' MUST cn )"},
      {"matchingrules", "( 2.5.13.2 NAME 'caseIgnoreMatch' )"},
      {"attributetypes", "( 2.5.4.3 NAME ( 'CN' 'commonName' ) SUP name )"},
      {"objectclasses", "( 2.5.6.6 NAME 'Person' MUST ( sn $ cn ) )"},
      {"matchingrules", "( 2.5.13.2 NAME 'caseIgnoreMatch' DESC 'again' )"},
      {"attributetypes", "( 2.5.4.4 NAME 'sn' SUP name )"},
      // The same identifier of another kind is another definition.
      {"objectclasses", "( 2.5.4.4 NAME 'snClass' )"},
  });
  std::string error;
  ASSERT_TRUE(MergeSchemaDefinitions(&defs, &error)) << error;
  std::vector<std::string> got;
  for (const SchemaDefinition& d : defs) got.push_back(d.origin + "|" + d.text);
  EXPECT_EQ(got, (std::vector<std::string>{
                     "f:1|( 2.5.4.41 NAME 'name' )",
                     "f:5|( 2.5.4.3 NAME ( 'CN' 'commonName' ) SUP name )",
                     "f:6|( 2.5.6.6 NAME 'Person' MUST ( sn $ cn ) )",
                     "f:7|( 2.5.13.2 NAME 'caseIgnoreMatch' DESC 'again' )",
                     "f:8|( 2.5.4.4 NAME 'sn' SUP name )",
                     "f:9|( 2.5.4.4 NAME 'snClass' )",
                 }));
}

// Three rules are covered. One name may not stand for two identifiers; a redefinition must share a
// name with the one it replaces; and it may not take a name held by another identifier. In the
// third case the new 1.1 still shares 'a', but its added 'b' belongs to 1.2. Names are compared
// without case and reported in lower case, so 'A' clashes with 'a'.
TEST(SchemaMerge, ConflictsNameBothPlaces) {
  const struct {
    std::vector<std::pair<std::string, std::string>> defs;
    const char* error;
  } cases[] = {
      {{{"attributetypes", "( 1.1 NAME 'a' )"}, {"attributetypes", "( 1.2 NAME 'A' )"}},
       "f:2: the name 'a' is defined with the object identifier 1.2 here and with 1.1 at f:1"},
      {{{"attributetypes", "( 1.1 NAME 'a' )"}, {"attributetypes", "( 1.1 NAME 'b' )"}},
       "f:2: the object identifier 1.1 is defined as 'b' here and as 'a' at f:1"},
      {{{"attributetypes", "( 1.1 NAME 'a' )"},
        {"attributetypes", "( 1.2 NAME 'b' )"},
        {"attributetypes", "( 1.1 NAME ( 'a' 'b' ) )"}},
       "f:3: the name 'b' of 1.1 is defined at f:2 with the object identifier 1.2"},
      {{{"objectclasses", "( 2.5.6.6 NAME 'person' )"},
        {"objectclasses", "( 9.9 NAME 'PERSON' )"}},
       "f:2: the name 'person'"},
  };
  for (const auto& c : cases) {
    std::vector<SchemaDefinition> defs = Defs(c.defs);
    std::string error;
    EXPECT_FALSE(MergeSchemaDefinitions(&defs, &error)) << c.error;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

// What the merged definitions make: every shipped .schema and .ldif form of
// core, cosine, inetorgperson and nis registers on top of the default schema,
// uidNumber comes from the default schema, and the rules and syntaxes the
// files name are known.
TEST(ShippedSchemaFiles, CoreCosineInetOrgPersonNisRegisterInEitherForm) {
  const std::string dir = "/etc/ldap/schema";
  if (!std::filesystem::exists(dir + "/nis.schema")) GTEST_SKIP() << "slapd's schema files are missing";
  for (const char* form : {".schema", ".ldif"}) {
    SCOPED_TRACE(form);
    SchemaFileReader reader;
    std::vector<SchemaDefinition> defs;
    std::string error;
    // The default schema is read first, so where a later file repeats an identifier, the later
    // text wins but stands at the default's position. All reads add to the same list.
    ASSERT_TRUE(reader.Read(std::string(KORVEX_SOURCE_DIR) + "/data/ldap/schema/default.schema",
                            &defs, &error))
        << error;
    for (const char* name : {"core", "cosine", "inetorgperson", "nis"})
      ASSERT_TRUE(reader.Read(dir + "/" + name + form, &defs, &error)) << error;
    // Merging has to come before Build, which is given one list with repeated identifiers already
    // resolved.
    ASSERT_TRUE(MergeSchemaDefinitions(&defs, &error)) << error;
    korvex_store::StoreRegistry registry;
    ASSERT_TRUE(registry.Build(defs, &error)) << error;
    for (const char* name : {"gecos", "memberUid", "nisNetgroupTriple", "bootParameter",
                             "uidNumber", "gidNumber", "commonName", "entryUUID", "mail",
                             "rfc822Mailbox", "userid", "displayName"})
      EXPECT_NE(registry.Find(name), nullptr) << name;
    // Looking up a second name leads to the same definition, whose own name is the first one
    // listed.
    EXPECT_STREQ(registry.Find("commonName")->name, "cn");
  }
}

// nis.schema alone on the default schema (what a user of slapcat's LDIF
// gives): every class and attribute its classes name is defined.
TEST(ShippedSchemaFiles, NisAloneNamesNothingTheDefaultSchemaLacks) {
  const std::string nis = "/etc/ldap/schema/nis.schema";
  if (!std::filesystem::exists(nis)) GTEST_SKIP() << "slapd's schema files are missing";
  std::vector<SchemaDefinition> defs;
  std::string error;
  SchemaFileReader reader;
  ASSERT_TRUE(reader.Read(std::string(KORVEX_SOURCE_DIR) + "/data/ldap/schema/default.schema",
                          &defs, &error));
  ASSERT_TRUE(reader.Read(nis, &defs, &error)) << error;
  ASSERT_TRUE(MergeSchemaDefinitions(&defs, &error)) << error;
  korvex_store::StoreRegistry registry;
  ASSERT_TRUE(registry.Build(defs, &error)) << error;
  Backend* b = registry.backend();
  // The walk covers every class in the registry, the default schema's as well as those from
  // nis.schema.
  for (const ObjectClassDef* o = b->schema->objectClasses; o != nullptr; o = o->next) {
    // The name lists are arrays ended by a null pointer, and the loops also accept a null array
    // for a class that has no such list.
    for (char** p = o->sup; p != nullptr && *p != nullptr; ++p)
      EXPECT_NE(gslGetObjClassFromSchema(b, "", *p), nullptr) << o->name << " SUP " << *p;
    // Required and optional attributes are checked alike; superclasses need the separate class
    // lookup above.
    for (char** list : {o->must, o->may})
      for (char** p = list; p != nullptr && *p != nullptr; ++p)
        EXPECT_NE(registry.Find(*p), nullptr) << o->name << " names " << *p;
  }
}

}  // namespace
