// The eleven prerequisites of the product and their probes.
#pragma once

#include <array>
#include <cstddef>

#include "lang/Language.h"
#include "shell/RunShell.h"

enum class ProbeKind {
  ProgramSearch,  // present when the capture holds the marker
  PerlModule,     // missing when the capture holds "Can't locate" or perl failed
};

struct PrerequisiteProbe {
  const char* name;  // as events name it
  const char* wizardLabel;
  const char* consoleLabel;
  const char* commandLine;
  const char* marker;
  ProbeKind kind;
  std::size_t explanation;  // first of three console texts shown when missing
};

// In the wizard's order.
extern const std::array<PrerequisiteProbe, 11> PrerequisiteProbes;

// The console reports perl first, then pppd and chat, then the rest.
extern const std::array<std::size_t, 11> ConsoleProbeOrder;

// Runs the probe's command line and decides whether the prerequisite is
// there.
ProbeAnswer ProbePresent(const ShellContext& context, const PrerequisiteProbe& probe);

// ProbePresent, told as a "prerequisite" event (its name, present or not).
ProbeAnswer CheckPrerequisite(const ShellContext& context, const PrerequisiteProbe& probe);
