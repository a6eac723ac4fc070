// What the transactions tell the user, in the words of the language file.
#pragma once

#include <string>

#include "lang/Language.h"
#include "transaction/Commit.h"

// The name of the step that writes a private view's changes to the system.
std::string ApplyingChangesText(const MessageTables& messages);

// The lines after a commit that failed: why (a refusal names the directory
// others can change, or lists the entries changed meanwhile, one a line),
// and that the system stayed as it was (when nothing changed or the undo
// was finished) or what to do.
std::string CommitFailureText(const MessageTables& messages, const CommitResult& failed);

// The one line that tells what the recovery of an interrupted commit did;
// with `asked` (--recover) also when nothing was pending, else empty then.
std::string RecoveryText(const MessageTables& messages, const RecoveryResult& result, bool asked);
