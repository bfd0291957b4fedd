#include "tone/PulseWaveOut.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <memory>

#include "tone/Deadline.h"

namespace kwel {
namespace {

// The stream's media role. "production" keeps the tone on a volume of its
// own in the desktop's mixer (the server remembers it per role), and unlike
// "event" it is not silenced when the user mutes system sounds.
constexpr const char* kMediaRole = "production";

// The connection to the sound server, made for the first tone and kept for
// the ones after it: connecting costs more than playing. Its private main loop
// runs only while a tone waits, so no thread is involved and every wait has a
// time limit; a connection that broke in between (the server ended or was
// restarted) is noticed when the next tone comes, and made anew.
struct ServerConnection {
  pa_mainloop* loop = nullptr;
  pa_context* context = nullptr;

  ~ServerConnection() {
    if (context) {
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
    if (loop) pa_mainloop_free(loop);
  }
};

std::unique_ptr<ServerConnection>& Connection() {
  static std::unique_ptr<ServerConnection> connection;
  return connection;
}

// One pass of a main loop, waiting at most `timeoutMs` for something to do.
bool Iterate(pa_mainloop* loop, int timeoutMs) {
  if (pa_mainloop_prepare(loop, timeoutMs * 1000) < 0) return false;
  if (pa_mainloop_poll(loop) < 0) return false;
  return pa_mainloop_dispatch(loop) >= 0;
}

// The stream's buffering. The whole tone is handed to the server at once
// (see Pump), in a target length of a second, so the server never needs to
// ask for more while the tone plays. The minimum request is a tenth of that:
// the server's own choice asks every few tens of milliseconds, each a wake-up
// of ours; half the target or more made PulseAudio report the drain some
// 50 ms after the last sample had played.
constexpr pa_stream_flags_t kPlaybackFlags = PA_STREAM_NOFLAGS;

pa_buffer_attr PlaybackBuffer(const WaveFormatEx& format) {
  pa_buffer_attr buffer{};
  const uint32_t frame = format.nBlockAlign ? format.nBlockAlign : 1;
  buffer.maxlength = static_cast<uint32_t>(-1);
  buffer.tlength = format.nAvgBytesPerSec / frame * frame;
  buffer.prebuf = static_cast<uint32_t>(-1);
  buffer.minreq = buffer.tlength / 10;
  buffer.fragsize = static_cast<uint32_t>(-1);
  return buffer;
}

pa_proplist* StreamProperties() {
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "KWEL");
  pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, "kwel");
  pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, kMediaRole);
  return props;
}

// ---- A server that stopped answering --------------------------------------
//
// Once a tone has waited its full bound for the server in vain, later tones
// do not wait for it again. A fresh connection is started instead and left
// to the server: each later tone looks at it without waiting and is skipped
// at once while the server has not answered it. Once the server answers, the
// connection is made ready (the server is quick again by then) and the tones
// play again. A server that went away meanwhile fails the connection, and the
// tones go back to the usual way of finding an output.

std::unique_ptr<ServerConnection>& Watch() {
  static std::unique_ptr<ServerConnection> watch;
  return watch;
}

