// korvex-store check.
#include "store_check.h"

#include <cstring>

#include "korvex/gsldp.h"
#include "korvex/gsludes.h"
#include "platform/dbclient.h"

namespace korvex_store {

// Opens one connection from the caller's string and closes it again, reporting failure through
// *error.
bool RunCheck(const std::string& connect, std::string* note, std::string* error) {
  note->clear();
  ConnectParams params{};
  // One byte less than the field: the zeroed last byte of params ends the string.
  std::strncpy(params.roleName, kConnectServerRole, sizeof params.roleName - 1);
  // A string that fills the field is refused too, since memcpy below copies no terminator.
  if (connect.empty() || connect.size() >= sizeof params.connectString) {
    *error = gsdsiConnectFailureText(GSL_BAD_ARGUMENT);
    return false;
  }
  std::memcpy(params.connectString, connect.data(), connect.size());
  StoreConnection* store = nullptr;
  const gslstatus rc = gsdsiConnect(&params, &store);
  if (rc != GSL_SUCCESS) {
    *error = gsdsiConnectFailureText(rc, connect);
    return false;
  }
  // Reads store->logon, so it must come before the disconnect.
  if (dbcEngine(&store->logon) == DbEngine::kPostgres && !store->logon.passwordUsed)
    *note = "the server let " + gsdsiLoginRole(connect) +
            " in without asking for a password: whether its password matches was not checked";
  gsdsiDisconnect(store);
  return true;
}

}  // namespace korvex_store
