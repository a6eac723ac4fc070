/*
 * Walks the distribution's tree for what the installer would refuse, then looks at the licence,
 * the logo and the two setup scripts in turn, all reporting into the caller's one Findings.
 * Refusals become errors; the checks of single files give warnings, since those problems only cost
 * a page, a picture or a setup action. A file check returns early once a problem leaves nothing
 * more to examine.
 */
#include "check/CompanionCheck.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "distribution/DistributionTree.h"

#include "check/CheckedFile.h"
#include "check/TextFit.h"
#include "text/LineReader.h"
#include "wizard/LogoPicture.h"

namespace {

void CheckLicence(const std::string& dir, Findings& findings) {
  constexpr const char* kName = "COPYING";
  LineReader reader;
  std::optional<FileProblem> problem = OpenCheckedFile(dir, kName, reader);
  // A COPYING that is a link or too large still counts as checked, though it was not read; a
  // missing one does not.
  if (!problem || problem->exists) findings.Checked(kName);
  if (problem) {
    findings.Warning(kName, 0, problem->what + "; the wizard's licence page stays empty");
    return;
  }
  // An empty file would pass through the loop below without a finding, so it is told apart first.
  if (reader.AtEnd()) {
    findings.Warning(kName, 0, "empty; the wizard's licence page stays empty");
    return;
  }
  while (!reader.AtEnd()) {
    ShortText line = reader.ReadLine();
    // The wizard adds a line feed to each line within 255 bytes in all.
    if (line.size() >= ShortText::kMaxBytes) {
      // A line of 254 bytes and its line feed make 255 and fit; at 255 there is no room for the
      // feed. A longer line also arrives as 255 bytes, so only LastLineCut() tells the two cases
      // apart.
      findings.Warning(kName, reader.LineNumber(),
                       reader.LastLineCut()
                           ? "line is longer than 255 bytes: the licence page shows its first 255 "
                             "and runs them on into the next line"
                           : "line is 255 bytes long: the licence page runs it on into the next line");
    }
  }
  if (reader.ReadFailed()) findings.ReadFailed(reader.Path());
}

void CheckLogo(const std::string& dir, Findings& findings) {
  constexpr const char* kName = "logo.xpm";
  struct stat info {};
  // lstat does not follow links, so a dangling link is not called missing but reported as a link
  // below.
  if (::lstat((dir + "/" + kName).c_str(), &info) != 0) {
    findings.Warning(kName, 0, "missing; the wizard's welcome page shows no picture");
    return;
  }
  findings.Checked(kName);
  // ReadLogoPicture gets a path, not an opened file, so links, irregular and oversized files must
  // be turned away before it.
  if (std::optional<FileProblem> problem = CheckedFileProblem(dir, kName)) {
    findings.Warning(kName, 0, "the wizard cannot show it (" + problem->what + ")");
    return;
  }
  std::string error;
  GdkPixbuf* picture = ReadLogoPicture(dir + "/" + kName, &error);
  if (!picture) {
    findings.Warning(kName, 0, "the wizard cannot show it (" + error + ")");
    return;
  }
  int width = gdk_pixbuf_get_width(picture), height = gdk_pixbuf_get_height(picture);
  // The size is taken first, as dropping this reference may free the picture.
  g_object_unref(picture);
  PixelSize place = LogoPlace();
  if (width > place.width || height > place.height) {
    findings.Warning(kName, 0,
                     "the picture is " + std::to_string(width) + " x " + std::to_string(height) +
                         " px; its frame shows " + std::to_string(place.width) + " x " +
                         std::to_string(place.height) + " px of it");
  }
}

void CheckSetupScript(const std::string& dir, const char* name, Findings& findings) {
  struct stat info {};
  if (::lstat((dir + "/" + name).c_str(), &info) != 0) {
    findings.Warning(name, 0, "missing; the ip-up/ip-down setup action will fail");
    return;
  }
  findings.Checked(name);
  // One execute bit of the three is enough: 0744 & 0111 is 0100 and passes, 0644 gives 0 and is
  // warned of. A link fails S_ISREG whatever it points to.
  if (!S_ISREG(info.st_mode) || (info.st_mode & 0111) == 0) {
    findings.Warning(name, 0, "not an executable file; the ip-up/ip-down setup action will fail");
  }
}

// What the installer, run as root, refuses in the tree before it runs
// anything (distribution/DistributionTree.h): the same rule, applied to the
// distribution as it lies here, owners aside. Whatever it refuses is an
// error, since the refusal ends the installer's run.
void CheckRootRefusals(const std::string& dir, Findings& findings) {
  for (const TreeProblem& problem : WalkDistributionTree(dir, TreeRule{}, false)) {
    // These two faults have a one-command remedy, which the message spells out, as in "chmod go-w
    // COPYING".
    if (problem.fault == TreeFault::Writable || problem.fault == TreeFault::AclWritable) {
      std::string what = problem.path == "." ? "the directory" : "it";
      findings.Error(problem.path, 0,
                     "group or others can change " + what +
                         "; the installer run as root refuses the distribution (" +
                         (problem.fault == TreeFault::Writable ? "chmod go-w " : "setfacl -b ") +
                         problem.path + ")");
    } else {
      findings.Error(problem.path, 0,
                     problem.text + "; the installer run as root refuses the distribution");
    }
  }
}

}  // namespace

void CheckCompanionFiles(const std::string& dir, Findings& findings) {
  CheckRootRefusals(dir, findings);
  CheckLicence(dir, findings);
  CheckLogo(dir, findings);
  CheckSetupScript(dir, "ip-up.install", findings);
  CheckSetupScript(dir, "ip-down.install", findings);
}
