// Everything the installer loads and learns during one run.
#pragma once

#include <functional>
#include <string>

#include "lang/Language.h"
#include "lang/MessageIndex.h"
#include "script/InstallScript.h"
#include "shell/RunShell.h"
#include "text/ShortText.h"

struct InstallerState {
  MessageTables messages;
  // Absolute directory of the executable, no trailing "/" (but "/" itself).
  std::string programDir;
  InstallScript script;
  // Set when the search for a previous installation found one; never cleared.
  bool previousInstallFound = false;
  // The value of LANG at start-up.
  ShortText langValue;
  // --transaction: a list that would change the system runs only in a
  // private view; when none can be made, the run is refused.
  bool transactionRequired = false;
  // Lists run on the system as they see it, with no view of their own: the
  // default (exactly what the script says), and in a trial, whose view is
  // private already. Only --transaction turns it off.
  bool transactionsOff = true;
  // --yes: the console asks nothing and reads no key; the install question
  // is answered yes, the setup actions' questions as given here.
  bool unattended = false;
  bool unattendedSetUserId = false;
  bool unattendedIpScripts = false;
  // The distribution's version, which the record of an installation keeps.
  std::string version;
  // Where a run as root keeps the whole error output once it has ended
  // (app/PrivateRun.h KeptCaptureFile).
  std::string keptCaptureFile;
  // Told of every command line before it runs (the wizard shows it).
  std::function<void(const std::string&)> commandStarted;

  ShellContext Shell() const {
    return ShellContext{programDir + "/" + std::string(kCaptureFileName),
                        messages.Console(ConsoleText::CaptureUnreadable), commandStarted};
  }
};
