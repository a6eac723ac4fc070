// How the check opens a companion file of the distribution: like the
// installer run as root, by its own name in the directory and never through
// a symbolic link (Install.conf -> /proc/self/pagemap is not read), a regular
// file only (never waiting on a FIFO or reading a device), and only within
// the size the installer accepts, so that no file, however large or sparse,
// is read through.
#pragma once

#include <optional>
#include <string>

#include "text/LineReader.h"

struct FileProblem {
  // Missing, unreadable or not a regular file: the installer's readers take
  // it for no file at all. Otherwise the file is a symbolic link or too
  // large, and was not read.
  bool absent = true;
  bool exists = false;  // there is something by that name
  std::string what;  // "missing or unreadable", "is a symbolic link; it is not read", ...
};

// Whether `dir`/`name` is a regular file (no link) within the installer's
// limits, for readers that open the file themselves.
std::optional<FileProblem> CheckedFileProblem(const std::string& dir, const std::string& name);

// Opens `dir`/`name` for `reader` when CheckedFileProblem finds nothing: the
// reader reads the very file that was checked.
std::optional<FileProblem> OpenCheckedFile(const std::string& dir, const std::string& name,
                                           LineReader& reader);
