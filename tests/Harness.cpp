/*
 * Gives tests a throwaway copy of the built distribution and runs shell commands against it in a
 * sandbox, handing back exit status, both outputs and the reported file changes. RunInstaller
 * fills in the distribution's directory as the working directory and goes through RunInSandbox,
 * which turns its options into arguments for the sandbox script, has RunCollecting start it, and
 * then parses the report the script leaves. Seeds, report and kept capture share one scratch
 * directory, so they must be read before it is deleted. Trouble in the harness is thrown as
 * runtime_error, while a failing command comes back through the status.
 */
#include "Harness.h"

#include "lang/AppendedTexts.h"
#include "lang/MessageIndex.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace {

// The directory goes under TMPDIR, read afresh at every call, or under /tmp when that is unset.
// mkdtemp makes it with mode 0700; the chmod opens it so that a run under another user id can
// still enter. Removing it is the caller's job.
std::string MakeTempDir(const char* prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base ? base : "/tmp") + "/" + prefix + ".XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable, null-terminated buffer, and the
  // final name is read back from there.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  ::chmod(buffer.data(), 0755);
  return buffer.data();
}

void WriteFile(const std::string& path, const std::string& content, int mode) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content;
  // Closing before the check flushes the buffer, so a write that fails late, as on a full disk, is
  // still noticed. The mode is set afterwards by chmod, which the umask does not reduce.
  file.close();
  if (!file) throw std::runtime_error("cannot write " + path);
  ::chmod(path.c_str(), static_cast<mode_t>(mode));
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

// Runs argv with `input` on its standard input; collects its output.
int RunCollecting(const std::vector<std::string>& args, const std::string& input, std::string& out,
                  std::string& err) {
  // Close-on-exec keeps the parent's pipe ends out of the child. If the child inherited the write
  // end of its own input, it would never see end of file there. The dup2 actions below yield
  // descriptors 0, 1 and 2 without that flag.
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) || ::pipe2(out_pipe, O_CLOEXEC) || ::pipe2(err_pipe, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  // A child that exits before reading all its input must not take the test
  // down with SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so the first argument has to be a path. The argv pointers
  // refer into the strings of args, which therefore must stay unchanged until this call returns.
  int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (spawned != 0) throw std::runtime_error("cannot start " + args[0]);
  // Feed the input, then read both outputs until they close.
  std::size_t written = 0;
  // With nothing to send, the child gets end of file at once. The value -1 also tells the loop
  // below that the input is finished.
  if (input.empty()) {
    ::close(in_pipe[1]);
    in_pipe[1] = -1;
  }
  ::fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
  // All three pipes are served in one loop, because a child blocked on a full output pipe stops
  // reading its input, and feeding it first could then hang both sides. The loop waits for both
  // outputs to close, not for the child to exit, so a background process that still holds one of
  // them keeps it going.
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {in_pipe[1], POLLOUT, 0}};
    int count = in_pipe[1] >= 0 ? 3 : 2;
    // poll skips an entry with a negative descriptor and reports no events for it, so the
    // positions in the array stay fixed.
    if (!out_open) fds[0].fd = -1;
    if (!err_open) fds[1].fd = -1;
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    char buffer[65536];
    for (int i = 0; i < 2; ++i) {
      // A hang-up also leads to a read, since data may still be in the pipe; the stream counts as
      // closed when read returns nothing more.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got <= 0) {
        (i == 0 ? out_open : err_open) = false;
      } else {
        (i == 0 ? out : err).append(buffer, static_cast<std::size_t>(got));
      }
    }
    if (count == 3 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      // A pipe may take only part of the input: if 65536 of 100000 bytes go through, the next
      // round continues at offset 65536. When the reader has gone, the rest is dropped and the
      // outputs are still collected.
      ssize_t put = ::write(in_pipe[1], input.data() + written, input.size() - written);
      if (put > 0) written += static_cast<std::size_t>(put);
      if (put < 0 || written == input.size()) {
        ::close(in_pipe[1]);
        in_pipe[1] = -1;
      }
    }
  }
  // The child can close both outputs before it has taken all its input. Without this close, one
  // still waiting for end of file would never exit and the wait below would not return.
  if (in_pipe[1] >= 0) ::close(in_pipe[1]);
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Death by a signal is reported the way a shell does it: signal 9 gives 137.
  return 128 + WTERMSIG(status);
}

const char* const kPerlModules[][2] = {
    {"/etc/perl/Glib.pm", "Glib"},
    {"/etc/perl/Gnome2.pm", "Gnome2"},
    {"/etc/perl/Gnome2/Canvas.pm", "Gnome2::Canvas"},
    {"/etc/perl/Gnome2/VFS.pm", "Gnome2::VFS"},
    {"/etc/perl/Gtk2.pm", "Gtk2"},
    {"/etc/perl/Gtk2/TrayIcon.pm", "Gtk2::TrayIcon"},
};

}  // namespace

