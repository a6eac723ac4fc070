#include "view/PrivateView.h"

#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>

#include "text/Fork.h"
#include "view/MountTable.h"

namespace {

// The device nodes bound into the view's /dev; every other node there, old
// or new, cannot be opened.
const char* const kDeviceNodes[] = {"null", "zero", "full", "random", "urandom", "tty", "ptmx"};

// The entries of /proc, beside /proc/sys, whose writes act on the machine.
const char* const kReadOnlyProc[] = {"sysrq-trigger", "irq", "bus", "fs", "acpi", "scsi"};

// The copy of /proc/sys and its overlay's directories, in the view's memory.
const char* const kSettingsCopy = "settings";
const char* const kSettingsUpper = "upper/settings";
const char* const kSettingsWork = "work/settings";

// A mount of the running system and what the view makes of it.
struct PlannedMount {
  ViewMount view;
  int fd = -1;        // O_PATH descriptor of the mount's root, taken before anything
                      // is covered
  std::string upper;  // overlay only: upper and work directories in the view's memory
  std::string work;
  bool fileMount = false;  // a writable file mounted on a file: shown read-only
};

std::string ErrorText(int error) { return std::strerror(error); }

std::string ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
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

void CloseAll(std::vector<PlannedMount>& planned) {
  for (PlannedMount& mount : planned) {
    if (mount.fd >= 0) ::close(mount.fd);
    mount.fd = -1;
  }
}

// The mounts of the view, each with a descriptor of the mount it stands for.
std::string OpenPlannedMounts(std::vector<PlannedMount>& planned) {
  std::string table = ReadWholeFile("/proc/self/mountinfo");
  if (table.empty()) return "cannot read the mount table /proc/self/mountinfo";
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
    return "the root file system is missing from the mount table";
  }
  return {};
}

// Creates the upper and work directory of every overlay in `memory`; the
// upper directory takes the mode and owner of the mount's root, as the
// overlay's root shows them.
std::string PrepareLayers(std::vector<PlannedMount>& planned, const std::string& memory) {
  for (const char* dir : {"/upper", "/work", "/view"}) {
    if (::mkdir((memory + dir).c_str(), 0700) != 0) return "cannot prepare the view's memory: " + ErrorText(errno);
  }
  for (PlannedMount& mount : planned) {
    if (mount.view.kind != ViewKind::Overlay) continue;
    mount.upper = memory + "/" + mount.upper;
    mount.work = memory + "/" + mount.work;
    struct stat root {};
    if (::fstat(mount.fd, &root) != 0 || ::mkdir(mount.upper.c_str(), 0700) != 0 ||
        ::mkdir(mount.work.c_str(), 0700) != 0 || ::chown(mount.upper.c_str(), root.st_uid, root.st_gid) != 0 ||
        ::chmod(mount.upper.c_str(), root.st_mode & 07777) != 0) {
      return "cannot prepare the view's memory: " + ErrorText(errno);
    }
    const struct timespec times[2] = {root.st_atim, root.st_mtim};
    ::utimensat(AT_FDCWD, mount.upper.c_str(), times, 0);
  }
  return {};
}

