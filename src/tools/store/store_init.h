// korvex-store init: a new directory store.
//
// Creates the store tables (store_schema.h), the user's DES key file when no
// key is configured (never over an existing one), on PostgreSQL the roles
// (store_roles.h), the role row of
// system.vmq_instance (the directory role's name and a random password, both
// enciphered with the key), and the system entries:
//   ""                                  root: namingcontexts (each suffix),
//                                       subschemasubentry
//   cn=subschemasubentry                the default schema and --schema files
//   cn=catalogs                         krvxIndexedAttribute: the catalogs
//   cn=subconfigsubentry,
//   cn=zrdldapd,cn=subconfigsubentry,
//   cn=configset0,cn=zrdldapd,cn=subconfigsubentry   server parameters
// All of it in one transaction: a failed init leaves no half-made store.
#ifndef KORVEX_TOOLS_STORE_STORE_INIT_H_
#define KORVEX_TOOLS_STORE_STORE_INIT_H_

#include <string>
#include <vector>

namespace korvex_store {

// The catalogs every store gets; --catalog adds more.
inline const std::vector<std::string>& DefaultCatalogs() {
  static const std::vector<std::string> names = {
      "objectclass", "cn", "sn", "uid", "mail", "telephonenumber", "givenname",
      "ou", "o", "member", "uniquemember"};
  return names;
}

struct InitOptions {
  std::string connect;
  std::vector<std::string> suffixes;     // naming contexts of the root entry
  std::vector<std::string> schemaFiles;  // after the default schema
  std::vector<std::string> catalogs;     // besides DefaultCatalogs()
  bool force = false;                    // replace a store that has a schema
  // PostgreSQL (store_roles.h): the login role the store's exports log on
  // as ("" for vmqcommon), and whether the password of one that exists
  // already may be changed to KORVEX_COMMON_PASSWORD.
  std::string loginRole;
  bool resetPassword = false;
};

// Runs init.  *notes receives lines for the user; false with one line in
// *error (it never holds a secret).
// REQUIRES: the runtime context exists (gsluinit).
bool RunInit(const InitOptions& options, std::vector<std::string>* notes, std::string* error);

// The normalized name of a --catalog value (trimmed, lower case), or "" with
// *problem when it is no plain identifier.
std::string CatalogName(const std::string& value, std::string* problem);

}  // namespace korvex_store

#endif  // KORVEX_TOOLS_STORE_STORE_INIT_H_
