// libpq, loaded when the first PostgreSQL logon needs it (private to the
// platform's PostgreSQL driver).
//
// The programs are not linked with libpq: it brings some thirty shared
// libraries (TLS, Kerberos, LDAP, SASL ...), each mapped and, as Debian
// builds them, every symbol resolved at start, which cost a SQLite export or
// "--version" more than the work itself.  pq_loader.cpp defines each libpq
// function the driver calls (as <libpq-fe.h> declares it) as a forwarder to
// the library loaded with dlopen, so the driver's code calls libpq as
// usual; it must only call pqLoad first (every logon does).
#ifndef KORVEX_PLATFORM_PQ_LOADER_H_
#define KORVEX_PLATFORM_PQ_LOADER_H_

#include <string>

// The library loaded: the soname of libpq's current interface.
inline constexpr char kPqLibrary[] = "libpq.so.5";

// Loads libpq and every function the driver calls, once (thread-safe; later
// calls give the first one's outcome).  False when the library cannot be
// loaded or lacks a function: *error then names the library and says why
// (the dynamic loader's words).
bool pqLoad(std::string* error);

// Tests: loads library instead of kPqLibrary.
// REQUIRES: pqLoad has not been called.
void pqUseLibraryForTest(std::string library);

#endif  // KORVEX_PLATFORM_PQ_LOADER_H_
