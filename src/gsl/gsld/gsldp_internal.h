// Shared by the gsldp sources only.
#ifndef KORVEX_GSL_GSLD_GSLDP_INTERNAL_H_
#define KORVEX_GSL_GSLD_GSLDP_INTERNAL_H_

#include "platform/dbclient.h"

// Keeps the engine's reason of a failed connect (the logon's error text, or
// none) for gsdsiConnectFailureText on this thread.
void gsldpNoteConnectFailure(const DbLogon* logon);

#endif  // KORVEX_GSL_GSLD_GSLDP_INTERNAL_H_
