// The library's status codes over the string hash tables.
#include "korvex/gsluh.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(GsluHash, StatusesOfTheLibraryLayer) {
  EXPECT_EQ(gsluhcCreateStrHash(nullptr, 0, nullptr), GSL_BAD_ARGUMENT);
  LhtStrTable* t = nullptr;
  ASSERT_EQ(gsluhcCreateStrHash(nullptr, 0, &t), GSL_SUCCESS);
  ASSERT_NE(t, nullptr);

  void* value = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(gsluhdSearchStr(t, "cn", &value), GSL_PLATFORM_FAILED);  // empty table

  int first = 1, second = 2;
  EXPECT_EQ(gsluhbInsertStr(t, "cn", &first), GSL_SUCCESS);
  EXPECT_EQ(gsluhbInsertStr(t, "cn", &second), GSL_DUPLICATE_NAME);
  ASSERT_EQ(gsluhdSearchStr(t, "cn", &value), GSL_SUCCESS);
  EXPECT_EQ(value, &first);  // the first value stays

  EXPECT_EQ(gsluhbInsertStr(t, "krvxcatalog", nullptr), GSL_SUCCESS);
  EXPECT_EQ(gsluhdSearchStr(t, "krvxcatalog", &value), GSL_SUCCESS);
  EXPECT_EQ(value, nullptr);                                          // a null value is found
  EXPECT_EQ(gsluhdSearchStr(t, "CN", nullptr), GSL_PLATFORM_FAILED);  // exact comparison

  EXPECT_EQ(gsluhbInsertStr(t, nullptr, nullptr), GSL_PLATFORM_FAILED);
  EXPECT_EQ(gsluhbInsertStr(nullptr, "cn", nullptr), GSL_PLATFORM_FAILED);
  EXPECT_EQ(gsluhdSearchStr(nullptr, "cn", nullptr), GSL_PLATFORM_FAILED);

  EXPECT_EQ(gsluheRemoveStr(t, "cn"), GSL_SUCCESS);
  EXPECT_EQ(gsluheRemoveStr(t, "cn"), GSL_PLATFORM_FAILED);
  EXPECT_EQ(gsluhdSearchStr(t, "cn", nullptr), GSL_PLATFORM_FAILED);

  // In use: destruction fails and the table stays usable.
  ASSERT_EQ(LhtStrHold(t), kLhtOk);
  EXPECT_EQ(gsluheRemoveStr(t, "krvxcatalog"), GSL_PLATFORM_FAILED);
  EXPECT_EQ(gsluhaDestroyStrHash(nullptr, t), GSL_PLATFORM_FAILED);
  EXPECT_EQ(gsluhdSearchStr(t, "krvxcatalog", nullptr), GSL_SUCCESS);
  ASSERT_EQ(LhtStrUnhold(t), kLhtOk);

  EXPECT_EQ(gsluhaDestroyStrHash(nullptr, t), GSL_SUCCESS);
  EXPECT_EQ(gsluhaDestroyStrHash(nullptr, nullptr), GSL_PLATFORM_FAILED);
  EXPECT_EQ(gsluheRemoveStr(nullptr, "cn"), GSL_PLATFORM_FAILED);
}

TEST(GsluHash, DestroyLeavesKeysAndValuesToTheirOwners) {
  LhtStrTable* t = nullptr;
  ASSERT_EQ(gsluhcCreateStrHash(nullptr, 100, &t), GSL_SUCCESS);
  auto* key = new std::string("objectclass");
  auto* record = new std::string("the attribute type record");
  ASSERT_EQ(gsluhbInsertStr(t, key->c_str(), record), GSL_SUCCESS);
  ASSERT_EQ(gsluhaDestroyStrHash(nullptr, t), GSL_SUCCESS);
  // Still ours and still valid (the sanitizer build would catch a release).
  EXPECT_EQ(*key, "objectclass");
  EXPECT_EQ(*record, "the attribute type record");
  delete key;
  delete record;
}

}  // namespace
