#include "trial/Trial.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "text/Process.h"
#include "trial/ChangeList.h"
#include "trial/MountTable.h"

namespace {

// A mount of the running system and what the view makes of it.
struct PlannedMount {
  ViewMount view;
  int fd = -1;            // O_PATH descriptor of the mount's root, taken before anything is covered
  std::string upper;      // overlay only: upper and work directories in the trial's memory
  std::string work;
  bool fileMount = false;  // a writable file mounted on a file: shown read-only
};

[[noreturn]] void Refuse(const std::string& what) {
  WriteOut("Trial: " + what + "; nothing was run.\n");
  EndProcess(kExitCannotWork);
}

std::string ErrorText(int error) { return std::strerror(error); }

std::string ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// A tmpfs size: digits with an optional k, m, g or %.
bool IsSize(const std::string& text) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0 || digits + 1 < text.size()) return false;
  return digits == text.size() || std::string("kKmMgG%").find(text[digits]) != std::string::npos;
}

unsigned long FlagsOf(const MountEntry& mount) {
  unsigned long flags = 0;
  if (mount.HasMountOption("nosuid")) flags |= MS_NOSUID;
  if (mount.HasMountOption("nodev")) flags |= MS_NODEV;
  if (mount.HasMountOption("noexec")) flags |= MS_NOEXEC;
  return flags;
}

std::string FdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Where the view puts the mount of `path`.
std::string ViewPath(const std::string& viewRoot, const std::string& path) {
  return path == "/" ? viewRoot : viewRoot + path;
}

// The mounts of the view, each with a descriptor of the mount it stands for.
std::vector<PlannedMount> OpenPlannedMounts() {
  std::string table = ReadWholeFile("/proc/self/mountinfo");
  if (table.empty()) Refuse("cannot read the mount table /proc/self/mountinfo");
  std::vector<PlannedMount> planned;
  for (const ViewMount& view : PlanView(ParseMountInfo(table))) {
    int fd = ::open(view.mount.mountPoint.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) continue;
    struct statx info {};
    // A mount that a later mount covers is no part of what programs see.
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &info) != 0 || !(info.stx_mask & STATX_MNT_ID) ||
        info.stx_mnt_id != static_cast<std::uint64_t>(view.mount.id)) {
      ::close(fd);
      continue;
    }
    PlannedMount mount{view, fd, {}, {}, false};
    // A file mounted on a file cannot be overlaid: it is shown read-only,
    // so that nothing written to it can reach the real one.
    if (view.kind == ViewKind::Overlay && !S_ISDIR(info.stx_mode)) {
      mount.view.kind = ViewKind::Bind;
      mount.fileMount = true;
    }
    planned.push_back(mount);
  }
  if (planned.empty() || planned.front().view.mount.mountPoint != "/") {
    Refuse("the root file system is missing from the mount table");
  }
  return planned;
}

// Creates the upper and work directory of every overlay in `memory`; the
// upper directory takes the mode and owner of the mount's root, as the
// overlay's root shows them.
void PrepareLayers(std::vector<PlannedMount>& planned, const std::string& memory) {
  for (const char* dir : {"/upper", "/work", "/view"}) {
    if (::mkdir((memory + dir).c_str(), 0700) != 0) Refuse("cannot prepare the trial's memory: " + ErrorText(errno));
  }
  int number = 0;
  for (PlannedMount& mount : planned) {
    if (mount.view.kind != ViewKind::Overlay) continue;
    mount.upper = memory + "/upper/" + std::to_string(number);
    mount.work = memory + "/work/" + std::to_string(number);
    ++number;
    struct stat root {};
    if (::fstat(mount.fd, &root) != 0 || ::mkdir(mount.upper.c_str(), 0700) != 0 ||
        ::mkdir(mount.work.c_str(), 0700) != 0 || ::chown(mount.upper.c_str(), root.st_uid, root.st_gid) != 0 ||
        ::chmod(mount.upper.c_str(), root.st_mode & 07777) != 0) {
      Refuse("cannot prepare the trial's memory: " + ErrorText(errno));
    }
    const struct timespec times[2] = {root.st_atim, root.st_mtim};
    ::utimensat(AT_FDCWD, mount.upper.c_str(), times, 0);
  }
}