Distribution::Distribution(Sums sums) : dir_(MakeTempDir("dravik-dist")) {
  // The trailing "/." copies the directory's contents, hidden files included, into the existing
  // directory instead of making a subdirectory there.
  std::string copy = "cp -a " + Quote(std::string(DRAVIK_DIST_DIR) + "/.") + " " + Quote(dir_);
  if (std::system(copy.c_str()) != 0) throw std::runtime_error("cannot copy the distribution");
  // A capture file left in build/dist by a run by hand is no part of the
  // distribution.
  ::unlink(Path("stdout").c_str());
  if (sums == Sums::Dropped) ::unlink(Path("SHA256SUMS").c_str());
}

Distribution::~Distribution() {
  std::string remove = "rm -rf " + Quote(dir_);
  if (std::system(remove.c_str()) != 0) {
  }
}

void Distribution::Write(const std::string& name, const std::string& content, int mode) const {
  WriteFile(Path(name), content, mode);
}

void Distribution::Remove(const std::string& name) const { ::unlink(Path(name).c_str()); }

bool Distribution::Exists(const std::string& name) const {
  struct stat info {};
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return ::lstat(Path(name).c_str(), &info) == 0;
}

std::string Distribution::Read(const std::string& name) const { return ReadFile(Path(name)); }

bool SandboxRun::Changed(const std::string& line) const {
  for (const std::string& change : changes) {
    // The whole report line has to match, its leading "added", "changed" or "removed" included; a
    // path alone does not.
    if (change == line) return true;
  }
  return false;
}

const std::string kRunLog = "/var/log/dravik-setup.log";

SandboxRun RunInSandbox(const std::string& shellCommand, const SandboxOptions& options) {
  std::string scratch = MakeTempDir("dravik-seeds");
  std::vector<std::string> args = {std::string(DRAVIK_SOURCE_DIR) + "/scripts/sandbox"};
  std::map<std::string, std::string> seeds = options.seeds;
  std::map<std::string, int> modes = options.seedModes;
  if (options.prerequisites) {
    // A stand-in is left out where the test removes that path.
    auto removed = [&](const std::string& path) {
      for (const std::string& removal : options.removals) {
        if (removal == path) return true;
      }
      return false;
    };
    std::string standIn = ShellScript("echo \"$0 (stand-in)\"\n");
    for (const char* path : {"/usr/sbin/pppd", "/usr/sbin/chat", "/usr/bin/wget"}) {
      if (!removed(path)) seeds.emplace(path, standIn);
    }
    for (const auto& module : kPerlModules) {
      if (!removed(module[0])) seeds.emplace(module[0], std::string("package ") + module[1] + ";\n1;\n");
    }
  }
  int counter = 0;
  for (const auto& [path, content] : seeds) {
    std::string source = scratch + "/seed" + std::to_string(counter++);
    // Any path containing "bin/" is made executable: /usr/sbin/pppd gets 0755, /etc/perl/Glib.pm
    // gets 0644. An entry in seedModes overrides this.
    int mode = path.find("bin/") != std::string::npos ? 0755 : 0644;
    if (auto it = modes.find(path); it != modes.end()) mode = it->second;
    WriteFile(source, content, mode);
    args.push_back("--seed");
    args.push_back(path + "=" + source);
  }
  for (const std::string& path : options.removals) {
    args.push_back("--remove");
    args.push_back(path);
  }
  if (options.user) {
    args.push_back("--user");
    args.push_back(std::to_string(*options.user));
  }
  if (!options.workingDir.empty()) {
    args.push_back("--chdir");
    args.push_back(options.workingDir);
  }
  std::string report = scratch + "/report";
  args.push_back("--report");
  args.push_back(report);
  args.push_back("--");
  args.push_back("/usr/bin/env");
  // LANG comes before the test's own entries, so a test can replace it: env lets the later
  // assignment win.
  args.push_back("LANG=C");
  for (const std::string& entry : options.environment) args.push_back(entry);
  // The sandbox's /run goes with it: the kept capture file is read before.
  std::string kept = scratch + "/kept-capture";
  args.push_back("/bin/sh");
  args.push_back("-c");
  // The parentheses make a subshell, so an exit inside the command ends only that and the capture
  // is still copied. The line breaks keep a closing here-document mark or a trailing comment from
  // swallowing the parenthesis. The saved status is what the run finally returns.
  args.push_back("(\n" + shellCommand + "\n); status=$?; if [ -f /run/dravik-setup/stdout ]; then cat "
                 "/run/dravik-setup/stdout > " + Quote(kept) + "; fi; exit $status");

  // The directories the sandbox shares with this machine keep their owner
  // and mode whatever the run did (a commit gone astray would show here).
  const char* const shared[] = {"/", "/dev", "/dev/shm", "/tmp"};
  auto sharedState = [&] {
    std::string state;
    for (const char* path : shared) {
      struct stat info {};
      if (::stat(path, &info) == 0) {
        // Only mode and owner are compared, as contents and times may change through other
        // processes. The mode is printed in decimal with its file type bits: a root-owned /tmp
        // with mode 1777 reads "/tmp 17407 0:0".
        state += std::string(path) + " " + std::to_string(info.st_mode) + " " + std::to_string(info.st_uid) + ":" +
                 std::to_string(info.st_gid) + "\n";
      }
    }
    return state;
  };
  const std::string sharedBefore = sharedState();
  SandboxRun run;
  run.status = RunCollecting(args, options.input, run.out, run.err);
  const std::string sharedAfter = sharedState();
  if (sharedAfter != sharedBefore) {
    throw std::runtime_error("the sandboxed run changed this machine:\nbefore:\n" + sharedBefore + "after:\n" +
                             sharedAfter);
  }
  std::istringstream lines(ReadFile(report));
  for (std::string line; std::getline(lines, line);) {
    // Other report lines are ignored. For the log, the line must end in its full path with a space
    // before it, so "added /srv/var/log/dravik-setup.log" is kept. The size test comes first
    // because the subtractions are unsigned.
    if (line.rfind("added ", 0) == 0 || line.rfind("changed ", 0) == 0 ||
        line.rfind("removed ", 0) == 0) {
      // The installer's own log, which every run as root appends to, is no
      // change of the script's; tests of the log read it themselves.
      if (line.size() > kRunLog.size() && line.compare(line.size() - kRunLog.size(), kRunLog.size(), kRunLog) == 0 &&
          line[line.size() - kRunLog.size() - 1] == ' ') {
        continue;
      }
      run.changes.push_back(line);
    }
  }
  struct stat keptInfo {};
  if (::stat(kept.c_str(), &keptInfo) == 0) run.keptCapture = ReadFile(kept);
  std::system(("rm -rf " + Quote(scratch)).c_str());
  // Status 125 is taken as the sandbox's own refusal, so a command that itself exits with 125 also
  // ends up here.
  if (run.status == 125) throw std::runtime_error("the sandbox refused to run: " + run.err);
  return run;
}

