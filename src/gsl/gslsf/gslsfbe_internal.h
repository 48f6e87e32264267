// Internal seam of the backend records: the group-lock initialiser that
// gslfbeANewBackend calls.  Tests replace it to see how a backend whose lock
// cannot be made is handled; everything else leaves it alone.
#ifndef KORVEX_GSLSF_GSLSFBE_INTERNAL_H_
#define KORVEX_GSLSF_GSLSFBE_INTERNAL_H_

#include "korvex/gslup.h"
#include "korvex/status.h"

using GslfbeLockInit = gslstatus (*)(GsluContext* ctx, GsluRwLock* lock);

// gslupxiInit unless a test has put its own initialiser here.
// REQUIRES: changed only while no backend is being created.
extern GslfbeLockInit gslfbeGroupLockInit;

#endif  // KORVEX_GSLSF_GSLSFBE_INTERNAL_H_
