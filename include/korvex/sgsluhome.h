// Where the installation's files are: the installation root (KORVEX_HOME).
//
// The root holds ldap/mesg/ (message file), ldap/schema/ (default schema),
// ldap/log/ (server trace logs) and ldap/admin/ (the DES key file).  It is the
// environment variable KORVEX_HOME when that is set and not empty; otherwise
// the data folder installed (or built) next to the running program,
// <program folder>/../share/korvex, so that programs work without any setting.
#ifndef KORVEX_SGSLUHOME_H_
#define KORVEX_SGSLUHOME_H_

#include <string>

// The installation root without a trailing '/'.  False when KORVEX_HOME is
// unset and the program's own location cannot be read.
bool sgsluHomeDir(std::string* root);

// root + "/" + relative (for example "ldap/mesg/ldap.msg").  False as above.
bool sgsluHomePath(const char* relative, std::string* path);

#endif  // KORVEX_SGSLUHOME_H_