// Copies the directory `from` (of /proc/sys) into `to`: directories and files
// with their mode and owner, each file with what reading it gives (nothing
// for a file that cannot be read). Mounts below it are left empty.
void CopySettings(int from, int to, dev_t device, int depth) {
  DIR* dir = ::fdopendir(::dup(from));
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    if (::fstatat(from, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      if (::mkdirat(to, name.c_str(), 0700) != 0) continue;
      int child = ::openat(to, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      int source = info.st_dev == device && depth < 16
                       ? ::openat(from, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                       : -1;
      if (source >= 0 && child >= 0) CopySettings(source, child, device, depth + 1);
      if (source >= 0) ::close(source);
      if (child >= 0) {
        ::fchown(child, info.st_uid, info.st_gid);
        ::fchmod(child, info.st_mode & 07777);
        ::close(child);
      }
    } else if (S_ISREG(info.st_mode)) {
      int copy = ::openat(to, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (copy < 0) continue;
      if (info.st_mode & S_IRUSR) {
        int source = ::openat(from, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        char buffer[4096];
        std::size_t total = 0;
        for (ssize_t got; source >= 0 && total < 1024 * 1024 && (got = ::read(source, buffer, sizeof buffer)) > 0;) {
          total += static_cast<std::size_t>(got);
          if (::write(copy, buffer, static_cast<std::size_t>(got)) != got) break;
        }
        if (source >= 0) ::close(source);
      }
      ::fchown(copy, info.st_uid, info.st_gid);
      ::fchmod(copy, info.st_mode & 07777);
      ::close(copy);
    }
  }
  ::closedir(dir);
}

// Builds the view under `memory`/view and makes it the root; inside the new
// mount and pid namespaces. Returns what was refused, or empty.
std::string EnterView(std::vector<PlannedMount>& planned, const std::string& memory, const std::string& source,
                      bool ownKernelSettings) {
  const std::string viewRoot = memory + "/view";
  // The device nodes that commands need, taken from the machine's /dev.
  std::vector<std::pair<std::string, int>> nodes;
  bool ownDevices = false;
  for (const PlannedMount& mount : planned) ownDevices |= mount.view.noDevices;
  for (const char* name : kDeviceNodes) {
    const std::string path = std::string("/dev/") + name;
    struct stat info {};
    if (!ownDevices || ::lstat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) continue;
    int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd >= 0) nodes.emplace_back(name, fd);
  }
  // The kernel mounts only what lies in the caller's own mount namespace:
  // the mounts are opened again here, in the copy of the table that this
  // namespace holds (the view's memory covers none of them).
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
    if (mount.view.noDevices) flags |= MS_NODEV;
    if (mount.view.kind == ViewKind::Overlay) {
      // No redirects, metadata-only copies or index: every change is a full
      // entry in the upper directory, and a renamed directory is a copy.
      std::string options = "lowerdir=" + FdPath(fd) + ",upperdir=" + mount.upper + ",workdir=" + mount.work +
                            ",redirect_dir=off,index=off,metacopy=off";
      if (::mount(source.c_str(), target.c_str(), "overlay", flags, options.c_str()) != 0) {
        return "the kernel refused an overlay on " + PrintablePath(entry.mountPoint) + " (" + entry.fsType +
               "): " + ErrorText(errno);
      }
    } else {
      if (::mount(FdPath(fd).c_str(), target.c_str(), "none", MS_BIND, nullptr) != 0) {
        return "the kernel refused to show " + PrintablePath(entry.mountPoint) + " in the view: " + ErrorText(errno);
      }
      // Read-only mounts stay read-only; so does a writable file mounted on a
      // file, which no overlay can cover.
      bool readOnly = mount.view.readOnly || mount.fileMount;
      if (readOnly &&
          ::mount(nullptr, target.c_str(), "none", MS_BIND | MS_REMOUNT | MS_RDONLY | flags, nullptr) != 0) {
        return "the kernel refused to make " + PrintablePath(entry.mountPoint) +
               " read-only in the view: " + ErrorText(errno);
      }
    }
  }
  for (const auto& [name, fd] : nodes) {
    const std::string target = viewRoot + "/dev/" + name;
    if (::mount(FdPath(fd).c_str(), target.c_str(), "none", MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, target.c_str(), "none", MS_BIND | MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NOEXEC, nullptr) !=
            0) {
      return "the kernel refused to show /dev/" + name + " in the view: " + ErrorText(errno);
    }
    ::close(fd);
  }
  // Message queues of the view's own IPC namespace.
  struct stat queues {};
  if (::lstat((viewRoot + "/dev/mqueue").c_str(), &queues) == 0 && S_ISDIR(queues.st_mode) &&
      ::mount("mqueue", (viewRoot + "/dev/mqueue").c_str(), "mqueue", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
    return "the kernel refused message queues of the view's own: " + ErrorText(errno);
  }
  const std::string proc = viewRoot + "/proc";
  if (::mount("proc", proc.c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
    return "the kernel refused a /proc of the view's own: " + ErrorText(errno);
  }
  // The kernel's settings: a copy taken when the view was made, under an
  // overlay that keeps what commands write.
  const std::string settings = "lowerdir=" + memory + "/" + kSettingsCopy + ",upperdir=" + memory + "/" +
                               kSettingsUpper + ",workdir=" + memory + "/" + kSettingsWork +
                               ",redirect_dir=off,index=off,metacopy=off";
  if (ownKernelSettings &&
      ::mount(source.c_str(), (proc + "/sys").c_str(), "overlay", MS_NOSUID | MS_NODEV | MS_NOEXEC, settings.c_str()) !=
          0) {
    return "the kernel refused an overlay on /proc/sys: " + ErrorText(errno);
  }
  // What else in /proc would act on the machine is read-only.
  for (const char* name : kReadOnlyProc) {
    const std::string target = proc + "/" + name;
    struct stat info {};
    if (::lstat(target.c_str(), &info) != 0) continue;
    if (::mount(target.c_str(), target.c_str(), "none", MS_BIND | MS_REC, nullptr) != 0 ||
        ::mount(nullptr, target.c_str(), "none", MS_BIND | MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC,
                nullptr) != 0) {
      return "the kernel refused to make /proc/" + std::string(name) + " read-only in the view: " + ErrorText(errno);
    }
  }
  // The view becomes the root; the old root, with the view's memory and the
  // real file systems, is taken out of reach.
  int oldRoot = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (oldRoot < 0 || ::chdir(viewRoot.c_str()) != 0 || ::syscall(SYS_pivot_root, ".", ".") != 0 ||
      ::fchdir(oldRoot) != 0 || ::umount2(".", MNT_DETACH) != 0 || ::chdir("/") != 0) {
    return "the kernel refused to make the view the root directory: " + ErrorText(errno);
  }
  ::close(oldRoot);
  for (int fd : fds) ::close(fd);
  CloseAll(planned);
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

std::string ReadToEnd(int fd) {
  std::string text;
  char buffer[512];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

void CloseFrom(int first) { ::syscall(SYS_close_range, first, ~0U, 0); }

// Dies with the parent, and not later than that.
void DieWithParent(pid_t parent) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(255);
}

// Brings up "lo" of a new network namespace.
bool LoopbackUp() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  struct ifreq request {};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  ::close(fd);
  return up;
}

// The names of the kernel modules loaded now.
std::set<std::string> LoadedModules() {
  std::set<std::string> names;
  std::istringstream lines(ReadWholeFile("/proc/modules"));
  for (std::string line; std::getline(lines, line);) names.insert(line.substr(0, line.find(' ')));
  return names;
}

// The wall clock's distance from the time since boot, in seconds: it
// changes only when the clock is set.
long ClockOffset() {
  struct timespec wall {
  }, boot{};
  ::clock_gettime(CLOCK_REALTIME, &wall);
  ::clock_gettime(CLOCK_BOOTTIME, &boot);
  return static_cast<long>(wall.tv_sec - boot.tv_sec);
}

// An IPv4 address of /proc/net/route (hexadecimal, in the machine's order).
std::string RouteAddress(const std::string& hex) {
  unsigned long value = std::strtoul(hex.c_str(), nullptr, 16);
  unsigned char bytes[4];
  std::uint32_t word = static_cast<std::uint32_t>(value);
  std::memcpy(bytes, &word, 4);
  return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "." +
         std::to_string(bytes[3]);
}

// What commands set up in a network namespace that began with a loopback
// interface alone: the other interfaces and the IPv4 routes, read through
// its pid 1.
std::vector<std::string> NetworkOf(pid_t init) {
  std::vector<std::string> changes;
  const std::string net = "/proc/" + std::to_string(init) + "/net/";
  std::istringstream devices(ReadWholeFile(net + "dev"));
  for (std::string line; std::getline(devices, line);) {
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    name.erase(0, name.find_first_not_of(' '));
    if (name != "lo") changes.push_back("network interface " + PrintablePath(name));
  }
  std::istringstream routes(ReadWholeFile(net + "route"));
  std::string header;
  std::getline(routes, header);
  for (std::string line; std::getline(routes, line);) {
    std::istringstream fields(line);
    std::string device, destination, gateway, flags, refs, use, metric, mask;
    if (!(fields >> device >> destination >> gateway >> flags >> refs >> use >> metric >> mask)) continue;
    std::string route = "route to " + RouteAddress(destination) + "/" + RouteAddress(mask);
    if (RouteAddress(gateway) != "0.0.0.0") route += " via " + RouteAddress(gateway);
    changes.push_back(route + " on " + PrintablePath(device));
  }
  return changes;
}

// Pid 1 of the view: reaps whatever is handed to it, until it is killed
// (which ends every process of the view).
[[noreturn]] void RunInit() {
  CloseFrom(0);
  struct sigaction reap {};
  reap.sa_handler = SIG_IGN;
  reap.sa_flags = SA_NOCLDWAIT;
  ::sigaction(SIGCHLD, &reap, nullptr);
  for (;;) ::pause();
}

// The keeper: holds the view's memory in a mount namespace of its own,
// starts pid 1 of the view, tells the caller "R <pid of pid 1>" or what was
// refused, and ends the view when the caller sends SIGTERM.
[[noreturn]] void RunKeeper(std::vector<PlannedMount>& planned, const std::string& memory, const ViewOptions& options,
                            pid_t caller, int report) {
  DieWithParent(caller);
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ::sigprocmask(SIG_BLOCK, &term, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGINT, &ignore, nullptr);
  ::sigaction(SIGQUIT, &ignore, nullptr);
  auto fail = [&](const std::string& what) {
    WriteAll(report, what);
    ::_exit(2);
  };
  if (::unshare(CLONE_NEWNS) != 0) fail("the kernel refused a private mount namespace: " + ErrorText(errno));
  if (::mount(nullptr, "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0) {
    fail("the kernel refused to make the mounts private: " + ErrorText(errno));
  }
  std::string tmpfsOptions = "size=" + options.space + ",mode=0700";
  if (::mount(options.mountSource.c_str(), memory.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, tmpfsOptions.c_str()) != 0) {
    fail("the kernel refused a memory file system (tmpfs) for the view's changes: " + ErrorText(errno));
  }
  std::string refused = PrepareLayers(planned, memory);
  if (!refused.empty()) fail(refused);
  for (const char* dir : {kSettingsCopy, kSettingsUpper, kSettingsWork}) {
    if (::mkdir((memory + "/" + dir).c_str(), 0755) != 0) fail("cannot prepare the view's memory: " + ErrorText(errno));
  }
  // The copy is only the lower layer of the view's own /proc/sys; a view
  // that shares the machine's kernel settings mounts none.
  if (options.ownMachineState) {
    int from = ::open("/proc/sys", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int to = ::open((memory + "/" + kSettingsCopy).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat info {};
    if (from < 0 || to < 0 || ::fstat(from, &info) != 0) {
      fail("cannot copy the kernel's settings (/proc/sys): " + ErrorText(errno));
    }
    CopySettings(from, to, info.st_dev, 0);
    ::close(from);
    ::close(to);
  }

  int setup[2];
  if (::pipe2(setup, O_CLOEXEC) != 0) fail("cannot create a pipe: " + ErrorText(errno));
  // After unshare(CLONE_NEWPID) this process may not start threads; it
  // only starts pid 1 of the new namespace, which takes a mount namespace of
  // its own (this one keeps the memory where the caller can reach it).
  if (options.ownMachineState && ::unshare(CLONE_NEWPID) != 0) {
    fail("the kernel refused a private pid namespace: " + ErrorText(errno));
  }
  pid_t init = ::fork();
  if (init < 0) fail("cannot start a process in the new pid namespace: " + ErrorText(errno));
  if (init == 0) {
    // Its parent lies outside its pid namespace (getppid() is 0 here).
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::close(setup[0]);
    ::close(report);
    ::sigprocmask(SIG_UNBLOCK, &term, nullptr);
    const int spaces = CLONE_NEWNS | (options.ownMachineState ? CLONE_NEWUTS | CLONE_NEWIPC : 0) |
                       (options.ownNetwork ? CLONE_NEWNET : 0);
    if (::unshare(spaces) != 0) {
      refused = std::string("the kernel refused private mount, host name, IPC") +
                (options.ownNetwork ? ", network" : "") + " namespaces: " + ErrorText(errno);
    } else if (options.ownNetwork && !LoopbackUp()) {
      refused = "cannot bring up the view's loopback interface: " + ErrorText(errno);
    } else {
      refused = EnterView(planned, memory, options.mountSource, options.ownMachineState);
    }
    WriteAll(setup[1], refused.empty() ? "R" : refused);
    if (!refused.empty()) ::_exit(2);
    RunInit();
  }
  ::close(setup[1]);
  CloseAll(planned);
  std::string result = ReadToEnd(setup[0]);
  ::close(setup[0]);
  if (result != "R") {
    ::kill(init, SIGKILL);
    ::waitpid(init, nullptr, 0);
    fail(result.empty() ? "the private view could not be made" : result);
  }
  WriteAll(report, "R " + std::to_string(init));
  CloseFrom(0);
  int signal = 0;
  while (::sigwait(&term, &signal) != 0) {
  }
  ::kill(init, SIGKILL);
  while (::waitpid(init, nullptr, 0) < 0 && errno == EINTR) {
  }
  ::_exit(0);
}

// The child that Enter() started, seen from the process that waits for it.
volatile sig_atomic_t enteredChild = 0;

void PassOn(int signal) {
  if (enteredChild > 0) ::kill(enteredChild, signal);
}

}  // namespace

HostNames MachineNames() {
  struct utsname names {};
  if (::uname(&names) != 0) return {};
  return {names.nodename, names.domainname};
}

// The names of the UTS namespace `space`, read by a process that joins it.
static HostNames NamesIn(int space) {
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) return {};
  pid_t reader = ForkProcess();
  if (reader == 0) {
    struct utsname names {};
    if (::setns(space, CLONE_NEWUTS) == 0 && ::uname(&names) == 0) {
      WriteAll(pipe[1], std::string(names.nodename) + '\0' + names.domainname);
    }
    ::_exit(0);
  }
  ::close(pipe[1]);
  std::string text = reader > 0 ? ReadToEnd(pipe[0]) : std::string();
  ::close(pipe[0]);
  if (reader > 0) {
    while (::waitpid(reader, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  std::size_t split = text.find('\0');
  if (split == std::string::npos) return {};
  return {text.substr(0, split), text.substr(split + 1)};
}

std::vector<std::string> MachineChanges(const MachineState& before, const MachineState& after) {
  std::vector<std::string> changes;
  for (const std::string& name : after.modules) {
    if (!before.modules.count(name)) changes.push_back("kernel module " + PrintablePath(name) + " loaded");
  }
  for (const std::string& name : before.modules) {
    if (!after.modules.count(name)) changes.push_back("kernel module " + PrintablePath(name) + " unloaded");
  }
  // The two clocks are read one after the other: a second either way is
  // no setting.
  const long moved = after.clockOffset - before.clockOffset;
  if (moved > 1 || moved < -1) {
    changes.push_back("the clock set " + std::string(moved > 0 ? "forward" : "back") + " by " +
                      std::to_string(moved > 0 ? moved : -moved) + " seconds");
  }
  return changes;
}

bool IsMemorySize(const std::string& text) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0 || digits + 1 < text.size()) return false;
  return digits == text.size() || std::string("kKmMgG%").find(text[digits]) != std::string::npos;
}

PrivateView::~PrivateView() {
  Close();
  Release();
}

std::string PrivateView::Open(const ViewOptions& options) {
  if (keeper_ >= 0 || memoryFd_ >= 0) return "the view is open already";
  if (!IsMemorySize(options.space)) return options.space + " is not a size such as 512m, 2g or 25%";
  std::vector<PlannedMount> planned;
  std::string refused = OpenPlannedMounts(planned);
  if (!refused.empty()) {
    CloseAll(planned);
    return refused;
  }
  int number = 0;
  for (PlannedMount& mount : planned) {
    if (mount.view.kind != ViewKind::Overlay) continue;
    mount.upper = "upper/" + std::to_string(number);
    mount.work = "work/" + std::to_string(number);
    ++number;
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
  if (memory.empty()) {
    CloseAll(planned);
    return "no directory to mount the view's memory on";
  }

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    CloseAll(planned);
    return "cannot create a pipe: " + ErrorText(errno);
  }
  const pid_t caller = ::getpid();
  pid_t keeper = ForkProcess();
  if (keeper < 0) {
    CloseAll(planned);
    ::close(report[0]);
    ::close(report[1]);
    return "cannot start a process: " + ErrorText(errno);
  }
  if (keeper == 0) {
    ::close(report[0]);
    RunKeeper(planned, memory, options, caller, report[1]);
  }
  keeper_ = keeper;
  ownNetwork_ = options.ownNetwork;
  ::close(report[1]);
  machine_ = {LoadedModules(), ClockOffset()};
  std::string result = ReadToEnd(report[0]);
  ::close(report[0]);
  pid_t init = 0;
  if (result.rfind("R ", 0) == 0) init = static_cast<pid_t>(std::atoi(result.c_str() + 2));
  init_ = init;
  if (init <= 0) {
    Close();
    CloseAll(planned);
    return result.empty() ? "the private view could not be made" : result;
  }

  // The view's memory and namespaces, reached through the view's own
  // processes while they run; the descriptors keep them readable after.
  const std::string initDir = "/proc/" + std::to_string(init);
  memoryFd_ =
      ::open(("/proc/" + std::to_string(keeper) + "/root" + memory).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  rootFd_ = ::open((initDir + "/root").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool opened = memoryFd_ >= 0 && rootFd_ >= 0;
  std::vector<std::pair<const char*, int>> spaces = {{"uts", CLONE_NEWUTS}, {"ipc", CLONE_NEWIPC}};
  if (options.ownNetwork) spaces.emplace_back("net", CLONE_NEWNET);
  spaces.emplace_back("mnt", CLONE_NEWNS);
  spaces.emplace_back("pid", CLONE_NEWPID);
  for (const auto& [name, type] : spaces) {
    int fd = ::open((initDir + "/ns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) opened = false;
    namespaces_.push_back({fd, type});
  }
  for (PlannedMount& mount : planned) {
    if (mount.view.kind != ViewKind::Overlay) {
      ::close(mount.fd);
      continue;
    }
    Overlay overlay{mount.view.mount.mountPoint, mount.fd, -1};
    if (memoryFd_ >= 0) overlay.upperFd = ::openat(memoryFd_, mount.upper.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (overlay.upperFd < 0) opened = false;
    overlays_.push_back(overlay);
  }
  Overlay settings{"/proc/sys", -1, -1};
  if (memoryFd_ >= 0) {
    settings.lowerFd = ::openat(memoryFd_, kSettingsCopy, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    settings.upperFd = ::openat(memoryFd_, kSettingsUpper, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (settings.lowerFd < 0 || settings.upperFd < 0) opened = false;
  overlays_.push_back(settings);
  if (!opened) {
    std::string error = ErrorText(errno);
    Close();
    Release();
    return "cannot reach the private view from outside: " + error;
  }
  return {};
}

std::string PrivateView::JoinNamespaces(bool withPids) const {
  if (namespaces_.empty() || rootFd_ < 0) return "the private view is not open";
  for (const Namespace& space : namespaces_) {
    if (space.type == CLONE_NEWPID && !withPids) continue;
    if (::setns(space.fd, space.type) != 0) return "cannot enter the private view's namespaces: " + ErrorText(errno);
    if (space.type == CLONE_NEWNS && (::fchdir(rootFd_) != 0 || ::chroot(".") != 0)) {
      return "cannot enter the private view's root: " + ErrorText(errno);
    }
  }
  return {};
}

std::string PrivateView::LeaveOutsideBehind(const std::string& directory) const {
  for (const Namespace& space : namespaces_) ::close(space.fd);
  for (const Overlay& overlay : overlays_) {
    ::close(overlay.lowerFd);
    ::close(overlay.upperFd);
  }
  ::close(memoryFd_);
  ::close(rootFd_);
  const std::string where = directory.empty() ? "/" : directory;
  if (::chdir(where.c_str()) != 0) return "cannot work in " + where + " inside the view: " + ErrorText(errno);
  return {};
}

std::string PrivateView::JoinMounts(const std::string& directory) const {
  std::string refused = JoinNamespaces(false);
  return refused.empty() ? LeaveOutsideBehind(directory) : refused;
}

std::string PrivateView::PathInView(const std::string& path) const {
  if (rootFd_ < 0) return {};
  return "/proc/self/fd/" + std::to_string(rootFd_) + path;
}

std::string PrivateView::Enter(const std::string& directory) const {
  if (std::string refused = JoinNamespaces(true); !refused.empty()) return refused;
  sigset_t passed, old;
  sigemptyset(&passed);
  sigaddset(&passed, SIGTERM);
  sigaddset(&passed, SIGHUP);
  ::sigprocmask(SIG_BLOCK, &passed, &old);
  pid_t child = ForkProcess();
  if (child < 0) return "cannot start a process in the private view: " + ErrorText(errno);
  if (child == 0) {
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    return LeaveOutsideBehind(directory);
  }
  // This process only waits: it holds nothing of the caller's open.
  CloseFrom(0);
  enteredChild = child;
  struct sigaction pass {
  }, ignore{};
  pass.sa_handler = PassOn;
  ::sigaction(SIGTERM, &pass, nullptr);
  ::sigaction(SIGHUP, &pass, nullptr);
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGINT, &ignore, nullptr);
  ::sigaction(SIGQUIT, &ignore, nullptr);
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) ::_exit(255);
  }
  if (WIFSIGNALED(status)) {
    const struct rlimit noCore = {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::signal(WTERMSIG(status), SIG_DFL);
    sigset_t all;
    sigemptyset(&all);
    sigaddset(&all, WTERMSIG(status));
    ::sigprocmask(SIG_UNBLOCK, &all, nullptr);
    ::kill(::getpid(), WTERMSIG(status));
    ::_exit(128 + WTERMSIG(status));
  }
  ::_exit(WEXITSTATUS(status));
}

void PrivateView::Close() {
  if (keeper_ < 0) return;
  if (!namespaces_.empty()) {
    viewNames_ = NamesIn(namespaces_.front().fd);
    if (ownNetwork_) networkChanges_ = NetworkOf(init_);
    notContained_ = MachineChanges(machine_, {LoadedModules(), ClockOffset()});
  }
  ::kill(keeper_, SIGTERM);
  while (::waitpid(keeper_, nullptr, 0) < 0 && errno == EINTR) {
  }
  keeper_ = -1;
}

void PrivateView::Release() {
  for (const Namespace& space : namespaces_) {
    if (space.fd >= 0) ::close(space.fd);
  }
  namespaces_.clear();
  for (const Overlay& overlay : overlays_) {
    if (overlay.lowerFd >= 0) ::close(overlay.lowerFd);
    if (overlay.upperFd >= 0) ::close(overlay.upperFd);
  }
  overlays_.clear();
  if (memoryFd_ >= 0) ::close(memoryFd_);
  if (rootFd_ >= 0) ::close(rootFd_);
  memoryFd_ = rootFd_ = -1;
}

std::vector<OverlayLayers> PrivateView::Layers() const {
  std::vector<OverlayLayers> layers;
  for (const Overlay& overlay : overlays_) layers.push_back({overlay.mountPoint, overlay.lowerFd, overlay.upperFd});
  return layers;
}

int PrivateView::MountNamespace() const {
  for (const Namespace& space : namespaces_) {
    if (space.type == CLONE_NEWNS) return space.fd;
  }
  return -1;
}

unsigned long long PrivateView::MemorySize() const {
  struct statvfs room {};
  if (memoryFd_ < 0 || ::fstatvfs(memoryFd_, &room) != 0) return 0;
  return static_cast<unsigned long long>(room.f_blocks) * room.f_frsize;
}

bool PrivateView::MemoryRanOut() const {
  struct statvfs room {};
  return memoryFd_ >= 0 && ::fstatvfs(memoryFd_, &room) == 0 && room.f_blocks > 0 &&
         (room.f_bavail * room.f_frsize < 256 * 1024 || room.f_favail == 0);
}
