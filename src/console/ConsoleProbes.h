// The console's side of the probes: their answers, and the prerequisite
// report.
#pragma once

#include "lang/Language.h"
#include "shell/RunShell.h"

// `answer`'s yes or no. When the capture file that holds it could not be
// read, writes why and ends the run (CaptureProblemStatus).
bool Answered(const ShellContext& context, const ProbeAnswer& answer);

// The prerequisite report: a heading, then one line a prerequisite, its name
// written before its probe runs and the result after it. At the first
// missing one it writes its explanation and returns false: nothing more is
// probed, and the run ends (kExitCannotWork).
bool ReportPrerequisites(const ShellContext& context, const MessageTables& messages);