SandboxRun RunInstaller(const Distribution& distribution, const std::string& arguments,
                        SandboxOptions options) {
  if (options.workingDir.empty()) options.workingDir = distribution.Dir();
  // The arguments are appended unquoted, so the shell splits them and they may contain
  // redirections; a value with spaces needs Quote from the caller.
  return RunInSandbox(Quote(distribution.Path("dravik-setup")) + " " + arguments, options);
}

namespace {
// The places for values that console text `index` has: " %1 %2" for a text
// whose English form fills in two values, so that the values show.
std::string Places(std::size_t index) {
  std::string places;
  for (const AppendedText& text : AppendedConsoleTexts()) {
    if (text.index != index) continue;
    for (char n = '1'; n <= '9'; ++n) {
      // Each number is added once and in ascending order, whatever the English text does: "%2 of
      // %1" gives " %1 %2". An index outside the appended texts gives an empty string.
      if (std::string_view(text.english).find(std::string("%") + n) != std::string_view::npos) {
        places += std::string(" %") + n;
      }
    }
  }
  return places;
}
}  // namespace

void WriteIndexLanguageFiles(const Distribution& distribution, bool appended) {
  const std::size_t consoleTexts = appended ? ConsoleText::LastAppended : ConsoleText::Last;
  const std::size_t guiTexts = appended ? GuiText::LastAppended : GuiText::Spare;
  // The prefix tells the two languages apart in output: console text 3 without values is "<C3>" in
  // english.lng and "<HC3>" in magyar.lng.
  for (const auto& [file, prefix] :
       {std::pair<const char*, const char*>{"english.lng", ""}, {"magyar.lng", "H"}}) {
    std::string content = "# test language: every text names its own index\n[LToC]\n";
    for (std::size_t index = 1; index <= consoleTexts; ++index) {
      content += std::string("<") + prefix + "C" + std::to_string(index) + Places(index) + ">\n";
    }
    content += "[LToG]\n";
    for (std::size_t index = 1; index <= guiTexts; ++index) {
      content += std::string("<") + prefix + "G" + std::to_string(index) + ">\n";
    }
    content += "\n";
    distribution.Write(file, content);
  }
}

std::string ShellScript(const std::string& body) { return "#!/bin/sh\n" + body; }

// Nothing can be escaped inside single quotes, so a quote in the text closes the string, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'. Empty text gives '', which the shell
// still counts as an argument.
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}