// Builds the view under `memory`/view and makes it the root; inside the new
// mount and pid namespaces. Returns what was refused, or empty.
std::string EnterView(const std::vector<PlannedMount>& planned, const std::string& memory,
                      const std::string& programDir) {
  const std::string viewRoot = memory + "/view";
  // The kernel mounts only what lies in the caller's own mount namespace:
  // the mounts are opened again here, in the copy of the table that this
  // namespace holds (the trial's memory covers none of them).
  std::vector<int> fds;
  for (const PlannedMount& mount : planned) {
    int fd = ::open(mount.view.mount.mountPoint.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return "cannot open " + PrintablePath(mount.view.mount.mountPoint) + ": " + ErrorText(errno);
    fds.push_back(fd);
  }
  for (std::size_t i = 0; i < planned.size(); ++i) {
    const PlannedMount& mount = planned[i];
    const MountEntry& entry = mount.view.mount;
    const int fd = fds[i];
    std::string target = ViewPath(viewRoot, entry.mountPoint);
    unsigned long flags = FlagsOf(entry);
    if (mount.view.kind == ViewKind::Overlay) {
      // No redirects, metadata-only copies or index: every change is a full
      // entry in the upper directory, and a renamed directory is a copy.
      std::string options = "lowerdir=" + FdPath(fd) + ",upperdir=" + mount.upper +
                            ",workdir=" + mount.work + ",redirect_dir=off,index=off,metacopy=off";
      if (::mount(kTrialMountSource, target.c_str(), "overlay", flags, options.c_str()) != 0) {
        return "the kernel refused an overlay on " + PrintablePath(entry.mountPoint) + " (" +
               entry.fsType + "): " + ErrorText(errno);
      }
    } else {
      if (::mount(FdPath(fd).c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        return "the kernel refused to show " + PrintablePath(entry.mountPoint) + " in the view: " + ErrorText(errno);
      }
      // Read-only mounts stay read-only; so does a writable file mounted on a
      // file, which no overlay can cover.
      bool readOnly = entry.ReadOnly() || mount.fileMount;
      if (readOnly && ::mount(nullptr, target.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY | flags, nullptr) != 0) {
        return "the kernel refused to make " + PrintablePath(entry.mountPoint) + " read-only in the view: " +
               ErrorText(errno);
      }
    }
  }
  if (::mount("proc", (viewRoot + "/proc").c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
    return "the kernel refused a /proc of the trial's own: " + ErrorText(errno);
  }
  // The view becomes the root; the old root, with the trial's memory and the
  // real file systems, is taken out of reach.
  int oldRoot = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (oldRoot < 0 || ::chdir(viewRoot.c_str()) != 0 || ::syscall(SYS_pivot_root, ".", ".") != 0 ||
      ::fchdir(oldRoot) != 0 || ::umount2(".", MNT_DETACH) != 0 || ::chdir("/") != 0) {
    return "the kernel refused to make the view the root directory: " + ErrorText(errno);
  }
  ::close(oldRoot);
  // Nothing of the real file systems stays open in the view.
  for (int fd : fds) ::close(fd);
  for (const PlannedMount& mount : planned) ::close(mount.fd);
  if (::chdir(programDir.c_str()) != 0) return "cannot work in " + programDir + " inside the view: " + ErrorText(errno);
  return {};
}

void WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t put = ::write(fd, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    done += static_cast<std::size_t>(put);
  }
}

int WaitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 255;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Dies with the parent, and not later than that.
void DieWithParent(pid_t parent) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(255);
}

// Pid 1 of the trial's pid namespace: reaps whatever ends; when the front
// end has ended, ends every process that is left, and ends with the front
// end's status.
[[noreturn]] void RunInit(pid_t frontEnd) {
  int frontEndStatus = 255;
  for (;;) {
    int status = 0;
    pid_t ended = ::waitpid(-1, &status, 0);
    if (ended < 0) {
      if (errno == EINTR) continue;
      break;  // no children left
    }
    if (ended == frontEnd) {
      frontEndStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      ::kill(-1, SIGKILL);
    }
  }
  ::_exit(frontEndStatus);
}

void PrintReport(const std::vector<PlannedMount>& planned, const std::string& memory, bool showDiffs,
                 const std::string& space) {
  std::vector<OverlayLayers> layers;
  std::vector<int> opened;
  for (const PlannedMount& mount : planned) {
    if (mount.view.kind != ViewKind::Overlay) continue;
    int upper = ::open(mount.upper.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (upper < 0) continue;
    opened.push_back(upper);
    layers.push_back({mount.view.mount.mountPoint, mount.fd, upper});
  }
  std::vector<std::string> errors;
  std::vector<Change> changes = CollectChanges(layers, showDiffs, errors);
  for (int fd : opened) ::close(fd);

  std::string report = "\n";
  if (changes.empty()) {
    report += "Trial: the run changed nothing.\n";
  } else {
    report += "Trial: the run made these changes (in the trial's private view only; this machine is unchanged):\n";
    for (const Change& change : changes) report += FormatChange(change) + "\n";
  }
  for (const Change& change : changes) {
    if (!change.diff.empty()) report += "\n" + change.diff;
  }
  for (const std::string& error : errors) report += "Trial: " + error + "\n";
  struct statvfs room {};
  if (::statvfs(memory.c_str(), &room) == 0 && room.f_blocks > 0 &&
      (room.f_bavail * room.f_frsize < 256 * 1024 || room.f_favail == 0)) {
    report += "Trial: the memory for the trial's changes (" + space +
              ") ran out; commands may have failed that a real installation would not.\n";
  }
  WriteOut(report);
}

}  // namespace

void RunTrial(const TrialRequest& request) {
  if (::getuid() != 0 || ::geteuid() != 0) {
    Refuse("needs root (private mount and pid namespaces, overlay mounts)");
  }
  std::string space = "25%";
  if (const char* value = std::getenv(kTrialSpaceVariable)) {
    space = value;
    if (!IsSize(space)) Refuse(std::string(kTrialSpaceVariable) + "=" + space + " is not a size such as 512m, 2g or 25%");
  }

  std::vector<PlannedMount> planned = OpenPlannedMounts();

  // This process keeps a mount namespace of its own, with the trial's
  // memory in it; the front end runs in a further one, below.
  if (::unshare(CLONE_NEWNS) != 0) Refuse("the kernel refused a private mount namespace: " + ErrorText(errno));
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    Refuse("the kernel refused to make the mounts private: " + ErrorText(errno));
  }
  // The memory is mounted on a directory that holds no mount of the view.
  std::string memory;
  for (const char* candidate : {"/tmp", "/mnt", "/var/tmp", "/media", "/srv", "/root", "/home", "/opt"}) {
    struct stat info {};
    bool holdsMount = false;
    for (const PlannedMount& mount : planned) {
      if (PathIsBelow(mount.view.mount.mountPoint, candidate)) holdsMount = true;
    }
    if (!holdsMount && ::lstat(candidate, &info) == 0 && S_ISDIR(info.st_mode)) {
      memory = candidate;
      break;
    }
  }
  if (memory.empty()) Refuse("no directory to mount the trial's memory on");
  std::string options = "size=" + space + ",mode=0700";
  if (::mount(kTrialMountSource, memory.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    Refuse("the kernel refused a memory file system (tmpfs) for the trial's changes: " + ErrorText(errno));
  }
  PrepareLayers(planned, memory);

  // Ctrl-C and Ctrl-\ are for the front end; the processes around it wait
  // for it and report.
  struct sigaction ignore {}, oldInt {}, oldQuit {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGINT, &ignore, &oldInt);
  ::sigaction(SIGQUIT, &ignore, &oldQuit);

  int setup[2];
  if (::pipe2(setup, O_CLOEXEC) != 0) Refuse("cannot create a pipe: " + ErrorText(errno));
  const pid_t outer = ::getpid();
  pid_t middle = ::fork();
  if (middle < 0) Refuse("cannot start a process: " + ErrorText(errno));
  if (middle == 0) {
    // After unshare(CLONE_NEWPID) this process may not start threads; it
    // only starts pid 1 of the new namespace and waits for it.
    ::close(setup[0]);
    DieWithParent(outer);
    if (::unshare(CLONE_NEWNS | CLONE_NEWPID) != 0) {
      WriteAll(setup[1], "the kernel refused private mount and pid namespaces: " + ErrorText(errno));
      ::_exit(kExitCannotWork);
    }
    pid_t init = ::fork();
    if (init < 0) {
      WriteAll(setup[1], "cannot start a process in the new pid namespace: " + ErrorText(errno));
      ::_exit(kExitCannotWork);
    }
    if (init == 0) {
      // Its parent lies outside its pid namespace (getppid() is 0 here).
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      std::string refused = EnterView(planned, memory, request.programDir);
      if (!refused.empty()) {
        WriteAll(setup[1], refused);
        ::_exit(kExitCannotWork);
      }
      WriteAll(setup[1], "R");
      ::close(setup[1]);
      pid_t frontEnd = ::fork();
      if (frontEnd < 0) ::_exit(kExitCannotWork);
      if (frontEnd == 0) {
        ::sigaction(SIGINT, &oldInt, nullptr);
        ::sigaction(SIGQUIT, &oldQuit, nullptr);
        return;  // the front end runs in the view
      }
      RunInit(frontEnd);
    }
    ::close(setup[1]);
    ::_exit(WaitFor(init));
  }

  ::close(setup[1]);
  std::string setupResult;
  char buffer[512];
  for (ssize_t got; (got = ::read(setup[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    setupResult.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(setup[0]);
  int status = WaitFor(middle);
  if (setupResult != "R") {
    Refuse(setupResult.empty() ? "the private view could not be made" : setupResult);
  }
  PrintReport(planned, memory, request.showDiffs, space);
  EndProcess(status);
}

bool InTrialView() {
  bool trial = false;
  for (const MountEntry& mount : ParseMountInfo(ReadWholeFile("/proc/self/mountinfo"))) {
    if (mount.mountPoint == "/") trial = mount.fsType == "overlay" && mount.source == kTrialMountSource;
  }
  return trial;
}
