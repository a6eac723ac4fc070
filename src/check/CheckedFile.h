// How the check opens a file of the distribution: like the installer's
// readers, a regular file only (never waiting on a FIFO or reading a device),
// and only within the size the installer accepts, so that no file, however
// large or sparse, is read through.
#pragma once

#include <optional>
#include <string>

#include "text/LineReader.h"

struct FileProblem {
  // Missing, unreadable or not a regular file: the installer's readers take
  // it for no file at all. Otherwise the file is too large and was not read.
  bool absent = true;
  bool exists = false;  // there is something by that name
  std::string what;  // "missing or unreadable", "is 3221225472 bytes, more than ..."
};

// Whether `dir`/`name` is a regular file within the installer's limits, for
// readers that open the file themselves.
std::optional<FileProblem> CheckedFileProblem(const std::string& dir, const std::string& name);

// Opens `dir`/`name` for `reader` when CheckedFileProblem finds nothing.
std::optional<FileProblem> OpenCheckedFile(const std::string& dir, const std::string& name,
                                           LineReader& reader);
