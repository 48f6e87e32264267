// Why a store connection could not be made, in words for the tools.
#include <cstring>
#include <string>

#include "gsl/gsld/gsldp_internal.h"
#include "korvex/gsldp.h"
#include "korvex/gsludes.h"
#include "platform/dbclient.h"

namespace {

// The engine's reason of this thread's latest failed connect ("" when it
// gave none).
thread_local std::string t_engine_reason;

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

// Clearing first means a connect that failed without any text leaves an empty reason, not the one
// of an earlier failure. The bounded length keeps the copy inside errorText even when the text
// fills the whole buffer without a terminator.
void gsldpNoteConnectFailure(const DbLogon* logon) {
  t_engine_reason.clear();
  if (logon != nullptr && logon->errorText[0] != '\0')
    t_engine_reason.assign(logon->errorText, strnlen(logon->errorText, kDbErrorTextSize));
}

// The role is the user named in the connect string; a string that names none logs on as
// kStoreCommonUser.
std::string gsdsiLoginRole(std::string_view connect) {
  std::string user = dbcConnectUser(connect);
  return user.empty() ? kStoreCommonUser : user;
}

// Combines the status code with the reason last noted on the calling thread, so it must be called
// on the thread whose connect failed, before another connect there replaces the note. Reading does
// not clear the note.
std::string gsdsiConnectFailureText(gslstatus code, std::string_view connect) {
  const std::string role = connect.empty() ? kStoreCommonUser : gsdsiLoginRole(connect);
  const std::string& engine = t_engine_reason;
  switch (code) {
    case GSL_BAD_ARGUMENT:
      return "the connect string is empty or longer than " +
             std::to_string(kConnectStringSize - 1) + " characters";
    case GSL_NO_MEMORY: return "out of memory";
    // The key's problem is asked for now, not taken from the noted engine reason.
    case GSL_KEY_UNUSABLE: {
      std::string problem;
      gsluuDesKeyProblem(&problem);
      return "no usable DES key to decipher the role row: " + problem;
    }
    case GSL_DECIPHER_FAILED:
      return "the role row of system.vmq_instance does not decipher with the configured DES key";
    case kDbNoData: return "the store holds no role row for vmq_server in system.vmq_instance";
    case kDbErrNoStore:
      return engine.empty() ? "the connect string names no store" : engine;
    case kDbErrDamaged:
      if (engine.empty()) return "the store is damaged";
      // Avoids saying it twice: "file is damaged" is returned unchanged, while "bad header"
      // becomes "the store is damaged: bad header". The match is case-sensitive.
      return Contains(engine, "damaged") ? engine : "the store is damaged: " + engine;
    case kDbErrNoConnectionSlot:
      return "the database server has no free connection slot (" +
             (engine.empty() ? std::string("too many connections") : engine) +
             "); try again when fewer sessions are open, or raise max_connections";
    case kDbErrConnect:
      // The server's or libpq's own reason (a refused password has its own code).
      return engine.empty() ? "the database cannot be reached or refused the logon of " + role +
                                  " (check the connect string)"
                            : engine;
    case kDbErrPasswordRefused:
      return "the password of the login role " + role + " does not match (or none was given): " +
             kStoreCommonPasswordSetting + ", else PGPASSWORD or ~/.pgpass, must hold its password";
    case kDbErrSql:
      return "the store has no directory tables that " + role +
             " may read (run korvex-store init; a store made with --login-role NAME is read "
             "with user=NAME)";
    case kDbErrConnectionLost: return "the connection to the database broke";
    case kDbErrBusy: return "the store is locked by another connection";
    // Codes without a case of their own prefer the engine's reason. Otherwise the text is looked
    // up with a zeroed logon, which carries no error text from a real connection, and the number
    // is kept in the message.
    default: {
      if (!engine.empty()) return engine;
      char text[kDbErrorTextSize];
      DbLogon none{};
      dbcErrorText(&none, static_cast<DbRc>(code), text, sizeof text);
      return "the connect failed with code " + std::to_string(code) + ": " + text;
    }
  }
}
