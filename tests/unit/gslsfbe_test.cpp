// Backend array, backend creation and the default referral.
#include "korvex/gslsfbe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gsl/gslsf/gslsfbe_internal.h"
#include "korvex/gslum.h"

namespace {

// Every test starts from an empty backend array and leaves one behind.
class BackendTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override {
    gslfbeGroupLockInit = gslupxiInit;
    Reset();
  }

  static void Reset() {
    for (int32_t i = 0; i < nbackends; ++i) {
      gslupxdDestroy(nullptr, &backends[i].groupLock);
      gslupmdMutexDestroy(nullptr, &backends[i].mutex);
    }
    if (backends != nullptr) gslumfFree(nullptr, backends);
    backends = nullptr;
    nbackends = 0;
    maxbackends = 0;
    if (default_referral != nullptr) gslumfFree(nullptr, default_referral);
    default_referral = nullptr;
  }
};

TEST_F(BackendTest, NewBackendHasTheDefaultLimitsAndAnEmptyRegistry) {
  EXPECT_EQ(gslfbeBSelectBackend(), nullptr);
  Backend* be = gslfbeANewBackend();
  ASSERT_NE(be, nullptr);
  EXPECT_EQ(nbackends, 1);
  EXPECT_EQ(maxbackends, kBackendGrowth);
  EXPECT_EQ(be->sizeLimit, 500);
  EXPECT_EQ(be->timeLimit, 3600);
  EXPECT_EQ(be->serverFlag, 1);
  EXPECT_EQ(be->schema, nullptr);
  EXPECT_EQ(be->attributeHash, nullptr);
  EXPECT_EQ(be->objectClassHash, nullptr);
  EXPECT_EQ(be->indexHash, nullptr);
  EXPECT_EQ(be->adminDomains, nullptr);
  EXPECT_EQ(be->indexedCount, 0);
  for (BackendOperation op : be->operations) EXPECT_EQ(op, nullptr);
  for (BackendOperation op : be->extraOperations) EXPECT_EQ(op, nullptr);
  EXPECT_EQ(gslfbeBSelectBackend(), be);

  // The mutex and the group lock are usable.
  EXPECT_EQ(gslupmaMutexAcquire(nullptr, &be->mutex), GSL_SUCCESS);
  EXPECT_EQ(gslupmrMutexRelease(nullptr, &be->mutex), GSL_SUCCESS);
  EXPECT_EQ(gslupxxExclusive(nullptr, &be->groupLock), GSL_SUCCESS);
  EXPECT_EQ(gslupxuUnlock(nullptr, &be->groupLock), GSL_SUCCESS);
}

TEST_F(BackendTest, DefaultsAreTakenAtCreation) {
  const int32_t savedSize = defsize, savedTime = deftime;
  defsize = 7;
  deftime = 9;
  Backend* be = gslfbeANewBackend();
  defsize = savedSize;
  deftime = savedTime;
  ASSERT_NE(be, nullptr);
  EXPECT_EQ(be->sizeLimit, 7);
  EXPECT_EQ(be->timeLimit, 9);
}

TEST_F(BackendTest, EleventhBackendGrowsTheArrayAndKeepsTheFirstTen) {
  for (int32_t i = 0; i < 10; ++i) {
    Backend* be = gslfbeANewBackend();
    ASSERT_NE(be, nullptr);
    be->sizeLimit = 100 + i;
    be->auditLevel = i;
  }
  EXPECT_EQ(maxbackends, 10);
  Backend* eleventh = gslfbeANewBackend();
  ASSERT_NE(eleventh, nullptr);
  EXPECT_EQ(nbackends, 11);
  EXPECT_EQ(maxbackends, 20);
  EXPECT_EQ(eleventh, &backends[10]);
  EXPECT_EQ(eleventh->sizeLimit, 500);
  for (int32_t i = 0; i < 10; ++i) {
    EXPECT_EQ(backends[i].sizeLimit, 100 + i) << i;
    EXPECT_EQ(backends[i].auditLevel, i) << i;
  }
  EXPECT_EQ(gslfbeBSelectBackend(), &backends[0]);
}

TEST_F(BackendTest, FailedGroupLockGivesTheSlotBack) {
  ASSERT_NE(gslfbeANewBackend(), nullptr);
  gslfbeGroupLockInit = [](GsluContext*, GsluRwLock*) -> gslstatus { return GSL_PLATFORM_FAILED; };
  EXPECT_EQ(gslfbeANewBackend(), nullptr);
  EXPECT_EQ(nbackends, 1);
  gslfbeGroupLockInit = gslupxiInit;

  // The slot is reused, fresh, by the next creation.
  Backend* be = gslfbeANewBackend();
  ASSERT_NE(be, nullptr);
  EXPECT_EQ(be, &backends[1]);
  EXPECT_EQ(nbackends, 2);
  EXPECT_EQ(be->sizeLimit, 500);
}

TEST_F(BackendTest, ReadConfigCreatesTheBackendAndTheDefaultReferral) {
  struct Case {
    const char* url;
  };
  const Case cases[] = {{"ldap://directory.example.com:389"}, {""}};
  for (const Case& c : cases) {
    Reset();
    DseConfig config{};
    std::strcpy(config.referralUrl, c.url);
    Backend* be = nullptr;
    gslfcfNAReadConfigDB(&config, &be);
    ASSERT_NE(be, nullptr);
    EXPECT_EQ(be, gslfbeBSelectBackend());
    ASSERT_NE(default_referral, nullptr);
    EXPECT_EQ(std::string(default_referral), std::string("Referral:\n") + c.url);
    EXPECT_EQ(std::strlen(default_referral), std::strlen(c.url) + 10);
  }
}

TEST_F(BackendTest, ReferralUrlFillingTheWholeFieldIsNotReadPast) {
  DseConfig config{};
  std::memset(config.referralUrl, 'u', sizeof config.referralUrl);  // no NUL in the field
  std::memset(config.sslWalletUrl, 'w', sizeof config.sslWalletUrl);
  Backend* be = nullptr;
  gslfcfNAReadConfigDB(&config, &be);
  ASSERT_NE(be, nullptr);
  ASSERT_NE(default_referral, nullptr);
  EXPECT_EQ(std::string(default_referral),
            "Referral:\n" + std::string(kDseReferralUrlSize, 'u'));
}

TEST_F(BackendTest, ReadConfigWithoutConfigStillCreatesTheBackend) {
  Backend* be = nullptr;
  gslfcfNAReadConfigDB(nullptr, &be);
  EXPECT_NE(be, nullptr);
  EXPECT_EQ(default_referral, nullptr);
}

}  // namespace
