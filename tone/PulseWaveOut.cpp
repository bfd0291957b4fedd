#include "tone/PulseWaveOut.h"

#include <pulse/pulseaudio.h>

#include <algorithm>

#include "tone/Deadline.h"

namespace kwel {
namespace {

// The stream's media role. "production" keeps the tone on a volume of its
// own in the desktop's mixer (the server remembers it per role), and unlike
// "event" it is not silenced when the user mutes system sounds.
constexpr const char* kMediaRole = "production";

// A stream on its own private main loop, which we run only while we wait,
// so no thread is involved and every wait has a time limit.
class PulseWaveOut final : public WaveOut {
 public:
  ~PulseWaveOut() override { Close(); }

  uint32_t Open(const WaveFormatEx& format) override {
    format_ = format;
    openedAt_ = Deadline::Clock::now();
    deadline_.Set(openedAt_ + kUnresponsiveGrace);

    pa_sample_spec spec{};
    switch (format.wBitsPerSample) {
      case 32: spec.format = PA_SAMPLE_S32LE; break;
      case 16: spec.format = PA_SAMPLE_S16LE; break;
      case 8: spec.format = PA_SAMPLE_U8; break;
      default: return MMSYSERR_ERROR;
    }
    spec.rate = format.nSamplesPerSec;
    spec.channels = static_cast<uint8_t>(format.nChannels);
    if (format.wFormatTag != WAVE_FORMAT_PCM || !pa_sample_spec_valid(&spec)) return MMSYSERR_ERROR;

    loop_ = pa_mainloop_new();
    if (!loop_) return MMSYSERR_ERROR;

    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "KWEL");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, "kwel");
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, kMediaRole);
    context_ = pa_context_new_with_proplist(pa_mainloop_get_api(loop_), "KWEL", props);
    if (!context_ || pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      pa_proplist_free(props);
      return MMSYSERR_NODRIVER;
    }
    const int contextState = WaitWhile([this] {
      const pa_context_state_t s = pa_context_get_state(context_);
      return s != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(s);
    });
    if (contextState != kDone || pa_context_get_state(context_) != PA_CONTEXT_READY) {
      pa_proplist_free(props);
      return contextState == kTimedOut ? kPulseServerUnresponsive : MMSYSERR_NODRIVER;
    }

