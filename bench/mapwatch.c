/* Starts a program and tells when its window first becomes viewable.
 *
 *   bench_mapwatch [-t SECONDS] TITLE -- PROGRAM [ARG...]
 *
 * Prints "pid N" as soon as the program is started, then "shown MS CPU": the
 * milliseconds from just before the program was started until a window
 * titled TITLE (its _NET_WM_NAME or WM_NAME) is viewable, that is mapped
 * with all its ancestors (under a reparenting window manager: in its mapped
 * frame), and the CPU time in ms the program had used by then. The check
 * follows the X events of every window created on the screen from then on,
 * so it costs no polling delay.
 *
 * The program keeps running until our standard input ends; then it gets
 * SIGTERM (SIGKILL after 3 s) and is waited for. Exit status 0 when the
 * window was seen, 1 when the program ended first or the time (default 20 s)
 * ran out, 2 on bad usage.
 */
#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "xwatch.h"

#define MAX_WINDOWS 4096

static Window watched[MAX_WINDOWS];
static int watchedCount;

static void Watch(Display* display, Window window) {
  for (int i = 0; i < watchedCount; ++i)
    if (watched[i] == window) return;
  if (watchedCount == MAX_WINDOWS) return;
  watched[watchedCount++] = window;
  XSelectInput(display, window, StructureNotifyMask | ExposureMask | PropertyChangeMask);
}

static int HasTitle(Display* display, Window window, const char* title) {
  const Atom names[2] = {XInternAtom(display, "_NET_WM_NAME", False), XA_WM_NAME};
  const size_t length = strlen(title);
  for (int i = 0; i < 2; ++i) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = NULL;
    if (XGetWindowProperty(display, window, names[i], 0, 1024, False, AnyPropertyType, &type,
                           &format, &count, &after, &data) != Success)
      continue;
    const int match = data && format == 8 && count == length && memcmp(data, title, length) == 0;
    if (data) XFree(data);
    if (match) return 1;
  }
  return 0;
}

static int FindShown(Display* display, const char* title) {
  for (int i = 0; i < watchedCount; ++i) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, watched[i], &attributes)) continue;
    if (attributes.map_state == IsViewable && HasTitle(display, watched[i], title)) return 1;
  }
  return 0;
}

static void EndChild(pid_t pid) {
  int status = 0;
  kill(pid, SIGTERM);
  for (int i = 0; i < 300; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
}

static int Usage(void) {
  fprintf(stderr, "usage: bench_mapwatch [-t SECONDS] TITLE -- PROGRAM [ARG...]\n");
  return 2;
}

int main(int argc, char** argv) {
  double timeoutMs = 20000.0;
  int i = 1;
  if (i + 1 < argc && strcmp(argv[i], "-t") == 0) {
    timeoutMs = atof(argv[i + 1]) * 1000.0;
    i += 2;
  }
  if (i + 2 >= argc || strcmp(argv[i + 1], "--") != 0) return Usage();
  const char* title = argv[i];
  char** program = argv + i + 2;

  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "bench_mapwatch: cannot open the display\n");
    return 1;
  }
  XSetErrorHandler(IgnoreErrors);
  fcntl(ConnectionNumber(display), F_SETFD, FD_CLOEXEC);
  const Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);

  const double start = NowMs();
  const pid_t pid = fork();
  if (pid < 0) {
    perror("bench_mapwatch: fork");
    return 1;
  }
  if (pid == 0) {
    execvp(program[0], program);
    fprintf(stderr, "bench_mapwatch: cannot run %s: %s\n", program[0], strerror(errno));
    _exit(127);
  }
  printf("pid %d\n", (int)pid);
  fflush(stdout);

  int shown = 0, status = 0;
  double shownAt = 0.0, cpuMs = -1.0;
  while (!shown) {
    int check = 0;
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == CreateNotify) Watch(display, event.xcreatewindow.window);
      check = 1;
    }
    if (check && FindShown(display, title)) {
      shownAt = NowMs();
      shown = 1;
      break;
    }
    if (waitpid(pid, &status, WNOHANG) == pid) {
      printf("ended %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
      return 1;
    }
    const double left = start + timeoutMs - NowMs();
    if (left <= 0) {
      printf("timeout\n");
      fflush(stdout);
      EndChild(pid);
      return 1;
    }
    struct pollfd fd = {ConnectionNumber(display), POLLIN, 0};
    /* A window mapped before we selected its events sends us nothing more:
       look again now and then. */
    if (poll(&fd, 1, left < 50 ? (int)left + 1 : 50) == 0 && FindShown(display, title)) {
      shownAt = NowMs();
      shown = 1;
    }
  }
  clockid_t cpuClock;
  struct timespec cpu;
  if (clock_getcpuclockid(pid, &cpuClock) == 0 && clock_gettime(cpuClock, &cpu) == 0)
    cpuMs = (double)cpu.tv_sec * 1e3 + (double)cpu.tv_nsec / 1e6;
  printf("shown %.1f %.1f\n", shownAt - start, cpuMs);
  fflush(stdout);
  XCloseDisplay(display);

  char buffer[256];
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n == 0 || (n < 0 && errno != EINTR)) break;
  }
  if (waitpid(pid, &status, WNOHANG) != pid) EndChild(pid);
  return 0;
}
