// Runs the real dravik-setup, or any command, inside the project's sandbox,
// on a private copy of the sample distribution.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

// A temporary copy of the built distribution that a test may change. The
// copy leaves out SHA256SUMS unless asked to keep it: most tests change the
// distribution's files, and the installer would refuse them then.
class Distribution {
 public:
  enum class Sums { Dropped, Kept };
  explicit Distribution(Sums sums = Sums::Dropped);
  ~Distribution();
  Distribution(const Distribution&) = delete;
  Distribution& operator=(const Distribution&) = delete;

  const std::string& Dir() const { return dir_; }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void Write(const std::string& name, const std::string& content, int mode = 0644) const;
  void Remove(const std::string& name) const;
  bool Exists(const std::string& name) const;
  std::string Read(const std::string& name) const;

 private:
  std::string dir_;
};

struct SandboxOptions {
  // Files present when the command starts: absolute path -> content.
  std::map<std::string, std::string> seeds;
  // Modes of seeded files (default 0755 for files under a bin directory, else 0644).
  std::map<std::string, int> seedModes;
  // Paths absent when the command starts.
  std::vector<std::string> removals;
  // Seed stand-ins for pppd, chat, wget and the Perl modules that Debian no
  // longer ships, so every prerequisite is present.
  bool prerequisites = true;
  // Run as this user id instead of root.
  std::optional<int> user;
  // Bytes fed to the command's standard input (then end of input).
  std::string input;
  // Environment entries set for the command (NAME=value); LANG defaults to C.
  std::vector<std::string> environment;
  // Working directory of the command.
  std::string workingDir;
};

struct SandboxRun {
  int status = -1;      // exit status of the command
  std::string out;      // its standard output
  std::string err;      // its standard error
  // "added PATH", "changed PATH", "removed PATH"; the installer's log left out
  std::vector<std::string> changes;
  // The capture file that a run as root kept in its private directory
  // (/run/dravik-setup/stdout), as the command left it; nothing when none.
  std::optional<std::string> keptCapture;

  bool Changed(const std::string& line) const;
};

// Runs `shellCommand` through /bin/sh inside the sandbox.
SandboxRun RunInSandbox(const std::string& shellCommand, const SandboxOptions& options = {});

// Runs the distribution's dravik-setup with `arguments` (already quoted for
// the shell) from the distribution's directory inside the sandbox.
SandboxRun RunInstaller(const Distribution& distribution, const std::string& arguments,
                        SandboxOptions options = {});

// A language file pair in which every text names its own index: console text
// n is "<Cn>", GUI text n is "<Gn>". Written into the distribution as both
// english.lng and magyar.lng (the Hungarian one with "<HCn>"/"<HGn>"). A
// text with places for values shows them: "<C77 %1>" reads "<C77 SIGTERM>".
// With
// `appended` false the files stop after the original texts (console 59,
// wizard 37), as older language files do.
void WriteIndexLanguageFiles(const Distribution& distribution, bool appended = true);

// How the console's prerequisite report names the eleven prerequisites, in
// its order; each is followed by console text 4 (present) or 5 (missing).
inline constexpr const char* kPrerequisiteConsoleLabels[] = {
    "  perl",
    "  pppd",
    "  chat",
    "  Glib perl module",
    "  Gnome2 perl module",
    "  Gnome2::Canvas perl module",
    "  Gnome2::VFS perl module",
    "  Gtk2 perl module",
    "  Gtk2:TrayIcon perl module",
    "  Encode perl module",
    "  Wget",
};

// A shell script that runs Xvfb with its arguments ("$@") in a mount
// namespace of its own whose /var/lib/xkb is an empty tmpfs: the server
// writes its compiled keymaps there, not into the machine's directory. Run
// it with "unshare --mount --propagation private sh -c".
inline constexpr const char* kXkbPrivateXvfb =
    "if [ -d /var/lib/xkb ]; then mount -t tmpfs -o size=8m dravik-xkb /var/lib/xkb || exit 1; fi; "
    "exec Xvfb \"$@\"";

// The content of a small executable shell script.
std::string ShellScript(const std::string& body);

// `text` quoted for the shell as one word.
std::string Quote(const std::string& text);
