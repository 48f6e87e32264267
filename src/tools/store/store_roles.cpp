// korvex-store init on PostgreSQL: the roles of a store.
#include "store_roles.h"

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "korvex/gsldp.h"
#include "korvex/os_process.h"
#include "platform/dbclient.h"
#include "store_schema.h"
#include "store_sql.h"

namespace korvex_store {
namespace {

// A concurrent change of a role (inits on one server at the same moment)
// fails a role statement with "tuple concurrently updated": PostgreSQL does
// not wait for the other change.  The statement is tried again after a pause
// of random length, so that inits that collided do not retry in step; many
// inits at once (the test suite runs a dozen programs side by side) collide
// several times in a row now and then.
constexpr int kRoleAttempts = 20;
constexpr uint32_t kRoleRetryPauseMin = 50000;
constexpr uint32_t kRoleRetryPauseMax = 250000;

// The password of a login role that exists already, against the one the
// setting gives.
enum class PasswordMatch {
  kMatches,    // a logon with it succeeded after the server asked for it
  kDiffers,    // the server asked for it and refused it
  kUnset,      // the role has no password (seen by a superuser only)
  kUntold,     // the server did not ask, or the trial logon failed otherwise
};

bool RoleExists(DbLogon* logon, const std::string& role, bool* exists, std::string* error) {
  int64_t count = 0;
  bool found = false;
  if (!QueryInt(logon, "SELECT count(*) FROM pg_catalog.pg_roles WHERE rolname = :role",
                {{":role", role}}, &count, &found, error))
    return false;
  *exists = found && count > 0;
  return true;
}

// Runs a role statement, again after a pause when a concurrent change of the
// same role made it fail.  The statement may hold a password verifier; the
// error line never quotes the statement.
bool RoleStatement(DbLogon* logon, const std::string& sql, const std::string& what,
                   std::string* error) {
  DbRc rc = kDbOk;
  std::minstd_rand pause(static_cast<uint32_t>(osProcessId()) ^
                         static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::uniform_int_distribution<uint32_t> length(kRoleRetryPauseMin, kRoleRetryPauseMax);
  for (int attempt = 0; attempt < kRoleAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::microseconds(length(pause)));
    rc = dbcExecuteText(logon, sql);
    if (rc == kDbOk) return true;
    // The collision is an internal error (XX000), or a deadlock or lock wait
    // of the catalog: kDbErrExecute or kDbErrBusy.  A refused right (42501)
    // or any other class of error does not go away by waiting.
    if (rc != kDbErrExecute && rc != kDbErrBusy) break;
  }
  *error = DbFailure(*logon, rc, what);
  return false;
}

// Creates role with attributes unless it exists; *created says whether this
// call made it.  Another init may make it at the same moment: that is no
// failure.
bool EnsureRole(DbLogon* logon, const std::string& role, const std::string& attributes,
                bool* created, std::string* error) {
  *created = false;
  bool exists = false;
  if (!RoleExists(logon, role, &exists, error)) return false;
  if (exists) return true;
  if (dbcExecuteText(logon, "CREATE ROLE " + QuotedRole(role) + " " + attributes) == kDbOk) {
    *created = true;
    return true;
  }
  const std::string failure =
      DbFailure(*logon, logon->lastError, "cannot create the role " + role);
  if (!RoleExists(logon, role, &exists, error)) return false;
  if (exists) return true;
  *error = failure;
  return false;
}

// The databases whose objects the role has rights on or owns, or which it
// owns or may connect to by a grant of its own, as far as this server's
// shared dependency catalog tells.
bool DatabasesOfRole(DbLogon* logon, const std::string& role, std::string* list,
                     std::string* error) {
  SqlStatement st(logon);
  std::vector<std::vector<std::string>> rows;
  DbRc rc = st.Parse(
      "SELECT d.datname FROM pg_catalog.pg_database d WHERE d.oid IN ("
      "SELECT s.dbid FROM pg_catalog.pg_shdepend s WHERE s.refclassid = "
      "CAST('pg_catalog.pg_authid' AS regclass) AND s.refobjid = "
      "(SELECT r.oid FROM pg_catalog.pg_roles r WHERE r.rolname = :role) "
      "UNION SELECT s.objid FROM pg_catalog.pg_shdepend s WHERE s.classid = "
      "CAST('pg_catalog.pg_database' AS regclass) AND s.refclassid = "
      "CAST('pg_catalog.pg_authid' AS regclass) AND s.refobjid = "
      "(SELECT r.oid FROM pg_catalog.pg_roles r WHERE r.rolname = :role2)) "
      "ORDER BY d.datname");
  if (rc == kDbOk) rc = st.BindText(":role", role);
  if (rc == kDbOk) rc = st.BindText(":role2", role);
  if (rc == kDbOk) rc = st.FetchAll(1, &rows);
  if (rc != kDbOk) {
    *error = DbFailure(*logon, rc, "cannot tell which databases use the role " + role);
    return false;
  }
  list->clear();
  for (const auto& row : rows) *list += (list->empty() ? "" : ", ") + row[0];
  if (list->empty()) *list = "(none that the server records)";
  return true;
}

// Whether password is the login role's: a logon of its own as the role,
// through the administration connect string's server and database.
bool MatchPassword(DbLogon* logon, const RoleOptions& options, const char* password,
                   PasswordMatch* match, std::string* error) {
  // A superuser sees whether the role has a password at all; a role without
  // one that the server asks for a password could never log on, so giving
  // it one takes nothing from anybody.
  int64_t count = 0;
  bool found = false;
  if (!QueryInt(logon,
                "SELECT count(*) FROM pg_catalog.pg_roles WHERE rolname = current_user AND rolsuper",
                {}, &count, &found, error))
    return false;
  if (count > 0) {
    if (!QueryInt(logon,
                  "SELECT count(*) FROM pg_catalog.pg_authid WHERE rolname = :role AND "
                  "rolpassword IS NULL",
                  {{":role", options.loginRole}}, &count, &found, error))
      return false;
    if (count > 0) {
      *match = PasswordMatch::kUnset;
      return true;
    }
  }
  DbLogon trial{};
  const DbRc rc =
      dbcLogon(&trial, options.loginRole, password, options.connect, kDbLogonOverrideUser);
  if (rc == kDbOk) {
    *match = trial.passwordUsed ? PasswordMatch::kMatches : PasswordMatch::kUntold;
    dbcLogoff(&trial);
  } else {
    *match = rc == kDbErrPasswordRefused ? PasswordMatch::kDiffers : PasswordMatch::kUntold;
  }
  return true;
}

bool SetPassword(DbLogon* logon, const std::string& role, const std::string& verifier,
                 std::string* error) {
  // The verifier is printable ASCII without quotes (dbcPasswordVerifier).
  return RoleStatement(logon, "ALTER ROLE " + QuotedRole(role) + " PASSWORD '" + verifier + "'",
                       "cannot set the password of " + role, error);
}

// The password of a login role that exists already.
bool KeepOrResetPassword(DbLogon* logon, const RoleOptions& options, const char* password,
                         const std::string& verifier, std::vector<std::string>* notes,
                         std::string* error) {
  const std::string& role = options.loginRole;
  PasswordMatch match = PasswordMatch::kUntold;
  if (!MatchPassword(logon, options, password, &match, error)) return false;
  const std::string setting = kStoreCommonPasswordSetting;
  if (match == PasswordMatch::kMatches) {
    notes->push_back("the login role " + role + " exists already and " + setting +
                     " holds its password");
    return true;
  }
  if (match == PasswordMatch::kUnset) {
    if (!SetPassword(logon, role, verifier, error)) return false;
    notes->push_back("the login role " + role + " had no password; it is set from " + setting);
    return true;
  }
  std::string databases;
  if (!DatabasesOfRole(logon, role, &databases, error)) return false;
  if (options.resetPassword) {
    if (!SetPassword(logon, role, verifier, error)) return false;
    notes->push_back("the password of the login role " + role + " is changed (from " + setting +
                     ") for the whole server: the exports of every store that logs on as " +
                     role + " need it from now on; databases that use the role: " + databases);
    return true;
  }
  if (match == PasswordMatch::kUntold) {
    notes->push_back("the password of the login role " + role +
                     " is left as it is: the server did not check " + setting +
                     " in a trial logon, so whether it matches cannot be told "
                     "(--reset-password sets it)");
    return true;
  }
  *error = "the login role " + role + " exists already with another password than " + setting +
           " gives, and other stores may log on with it (databases that use the role: " +
           databases + "); init does not change it: give " + setting +
           " its password, choose a login role of this store's own with --login-role NAME, or "
           "change it for all of them with --reset-password";
  return false;
}

}  // namespace

std::string LoginRoleProblem(std::string_view name) {
  if (!IsPlainIdentifier(name))
    return "a login role name must be a plain identifier ([a-z][a-z0-9_]*)";
  if (name.size() > kRoleNameMax)
    return "a login role name has at most " + std::to_string(kRoleNameMax) + " characters";
  if (name.starts_with("pg_")) return "role names beginning with pg_ belong to the server";
  if (name == kDirectoryRole) return "the directory role cannot be the login role";
  return "";
}

std::string QuotedRole(std::string_view name) {
  // A plain identifier holds no quote, so quoting it is enclosing it.
  return "\"" + std::string(name) + "\"";
}

bool PrepareRoles(DbLogon* logon, const RoleOptions& options, std::vector<std::string>* notes,
                  std::string* error) {
  const std::string& role = options.loginRole;
  bool created = false;
  if (!EnsureRole(logon, kDirectoryRole, "NOLOGIN", &created, error)) return false;

  const char* password = std::getenv(kStoreCommonPasswordSetting);
  if (password != nullptr && *password == '\0') password = nullptr;
  if (options.resetPassword && password == nullptr) {
    *error = std::string("--reset-password needs the new password in ") +
             kStoreCommonPasswordSetting;
    return false;
  }
  std::string verifier;
  if (password != nullptr) {
    const DbRc rc = dbcPasswordVerifier(logon, role, password, &verifier);
    if (rc != kDbOk) {
      *error = DbFailure(*logon, rc, "cannot prepare the password of " + role);
      return false;
    }
  }
  // A new login role gets its password in the statement that makes it, so
  // that a concurrent init never sees it without one.
  const std::string attributes =
      "LOGIN NOINHERIT" + (password != nullptr ? " PASSWORD '" + verifier + "'" : std::string());
  if (!EnsureRole(logon, role, attributes, &created, error)) return false;
  if (created) {
    notes->push_back(password != nullptr
                         ? "made the login role " + role + " with the password of " +
                               kStoreCommonPasswordSetting
                         : "made the login role " + role + " without a password (" +
                               kStoreCommonPasswordSetting +
                               " is not set): the export can log on only where the server "
                               "trusts it");
  } else {
    // An existing one may have been made otherwise: it must not inherit the
    // directory role's rights without SET ROLE.  Roles already as they should
    // be are left alone (changing them needs CREATEROLE, which a store owner
    // setting up a further store may lack).
    int64_t count = 0;
    bool found = false;
    if (!QueryInt(logon,
                  "SELECT count(*) FROM pg_catalog.pg_roles WHERE rolname = :role AND rolcanlogin "
                  "AND NOT rolinherit",
                  {{":role", role}}, &count, &found, error))
      return false;
    if (count == 0 && !RoleStatement(logon, "ALTER ROLE " + QuotedRole(role) + " LOGIN NOINHERIT",
                                     "cannot set up the role " + role, error))
      return false;
    if (password != nullptr &&
        !KeepOrResetPassword(logon, options, password, verifier, notes, error))
      return false;
  }
  int64_t count = 0;
  bool found = false;
  if (!QueryInt(logon, "SELECT count(*) WHERE pg_catalog.pg_has_role(:member, :role, 'MEMBER')",
                {{":member", role}, {":role", kDirectoryRole}}, &count, &found, error))
    return false;
  return count > 0 ||
         RoleStatement(logon, std::string("GRANT ") + kDirectoryRole + " TO " + QuotedRole(role),
                       "cannot let " + role + " use the directory role", error);
}

}  // namespace korvex_store
