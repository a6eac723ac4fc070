/*
 * Decides whether programs and perl modules are installed by running a shell line for each and
 * searching what it left in ./stdout. The table keeps the lines and markers as data, ProbePresent
 * runs one row and judges it, and CheckPrerequisite adds the event. Every row overwrites the same
 * capture file, so an answer has to be read before the next command starts.
 */
#include "shell/Prerequisites.h"

#include "events/Events.h"
#include "lang/MessageIndex.h"

const std::array<PrerequisiteProbe, 11> PrerequisiteProbes = {{
    {"pppd", "pppd - (Point to Point Protocol daemon)", "  pppd",
     "find /bin /usr/bin /usr/local/bin /usr/sbin -name \"pppd\" -maxdepth 1 > ./stdout", "pppd",
     ProbeKind::ProgramSearch, ConsoleText::PppdMissing},
    {"chat", "chat", "  chat",
     "find /bin /usr/bin /usr/local/bin /usr/sbin -name \"chat\" -maxdepth 1 > ./stdout", "chat",
     ProbeKind::ProgramSearch, ConsoleText::PppdMissing},
    {"perl", "perl - (Practical Extraction and Report Language)", "  perl",
     "find /bin /usr/bin /usr/local/bin /usr/sbin -name \"perl\" -maxdepth 1 > ./stdout", "perl",
     ProbeKind::ProgramSearch, ConsoleText::PerlMissing},
    {"Glib", "Glib perl module", "  Glib perl module", "perl -e 'use Glib;' 2> ./stdout", "Can't locate",
     ProbeKind::PerlModule, ConsoleText::GlibMissing},
    {"Gnome2", "Gnome2 perl module", "  Gnome2 perl module", "perl -e 'use Gnome2;' 2> ./stdout",
     "Can't locate", ProbeKind::PerlModule, ConsoleText::Gnome2Missing},
    {"Gnome2::Canvas", "Gnome2::Canvas perl module", "  Gnome2::Canvas perl module",
     "perl -e 'use Gnome2::Canvas;' 2> ./stdout", "Can't locate", ProbeKind::PerlModule,
     ConsoleText::Gnome2CanvasMissing},
    {"Gnome2::VFS", "Gnome2::VFS perl module", "  Gnome2::VFS perl module",
     "perl -e 'use Gnome2::VFS;' 2> ./stdout", "Can't locate", ProbeKind::PerlModule,
     ConsoleText::Gnome2VfsMissing},
    {"Gtk2", "Gtk2 perl module", "  Gtk2 perl module", "perl -e 'use Gtk2;' 2> ./stdout", "Can't locate",
     ProbeKind::PerlModule, ConsoleText::Gtk2Missing},
    {"Gtk2::TrayIcon", "Gtk2::TrayIcon perl module", "  Gtk2:TrayIcon perl module",
     "perl -e 'use Gtk2::TrayIcon;' 2> ./stdout", "Can't locate", ProbeKind::PerlModule,
     ConsoleText::Gtk2TrayIconMissing},
    {"Encode", "Encode perl module", "  Encode perl module", "perl -e 'use Encode;' 2> ./stdout",
     "Can't locate", ProbeKind::PerlModule, ConsoleText::EncodeMissing},
    {"wget", "wget - (GNU Wget)", "  Wget",
     "find /bin /usr/bin /usr/local/bin /usr/sbin -name \"wget\" -maxdepth 1 > ./stdout", "wget",
     ProbeKind::ProgramSearch, ConsoleText::WgetMissing},
}};

// These are row numbers of PrerequisiteProbes (2 is perl, 0 pppd, 1 chat), so a row moved or added
// there means renumbering here.
const std::array<std::size_t, 11> ConsoleProbeOrder = {2, 0, 1, 3, 4, 5, 6, 7, 8, 9, 10};

ProbeAnswer ProbePresent(const ShellContext& context, const PrerequisiteProbe& probe) {
  WaitStatus status = context.Run(probe.commandLine, ShellInput::Null);
  ProbeAnswer marked = OutputContains(context, probe.marker);
  // The status is left out here: find exits non-zero when one of its directories is missing, even
  // if it printed the program's path from another.
  if (probe.kind == ProbeKind::ProgramSearch) return marked;
  // Without perl itself the shell exits with 127, a wait status of 32512, and writes no "Can't
  // locate", so the marker alone would report the module as present. When the capture is
  // unreadable, yes can still be true, so problem has to be checked first.
  return {status == 0 && !marked.yes, marked.problem};
}

ProbeAnswer CheckPrerequisite(const ShellContext& context, const PrerequisiteProbe& probe) {
  ProbeAnswer present = ProbePresent(context, probe);
  // An unreadable capture emits no event, as neither answer is known.
  if (present.problem == CaptureProblem::None) {
    Event event;
    event.kind = EventKind::Prerequisite;
    event.text = probe.name;
    event.details = {{"present", present.yes ? "yes" : "no"}};
    Emit(std::move(event));
  }
  return present;
}
