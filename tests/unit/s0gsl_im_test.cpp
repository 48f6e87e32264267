// Index-data mode: the attribute-list file and the NAME.dat writer.
#include "s0gslim.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "korvex/gslsfsch.h"
#include "s0gsljob.h"
#include "unit/registry_fixture.h"
#include "unit/runtime_test_context.h"
#include "unit/s0gsl_fixture.h"

namespace {

using namespace s0gsl_test;
using std::string;
using Names = std::vector<string>;

// Works inside a scratch folder (NAME.dat files go to the current folder).
class InFolder {
 public:
  // The scratch folder already exists here, because members are built before this body runs. The
  // old folder is read before the change, since getcwd would afterwards give the scratch folder.
  InFolder() {
    char here[PATH_MAX];
    EXPECT_NE(getcwd(here, sizeof here), nullptr);
    old_ = here;
    EXPECT_EQ(chdir(dir_.path().c_str()), 0);
  }
  // This body runs before dir_ is destroyed, so the process has left the folder by the time its
  // files and the folder itself are removed. Staying inside would make getcwd fail in the next
  // test.
  ~InFolder() { EXPECT_EQ(chdir(old_.c_str()), 0); }
  const ScratchDir& dir() const { return dir_; }

 private:
  ScratchDir dir_;
  string old_;
};

// Walks the array up to its closing null pointer. A null list also counts as no names, so an empty
// result may come back in either form.
Names ListOf(const ExportJob& job) {
  Names out;
  for (char** n = job.attrList; n != nullptr && *n != nullptr; ++n) out.push_back(*n);
  return out;
}

class IndexMode : public testing::Test {
 protected:
  IndexMode() {
    registry_.AddStandard();
    UseProcessMessages(context_.get());
  }
  ~IndexMode() override { FreeList(); }

  // NO_ATTR_LIST is a marker and not an allocated list, so it must not reach the free call.
  // Putting it back afterwards makes a second call harmless, as happens when a test frees the list
  // and the next Read or the destructor does so again.
  void FreeList() {
    if (job_ != nullptr && job_->job.attrList != NO_ATTR_LIST) gslfcaCCharrayFree(job_->job.attrList);
    if (job_ != nullptr) job_->job.attrList = NO_ATTR_LIST;
  }

  // Writes the list file and reads it with count as -n.
  gslstatus Read(const string& list, int32_t count, string* err = nullptr) {
    WriteFile("list.txt", list);
    // TestJob does not free its list, so the list has to go before the job that holds it is
    // replaced.
    FreeList();
    // Held by pointer: job.config points into the TestJob itself, and a copied one would still
    // point at the old object's config.
    job_ = std::make_unique<TestJob>(context_.get(), "list.txt", registry_.backend());
    job_->job.indexMode = 1;
    job_->job.attrCount = count;
    testing::internal::CaptureStderr();
    const gslstatus st = s0gslLReadAttrList(&job_->job);
    const string captured = testing::internal::GetCapturedStderr();
    if (err != nullptr) *err = captured;
    // After a failed read, the marker keeps FreeList from freeing whatever the call left in the
    // field.
    if (st != GSL_SUCCESS) job_->job.attrList = NO_ATTR_LIST;
    return st;
  }

  // Needs a Read that succeeded: RunWriter builds the formatter from the job before the writer
  // starts. The job and its list stay in place, so one Read can serve several calls, each with a
  // fresh ring.
  gslstatus Write(std::vector<Entry*> batches, string* err = nullptr) {
    return RunWriter(s0gslAwriteToIMfile, &job_->job, std::move(batches), -1, err);
  }

