/* A playback stream that another program might hold open on the sound
 * server: a sine of the given frequency and amplitude (0..1), 16-bit mono at
 * 44100 Hz, on the default sink.
 *
 *   pulse_stream [OPTION...] FREQUENCY AMPLITUDE
 *
 * Options:
 *   --corked       the stream opens paused (corked)
 *   --muted        the server mutes the stream once it is there
 *   --volume PCT   the server sets the stream's volume to PCT percent (0: silent)
 * Unless told otherwise, the stream is unmuted at 100 %, whatever the server
 * may remember of an earlier stream of this program.
 *   --sink NAME    plays on that sink instead of the default one
 *   --after SECONDS  the stream starts with that many seconds of digital
 *                  silence before the sine
 *   --for SECONDS  the sine lasts that many seconds of the stream, then digital
 *                  silence follows and the stream stays open
 * An amplitude of 0 is digital silence (all zeros) throughout.
 *
 * Prints "ready" once the stream is there (and muted or set), then reads
 * commands from standard input, one a line: "play" uncorks, "pause" corks;
 * each is answered with "done" once the server has done it. End of input
 * ends the program. */
#include <math.h>
#include <pulse/pulseaudio.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static pa_mainloop* loop;
static pa_context* context;
static pa_stream* stream;
static int corked_at_start, muted, volume_percent = 100;
static const char* sink_name;
static double step, amplitude, phase, lead_frames, sine_frames = -1, frames_written;
static int pending;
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
    const int sounding = frames_written >= lead_frames &&
                         (sine_frames < 0 || frames_written < lead_frames + sine_frames);
    samples[i] = sounding ? (int16_t)lrint(sin(phase) * amplitude * 32767.0) : 0;
    phase = fmod(phase + step, 2 * M_PI);
    frames_written += 1;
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

static void ready(void) {
  puts("ready");
  fflush(stdout);
  pa_mainloop_api* api = pa_mainloop_get_api(loop);
  api->io_new(api, STDIN_FILENO, PA_IO_EVENT_INPUT, on_input, NULL);
}

static void on_set(pa_context* c, int success, void* userdata) {
  (void)c;
  (void)userdata;
  if (!success) fail("set the stream's volume or mute");
  if (--pending == 0) ready();
}

static void on_stream_state(pa_stream* s, void* userdata) {
  (void)userdata;
  switch (pa_stream_get_state(s)) {
    case PA_STREAM_READY: {
      const uint32_t index = pa_stream_get_index(s);
      pa_cvolume volume;
      pa_cvolume_set(&volume, 1,
                     (pa_volume_t)((double)PA_VOLUME_NORM * volume_percent / 100.0 + 0.5));
      pending = 2;
      pa_operation* mute = pa_context_set_sink_input_mute(context, index, muted, on_set, NULL);
      pa_operation* level = pa_context_set_sink_input_volume(context, index, &volume, on_set, NULL);
      if (!mute || !level) fail("set the stream's volume or mute");
      pa_operation_unref(mute);
      pa_operation_unref(level);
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
      if (pa_stream_connect_playback(stream, sink_name, NULL, flags, NULL, NULL) < 0)
        fail("connect");
      break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED: fail("context"); break;
    default: break;
  }
}

int main(int argc, char** argv) {
  int first = 1;
  double seconds = -1;
  for (; first < argc && strncmp(argv[first], "--", 2) == 0; ++first) {
    const char* option = argv[first];
    const int has_value = first + 1 < argc;
    if (strcmp(option, "--corked") == 0) {
      corked_at_start = 1;
    } else if (strcmp(option, "--muted") == 0) {
      muted = 1;
    } else if (strcmp(option, "--volume") == 0 && has_value) {
      volume_percent = atoi(argv[++first]);
    } else if (strcmp(option, "--sink") == 0 && has_value) {
      sink_name = argv[++first];
    } else if (strcmp(option, "--after") == 0 && has_value) {
      lead_frames = atof(argv[++first]) * 44100.0;
    } else if (strcmp(option, "--for") == 0 && has_value) {
      seconds = atof(argv[++first]);
    } else {
      first = argc;  // the usage
    }
  }
  if (argc - first != 2) {
    fprintf(stderr,
            "usage: %s [--corked] [--muted] [--volume PCT] [--sink NAME] [--after SECONDS] "
            "[--for SECONDS] "
            "FREQUENCY AMPLITUDE\n",
            argv[0]);
    return 2;
  }
  if (seconds >= 0) sine_frames = seconds * 44100.0;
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
