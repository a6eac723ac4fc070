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
    if (std::strncmp(*entry, "LANG=", 5) == 0) return ShortText(*entry + 5);
  }
  return {};
}

CommandLineChoice ReadCommandLine(int argc, char** argv) {
  CommandLineChoice choice;
  if (argc < 2 || argv[1] == nullptr) return choice;
  std::string_view first = argv[1];
  if (first == "--trial") {
    // The option after it chooses the front end; "--diff" may follow.
    if (argc > 2 && argv[2] != nullptr && std::string_view(argv[2]) != "--trial") {
      choice = ReadCommandLine(argc - 1, argv + 1);
    }
    choice.trial = true;
    for (int i = 2; i < argc && i <= 3 && argv[i] != nullptr; ++i) {
      if (std::string_view(argv[i]) == "--diff") choice.showDiffs = true;
    }
    return choice;
  }
  if (first == "-m" || first == "--magyar") {
    choice.loadHungarian = true;
  } else if (first == "-e" || first == "--english") {
    choice.loadEnglish = true;
  } else if (first == "-u" || first == "--uninstall") {
    choice.frontEnd = FrontEnd::Uninstall;
  } else if (first == "-c" || first == "--console") {
    choice.frontEnd = FrontEnd::Console;
  }
  return choice;
}

void DropTrialArguments(int& argc, char** argv) {
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i] != nullptr ? argv[i] : "";
    bool trialArgument = (i == 1 && argument == "--trial") || (i <= 3 && argument == "--diff");
    if (!trialArgument) argv[kept++] = argv[i];
  }
  argc = kept;
  argv[argc] = nullptr;
}
