// The installation root.
#include "korvex/sgsluhome.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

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
  char exe[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return false;
  exe[n] = '\0';
  std::string dir(exe);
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
