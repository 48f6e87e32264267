// A schema registry built by hand for the data-model, normalization and lookup
// tests: a zero-filled Backend with one admin domain whose schema is set, an
// attribute hash of AttributeTypeDef records (names in lower case) and an
// index hash.  Nothing of the schema parser is used.
#ifndef KORVEX_TESTS_UNIT_REGISTRY_FIXTURE_H_
#define KORVEX_TESTS_UNIT_REGISTRY_FIXTURE_H_

#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "korvex/gslsfbe.h"
#include "korvex/gslsfsch.h"
#include "korvex/gsluh.h"

class TestRegistry {
 public:
  TestRegistry() {
    EXPECT_EQ(gsluhcCreateStrHash(nullptr, 64, &backend_.attributeHash), GSL_SUCCESS);
    EXPECT_EQ(gsluhcCreateStrHash(nullptr, 16, &backend_.indexHash), GSL_SUCCESS);
    domain_.schema = &schema_;
    domain_.attributeHash = backend_.attributeHash;
    backend_.schema = &schema_;
    backend_.adminDomains = &domain_;
  }
  ~TestRegistry() {
    gsluhaDestroyStrHash(nullptr, backend_.attributeHash);
    gsluhaDestroyStrHash(nullptr, backend_.indexHash);
  }
  TestRegistry(const TestRegistry&) = delete;
  TestRegistry& operator=(const TestRegistry&) = delete;

  // Registers an attribute type under name (lower case) with the given
  // equality rule, superior and syntax code; returns the record.
  AttributeTypeDef* Add(const std::string& name, int32_t equality, const char* sup = nullptr,
                        int32_t syntax = 0) {
    char* stored = Keep(name);
    AttributeTypeDef& def = defs_.emplace_back();
    def.name = stored;
    def.sup = sup != nullptr ? Keep(sup) : nullptr;
    def.equalityRule = equality;
    def.orderingRule = MR_NONE;
    def.substrRule = MR_NONE;
    def.syntax = syntax;
    def.userModifiable = 1;
    EXPECT_EQ(gsluhbInsertStr(backend_.attributeHash, stored, &def), GSL_SUCCESS) << name;
    return &def;
  }
  // Puts name (exactly as given) into the index hash.
  void Index(const std::string& name) {
    EXPECT_EQ(gsluhbInsertStr(backend_.indexHash, Keep(name), nullptr), GSL_SUCCESS);
  }
  // The usual attributes of a directory of people and organisations.
  void AddStandard() {
    Add("name", MR_CASEIGNORE);
    Add("cn", MR_NONE, "name");
    Add("sn", MR_NONE, "name");
    Add("o", MR_NONE, "name");
    Add("ou", MR_NONE, "name");
    Add("c", MR_CASEIGNORE);
    Add("dc", MR_CASEIGNOREIA5);
    Add("uid", MR_CASEIGNORE);
    Add("mail", MR_CASEIGNOREIA5);
    Add("objectclass", MR_OBJECTIDENTIFIER);
    Add("description", MR_CASEEXACT);
    Add("labeleduri", MR_CASEEXACTIA5);
    Add("telephonenumber", MR_TELEPHONENUMBER);
    Add("x121address", MR_NUMERICSTRING);
    Add("uidnumber", MR_INTEGER);
    Add("member", MR_DISTINGUISHEDNAME, nullptr, kSyntaxDn);
    Add("distinguishedname", MR_DISTINGUISHEDNAME, nullptr, kSyntaxDn);
    Add("flag", MR_BOOLEAN);
    Add("norule", MR_NONE);
  }

  Backend* backend() { return &backend_; }
  AdminDomain* domain() { return &domain_; }

 private:
  char* Keep(const std::string& s) { return strings_.emplace_back(s).data(); }

  Backend backend_{};
  AdminDomain domain_{};
  LdapSchema schema_{};
  std::deque<AttributeTypeDef> defs_;
  std::deque<std::string> strings_;
};

#endif  // KORVEX_TESTS_UNIT_REGISTRY_FIXTURE_H_