// A new connection on its way to the server; nothing when it cannot start.
std::unique_ptr<ServerConnection> StartConnection() {
  auto fresh = std::make_unique<ServerConnection>();
  fresh->loop = pa_mainloop_new();
  if (!fresh->loop) return nullptr;
  pa_proplist* props = StreamProperties();
  fresh->context = pa_context_new_with_proplist(pa_mainloop_get_api(fresh->loop), "KWEL", props);
  pa_proplist_free(props);
  if (!fresh->context ||
      pa_context_connect(fresh->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return nullptr;
  return fresh;
}

// Runs what the connection has to do right now, without waiting.
void CatchUp(ServerConnection& c) {
  for (int i = 0; i < 16; ++i)
    if (!Iterate(c.loop, 0)) break;
}

// Called when a tone gave up on the server.
void WatchUnresponsiveServer() {
  Connection().reset();
  Watch() = StartConnection();
  if (Watch()) CatchUp(*Watch());  // the local steps: the socket is connected now
}

enum class Watched { Nothing, Silent, Answered, Gone };

// How the server that stopped answering is doing, found out without waiting.
Watched CheckUnresponsiveServer() {
  std::unique_ptr<ServerConnection>& watch = Watch();
  if (!watch) return Watched::Nothing;
  CatchUp(*watch);
  switch (pa_context_get_state(watch->context)) {
    case PA_CONTEXT_UNCONNECTED:
    case PA_CONTEXT_CONNECTING:
    case PA_CONTEXT_AUTHORIZING:  // our first request is still unanswered
      return Watched::Silent;
    case PA_CONTEXT_SETTING_NAME:
    case PA_CONTEXT_READY: return Watched::Answered;
    default: watch.reset(); return Watched::Gone;
  }
}

// One tone's stream over the kept connection.
class PulseWaveOut final : public WaveOut {
 public:
  ~PulseWaveOut() override { Close(); }

  uint32_t Open(const WaveFormatEx& format) override {
    format_ = format;
    openedAt_ = Deadline::Clock::now();
    deadline_.Set(openedAt_ + kUnresponsiveGrace);

    pa_sample_spec sampleSpec{};
    switch (format.wBitsPerSample) {
      case 32: sampleSpec.format = PA_SAMPLE_S32LE; break;
      case 16: sampleSpec.format = PA_SAMPLE_S16LE; break;
      case 8: sampleSpec.format = PA_SAMPLE_U8; break;
      default: return MMSYSERR_ERROR;
    }
    sampleSpec.rate = format.nSamplesPerSec;
    sampleSpec.channels = static_cast<uint8_t>(format.nChannels);
    if (format.wFormatTag != WAVE_FORMAT_PCM || !pa_sample_spec_valid(&sampleSpec))
      return MMSYSERR_ERROR;

    const uint32_t connected = UseConnection();
    if (connected != MMSYSERR_NOERROR) return connected;

    pa_proplist* props = StreamProperties();
    pa_proplist_sets(props, PA_PROP_MEDIA_NAME, "KWEL");
    stream_ = pa_stream_new_with_proplist(context_, "KWEL", &sampleSpec, nullptr, props);
    pa_proplist_free(props);
    const pa_buffer_attr buffer = PlaybackBuffer(format);
    if (!stream_ || pa_stream_connect_playback(stream_, nullptr, &buffer, kPlaybackFlags, nullptr,
                                               nullptr) < 0) {
      failed_ = true;
      return MMSYSERR_ERROR;
    }
    const int streamState = WaitWhile([this] {
      const pa_stream_state_t s = pa_stream_get_state(stream_);
      return s != PA_STREAM_READY && PA_STREAM_IS_GOOD(s);
    });
    if (streamState != kDone || pa_stream_get_state(stream_) != PA_STREAM_READY) {
      failed_ = true;
      if (streamState == kTimedOut) timedOut_ = true;
      return streamState == kTimedOut ? kPulseServerUnresponsive : MMSYSERR_ERROR;
    }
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
    Iterate(loop_, 0);
    Pump();
    if (drained_) return MMSYSERR_NOERROR;
    if (deadline_.Passed()) {  // abandon a server that has gone silent
      failed_ = true;
      timedOut_ = true;
    }
    if (failed_) return MMSYSERR_ERROR;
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
      Iterate(loop_, static_cast<int>(left));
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
      // Hand the goodbye to the server now, so the stream does not linger in
      // the desktop's mixer until the next tone.
      for (int i = 0; i < 10 && !failed_ && pa_context_is_pending(context_); ++i)
        if (!Iterate(loop_, 10)) break;
    }
    // A connection that failed this tone is not trusted with the next one.
    if (loop_ && failed_) Connection().reset();
    if (timedOut_) {
      timedOut_ = false;
      WatchUnresponsiveServer();
    }
    loop_ = nullptr;
    context_ = nullptr;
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
      if (!Iterate(loop_, static_cast<int>(left))) return kLoopFailed;
    }
    return kDone;
  }

  // Takes the kept connection, after letting it catch up on what happened
  // since the last tone, or connects anew. A server that stopped answering
  // earlier is not waited for until it answers again.
  uint32_t UseConnection() {
    std::unique_ptr<ServerConnection>& kept = Connection();
    std::unique_ptr<ServerConnection> fresh;
    switch (CheckUnresponsiveServer()) {
      case Watched::Silent: return kPulseServerUnresponsive;
      case Watched::Answered: fresh = std::move(Watch()); break;
      case Watched::Nothing:
      case Watched::Gone: break;
    }
    if (kept &&
        (!Iterate(kept->loop, 0) || pa_context_get_state(kept->context) != PA_CONTEXT_READY))
      kept.reset();
    if (!kept) {
      if (!fresh) fresh = StartConnection();
      if (!fresh) return MMSYSERR_NODRIVER;
      loop_ = fresh->loop;
      context_ = fresh->context;
      const int state = WaitWhile([this] {
        const pa_context_state_t s = pa_context_get_state(context_);
        return s != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(s);
      });
      loop_ = nullptr;
      context_ = nullptr;
      if (state != kDone || pa_context_get_state(fresh->context) != PA_CONTEXT_READY) {
        if (state == kTimedOut) timedOut_ = true;
        return state == kTimedOut ? kPulseServerUnresponsive : MMSYSERR_NODRIVER;
      }
      kept = std::move(fresh);
    }
    loop_ = kept->loop;
    context_ = kept->context;
    return MMSYSERR_NOERROR;
  }

  // Hands the server the whole buffer, more than the target length asks for:
  // it queues what it is given (up to the stream's maximum length, far above
  // one tone), so the tone needs no requests for more while it plays, each of
  // which would be a wake-up of ours. Then asks the server to play out what
  // it has and report back.
  void Pump() {
    if (failed_ || drained_) return;
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
      failed_ = true;
      return;
    }
    while (remaining_ > 0) {
      if (pa_stream_writable_size(stream_) == static_cast<size_t>(-1)) {
        failed_ = true;
        return;
      }
      const size_t chunk = remaining_;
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
  bool timedOut_ = false;  // waited the full bound for the server this tone
};

}  // namespace

std::unique_ptr<WaveOut> CreatePulseWaveOut() { return std::make_unique<PulseWaveOut>(); }

}  // namespace kwel
