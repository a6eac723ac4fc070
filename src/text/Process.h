// How the installer writes to the terminal and how it ends the process.
#pragma once

#include <string>
#include <string_view>

// Exit statuses of the installer.
enum ExitStatus : int {
  kExitOk = 0,             // the run ended as the user chose, nothing failed
  kExitCommandFailed = 1,  // a command of the install or uninstall list failed
  kExitCannotWork = 2,     // missing or refused companion file, not root, product running, ...
  kExitIoError = 3,        // the terminal could not be written, or a file read failed
  kExitSetupStepFailed = 4,  // installed, but a setup action or a clean-up command failed
};

// Why a run cannot go on, found below the front ends: the line a front end
// writes (without its line end) and the status the run then ends with.
struct RunStop {
  std::string line;
  int status = kExitCannotWork;
};

// Writes all bytes to standard output at once (no buffering). A failed write
// ends the process with kExitIoError, unless failures are held.
void WriteOut(std::string_view text);

// Writes the stop's line with its line end, as WriteOut does; the status the
// run ends with.
int WriteStop(const RunStop& stop);

// While held, a failed write does not end the process: it is remembered
// (WriteFailed), and later writes are dropped. For work that must finish
// before the process may end, such as restoring after an interruption.
void HoldWriteFailures(bool hold);
bool WriteFailed();

// A conversion that WriteOut applies to every text before writing it (the
// console sets one to write in the terminal's character set); nullptr, the
// default, writes texts as they are.
void SetOutputConversion(std::string (*convert)(std::string_view));

// Runs the registered end hook (the console restores the terminal there) and
// ends the process with `status` at once. Safe to call from any thread.
[[noreturn]] void EndProcess(int status);

// One function that EndProcess runs first; nullptr for none.
void SetEndProcessHook(void (*hook)());

// One function that EndProcess tells the status to, before the end hook
// (the run's log and report record it there); nullptr for none.
void SetExitStatusHook(void (*hook)(int status));
