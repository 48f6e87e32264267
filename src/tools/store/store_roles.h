// korvex-store init on PostgreSQL: the roles of a store.
//
// Three names meet here:
//   the role row      system.vmq_instance's row "vmq_server": the directory
//                     role's name and a password, enciphered with the DES key;
//   the login role    the role the export logs on as: vmqcommon, or the name
//                     init's --login-role gave; the export takes it from the
//                     user= of its connect string (vmqcommon when none);
//                     LOGIN NOINHERIT, may read system.vmq_instance only;
//   the directory role  korvex_directory, NOLOGIN, named by the role row: the
//                     export's SET ROLE to it gives the rights on the tables.
// Roles belong to the whole server, so the stores of one server share them.
// A login role that exists already keeps its password: init never changes it
// behind the back of the other stores that log on with it, unless asked to
// (--reset-password).  The password of a login role never reaches a message,
// a trace or a statement text (the server gets its verifier only).
#ifndef KORVEX_TOOLS_STORE_STORE_ROLES_H_
#define KORVEX_TOOLS_STORE_STORE_ROLES_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/dbclient.h"

namespace korvex_store {

// The longest role name PostgreSQL keeps whole.
constexpr size_t kRoleNameMax = 63;

// "" for a usable login role name, else why it is refused: a plain
// identifier ([a-z][a-z0-9_]*, so that it is the same name quoted or not) of
// at most kRoleNameMax characters, not pg_... (the server's own), and not the
// directory role.
std::string LoginRoleProblem(std::string_view name);

// name as a quoted identifier.  REQUIRES: LoginRoleProblem(name) is "".
std::string QuotedRole(std::string_view name);

struct RoleOptions {
  std::string connect;    // the administration connect string (for a trial logon)
  std::string loginRole;  // the store's login role; LoginRoleProblem gave ""
  bool resetPassword = false;
};

// Makes sure the directory role and the login role exist as described above.
// A new login role gets the password of KORVEX_COMMON_PASSWORD (when set).
// For one that exists, a set KORVEX_COMMON_PASSWORD is tried in a logon of
// its own: when the server refuses it, init stops with a line naming the role
// and the databases whose objects it has rights on (pg_shdepend: the stores
// that log on with it), unless options.resetPassword, which sets it and says
// which databases are affected.  When the server does not ask that logon for
// a password (trust), whether it matches cannot be told: it is left as it
// is unless options.resetPassword.  Runs outside a transaction (roles belong
// to the whole server; concurrent inits are tolerated).  *notes receives
// lines for the user (no secrets).
bool PrepareRoles(DbLogon* logon, const RoleOptions& options, std::vector<std::string>* notes,
                  std::string* error);

}  // namespace korvex_store

#endif  // KORVEX_TOOLS_STORE_STORE_ROLES_H_
