/* A playback stream that another program might hold open on the sound
 * server: a sine of the given frequency and amplitude (0..1), 16-bit mono at
 * 44100 Hz, on the default sink.
 *
 *   pulse_stream [--corked] FREQUENCY AMPLITUDE
 *
 * With --corked the stream opens paused (corked). Prints "ready" once the
 * stream is there, then reads commands from standard input, one a line:
 * "play" uncorks, "pause" corks; each is answered with "done" once the
 * server has done it. End of input ends the program. */
#include <math.h>
#include <pulse/pulseaudio.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static pa_mainloop* loop;
static pa_context* context;
static pa_stream* stream;
static int corked_at_start;
static double step, amplitude, phase;
static char line[256];
static size_t lineLength;

static void fail(const char* what) {
  fprintf(stderr, "pulse_stream: %s: %s\n", what,
          context ? pa_strerror(pa_context_errno(context)) : "");
  exit(1);
}

static void on_write(pa_stream* s, size_t bytes, void* userdata) {
  (void)userdata;
  void* data = NULL;
  if (pa_stream_begin_write(s, &data, &bytes) < 0 || !data) fail("begin write");
  int16_t* samples = data;
  for (size_t i = 0; i < bytes / 2; ++i) {
    samples[i] = (int16_t)lrint(sin(phase) * amplitude * 32767.0);
    phase = fmod(phase + step, 2 * M_PI);
  }
  if (pa_stream_write(s, data, bytes / 2 * 2, NULL, 0, PA_SEEK_RELATIVE) < 0) fail("write");
}

static void on_corked(pa_stream* s, int success, void* userdata) {
  (void)s;
  (void)userdata;
  if (!success) fail("cork");
  puts("done");
  fflush(stdout);
}

static void command(const char* text) {
  int cork;
  if (strcmp(text, "play") == 0)
    cork = 0;
  else if (strcmp(text, "pause") == 0)
    cork = 1;
  else {
    fprintf(stderr, "pulse_stream: unknown command %s\n", text);
    exit(2);
  }
  pa_operation* op = pa_stream_cork(stream, cork, on_corked, NULL);
  if (!op) fail("cork");
  pa_operation_unref(op);
}

static void on_input(pa_mainloop_api* api, pa_io_event* e, int fd, pa_io_event_flags_t flags,
                     void* userdata) {
  (void)api;
  (void)e;
  (void)flags;
  (void)userdata;
  char c;
  const ssize_t n = read(fd, &c, 1);
  if (n <= 0) pa_mainloop_quit(loop, 0);
  if (n <= 0) return;
  if (c != '\n') {
    if (lineLength + 1 < sizeof line) line[lineLength++] = c;
    return;
  }
  line[lineLength] = '\0';
  lineLength = 0;
  command(line);
}

static void on_stream_state(pa_stream* s, void* userdata) {
  (void)userdata;
  switch (pa_stream_get_state(s)) {
    case PA_STREAM_READY: {
      puts("ready");
      fflush(stdout);
      pa_mainloop_api* api = pa_mainloop_get_api(loop);
      api->io_new(api, STDIN_FILENO, PA_IO_EVENT_INPUT, on_input, NULL);
      break;
    }
    case PA_STREAM_FAILED: fail("stream"); break;
    default: break;
  }
}

static void on_context_state(pa_context* c, void* userdata) {
  (void)userdata;
  switch (pa_context_get_state(c)) {
    case PA_CONTEXT_READY: {
      const pa_sample_spec format = {PA_SAMPLE_S16LE, 44100, 1};
      stream = pa_stream_new(c, "pulse_stream", &format, NULL);
      if (!stream) fail("new stream");
      pa_stream_set_state_callback(stream, on_stream_state, NULL);
      pa_stream_set_write_callback(stream, on_write, NULL);
      const pa_stream_flags_t flags = corked_at_start ? PA_STREAM_START_CORKED : PA_STREAM_NOFLAGS;
      if (pa_stream_connect_playback(stream, NULL, NULL, flags, NULL, NULL) < 0) fail("connect");
      break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED: fail("context"); break;
    default: break;
  }
}

int main(int argc, char** argv) {
  int first = 1;
  if (argc > 1 && strcmp(argv[1], "--corked") == 0) {
    corked_at_start = 1;
    first = 2;
  }
  if (argc - first != 2) {
    fprintf(stderr, "usage: %s [--corked] FREQUENCY AMPLITUDE\n", argv[0]);
    return 2;
  }
  step = 2 * M_PI * atof(argv[first]) / 44100.0;
  amplitude = atof(argv[first + 1]);
  loop = pa_mainloop_new();
  context = pa_context_new(pa_mainloop_get_api(loop), "pulse_stream");
  pa_context_set_state_callback(context, on_context_state, NULL);
  if (pa_context_connect(context, NULL, PA_CONTEXT_NOAUTOSPAWN, NULL) < 0) fail("connect");
  int rc = 0;
  pa_mainloop_run(loop, &rc);
  return rc;
}