    pa_proplist_sets(props, PA_PROP_MEDIA_NAME, "KWEL");
    stream_ = pa_stream_new_with_proplist(context_, "KWEL", &spec, nullptr, props);
    pa_proplist_free(props);
    // Room for a whole second, so the tone goes to the server in one piece,
    // and no requests for more while it plays: each would be a wake-up of ours.
    pa_buffer_attr buffer{};
    buffer.maxlength = static_cast<uint32_t>(-1);
    buffer.tlength = format.nAvgBytesPerSec;
    buffer.prebuf = static_cast<uint32_t>(-1);
    buffer.minreq = format.nAvgBytesPerSec;
    buffer.fragsize = static_cast<uint32_t>(-1);
    if (!stream_ || pa_stream_connect_playback(stream_, nullptr, &buffer, PA_STREAM_NOFLAGS,
                                               nullptr, nullptr) < 0)
      return MMSYSERR_ERROR;
    const int streamState = WaitWhile([this] {
      const pa_stream_state_t s = pa_stream_get_state(stream_);
      return s != PA_STREAM_READY && PA_STREAM_IS_GOOD(s);
    });
    if (streamState != kDone || pa_stream_get_state(stream_) != PA_STREAM_READY)
      return streamState == kTimedOut ? kPulseServerUnresponsive : MMSYSERR_ERROR;
    return MMSYSERR_NOERROR;
  }

  uint32_t PrepareHeader(WaveHeader&) override { return MMSYSERR_NOERROR; }

  uint32_t Write(WaveHeader& header) override {
    if (!stream_) return MMSYSERR_ERROR;
    data_ = static_cast<const uint8_t*>(header.lpData);
    remaining_ = header.dwBufferLength;
    deadline_.Set(openedAt_ + BufferDuration(header.dwBufferLength, format_) + kUnresponsiveGrace);
    Pump();
    return failed_ ? MMSYSERR_ERROR : MMSYSERR_NOERROR;
  }

  uint32_t UnprepareHeader(WaveHeader&) override {
    if (!stream_) return MMSYSERR_ERROR;
    Iterate(0);
    Pump();
    if (drained_) return MMSYSERR_NOERROR;
    if (failed_ || deadline_.Passed()) return MMSYSERR_ERROR;  // abandon a silent server
    return WAVERR_STILLPLAYING;
  }

  // Keeps the connection serviced while waiting; returns early once the
  // buffer has played, as there is nothing left to wait for.
  void Sleep(uint32_t milliseconds) override {
    Deadline until;
    until.Set(Deadline::Clock::now() + std::chrono::milliseconds(milliseconds));
    while (loop_ && !drained_ && !failed_) {
      const int64_t left = std::min(until.RemainingMs(), deadline_.RemainingMs());
      if (left <= 0) break;
      Iterate(static_cast<int>(left));
      Pump();
    }
  }

  uint32_t Close() override {
    if (drain_) {
      pa_operation_cancel(drain_);
      pa_operation_unref(drain_);
      drain_ = nullptr;
    }
    if (stream_) {
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
      stream_ = nullptr;
    }
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
    }
    if (loop_) {
      pa_mainloop_free(loop_);
      loop_ = nullptr;
    }
    return MMSYSERR_NOERROR;
  }

 private:
  enum { kDone, kTimedOut, kLoopFailed };

  // Runs the loop while `pending` holds, up to the deadline.
  template <typename Pending>
  int WaitWhile(Pending pending) {
    while (pending()) {
      const int64_t left = deadline_.RemainingMs();
      if (left <= 0) return kTimedOut;
      if (!Iterate(static_cast<int>(left))) return kLoopFailed;
    }
    return kDone;
  }

  // One pass of the main loop, waiting at most `timeoutMs` for something to do.
  bool Iterate(int timeoutMs) {
    if (pa_mainloop_prepare(loop_, timeoutMs * 1000) < 0) return false;
    if (pa_mainloop_poll(loop_) < 0) return false;
    return pa_mainloop_dispatch(loop_) >= 0;
  }

  // Hands the server as much of the buffer as it takes, then asks it to play
  // out what it has and report back.
  void Pump() {
    if (failed_ || drained_) return;
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
      failed_ = true;
      return;
    }
    while (remaining_ > 0) {
      const size_t writable = pa_stream_writable_size(stream_);
      if (writable == static_cast<size_t>(-1)) {
        failed_ = true;
        return;
      }
      if (writable == 0) return;
      const size_t chunk = std::min(writable, remaining_);
      if (pa_stream_write(stream_, data_, chunk, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
        failed_ = true;
        return;
      }
      data_ += chunk;
      remaining_ -= chunk;
    }
    if (!drain_) {
      drain_ = pa_stream_drain(stream_, &PulseWaveOut::OnDrained, this);
      if (!drain_) failed_ = true;
    }
  }

  static void OnDrained(pa_stream*, int success, void* self) {
    auto* out = static_cast<PulseWaveOut*>(self);
    if (success)
      out->drained_ = true;
    else
      out->failed_ = true;
  }

  WaveFormatEx format_{};
  Deadline::Clock::time_point openedAt_;
  Deadline deadline_;
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  pa_operation* drain_ = nullptr;
  const uint8_t* data_ = nullptr;
  size_t remaining_ = 0;
  bool drained_ = false;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<WaveOut> CreatePulseWaveOut() { return std::make_unique<PulseWaveOut>(); }

}  // namespace kwel
