// The LDIF writer over batches a test reader queues.
#include "s0gslldif.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvex/gsldl.h"
#include "korvex/gslsbsc.h"
#include "korvex/gslsfen.h"
#include "korvex/gslsfsch.h"
#include "s0gsljob.h"
#include "unit/registry_fixture.h"
#include "unit/runtime_test_context.h"
#include "unit/s0gsl_fixture.h"

namespace {

using namespace s0gsl_test;
using std::string;
using Names = std::vector<string>;

// Takes the job by pointer so that the caller can read the target's name afterwards. failAt counts
// search calls from 0; -1 lets them all succeed.
gslstatus Export(TestJob* t, std::vector<Entry*> batches, int failAt = -1, string* err = nullptr) {
  return RunWriter(s0gslAwriteToLDIFfile, &t->job, std::move(batches), failAt, err);
}

// Builds an expected line with the library's own encoder, for values too long to spell out in a
// test. The text is copied by its length before the buffer is freed.
string LineOf(GsluContext* ctx, const string& type, const string& value, uint32_t flags = 0) {
  GsldlLineBuffer b{};
  EXPECT_EQ(gsldlELdifLine(ctx, &b, type.c_str(), value.data(), value.size(), flags), GSL_SUCCESS);
  string line(b.text, b.length);
  gsldlFLineBufferFree(ctx, &b);
  return line;
}

// 5250 bytes that are not UTF-8 text: 7000 base64 characters.
string BinaryValue() {
  // The bytes run 80, 9F, BE and so on. As 31 is odd, each run of 128 bytes holds every value from
  // 80 to FF once. The first byte is a UTF-8 continuation byte with nothing before it, so the text
  // is invalid from the start. 5250 is a multiple of 3, so the base64 needs no padding.
  string v;
  for (int i = 0; i < 5250; ++i) v.push_back(static_cast<char>(0x80 + (i * 31) % 128));
  return v;
}

TEST(LdifWriter, WritesUserEntriesInOrderLineByLine) {
  ScratchDir dir;
  TestContext utf8;
  TestJob t(utf8.get(), dir.File("out.ldif"));
  const string photo = BinaryValue();
  // Entry 1999 is below the user ids and must not appear. The percent signs would show a value
  // being used as a format string. An attribute without values gives no line, but entry 2002,
  // which has nothing else, still gets its DN line and the blank line after it.
  std::vector<Entry*> first = {
      MakeEntry(1999, "cn=config,o=x", {{"cn", {"config"}}}),
      MakeEntry(2000, "cn=a,o=x",
                {{"objectclass", {"top", "person"}}, {"sn", {}}, {"description", {"100% a%s %n"}}}),
      MakeEntry(2001, "cn=J\xC3\xBCrgen,o=x", {{"cn", {"J\xC3\xBCrgen"}}}),
      MakeEntry(2002, "cn=empty,o=x", {{"sn", {}}, {"mail", {}}}),
  };
  std::vector<Entry*> second = {MakeEntry(2003, "cn=photo,o=x", {{"jpegphoto", {photo}}})};
  ASSERT_EQ(Export(&t, {Batch(first), Batch(second)}), GSL_SUCCESS);

  const string photoLine = LineOf(utf8.get(), "jpegphoto", photo);
  // The base64 text alone takes 7000 characters. Without this check, a value cut short by the
  // encoder would be cut in the expected text as well, and the comparison would still pass.
  ASSERT_GT(photoLine.size(), 7000u);
  const string expected =
      "dn: cn=a,o=x\n"
      "objectclass: top\n"
      "objectclass: person\n"
      "description: 100% a%s %n\n"
      "\n"
      "dn:: Y249SsO8cmdlbixvPXg=\n"
      "cn:: SsO8cmdlbg==\n"
      "\n"
      "dn: cn=empty,o=x\n"
      "\n"
      "dn: cn=photo,o=x\n" +
      photoLine + "\n";
  EXPECT_EQ(ReadFile(t.job.fileName), expected);
  EXPECT_EQ(dir.Names(), Names{"out.ldif"});
}

TEST(LdifWriter, OutputConversionChangesTextButNotBinaryValues) {
  ScratchDir dir;
  TestContext latin1(".UTF8", ".WE8ISO8859P1");
  TestRegistry registry;
  registry.Add("description", MR_CASEEXACT);
  registry.Add("jpegphoto", MR_NONE, nullptr, 5);  // a binary syntax
  TestJob t(latin1.get(), dir.File("latin1.ldif"), registry.backend());
  const string photo = BinaryValue();
  // The same four bytes go into both attributes, so only the schema can tell the writer which
  // value to convert. In description they become E9 E9, or 6ek= in base64; in jpegphoto they stay
  // C3 A9 C3 A9, or w6nDqQ==.
  const string utf8Pair = "\xC3\xA9\xC3\xA9";  // valid UTF-8 that Latin-1 can hold
  std::vector<Entry*> batch = {MakeEntry(
      2000, "cn=J\xC3\xBCrgen,o=x",
      {{"description", {utf8Pair}}, {"jpegphoto", {photo, utf8Pair}}})};
  string err;
  ASSERT_EQ(Export(&t, {Batch(batch)}, -1, &err), GSL_SUCCESS) << err;
  // The expected photo line is made under a UTF-8 context, so that no output conversion can touch
  // it.
  TestContext utf8;
  const string expected = "dn:: Y249SvxyZ2VuLG89eA==\n"  // "cn=J\xFCrgen,o=x"
                          "description:: 6ek=\n" +       // converted to two bytes
                          LineOf(utf8.get(), "jpegphoto", photo) +  // unchanged, whole
                          "jpegphoto:: w6nDqQ==\n"       // binary: never converted
                          "\n";
  EXPECT_EQ(ReadFile(t.job.fileName), expected);
}

// An entry as the store's assembly makes it: names kept with their options,
// and the types named in binaryTransfer marked as a certificate type is.
Entry* StoredEntry(int32_t id, const char* dn, const Attrs& attrs,
                   std::initializer_list<const char*> binaryTransfer) {
  Entry* e = MakeEntry(id, dn, {});
  for (const auto& [type, values] : attrs) {
    std::vector<berval> bv;
    for (const string& v : values)
      bv.push_back({static_cast<uint32_t>(v.size()), const_cast<char*>(v.data())});
    // Pointers are taken only once bv is full, because a growing vector moves its elements and
    // would leave earlier pointers dangling.
    std::vector<berval*> ptrs;
    for (berval& b : bv) ptrs.push_back(&b);
    ptrs.push_back(nullptr);
    EXPECT_EQ(gslfat2DAttrMerge(e, type.c_str(), 0, ptrs.data(), -1, nullptr, nullptr, nullptr),
              GSL_SUCCESS);
  }
  // The result of the find is used directly, so each name here must also be in attrs, spelled with
  // the same options.
  for (const char* type : binaryTransfer)
    gslfatEAttrFind(e->attrs, type)->syntax |= kSyntaxFlagBinaryTransfer;
  return e;
}

TEST(LdifWriter, EmptyValuesAndTheBinaryTransferOption) {
  ScratchDir dir;
  TestJob t(nullptr, dir.File("out.ldif"));
  // Five bytes give MAMCAQU= with one padding sign. The second certificate value adds a zero byte,
  // and its six bytes give MAMCAQUA, which shows that a trailing zero is kept and not taken as the
  // end of a string.
  const string der = "\x30\x03\x02\x01\x05";
  std::vector<Entry*> batch = {StoredEntry(
      2000, "uid=a,o=x",
                {{"userpassword", {""}},
                 {"description", {"", "x", ""}},
                 {"description;lang-de", {"Beschreibung"}},
                 {"usercertificate", {der, der + string(1, '\0')}},
                 {"cacertificate;binary", {der}},        // stored with the option: not twice
                 {"crosscertificatepair;x-tag", {der}},  // other options stay
       {"jpegphoto", {der}}},  // binary, but no transfer option
      {"usercertificate", "cacertificate;binary", "crosscertificatepair;x-tag"})};
  string err;
  ASSERT_EQ(Export(&t, {Batch(batch)}, -1, &err), GSL_SUCCESS) << err;
  // An empty value still gets its line, unlike an attribute with no values at all. The binary
  // option goes after the options already there, as in x-tag;binary.
  EXPECT_EQ(ReadFile(t.job.fileName),
            "dn: uid=a,o=x\n"
            "userpassword: \n"
            "description: \n"
            "description: x\n"
            "description: \n"
            "description;lang-de: Beschreibung\n"
            "usercertificate;binary:: MAMCAQU=\n"
            "usercertificate;binary:: MAMCAQUA\n"
            "cacertificate;binary:: MAMCAQU=\n"
            "crosscertificatepair;x-tag;binary:: MAMCAQU=\n"
            "jpegphoto:: MAMCAQU=\n"
            "\n");
}

// With NLS_LANG naming Latin-1, a value (or a DN) that Latin-1 cannot hold
// stops the export: the message names the entry and the attribute, and the
// target keeps its last good contents.
TEST(LdifWriter, AValueTheOutputSetCannotHoldFailsTheExport) {
  struct Case {
    const char* name;
    const char* dn;
    const char* value;
    const char* message;  // what stderr says, in Latin-1
  };
  // Characters that Latin-1 has are printed converted, as FC for the u with two dots, and the
  // bytes of the euro sign as \E2\82\AC. In the last row both the DN and the value are bad, and
  // the message expected is the one for the DN.
  const Case cases[] = {
      {"value", "cn=J\xC3\xBCrgen,o=x", "5 \xE2\x82\xAC",
       "entry \"cn=J\xFCrgen,o=x\": a value of description cannot be converted"},
      {"dn", "cn=5 \xE2\x82\xAC,o=x", "plain",
       "the DN \"cn=5 \\E2\\82\\AC,o=x\" cannot be converted"},
      {"both", "cn=\xE2\x82\xAC,o=x", "\xE2\x82\xAC", "the DN \"cn=\\E2\\82\\AC,o=x\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    TestContext latin1(".UTF8", ".WE8ISO8859P1");
    UseProcessMessages(latin1.get());
    TestJob t(latin1.get(), dir.File("keep.ldif"));
    WriteFile(t.job.fileName, "the last good export\n");
    // The bad value comes after a good entry and a good value, so there is already output to
    // discard when the export fails.
    std::vector<Entry*> first = {MakeEntry(2000, "cn=a,o=x", {{"cn", {"a"}}}),
                                 MakeEntry(2001, c.dn, {{"description", {"ok", c.value}}})};
    string err;
    EXPECT_EQ(Export(&t, {Batch(first), NumberedBatch(2100, 50)}, -1, &err), kS0gslExportFailed);
    EXPECT_NE(err.find(c.message), string::npos) << err;
    EXPECT_NE(err.find("keep.ldif was not changed"), string::npos) << err;
    EXPECT_EQ(ReadFile(t.job.fileName), "the last good export\n");
    EXPECT_EQ(dir.Names(), Names{"keep.ldif"});
  }
}

TEST(LdifWriter, EntriesWithoutADnAreNamedAndTheTargetIsKept) {
  ScratchDir dir;
  TestJob t(nullptr, dir.File("keep.ldif"));
  WriteFile(t.job.fileName, "the last good export\n");
  // A null DN and an empty one both count as not stored. The good entry between them shows that
  // checking goes on after the first problem, so one run names both.
  std::vector<Entry*> batch = {
      MakeEntry(2000, "cn=a,o=x", {{"cn", {"a"}}}),
      MakeEntry(2001, nullptr, {{"cn", {"b"}}}),
      MakeEntry(2002, "cn=c,o=x", {{"cn", {"c"}}}),
      MakeEntry(2003, "", {{"cn", {"d"}}}),
  };
  string err;
  EXPECT_EQ(Export(&t, {Batch(batch)}, -1, &err), kS0gslExportFailed);
  EXPECT_NE(err.find("entry 2001 has no stored DN"), string::npos) << err;
  EXPECT_NE(err.find("entry 2003 has no stored DN"), string::npos) << err;
  EXPECT_NE(err.find("keep.ldif was not changed"), string::npos) << err;
  EXPECT_EQ(ReadFile(t.job.fileName), "the last good export\n");
  EXPECT_EQ(dir.Names(), Names{"keep.ldif"});
}

TEST(LdifWriter, AReaderFailureLeavesNoFile) {
  ScratchDir dir;
  TestJob t(nullptr, dir.File("none.ldif"));
  string err;
  // Calls 0 and 1 deliver 200 entries and call 2 fails in place of the third batch. What was
  // already delivered must not end up in a file, under the target's name or a temporary one.
  EXPECT_EQ(Export(&t, {NumberedBatch(2000, 100), NumberedBatch(2100, 100), NumberedBatch(2200, 5)},
                   2, &err),
            kS0gslExportFailed);
  EXPECT_NE(err.find("the search of the directory store failed"), string::npos) << err;
  EXPECT_TRUE(dir.Names().empty());
}

TEST(LdifWriter, AFileThatCannotBeCreatedStopsTheReader) {
  ScratchDir dir;
  TestJob t(nullptr, dir.File("no/such/folder.ldif"));
  string err;
  // Thirty batches are far more than the four chunks the source lends out, so the reader cannot
  // finish by itself when the writer gives up early. RunWriter joins the reader thread, so a
  // reader left waiting would hang the test.
  EXPECT_EQ(Export(&t, NumberedBatches(30, 10), -1, &err), kS0gslExportFailed);
  EXPECT_NE(err.find("cannot open the file " + dir.File("no/such/folder.ldif")), string::npos)
      << err;
}

}  // namespace
