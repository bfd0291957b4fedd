/* Tells how long a program's window thread goes without handling its X
 * events: the longest time one of our pings waited for its answer.
 *
 *   bench_pingwatch [-i MS] SECONDS WINDOW
 *
 * Sends the window a _NET_WM_PING (the window manager's question whether the
 * program still answers) every MS milliseconds (default 5) for SECONDS, each
 * with a number of its own, and follows the answers, which the program sends
 * to the root window from the thread that handles its window's events. A
 * ping still unanswered at the end counts with the time it has waited by
 * then. Prints "longest MS", "answered N SENT" and "median MS" (of the
 * answered ones). Exit status 0 when at least one ping was answered, 1 when
 * none was, 2 on bad usage.
 */
#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "xwatch.h"

#define MAX_PINGS 200000

static double sentAt[MAX_PINGS];
static double waited[MAX_PINGS];
static char answered[MAX_PINGS];

static int ByValue(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

static int Usage(void) {
  fprintf(stderr, "usage: bench_pingwatch [-i MS] SECONDS WINDOW\n");
  return 2;
}

int main(int argc, char** argv) {
  double intervalMs = 5.0;
  int i = 1;
  if (i + 1 < argc && strcmp(argv[i], "-i") == 0) {
    intervalMs = atof(argv[i + 1]);
    i += 2;
  }
  if (i + 2 != argc || intervalMs <= 0) return Usage();
  const double seconds = atof(argv[i]);
  const Window window = (Window)strtoul(argv[i + 1], NULL, 0);
  if (seconds <= 0 || !window) return Usage();

  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "bench_pingwatch: cannot open the display\n");
    return 1;
  }
  XSetErrorHandler(IgnoreErrors);
  const Window root = DefaultRootWindow(display);
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
  /* The answers go to the root window, for those who follow its structure. */
  XSelectInput(display, root, StructureNotifyMask);
  XSync(display, False);

  const double start = NowMs(), end = start + seconds * 1e3;
  double next = start;
  long sent = 0;
  for (;;) {
    const double now = NowMs();
    if (now >= end) break;
    if (now >= next && sent < MAX_PINGS) {
      XEvent event;
      memset(&event, 0, sizeof event);
      event.xclient.type = ClientMessage;
      event.xclient.window = window;
      event.xclient.message_type = protocols;
      event.xclient.format = 32;
      event.xclient.data.l[0] = (long)ping;
      event.xclient.data.l[1] = sent + 1; /* the ping's number, in place of a time */
      event.xclient.data.l[2] = (long)window;
      XSendEvent(display, window, False, NoEventMask, &event);
      XFlush(display);
      sentAt[sent++] = now;
      next += intervalMs;
    }
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != ClientMessage || event.xclient.message_type != protocols ||
          (Atom)event.xclient.data.l[0] != ping)
        continue;
      const long n = event.xclient.data.l[1] - 1;
      if (n >= 0 && n < sent && !answered[n]) {
        answered[n] = 1;
        waited[n] = NowMs() - sentAt[n];
      }
    }
    const double left = (next < end ? next : end) - NowMs();
    struct pollfd fd = {ConnectionNumber(display), POLLIN, 0};
    if (left > 0) poll(&fd, 1, (int)left + 1);
  }
  const double stopped = NowMs();
  double longest = 0.0;
  long count = 0;
  static double sorted[MAX_PINGS];
  for (long n = 0; n < sent; ++n) {
    const double w = answered[n] ? waited[n] : stopped - sentAt[n];
    if (w > longest) longest = w;
    if (answered[n]) sorted[count++] = waited[n];
  }
  qsort(sorted, (size_t)count, sizeof sorted[0], ByValue);
  printf("longest %.1f\nanswered %ld %ld\nmedian %.1f\n", longest, count, sent,
         count ? sorted[count / 2] : 0.0);
  XCloseDisplay(display);
  return count ? 0 : 1;
}
