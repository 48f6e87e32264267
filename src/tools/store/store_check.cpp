// korvex-store check.
#include "store_check.h"

#include <cstring>

#include "korvex/gsldp.h"
#include "korvex/gsludes.h"

namespace korvex_store {

std::string ConnectFailureText(gslstatus code) {
  switch (code) {
    case GSL_BAD_ARGUMENT:
      return "the connect string is empty or longer than " +
             std::to_string(kConnectStringSize - 1) + " characters";
    case GSL_NO_MEMORY: return "out of memory";
    case GSL_KEY_UNUSABLE: {
      std::string problem;
      gsluuDesKeyProblem(&problem);
      return "no usable DES key to decipher the role row: " + problem;
    }
    case GSL_DECIPHER_FAILED:
      return "the role row of system.vmq_instance does not decipher with the configured DES key";
    case kDbNoData: return "the store holds no role row for vmq_server in system.vmq_instance";
    case kDbErrNoStore: return "the connect string names no store";
    case kDbErrConnect:
      return std::string("the database cannot be reached or refused the logon of ") +
             kStoreCommonUser + " (check the connect string and " + kStoreCommonPasswordSetting + ")";
    case kDbErrSql:
      return std::string("the store has no directory tables that ") + kStoreCommonUser +
             " may read (run korvex-store init)";
    case kDbErrConnectionLost: return "the connection to the database broke";
    case kDbErrBusy: return "the store is locked by another connection";
    default: {
      char text[kDbErrorTextSize];
      DbLogon none{};
      dbcErrorText(&none, static_cast<DbRc>(code), text, sizeof text);
      return "the connect failed with code " + std::to_string(code) + ": " + text;
    }
  }
}

bool RunCheck(const std::string& connect, std::string* error) {
  ConnectParams params{};
  std::strncpy(params.roleName, kConnectServerRole, sizeof params.roleName - 1);
  if (connect.empty() || connect.size() >= sizeof params.connectString) {
    *error = ConnectFailureText(GSL_BAD_ARGUMENT);
    return false;
  }
  std::memcpy(params.connectString, connect.data(), connect.size());
  StoreConnection* store = nullptr;
  const gslstatus rc = gsdsiConnect(&params, &store);
  if (rc != GSL_SUCCESS) {
    *error = ConnectFailureText(rc);
    return false;
  }
  gsdsiDisconnect(store);
  return true;
}

}  // namespace korvex_store
