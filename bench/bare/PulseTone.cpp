/*
 * Synthesizes a sine tone and plays it synchronously on top of PulseAudio's threaded main loop.
 * The loop, connection and drain flag are shared between the calling thread and the loop's own
 * thread, and the loop's lock guards them. Callbacks run on the loop thread and signal; the caller
 * sleeps in WaitUntil, then checks again the state it is waiting for. One deadline covers
 * connecting, stream setup and draining.
 */
#include "PulseTone.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace bare {
namespace {

constexpr int kRate = 44100;
constexpr int kToneMs = 500;
constexpr int kWaitMs = 3000;

pa_threaded_mainloop* loop = nullptr;
pa_context* context = nullptr;
bool drained = false;

void Signal(void*) { pa_threaded_mainloop_signal(loop, 0); }
void OnContext(pa_context*, void*) { pa_threaded_mainloop_signal(loop, 0); }
void OnStream(pa_stream*, void*) { pa_threaded_mainloop_signal(loop, 0); }
void OnDrained(pa_stream*, int, void*) {
  drained = true;
  pa_threaded_mainloop_signal(loop, 0);
}

using Clock = std::chrono::steady_clock;

// With the lock: waits for a signal of the loop until `until`; false when it has passed.
bool WaitUntil(Clock::time_point until) {
  if (Clock::now() >= until) return false;
  // A timed wait of the loop's own: a timer event that signals.
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
  // The deadline is on the steady clock but the loop's timers take wall-clock time, so the time
  // left is added to the current wall time.
  timeval at{};
  pa_gettimeofday(&at);
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - Clock::now());
  pa_timeval_add(&at, static_cast<pa_usec_t>(left.count()));
  pa_time_event* timer = api->time_new(
      api, &at, [](pa_mainloop_api*, pa_time_event*, const timeval*, void*) { Signal(nullptr); },
      nullptr);
  // Releases the lock while asleep, which lets the callbacks run, and holds it again on return.
  pa_threaded_mainloop_wait(loop);
  api->time_free(timer);
  return true;
}

// With the lock: a ready connection, made on first use.
bool Connected(Clock::time_point until) {
  if (context && pa_context_get_state(context) == PA_CONTEXT_READY) return true;
  // A context that failed or never became ready cannot be reused; it is dropped and a new one
  // made.
  if (context) {
    pa_context_disconnect(context);
    pa_context_unref(context);
  }
  context = pa_context_new(pa_threaded_mainloop_get_api(loop), "Bare Qt");
  if (!context) return false;
  pa_context_set_state_callback(context, OnContext, nullptr);
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
  for (;;) {
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY) return true;
    if (!PA_CONTEXT_IS_GOOD(state) || !WaitUntil(until)) return false;
  }
}

}  // namespace

void LinkSoundLibrary() {
  // A reference the linker keeps, as KWEL's are; nothing is called.
  static const char* volatile version = pa_get_library_version();
  (void)version;
}

bool PlayTone(int frequency) {
  // 44100 * 500 / 1000 gives 22050 samples, 88200 bytes.
  std::vector<int32_t> samples(kRate * kToneMs / 1000);
  const double step = 2.0 * M_PI * frequency / kRate;
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int32_t>(std::lrint(std::sin(step * static_cast<double>(i)) *
                                                 2147483647.0));
  if (!loop) {
    loop = pa_threaded_mainloop_new();
    if (!loop || pa_threaded_mainloop_start(loop) < 0) return false;
  }
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(kWaitMs);
  pa_threaded_mainloop_lock(loop);
  bool played = false;
  if (Connected(until)) {
    const pa_sample_spec sampleFormat{PA_SAMPLE_S32LE, kRate, 1};
    pa_buffer_attr buffer{};
    buffer.maxlength = static_cast<uint32_t>(-1);
    // One second of 4-byte samples, 176400 bytes: twice the tone, so a single write can hand it
    // all over.
    buffer.tlength = kRate * 4;
    buffer.prebuf = static_cast<uint32_t>(-1);
    buffer.minreq = buffer.tlength / 4;
    buffer.fragsize = static_cast<uint32_t>(-1);
    pa_stream* stream = pa_stream_new(context, "tone", &sampleFormat, nullptr);
    if (stream) {
      pa_stream_set_state_callback(stream, OnStream, nullptr);
      if (pa_stream_connect_playback(stream, nullptr, &buffer, PA_STREAM_NOFLAGS, nullptr,
                                     nullptr) == 0) {
        while (pa_stream_get_state(stream) == PA_STREAM_CREATING && WaitUntil(until)) {
        }
        if (pa_stream_get_state(stream) == PA_STREAM_READY &&
            pa_stream_write(stream, samples.data(), samples.size() * sizeof(int32_t), nullptr, 0,
                            PA_SEEK_RELATIVE) == 0) {
          // Cleared for each tone, or the previous tone's true would end the wait at once.
          drained = false;
          pa_operation* drain = pa_stream_drain(stream, OnDrained, nullptr);
          while (drain && !drained && WaitUntil(until)) {
          }
          if (drain) {
            // Keeps a late completion from setting the flag during a later tone.
            if (!drained) pa_operation_cancel(drain);
            pa_operation_unref(drain);
          }
          played = drained;
        }
        pa_stream_disconnect(stream);
      }
      pa_stream_set_state_callback(stream, nullptr, nullptr);
      pa_stream_unref(stream);
    }
  }
  pa_threaded_mainloop_unlock(loop);
  return played;
}

}  // namespace bare
