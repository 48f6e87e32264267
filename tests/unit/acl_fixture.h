// Helpers of the access-directive tests: a Backend with the usual schema and
// an access-control node table, a short description of a directive for
// comparing lists, and a trace capture.
#ifndef KORVEX_TESTS_UNIT_ACL_FIXTURE_H_
#define KORVEX_TESTS_UNIT_ACL_FIXTURE_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvex/gslsfap.h"
#include "korvex/gsluf.h"
#include "unit/registry_fixture.h"

// A directive as "entry", "attr=cn,sn", "attr!=userpassword", each followed
// by " filter" when it has one.
inline std::string DescribeAcl(const Acl* acl) {
  std::string text;
  auto names = [&text](const char* prefix, char** list) {
    if (list == nullptr) return;
    if (!text.empty()) text += ' ';
    text += prefix;
    for (char** n = list; *n != nullptr; ++n) text += (n == list ? "" : ",") + std::string(*n);
  };
  if (acl->target != nullptr) text = "entry";
  names("attr=", acl->attributes);
  names("attr!=", acl->excludedAttributes);
  if (acl->filter != nullptr) text += text.empty() ? "filter" : " filter";
  return text;
}

inline std::vector<std::string> DescribeAcls(const Acl* head) {
  std::vector<std::string> list;
  for (const Acl* acl = head; acl != nullptr; acl = acl->next) list.push_back(DescribeAcl(acl));
  return list;
}

// The usual schema (so DNs normalize to lower case) and a node table, both
// released at the end.
class AclBackend {
 public:
  explicit AclBackend(bool withTable = true) {
    registry_.AddStandard();
    if (withTable) {
      EXPECT_EQ(gslfapBCreateAclNodeTable(get()), GSL_SUCCESS);
    }
  }
  ~AclBackend() { gslfapIDestroyAclNodeTable(get()); }
  AclBackend(const AclBackend&) = delete;
  AclBackend& operator=(const AclBackend&) = delete;

  Backend* get() { return registry_.backend(); }
  uint32_t NodeCount() {
    LhtStats stats{};
    if (get()->aclNodes == nullptr || LhtStrStats(get()->aclNodes, &stats) != kLhtOk) return 0;
    return stats.liveCount;
  }

 private:
  TestRegistry registry_;
};

// Runs fn with ldap_debug set to mask and returns what it traced.
template <typename Fn>
std::string CaptureTrace(uint32_t mask, Fn fn) {
  const uint32_t saved = ldap_debug;
  ldap_debug = mask;
  testing::internal::CaptureStderr();
  fn();
  std::string trace = testing::internal::GetCapturedStderr();
  ldap_debug = saved;
  return trace;
}

#endif  // KORVEX_TESTS_UNIT_ACL_FIXTURE_H_
