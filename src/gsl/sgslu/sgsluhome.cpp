// The installation root.
#include "korvex/sgsluhome.h"

#include <cstdlib>

#include "korvex/os_file.h"

#ifndef KORVEX_DATA_RELDIR
#define KORVEX_DATA_RELDIR "share/korvex"
#endif

bool sgsluHomeDir(std::string* root) {
  const char* home = std::getenv("KORVEX_HOME");
  if (home != nullptr && home[0] != '\0') {
    *root = home;
    while (root->size() > 1 && root->back() == '/') root->pop_back();
    return true;
  }
  std::string dir;
  if (!osProgramPath(&dir)) return false;
  const size_t slash = dir.rfind('/');
  if (slash == std::string::npos) return false;
  dir.resize(slash);  // the program's folder, bin/ in both layouts
  *root = dir + "/../" KORVEX_DATA_RELDIR;
  return true;
}

bool sgsluHomePath(const char* relative, std::string* path) {
  std::string root;
  if (!sgsluHomeDir(&root)) return false;
  *path = root + "/" + relative;
  return true;
}
