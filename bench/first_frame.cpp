// Starts a program and reports how long it took until its window, the
// top-level window with the given title, was first drawn on the X server,
// then closes that window as a window manager would and reports the
// program's peak resident memory.
//
//   first_frame [--linger MS] TITLE COMMAND [ARG...]
//
// With --linger the window is closed MS milliseconds after its first frame,
// so that the program gets on with what it does after its first frame.
// Prints one line: "<milliseconds to the first frame> <peak RSS in KiB>
// <exit status>" (the exit status is 128 + n when signal n ended the program).
// "Drawn" is seen from outside the program, with the X DAMAGE extension:
// the first damage to the window after it was mapped. The program is not
// changed in any way for this.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

extern char** environ;

namespace {

double Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

std::string Title(Display* display, Window window) {
  Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr && type == utf8) {
    title.assign(reinterpret_cast<char*>(data), count);
  }
  if (data != nullptr) XFree(data);
  if (!title.empty()) return title;
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name != nullptr) {
    title = name;
    XFree(name);
  }
  return title;
}

// A window may be gone, or be an input-only one, by the time a request about
// it arrives; such errors are no concern here.
int IgnoreError(Display*, XErrorEvent*) { return 0; }

// Waits up to `milliseconds` for the X connection to have an event.
bool WaitForEvent(Display* display, double milliseconds) {
  double deadline = Now() + milliseconds;
  while (XPending(display) == 0) {
    double left = deadline - Now();
    if (left <= 0) return false;
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(left) + 1);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int linger = 0;
  if (argc > 2 && std::strcmp(argv[1], "--linger") == 0) {
    linger = std::atoi(argv[2]);
    argc -= 2;
    argv += 2;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: first_frame [--linger MS] TITLE COMMAND [ARG...]\n");
    return 2;
  }
  std::string wanted = argv[1];
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "first_frame: cannot open the display\n");
    return 2;
  }
  XSetErrorHandler(IgnoreError);
  int damageEvent = 0, damageError = 0;
  if (!XDamageQueryExtension(display, &damageEvent, &damageError)) {
    std::fprintf(stderr, "first_frame: the X server has no DAMAGE extension\n");
    return 2;
  }
  Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);

  double start = Now();
  pid_t child = 0;
  if (posix_spawnp(&child, argv[2], nullptr, nullptr, argv + 2, environ) != 0) {
    std::fprintf(stderr, "first_frame: cannot start %s\n", argv[2]);
    return 2;
  }

  std::set<Window> mapped;
  Window target = None;
  double firstFrame = -1;
  int status = 0;
  rusage usage{};
  bool ended = false;
  while (firstFrame < 0 && Now() - start < 30000) {
    if (!WaitForEvent(display, 100)) {
      // A program that ends without a window ends the wait too.
      ended = wait4(child, &status, WNOHANG, &usage) == child;
      if (ended) break;
      continue;
    }
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == CreateNotify && event.xcreatewindow.parent == root) {
      // Watch every new top-level window from its creation on, before it
      // can draw anything.
      XDamageCreate(display, event.xcreatewindow.window, XDamageReportNonEmpty);
    } else if (event.type == MapNotify && event.xmap.event == root) {
      mapped.insert(event.xmap.window);
    } else if (event.type == damageEvent + XDamageNotify) {
      auto* damage = reinterpret_cast<XDamageNotifyEvent*>(&event);
      // Re-arm: a damage object reports again only once it is emptied.
      XDamageSubtract(display, damage->damage, None, None);
      if (mapped.count(damage->drawable) && Title(display, damage->drawable) == wanted) {
        firstFrame = Now() - start;
        target = damage->drawable;
      }
    }
  }

  if (target != None && linger > 0) usleep(static_cast<useconds_t>(linger) * 1000);
  if (target != None) {
    // Close it as a window manager would.
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = target;
    close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, target, False, NoEventMask, &close);
    XFlush(display);
  }
  for (int waited = 0; !ended && wait4(child, &status, WNOHANG, &usage) == 0; ++waited) {
    if (waited == 2000) kill(child, SIGTERM);  // after 20 s
    if (waited == 2500) kill(child, SIGKILL);
    usleep(10000);
  }
  XCloseDisplay(display);
  int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (firstFrame < 0) {
    std::fprintf(stderr, "first_frame: no window titled \"%s\" was drawn (exit status %d)\n",
                 wanted.c_str(), exitStatus);
    return 1;
  }
  std::printf("%.3f %ld %d\n", firstFrame, usage.ru_maxrss, exitStatus);
  return 0;
}
