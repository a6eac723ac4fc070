#include "view/PrivateView.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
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

#include "view/MountTable.h"

namespace {

// A mount of the running system and what the view makes of it.
struct PlannedMount {
  ViewMount view;
  int fd = -1; // O_PATH descriptor of the mount's root, taken before anything
               // is covered
  std::string
      upper; // overlay only: upper and work directories in the view's memory
  std::string work;
  bool fileMount = false; // a writable file mounted on a file: shown read-only
};

std::string ErrorText(int error) { return std::strerror(error); }

std::string ReadWholeFile(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

unsigned long FlagsOf(const MountEntry &mount) {
  unsigned long flags = 0;
  if (mount.HasMountOption("nosuid"))
    flags |= MS_NOSUID;
  if (mount.HasMountOption("nodev"))
    flags |= MS_NODEV;
  if (mount.HasMountOption("noexec"))
    flags |= MS_NOEXEC;
  return flags;
}

std::string FdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Where the view puts the mount of `path`.
std::string ViewPath(const std::string &viewRoot, const std::string &path) {
  return path == "/" ? viewRoot : viewRoot + path;
}

void CloseAll(std::vector<PlannedMount> &planned) {
  for (PlannedMount &mount : planned) {
    if (mount.fd >= 0)
      ::close(mount.fd);
    mount.fd = -1;
  }
}

// The mounts of the view, each with a descriptor of the mount it stands for.
std::string OpenPlannedMounts(std::vector<PlannedMount> &planned) {
  std::string table = ReadWholeFile("/proc/self/mountinfo");
  if (table.empty())
    return "cannot read the mount table /proc/self/mountinfo";
  for (const ViewMount &view : PlanView(ParseMountInfo(table))) {
    int fd = ::open(view.mount.mountPoint.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0)
      continue;
    struct statx info {};
    // A mount that a later mount covers is no part of what programs see.
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &info) != 0 ||
        !(info.stx_mask & STATX_MNT_ID) ||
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
std::string PrepareLayers(std::vector<PlannedMount> &planned,
                          const std::string &memory) {
  for (const char *dir : {"/upper", "/work", "/view"}) {
    if (::mkdir((memory + dir).c_str(), 0700) != 0)
      return "cannot prepare the view's memory: " + ErrorText(errno);
  }
  for (PlannedMount &mount : planned) {
    if (mount.view.kind != ViewKind::Overlay)
      continue;
    mount.upper = memory + "/" + mount.upper;
    mount.work = memory + "/" + mount.work;
    struct stat root {};
    if (::fstat(mount.fd, &root) != 0 ||
        ::mkdir(mount.upper.c_str(), 0700) != 0 ||
        ::mkdir(mount.work.c_str(), 0700) != 0 ||
        ::chown(mount.upper.c_str(), root.st_uid, root.st_gid) != 0 ||
        ::chmod(mount.upper.c_str(), root.st_mode & 07777) != 0) {
      return "cannot prepare the view's memory: " + ErrorText(errno);
    }
    const struct timespec times[2] = {root.st_atim, root.st_mtim};
    ::utimensat(AT_FDCWD, mount.upper.c_str(), times, 0);
  }
  return {};
}

// Builds the view under `memory`/view and makes it the root; inside the new
// mount and pid namespaces. Returns what was refused, or empty.
std::string EnterView(std::vector<PlannedMount> &planned,
                      const std::string &memory, const std::string &source) {
  const std::string viewRoot = memory + "/view";
  // The kernel mounts only what lies in the caller's own mount namespace:
  // the mounts are opened again here, in the copy of the table that this
  // namespace holds (the view's memory covers none of them).
  std::vector<int> fds;
  for (const PlannedMount &mount : planned) {
    int fd = ::open(mount.view.mount.mountPoint.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0)
      return "cannot open " + PrintablePath(mount.view.mount.mountPoint) +
             ": " + ErrorText(errno);
    fds.push_back(fd);
  }
  for (std::size_t i = 0; i < planned.size(); ++i) {
    const PlannedMount &mount = planned[i];
    const MountEntry &entry = mount.view.mount;
    const int fd = fds[i];
    std::string target = ViewPath(viewRoot, entry.mountPoint);
    unsigned long flags = FlagsOf(entry);
    if (mount.view.kind == ViewKind::Overlay) {
      // No redirects, metadata-only copies or index: every change is a full
      // entry in the upper directory, and a renamed directory is a copy.
      std::string options =
          "lowerdir=" + FdPath(fd) + ",upperdir=" + mount.upper +
          ",workdir=" + mount.work + ",redirect_dir=off,index=off,metacopy=off";
      if (::mount(source.c_str(), target.c_str(), "overlay", flags,
                  options.c_str()) != 0) {
        return "the kernel refused an overlay on " +
               PrintablePath(entry.mountPoint) + " (" + entry.fsType +
               "): " + ErrorText(errno);
      }
    } else {
      if (::mount(FdPath(fd).c_str(), target.c_str(), nullptr, MS_BIND,
                  nullptr) != 0) {
        return "the kernel refused to show " + PrintablePath(entry.mountPoint) +
               " in the view: " + ErrorText(errno);
      }
      // Read-only mounts stay read-only; so does a writable file mounted on a
      // file, which no overlay can cover.
      bool readOnly = entry.ReadOnly() || mount.fileMount;
      if (readOnly &&
          ::mount(nullptr, target.c_str(), nullptr,
                  MS_BIND | MS_REMOUNT | MS_RDONLY | flags, nullptr) != 0) {
        return "the kernel refused to make " + PrintablePath(entry.mountPoint) +
               " read-only in the view: " + ErrorText(errno);
      }
    }
  }
  if (::mount("proc", (viewRoot + "/proc").c_str(), "proc",
              MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
    return "the kernel refused a /proc of the view's own: " + ErrorText(errno);
  }
  // The view becomes the root; the old root, with the view's memory and the
  // real file systems, is taken out of reach.
  int oldRoot = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (oldRoot < 0 || ::chdir(viewRoot.c_str()) != 0 ||
      ::syscall(SYS_pivot_root, ".", ".") != 0 || ::fchdir(oldRoot) != 0 ||
      ::umount2(".", MNT_DETACH) != 0 || ::chdir("/") != 0) {
    return "the kernel refused to make the view the root directory: " +
           ErrorText(errno);
  }
  ::close(oldRoot);
  for (int fd : fds)
    ::close(fd);
  CloseAll(planned);
  return {};
}

void WriteAll(int fd, const std::string &text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t put = ::write(fd, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR)
      continue;
    if (put <= 0)
      return;
    done += static_cast<std::size_t>(put);
  }
}

std::string ReadToEnd(int fd) {
  std::string text;
  char buffer[512];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (got < 0) {
      if (errno == EINTR)
        continue;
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
  if (::getppid() != parent)
    ::_exit(255);
}

// Pid 1 of the view: reaps whatever is handed to it, until it is killed
// (which ends every process of the view).
[[noreturn]] void RunInit() {
  CloseFrom(0);
  struct sigaction reap {};
  reap.sa_handler = SIG_IGN;
  reap.sa_flags = SA_NOCLDWAIT;
  ::sigaction(SIGCHLD, &reap, nullptr);
  for (;;)
    ::pause();
}

// The keeper: holds the view's memory in a mount namespace of its own,
// starts pid 1 of the view, tells the caller "R <pid of pid 1>" or what was
// refused, and ends the view when the caller sends SIGTERM.
[[noreturn]] void RunKeeper(std::vector<PlannedMount> &planned,
                            const std::string &memory,
                            const ViewOptions &options, pid_t caller,
                            int report) {
  DieWithParent(caller);
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ::sigprocmask(SIG_BLOCK, &term, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGINT, &ignore, nullptr);
  ::sigaction(SIGQUIT, &ignore, nullptr);
  auto fail = [&](const std::string &what) {
    WriteAll(report, what);
    ::_exit(2);
  };
  if (::unshare(CLONE_NEWNS) != 0)
    fail("the kernel refused a private mount namespace: " + ErrorText(errno));
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    fail("the kernel refused to make the mounts private: " + ErrorText(errno));
  }
  std::string tmpfsOptions = "size=" + options.space + ",mode=0700";
  if (::mount(options.mountSource.c_str(), memory.c_str(), "tmpfs",
              MS_NOSUID | MS_NODEV, tmpfsOptions.c_str()) != 0) {
    fail("the kernel refused a memory file system (tmpfs) for the view's "
         "changes: " +
         ErrorText(errno));
  }
  std::string refused = PrepareLayers(planned, memory);
  if (!refused.empty())
    fail(refused);

  int setup[2];
  if (::pipe2(setup, O_CLOEXEC) != 0)
    fail("cannot create a pipe: " + ErrorText(errno));
  // After unshare(CLONE_NEWPID) this process may not start threads; it
  // only starts pid 1 of the new namespace, which takes a mount namespace of
  // its own (this one keeps the memory where the caller can reach it).
  if (::unshare(CLONE_NEWPID) != 0)
    fail("the kernel refused a private pid namespace: " + ErrorText(errno));
  pid_t init = ::fork();
  if (init < 0)
    fail("cannot start a process in the new pid namespace: " +
         ErrorText(errno));
  if (init == 0) {
    // Its parent lies outside its pid namespace (getppid() is 0 here).
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::close(setup[0]);
    ::close(report);
    ::sigprocmask(SIG_UNBLOCK, &term, nullptr);
    if (::unshare(CLONE_NEWNS) != 0) {
      refused =
          "the kernel refused a private mount namespace: " + ErrorText(errno);
    } else {
      refused = EnterView(planned, memory, options.mountSource);
    }
    WriteAll(setup[1], refused.empty() ? "R" : refused);
    if (!refused.empty())
      ::_exit(2);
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
  if (enteredChild > 0)
    ::kill(enteredChild, signal);
}

} // namespace

bool IsMemorySize(const std::string &text) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
    ++digits;
  if (digits == 0 || digits + 1 < text.size())
    return false;
  return digits == text.size() ||
         std::string("kKmMgG%").find(text[digits]) != std::string::npos;
}

PrivateView::~PrivateView() {
  Close();
  Release();
}

std::string PrivateView::Open(const ViewOptions &options) {
  if (keeper_ >= 0 || memoryFd_ >= 0)
    return "the view is open already";
  if (!IsMemorySize(options.space))
    return options.space + " is not a size such as 512m, 2g or 25%";
  std::vector<PlannedMount> planned;
  std::string refused = OpenPlannedMounts(planned);
  if (!refused.empty()) {
    CloseAll(planned);
    return refused;
  }
  int number = 0;
  for (PlannedMount &mount : planned) {
    if (mount.view.kind != ViewKind::Overlay)
      continue;
    mount.upper = "upper/" + std::to_string(number);
    mount.work = "work/" + std::to_string(number);
    ++number;
  }
  // The memory is mounted on a directory that holds no mount of the view.
  std::string memory;
  for (const char *candidate : {"/tmp", "/mnt", "/var/tmp", "/media", "/srv",
                                "/root", "/home", "/opt"}) {
    struct stat info {};
    bool holdsMount = false;
    for (const PlannedMount &mount : planned) {
      if (PathIsBelow(mount.view.mount.mountPoint, candidate))
        holdsMount = true;
    }
    if (!holdsMount && ::lstat(candidate, &info) == 0 &&
        S_ISDIR(info.st_mode)) {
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
  pid_t keeper = ::fork();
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
  ::close(report[1]);
  std::string result = ReadToEnd(report[0]);
  ::close(report[0]);
  pid_t init = 0;
  if (result.rfind("R ", 0) == 0)
    init = static_cast<pid_t>(std::atoi(result.c_str() + 2));
  if (init <= 0) {
    Close();
    CloseAll(planned);
    return result.empty() ? "the private view could not be made" : result;
  }

  // The view's memory and namespaces, reached through the view's own
  // processes while they run; the descriptors keep them readable after.
  const std::string initDir = "/proc/" + std::to_string(init);
  memoryFd_ =
      ::open(("/proc/" + std::to_string(keeper) + "/root" + memory).c_str(),
             O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  rootFd_ =
      ::open((initDir + "/root").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool opened = memoryFd_ >= 0 && rootFd_ >= 0;
  for (const char *name : {"mnt", "pid"}) {
    int fd = ::open((initDir + "/ns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      opened = false;
    namespaces_.push_back(fd);
  }
  for (PlannedMount &mount : planned) {
    if (mount.view.kind != ViewKind::Overlay) {
      ::close(mount.fd);
      continue;
    }
    Overlay overlay{mount.view.mount.mountPoint, mount.fd, -1};
    if (memoryFd_ >= 0)
      overlay.upperFd = ::openat(memoryFd_, mount.upper.c_str(),
                                 O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (overlay.upperFd < 0)
      opened = false;
    overlays_.push_back(overlay);
  }
  if (!opened) {
    std::string error = ErrorText(errno);
    Close();
    Release();
    return "cannot reach the private view from outside: " + error;
  }
  return {};
}

std::string PrivateView::Enter(const std::string &directory) const {
  if (namespaces_.size() != 2 || rootFd_ < 0)
    return "the private view is not open";
  if (::setns(namespaces_[0], CLONE_NEWNS) != 0 || ::fchdir(rootFd_) != 0 ||
      ::chroot(".") != 0) {
    return "cannot enter the private view's mount namespace: " +
           ErrorText(errno);
  }
  if (::setns(namespaces_[1], CLONE_NEWPID) != 0) {
    return "cannot enter the private view's pid namespace: " + ErrorText(errno);
  }
  sigset_t passed, old;
  sigemptyset(&passed);
  sigaddset(&passed, SIGTERM);
  sigaddset(&passed, SIGHUP);
  ::sigprocmask(SIG_BLOCK, &passed, &old);
  pid_t child = ::fork();
  if (child < 0)
    return "cannot start a process in the private view: " + ErrorText(errno);
  if (child == 0) {
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    for (int fd : namespaces_)
      ::close(fd);
    for (const Overlay &overlay : overlays_) {
      ::close(overlay.lowerFd);
      ::close(overlay.upperFd);
    }
    ::close(memoryFd_);
    ::close(rootFd_);
    const std::string where = directory.empty() ? "/" : directory;
    if (::chdir(where.c_str()) != 0)
      return "cannot work in " + where +
             " inside the view: " + ErrorText(errno);
    return {};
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
    if (errno != EINTR)
      ::_exit(255);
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
  if (keeper_ < 0)
    return;
  ::kill(keeper_, SIGTERM);
  while (::waitpid(keeper_, nullptr, 0) < 0 && errno == EINTR) {
  }
  keeper_ = -1;
}

void PrivateView::Release() {
  for (int fd : namespaces_) {
    if (fd >= 0)
      ::close(fd);
  }
  namespaces_.clear();
  for (const Overlay &overlay : overlays_) {
    if (overlay.lowerFd >= 0)
      ::close(overlay.lowerFd);
    if (overlay.upperFd >= 0)
      ::close(overlay.upperFd);
  }
  overlays_.clear();
  if (memoryFd_ >= 0)
    ::close(memoryFd_);
  if (rootFd_ >= 0)
    ::close(rootFd_);
  memoryFd_ = rootFd_ = -1;
}

std::vector<OverlayLayers> PrivateView::Layers() const {
  std::vector<OverlayLayers> layers;
  for (const Overlay &overlay : overlays_)
    layers.push_back({overlay.mountPoint, overlay.lowerFd, overlay.upperFd});
  return layers;
}

bool PrivateView::MemoryRanOut() const {
  struct statvfs room {};
  return memoryFd_ >= 0 && ::fstatvfs(memoryFd_, &room) == 0 &&
         room.f_blocks > 0 &&
         (room.f_bavail * room.f_frsize < 256 * 1024 || room.f_favail == 0);
}
