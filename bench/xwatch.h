/* What the benchmarks' X watchers (bench_mapwatch, bench_pingwatch) share. */
#ifndef KWEL_BENCH_XWATCH_H
#define KWEL_BENCH_XWATCH_H

#include <X11/Xlib.h>

#include <time.h>

/* Windows vanish while we look at them; that is no error here. */
static int IgnoreErrors(Display* display, XErrorEvent* event) {
  (void)display;
  (void)event;
  return 0;
}

/* Milliseconds on the monotonic clock. */
static double NowMs(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec * 1e3 + (double)ts.tv_nsec / 1e6;
}

#endif
