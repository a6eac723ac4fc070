/*
 * Works out the directory the installer runs from and picks its LANG value out of the environment.
 * LocateProgramDir gets a path from the kernel's link to the executable, or else from argv[0], has
 * MakeAbsolute resolve it as text, and lets DirectoryOf cut off the file name. DirectoryOf relies
 * on the leading slash that MakeAbsolute always gives.
 */
#include "app/StartUp.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unistd.h>
#include <vector>

std::string MakeAbsolute(const std::string& path, const std::string& workingDir) {
  std::string joined = (!path.empty() && path[0] == '/') ? path : workingDir + "/" + path;
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= joined.size()) {
    std::size_t slash = joined.find('/', start);
    if (slash == std::string::npos) slash = joined.size();
    std::string part = joined.substr(start, slash - start);
    if (part == "..") {
      // A ".." with nothing left to drop stays at the root.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  std::string absolute;
  for (const std::string& part : parts) absolute += "/" + part;
  return absolute.empty() ? "/" : absolute;
}

std::string DirectoryOf(const std::string& absolutePath) {
  std::size_t slash = absolutePath.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return absolutePath.substr(0, slash);
}

std::string LocateProgramDir(const char* argv0) {
  // The whole path, however long: a directory taken from a cut path would be
  // one of its parents, with another Install.conf in it.
  std::string path;
  std::vector<char> link(PATH_MAX + 1);
  std::string exeLink = "/proc/" + std::to_string(::getpid()) + "/exe";
  ssize_t got = ::readlink(exeLink.c_str(), link.data(), link.size());
  // readlink() cuts silently and adds no terminator: a result that fills the buffer may be cut, so
  // argv[0] serves instead.
  if (got > 0 && static_cast<std::size_t>(got) < link.size() && link[0] == '/') {
    path.assign(link.data(), static_cast<std::size_t>(got));
  } else {
    path = argv0 != nullptr ? argv0 : "";
  }
  std::string workingDir = "/";
  if (char* cwd = ::getcwd(nullptr, 0)) {
    workingDir = cwd;
    std::free(cwd);
  }
  return DirectoryOf(MakeAbsolute(path, workingDir));
}

ShortText LangValueFrom(char** environment) {
  for (char** entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
    // The "=" in the comparison keeps LANGUAGE= from matching.
    if (std::strncmp(*entry, "LANG=", 5) == 0) return ShortText(*entry + 5);
  }
  return {};
}