  // Declared first, so the folder is entered before the other members are built and is left and
  // removed only after they are gone.
  InFolder folder_;
  TestRegistry registry_;
  TestContext context_;
  std::unique_ptr<TestJob> job_;
};

TEST_F(IndexMode, TheListKeepsAttributeNamesAsSpelled) {
  struct Case {
    string list;
    int32_t count;
    Names names;
    string note;  // expected on standard error, if anything
  };
  // In the first row the blanks and the ;binary option are cut and dn is left out, so three lines
  // give two names. The CN row shows that cn and dn are dropped in any spelling, and that a
  // carriage return is not part of a name.
  const std::vector<Case> cases = {
      {"mail\n  telephoneNumber;binary\ndn\n", 5, {"mail", "telephoneNumber"}, ""},
      {"\nmail\n", 5, {}, ""},                            // an empty first line ends the list
      {"mail\n\nuid\n", 5, {"mail"}, ""},
      {"mail\n   \t\nuid x y\n", 5, {"mail", "uid"}, ""},  // blank lines are skipped
      {"CN\nDn\nMail\r\n", 5, {"Mail"}, ""},
      {"norule\nmail\n", 5, {"mail"}, "norule has no equality matching rule"},
      {"mail\nuid\nsn\n", kNoCountLimit, {"mail", "uid", "sn"}, ""},  // no -n: no limit
      {"mail\nc", 5, {"mail", "c"}, ""},                  // a last line without its line end
      {"", 0, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    string err;
    ASSERT_EQ(Read(c.list, c.count, &err), GSL_SUCCESS) << err;
    EXPECT_EQ(ListOf(job_->job), c.names);
    // attrCount goes in as the limit and comes out as the number of names kept: 5 becomes 2 in the
    // first row.
    EXPECT_EQ(job_->job.attrCount, static_cast<int32_t>(c.names.size()));
    if (c.note.empty()) {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_NE(err.find(c.note), string::npos) << err;
    }
    FreeList();
  }
}

TEST_F(IndexMode, ListsThatAreRefused) {
  struct Case {
    string list;
    int32_t count;
    string message;
  };
  // Too many names are refused, not cut off at the limit. A name becomes part of a file name, so
  // path characters, a leading dash and overlong names are refused too. The escape byte must
  // appear in the message as the four characters \x1b, so that it cannot act on a terminal.
  const std::vector<Case> cases = {
      {"mail\nuid\nsn\n", 2, "list.txt lists more than 2 attributes"},
      {"mail\n", 0, "list.txt lists more than 0 attributes"},
      // A misspelt name would give an empty file and success.
      {"mail\nmial\n", 5, "list.txt lists \"mial\", which the directory schema does not define"},
      {"notInTheSchema\n", kNoCountLimit, "\"notInTheSchema\", which the directory schema"},
      {"mail\n../../etc/passwd\n", 5, "\"../../etc/passwd\" is not an attribute name"},
      {"/tmp/x\n", 5, "\"/tmp/x\" is not an attribute name"},
      {"-rf\n", 5, "\"-rf\" is not an attribute name"},
      {"ma\x1b[2Jil\n", 5, "\"ma\\x1b[2Jil\" is not an attribute name"},
      {string(300, 'a') + "\n", 5, "is not an attribute name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    string err;
    EXPECT_EQ(Read(c.list, c.count, &err), kS0gslExportFailed);
    EXPECT_NE(err.find(c.message), string::npos) << err;
  }
  FreeList();
  // Built by hand because Read would first write the list file. The status differs too: an
  // unreadable file gives kMsgCannotOpen, a refused list kS0gslExportFailed.
  job_ = std::make_unique<TestJob>(context_.get(), "absent.txt", registry_.backend());
  testing::internal::CaptureStderr();
  EXPECT_EQ(s0gslLReadAttrList(&job_->job), kMsgCannotOpen);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot open the file absent.txt"),
            string::npos);
  job_->job.attrList = NO_ATTR_LIST;
}

TEST_F(IndexMode, OneLinePerValueWithTheIdAndTheNormalizedValue) {
  ASSERT_EQ(Read("Mail\ntelephoneNumber\ndescription\nuidNumber\n", 10), GSL_SUCCESS);
  std::vector<Entry*> first = {
      MakeEntry(1999, "cn=low,o=x", {{"mail", {"low@x"}}}),
      MakeEntry(2000, "cn=a,o=x", {{"mail", {"A@X.example", "  B@X  "}}, {"cn", {"a"}}}),
  };
  std::vector<Entry*> second = {MakeEntry(
      2001, "cn=b,o=x", {{"telephonenumber", {"+1 555-0100"}}, {"uidnumber", {"42"}}, {"mail", {}}})};
  string err;
  ASSERT_EQ(Write({Batch(first), Batch(second)}, &err), GSL_SUCCESS) << err;
  // The literal is split after \xFF because a hex escape takes every hex digit that follows, and
  // the a or b of the value would be read as part of it. Entry 1999 is below the user ids and
  // gives no line.
  EXPECT_EQ(ReadFile("Mail.dat"), "2000\xFF" "a@x.example\n2000\xFF" "b@x\n");
  EXPECT_EQ(ReadFile("telephoneNumber.dat"), "2001\xFF+15550100\n");
  EXPECT_EQ(ReadFile("uidNumber.dat"), "2001\xFF" "42\n");
  EXPECT_EQ(ReadFile("description.dat"), "");  // listed, held by no entry
  // Names are sorted by byte value, so the capital M comes before the small d. The file keeps the
  // list's spelling, Mail, although the entries hold mail.
  EXPECT_EQ(folder_.dir().Names(),
            (Names{"Mail.dat", "description.dat", "list.txt", "telephoneNumber.dat",
                   "uidNumber.dat"}));
}

TEST_F(IndexMode, AnEmptyListOpensNoFileAndDrainsTheRing) {
  ASSERT_EQ(Read("\n", 5), GSL_SUCCESS);
  // Fifteen batches are more than the four chunks the source lends out at once. The reader can
  // reach its end only if the writer keeps giving chunks back, even with nothing to write.
  ASSERT_EQ(Write(NumberedBatches(15, 100)), GSL_SUCCESS);
  EXPECT_EQ(s0gslring::finished.load(), 1);
  EXPECT_EQ(folder_.dir().Names(), Names{"list.txt"});
}

TEST_F(IndexMode, ValuesThatCannotBeWrittenFailTheExport) {
  // A line end survives the integer rule's normalization: the value cannot
  // be one line.  Every such value is named, then nothing is written.
  ASSERT_EQ(Read("mail\nuidnumber\n", 5), GSL_SUCCESS);
  // Entry 2000 has a good mail value, yet the old contents must survive: one bad value in
  // uidnumber holds back the files of all listed attributes.
  WriteFile("mail.dat", "older\n");
  string err;
  EXPECT_EQ(Write({Batch({MakeEntry(2000, "cn=a,o=x", {{"uidnumber", {"1\n2"}}, {"mail", {"m@x"}}}),
                          MakeEntry(2001, "cn=b,o=x", {{"uidnumber", {"3\n"}}})})},
                  &err),
            kS0gslExportFailed);
  EXPECT_NE(err.find("entry 2000: a value of uidnumber holds a line end"), string::npos) << err;
  EXPECT_NE(err.find("entry 2001: a value of uidnumber holds a line end"), string::npos) << err;
  EXPECT_NE(err.find("mail.dat was not changed"), string::npos) << err;
  EXPECT_EQ(ReadFile("mail.dat"), "older\n");
  EXPECT_EQ(folder_.dir().Names(), (Names{"list.txt", "mail.dat"}));

  // A value that cannot be normalized stops the export at once.
  ASSERT_EQ(Read("member\n", 5), GSL_SUCCESS);
  EXPECT_EQ(Write({Batch({MakeEntry(2000, "cn=g,o=x", {{"member", {"not a dn"}}})})}, &err),
            kS0gslExportFailed);
  EXPECT_NE(err.find("entry 2000: a value of member cannot be normalized"), string::npos) << err;
  EXPECT_EQ(folder_.dir().Names(), (Names{"list.txt", "mail.dat"}));
}

TEST_F(IndexMode, OutputConversionLeavesTheIdAndSeparatorAlone) {
  TestContext latin1(".UTF8", ".WE8ISO8859P1");
  UseProcessMessages(latin1.get());
  ASSERT_EQ(Read("description\n", 5), GSL_SUCCESS);
  // Set before Write, since the formatter is made from the job there. The list itself was read
  // under the fixture's own context.
  job_->config.context = latin1.get();
  string err;
  ASSERT_EQ(Write({Batch({MakeEntry(2000, "cn=a,o=x", {{"description", {"J\xC3\xBCrgen"}}})})},
                  &err),
            GSL_SUCCESS)
      << err;
  // The two bytes C3 BC become the single byte FC, while the separator FF stays as it is. FF is
  // never valid in UTF-8, so converting the whole line instead of just the value would damage it.
  EXPECT_EQ(ReadFile("description.dat"), "2000\xFFJ\xFCrgen\n");

  // The euro sign has no Latin-1 byte.
  EXPECT_EQ(Write({Batch({MakeEntry(2001, "cn=b,o=x", {{"description", {"5 \xE2\x82\xAC"}}})})},
                  &err),
            kS0gslExportFailed);
  EXPECT_NE(err.find("entry 2001: a value of description cannot be converted"), string::npos)
      << err;
  EXPECT_EQ(ReadFile("description.dat"), "2000\xFFJ\xFCrgen\n");
}

}  // namespace
