// A rough reading of a shell command line, enough to find the files that
// copy commands take and put in place. It knows quotes, escapes, operators
// and redirections, not expansions: a word holding "$", "`", "~" or a
// pattern character is kept as written and counts as no plain path.
#pragma once

#include <string>
#include <vector>

// The words of `command` with quotes and escapes taken away, operators and
// redirections left out.
std::vector<std::string> CommandWordsOf(const std::string& command);

// One cp, install or ln inside a command line.
struct CopyCommand {
  std::string program;               // "cp", "install" or "ln"
  std::vector<std::string> sources;  // as written; for ln -s the link targets
  std::string target;                // the last operand, or the -t directory
  bool intoDirectory = false;        // the target is a directory to copy into
  bool symbolic = false;             // ln -s: sources are relative to the link

  // The paths this command puts in place.
  std::vector<std::string> Destinations() const;
};

// The copy commands of `command` (several where it has several simple
// commands: "test -f a || cp a b; ln -s b c").
std::vector<CopyCommand> CopyCommandsOf(const std::string& command);

// A path relative to the working directory with nothing for the shell to
// expand: "dravik", "doc/COPYING"; not "/usr/bin/x", "$DIR/x", "*.conf".
bool IsPlainRelativePath(const std::string& word);
