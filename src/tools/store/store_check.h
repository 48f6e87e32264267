// korvex-store check: connects as the export does (gsdsiConnect: vmqcommon,
// the role row, the cursor cache) and says in one line what stands in the
// way, never a secret.
#ifndef KORVEX_TOOLS_STORE_STORE_CHECK_H_
#define KORVEX_TOOLS_STORE_STORE_CHECK_H_

#include <string>

#include "korvex/status.h"

namespace korvex_store {

// True when the export's connect succeeds, with *note (possibly empty) for
// the user: on PostgreSQL, that the server let the login role in without
// asking for its password (so its password was not checked); else false with
// *error.
// REQUIRES: the runtime context exists (gsluinit).
bool RunCheck(const std::string& connect, std::string* note, std::string* error);

}  // namespace korvex_store

#endif  // KORVEX_TOOLS_STORE_STORE_CHECK_H_
