#include "console/Terminal.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>

#include "console/TerminalCharset.h"
#include "text/Process.h"

namespace {

bool stdin_is_terminal = false;
bool stdout_is_terminal = false;
// What the next cleared screen begins with (StartNextScreenWith).
std::string next_screen_start;

// The settings in force before a key read switched the terminal to single
// keys; valid while `key_mode_active` is set.
struct termios saved_settings {};
volatile sig_atomic_t key_mode_active = 0;

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};
bool handlers_installed = false;

void RestoreTerminal() {
  if (key_mode_active) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_settings);
    key_mode_active = 0;
  }
}

// Set while a key read waits for an answer; a signal that ends the
// installer then ends the read instead, and is kept in `question_signal`.
volatile sig_atomic_t at_question = 0;
volatile sig_atomic_t question_signal = 0;

// Puts the terminal back, then lets the signal end the process as it would
// have without this handler; at a question the dialogue ends it instead,
// after saying what happened.
void RestoreAndDie(int signal_number) {
  int saved_errno = errno;
  RestoreTerminal();
  if (at_question) {
    if (question_signal == 0) question_signal = signal_number;
    errno = saved_errno;
    return;
  }
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(signal_number, &default_action, nullptr);
  sigset_t pending;
  sigemptyset(&pending);
  sigaddset(&pending, signal_number);
  ::sigprocmask(SIG_UNBLOCK, &pending, nullptr);
  ::raise(signal_number);
  errno = saved_errno;
}

// The single-key settings while a key read waits; valid while
// `key_mode_active` is set.
struct termios key_settings {};

// Ctrl-Z at a question: the terminal goes back to how the user had it while
// the installer is stopped, and to single keys again after "fg".
void StopWithTerminalRestored(int) {
  int saved_errno = errno;
  if (key_mode_active) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_settings);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  struct sigaction ours {};
  ::sigaction(SIGTSTP, &default_action, &ours);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  ::raise(SIGTSTP);  // stops here until SIGCONT (an orphaned group is not stopped)
  ::sigaction(SIGTSTP, &ours, nullptr);
  if (key_mode_active && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp()) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &key_settings);
  }
  errno = saved_errno;
}

// Continued after any stop (Ctrl-Z, or a SIGSTOP from elsewhere, after which
// the shell may have changed the terminal): single keys again when a key
// read waits and the installer is in the foreground.
void ResumeKeyMode(int) {
  int saved_errno = errno;
  if (key_mode_active && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp()) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &key_settings);
  }
  errno = saved_errno;
}

// Installed before the first key read; a signal that the installer was
// started with ignored stays ignored.
void InstallSignalHandlers() {
  if (handlers_installed) return;
  handlers_installed = true;
  for (int signal_number : kEndingSignals) {
    struct sigaction previous {};
    if (::sigaction(signal_number, nullptr, &previous) != 0) continue;
    if (previous.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = RestoreAndDie;
    sigemptyset(&action.sa_mask);
    for (int other : kEndingSignals) sigaddset(&action.sa_mask, other);
    ::sigaction(signal_number, &action, nullptr);
  }
  struct sigaction previous {};
  if (::sigaction(SIGTSTP, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN) {
    struct sigaction action {};
    action.sa_handler = StopWithTerminalRestored;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTSTP, &action, nullptr);
  }
  struct sigaction resume {};
  resume.sa_handler = ResumeKeyMode;
  sigemptyset(&resume.sa_mask);
  resume.sa_flags = SA_RESTART;
  ::sigaction(SIGCONT, &resume, nullptr);
}

// One byte from standard input; false at the end of input, on an error, or
// when `timeout_ms` (not negative) passed without a byte. Standard input may
// have been left non-blocking by a command (the flag belongs to the open
// terminal, shared with every process that holds it): then it waits in
// poll() instead of taking "no byte now" for an answer.
bool ReadByte(unsigned char& byte, int timeout_ms = -1) {
  for (;;) {
    if (question_signal != 0) return false;
    ssize_t got = ::read(STDIN_FILENO, &byte, 1);
    if (got == 1) return true;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd input{STDIN_FILENO, POLLIN, 0};
      int ready = ::poll(&input, 1, timeout_ms);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      continue;
    }
    return false;
  }
}

// Reads and drops what is left of a key that sent several bytes: whatever
// arrives within a tenth of a second of the previous byte.
void DrainKeySequence(struct termios settings) {
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 1;
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &settings) != 0) return;
  unsigned char rest = 0;
  while (ReadByte(rest, 100)) {
  }
}

char ReadTerminalKey() {
  struct termios settings {};
  if (::tcgetattr(STDIN_FILENO, &settings) != 0) {
    unsigned char byte = 0;
    return ReadByte(byte) ? static_cast<char>(byte) : '\0';
  }
  saved_settings = settings;
  key_mode_active = 1;
  // Single keys without echo; ISIG stays on, so Ctrl-C still interrupts.
  settings.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  key_settings = settings;
  char key = '\0';
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &settings) == 0) {
    unsigned char byte = 0;
    if (ReadByte(byte)) {
      if (byte == 0x1b || byte >= 0x80) {
        DrainKeySequence(settings);
      } else {
        key = static_cast<char>(byte);
      }
    }
  }
  RestoreTerminal();
  return key;
}

}  // namespace

void InitialiseTerminal() {
  stdin_is_terminal = ::isatty(STDIN_FILENO) == 1;
  stdout_is_terminal = ::isatty(STDOUT_FILENO) == 1;
  SetEndProcessHook(RestoreTerminal);
}

void ClearScreen() {
  if (stdout_is_terminal) WriteOut("\033[H\033[2J" + next_screen_start);
  next_screen_start.clear();
}

void StartNextScreenWith(std::string_view text) { next_screen_start = text; }

// The console's texts, and everything written after the first of them, are
// written in the terminal's character set.
void Write(const ShortText& text) {
  UseTerminalCharset();
  WriteOut(text.view());
}

void WriteLine(const ShortText& text) {
  UseTerminalCharset();
  WriteOut(text.str() + "\n");
}

char ReadKey() {
  InstallSignalHandlers();
  question_signal = 0;
  at_question = 1;
  char key = '\0';
  if (stdin_is_terminal) {
    key = ReadTerminalKey();
  } else {
    unsigned char byte = 0;
    if (ReadByte(byte)) key = static_cast<char>(byte);
  }
  at_question = 0;
  return question_signal != 0 ? '\0' : key;
}

int SignalAtQuestion() { return question_signal; }

void EndBySignal(int signal_number) {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(signal_number, &default_action, nullptr);
  sigset_t pending;
  sigemptyset(&pending);
  sigaddset(&pending, signal_number);
  ::sigprocmask(SIG_UNBLOCK, &pending, nullptr);
  ::raise(signal_number);
  EndProcess(128 + signal_number);  // a signal that does not end a process
}

bool IsYes(char key) { return key == 'Y' || key == 'y'; }
