/*
 * Turns the text of a mountinfo file into entries, and those into the plan of a view.
 * ParseMountInfo keeps the order of the lines, which PlanView needs to tell a later mount from the
 * one it covers. PlanView then picks a kind for each mount by path, type and options, drops the
 * skipped ones and sorts the rest by depth.
 */
#include "view/MountTable.h"

#include <algorithm>
#include <set>
#include <sstream>

namespace {

// mountinfo writes space, tab, newline and backslash in paths as \ooo.
std::string Unescape(const std::string& text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The first digit is at most 3 so that the value fits a byte: \040 is 0 * 64 + 4 * 8 + 0 = 32,
    // a space. Any other backslash is copied as it is.
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3' &&
        text[i + 2] >= '0' && text[i + 2] <= '7' && text[i + 3] >= '0' && text[i + 3] <= '7') {
      plain += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
      i += 3;
    } else {
      plain += text[i];
    }
  }
  return plain;
}

bool HasOption(const std::string& options, const std::string& option) {
  std::istringstream list(options);
  for (std::string item; std::getline(list, item, ',');) {
    // Whole items are compared, so ro is not found in errors=remount-ro.
    if (item == option) return true;
  }
  return false;
}

// File systems of the kernel's own state, not of stored files.
bool IsPseudoFileSystem(const std::string& type) {
  static const std::set<std::string> kPseudo = {
      "proc",     "sysfs",      "devtmpfs", "devpts",    "cgroup",  "cgroup2",
      "mqueue",   "securityfs", "debugfs",  "tracefs",   "pstore",  "bpf",
      "configfs", "fusectl",    "hugetlbfs", "binfmt_misc", "autofs", "efivarfs",
      "selinuxfs", "rpc_pipefs", "nsfs"};
  return kPseudo.count(type) != 0;
}

std::size_t Depth(const std::string& path) {
  // Counting slashes would give / the depth of /usr, 1, and the sort could leave the root behind
  // it.
  if (path == "/") return 0;
  return static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
}

}  // namespace

bool MountEntry::HasMountOption(const std::string& option) const {
  return HasOption(mountOptions, option);
}

bool MountEntry::ReadOnly() const {
  // A mount can be read-only by itself or through its file system; either is enough.
  return HasOption(mountOptions, "ro") || HasOption(superOptions, "ro");
}

bool PathIsBelow(const std::string& path, const std::string& directory) {
  if (directory == "/") return !path.empty() && path[0] == '/';
  // The slash check keeps /development from counting as below /dev.
  return path == directory ||
         (path.size() > directory.size() && path.compare(0, directory.size(), directory) == 0 &&
          path[directory.size()] == '/');
}

std::vector<MountEntry> ParseMountInfo(const std::string& text) {
  std::vector<MountEntry> mounts;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::vector<std::string> before;
    std::string field;
    bool separator = false;
    // The number of optional fields varies, so a lone - marks where they end. Splitting at blanks
    // needs the paths still escaped, so Unescape comes later.
    while (fields >> field) {
      if (field == "-") {
        separator = true;
        break;
      }
      before.push_back(field);
    }
    MountEntry entry;
    std::string source;
    if (!separator || before.size() < 6 || !(fields >> entry.fsType >> source >> entry.superOptions)) {
      continue;
    }
    try {
      entry.id = std::stoi(before[0]);
      entry.parentId = std::stoi(before[1]);
    } catch (...) {
      continue;
    }
    entry.mountPoint = Unescape(before[4]);
    entry.mountOptions = before[5];
    entry.source = Unescape(source);
    if (entry.mountPoint.empty() || entry.mountPoint[0] != '/') continue;
    mounts.push_back(entry);
  }
  return mounts;
}

std::vector<ViewMount> PlanView(const std::vector<MountEntry>& mounts) {
  std::vector<ViewMount> plan;
  for (const MountEntry& mount : mounts) {
    // A later mount on the same path covers an earlier one.
    plan.erase(std::remove_if(plan.begin(), plan.end(),
                              [&](const ViewMount& planned) {
                                return planned.mount.mountPoint == mount.mountPoint;
                              }),
               plan.end());
    ViewMount view{mount, ViewKind::Overlay, false, false};
    // The order of the tests matters: /dev, /dev/shm and /dev/pts must come before the general
    // test for /dev, which would bind them read-only.
    if (PathIsBelow(mount.mountPoint, "/proc") || mount.fsType == "mqueue") {
      view.kind = ViewKind::Skip;
    } else if (mount.ReadOnly()) {
      view.kind = ViewKind::Bind;
      view.readOnly = true;
    } else if (mount.mountPoint == "/dev") {
      view.noDevices = true;
    } else if (mount.mountPoint == "/dev/shm") {
      // Shared memory files: overlaid like any other writable file system.
    } else if (mount.mountPoint == "/dev/pts" && mount.fsType == "devpts") {
      view.kind = ViewKind::Bind;
    } else if (IsPseudoFileSystem(mount.fsType) || PathIsBelow(mount.mountPoint, "/dev") ||
               PathIsBelow(mount.mountPoint, "/sys")) {
      view.kind = ViewKind::Bind;
      view.readOnly = true;
    }
    plan.push_back(view);
  }
  std::vector<ViewMount> visible;
  for (const ViewMount& view : plan) {
    if (view.kind != ViewKind::Skip) visible.push_back(view);
  }
  // Mount order is not enough: after /usr, /usr/lib and /usr again, the kept /usr stands last, and
  // its depth of 1 moves it back before /usr/lib with 2.
  std::stable_sort(visible.begin(), visible.end(), [](const ViewMount& a, const ViewMount& b) {
    return Depth(a.mount.mountPoint) < Depth(b.mount.mountPoint);
  });
  return visible;
}
