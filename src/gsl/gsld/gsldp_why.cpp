// Why a store connection could not be made, in words for the tools.
#include <string>

#include "korvex/gsldp.h"
#include "korvex/gsludes.h"

std::string gsdsiConnectFailureText(gslstatus code) {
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
