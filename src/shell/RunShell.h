// Runs shell command lines and reads back the capture file.
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/ShortText.h"

// The status word as waitpid stores it; -1 when no child could be created or
// waiting for it failed. 0 means success.
using WaitStatus = int;

// Where a command's standard input comes from: the installer's own (list
// commands, setup actions), or /dev/null (the probes, which read nothing).
enum class ShellInput { Inherited, Null };

// Runs `commandLine` through "/bin/sh -c" and waits for it. The child gets
// the environment made by SetShellEnvironment (the process's own before
// that), the working directory, standard output and error, standard input as
// `input` says, no blocked signals, and the default action for the signals
// that the installer handles itself. While it runs, the installer ignores
// SIGINT and SIGQUIT. Before it starts, the capture file is made safe to
// write (MakeCaptureFileSafe).
WaitStatus RunShell(const std::string& commandLine, ShellInput input = ShellInput::Inherited);

// A command that StartShell started and that has not been waited for yet.
struct StartedShell {
  int child = -1;  // the process id; -1 when it could not be created
};

// RunShell in two halves, so that the caller can work while the command
// runs: StartShell starts the command line as RunShell does and returns at
// once; WaitShell waits for it and gives its wait status (-1 when it was not
// started or waiting failed). Each started command is waited for once.
StartedShell StartShell(const std::string& commandLine, ShellInput input = ShellInput::Inherited);
WaitStatus WaitShell(StartedShell started);

// The environment every command gets: the one the installer started with,
// cleaned (shell/CommandEnvironment.h).
void SetShellEnvironment(char** environment);

// Gives every command from here on `name`=`value` in its environment (in
// place of an entry of that name), after SetShellEnvironment.
void SetCommandVariable(const std::string& name, const std::string& value);

// Run once at start-up, before any handler is installed: notes which signals
// the installer was started with ignored (commands inherit those), and
// ignores SIGPIPE, so that a terminal that went away is a failed write.
void InitialiseCommandSignals();

// Removes "./stdout" when it is anything but a regular file with one name (a
// symbolic link, a FIFO, a device, a hard link to another file), so that the
// shell's "> ./stdout" never writes through it.
void MakeCaptureFileSafe();

class PrivateView;

// Commands run in a private view of the system (a transaction): from here
// on every command starts inside `view`, in `workingDir` there. nullptr
// runs them on the system itself again.
void SetCommandView(const PrivateView* view, const std::string& workingDir);

// Where this process sees the absolute `path` as the commands see it: in the
// view during a transaction, else `path` itself.
std::string ViewPath(const std::string& path);

// Why the capture file could not be searched.
enum class CaptureProblem {
  None,
  CannotOpen,  // missing, or not a regular file
  CannotRead,  // opened, but a read failed
};

// What a search of the capture file found: `found` has one entry a marker,
// and means something only when `problem` is None.
struct CaptureSearch {
  CaptureProblem problem = CaptureProblem::None;
  std::vector<bool> found;
};

// Which of `markers` occur in the file at `path`, its lines joined without
// their line ends (so a marker may span a line break). The whole file is
// searched, in bounded memory.
CaptureSearch SearchCaptureFile(const std::string& path, std::initializer_list<std::string_view> markers);

// The capture file is read in chunks of this many bytes.
inline constexpr std::size_t kCaptureChunkBytes = 65536;

// The same search over `text` in memory, taken in chunks of `chunkBytes` (1
// to kCaptureChunkBytes) as the file's reads would take it.
std::vector<bool> SearchCaptureText(std::string_view text,
                                    std::initializer_list<std::string_view> markers,
                                    std::size_t chunkBytes = kCaptureChunkBytes);

// What the probes need of the installer: where the capture file is read,
// what to say when it cannot be, and who wants to hear of each command.
struct ShellContext {
  std::string captureReadPath;     // ProgramDir + "/stdout" (read through ViewPath)
  ShortText captureUnreadableText;  // what to say when the capture file cannot be opened
  std::function<void(const std::string&)> commandStarted;  // may be empty

  // RunShell, after telling commandStarted.
  WaitStatus Run(const std::string& commandLine, ShellInput input = ShellInput::Inherited) const;
};

// Writers name the capture file like this, relative to the working directory.
inline constexpr std::string_view kCaptureFileName = "stdout";

// Which of `markers` occur in the capture file (read at the context's
// path, through ViewPath).
CaptureSearch ReadCapture(const ShellContext& context, std::initializer_list<std::string_view> markers);

// A probe's yes or no, or why the capture file that holds it could not be
// read (then `yes` means nothing).
struct ProbeAnswer {
  bool yes = false;
  CaptureProblem problem = CaptureProblem::None;
};

// Whether `marker` occurs in the capture file (see ReadCapture).
ProbeAnswer OutputContains(const ShellContext& context, std::string_view marker);

// What a front end writes when the capture file could not be read (no line
// end): the context's text when it could not be opened, else "Error: cannot
// read " and its path.
std::string CaptureProblemLine(const ShellContext& context, CaptureProblem problem);

// What the capture file holds, for showing a failure: at most 20 lines or
// 2 KiB of it, then `cutNote` on a line when the rest was cut. Empty when
// the file is missing, empty, or not a regular file.
std::string CaptureExcerpt(const std::string& capturePath, std::string_view cutNote);

// The exit status a run ends with then: kExitCannotWork when the file could
// not be opened, kExitIoError when a read failed.
int CaptureProblemStatus(CaptureProblem problem);
