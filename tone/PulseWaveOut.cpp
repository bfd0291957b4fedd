#include "tone/PulseWaveOut.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>

#include "tone/Deadline.h"

namespace kwel {
namespace {

using Clock = Deadline::Clock;

// The stream's identity in the desktop's mixer: KWEL, by the id of its
// desktop file. The sound servers remember what the user picks for a stream
// (output, volume) by its media role if it has one, else by this id, so the
// tone has no role: a role is shared with every program that names it
// ("production": audio workstations), and "event" would silence it when the
// user mutes system sounds.
constexpr const char* kApplicationId = "org.kwel.KWEL";

// What standard error is told once when the server stops answering; nothing
// more is said until a tone has played again.
constexpr const char* kOutageLine =
    "KWEL: the sound server does not answer; tones are skipped until it does\n";

// How long the caller waits for a new connection before the tone is skipped;
// the connection goes on being made for the next tone.
constexpr std::chrono::milliseconds kConnectWait{300};

// How the server's health is told while a tone is with it. A request it has
// not answered for kAnswerLimit, or a tone whose played position has not
// moved for kStillLimit while it answers, means it has stopped: the outage
// line is written and the tone given up. A sink that cannot rewind plays a
// joining stream only after its own latency, up to 2 s: kStillLimit is above
// that. No tone of a healthy server lasts kLifeLimit.
constexpr std::chrono::milliseconds kAnswerLimit{2000};
constexpr std::chrono::milliseconds kStillLimit{3000};
constexpr std::chrono::milliseconds kLifeLimit{10000};
// How often a tone with the server is looked at. A look that comes much
// later than this means that this process was stopped (or the machine
// slept): what the server said meanwhile has not been read yet, so the
// clocks start again rather than count that time against the server.
constexpr pa_usec_t kWatchPeriod = 250 * PA_USEC_PER_MSEC;
constexpr std::chrono::milliseconds kWatchGap{1000};
// At exit, tones the server is still playing are waited for this long.
constexpr std::chrono::milliseconds kExitWait{3000};

// The stream's buffering. The whole tone is handed to the server at once
// (see Write), in a target length of a second, so the server never needs to
// ask for more while the tone plays. The minimum request is a quarter of
// that: the server's own choice asks every few tens of milliseconds, each a
// wake-up of ours.
pa_buffer_attr PlaybackBuffer(const WaveFormatEx& format) {
  pa_buffer_attr buffer{};
  const uint32_t frame = format.nBlockAlign ? format.nBlockAlign : 1;
  buffer.maxlength = static_cast<uint32_t>(-1);
  buffer.tlength = format.nAvgBytesPerSec / frame * frame;
  buffer.prebuf = static_cast<uint32_t>(-1);
  buffer.minreq = buffer.tlength / 4 / frame * frame;
  buffer.fragsize = static_cast<uint32_t>(-1);
  return buffer;
}

pa_proplist* StreamProperties() {
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "KWEL");
  pa_proplist_sets(props, PA_PROP_APPLICATION_ID, kApplicationId);
  pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, "kwel");
  return props;
}

enum class Outcome { Pending, Played, Failed };

// One tone with the server, from the request for its stream until the
// server has played it, or it has failed or been given up. It plays from a
// copy of its samples, so the caller's buffer is free once it is handed over.
struct ToneStream {
  pa_stream* stream = nullptr;
  Outcome outcome = Outcome::Pending;
  // Given up: never written, and taken back from the server when it listens.
  bool givenUp = false;
  // The caller still waits on it; once it has let go, the server's loop
  // finishes the tone alone.
  bool held = true;
  void* samples = nullptr;  // ours until the library takes them
  size_t bytes = 0;
  bool written = false;
  pa_operation* drain = nullptr;
  pa_operation* timing = nullptr;
  Clock::time_point openedAt;
  Clock::time_point timingAskedAt;
  Clock::time_point movedAt;
  pa_usec_t position = 0;
};

// ---- The connection to the sound server -----------------------------------
//
// One for the program's life, run by the library's threaded main loop, so
// the server is heard from without our thread waiting on it. A tone is
// handed over to it; the caller waits for the tone's own length and goes on,
// and the loop keeps the tone's stream until the server has played it all.
// Whether the server is healthy is told by what it says, not by the time a
// tone takes: while a tone is with it, the loop asks for the stream's timing
// four times a second; a server that answers and moves the tone on is
// waited for, however large its latency. One that stops answering, or stops
// playing, is given up on (one line on standard error), and while a given-up
// tone stays unanswered, later tones are skipped at once. A connection that
// has failed is made anew for the next tone.
//
// Everything here but the waiting runs under the main loop's lock, which the
// loop's thread holds while it handles what the server said.
class SoundServer {
 public:
  // The one connection, its main loop running; nullptr when none can be had.
  static SoundServer* Get() {
    static SoundServer server;
    return server.loop_ ? &server : nullptr;
  }

  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  pa_threaded_mainloop* Loop() const { return loop_; }
  void Lock() { pa_threaded_mainloop_lock(loop_); }
  void Unlock() { pa_threaded_mainloop_unlock(loop_); }

  // A ready connection, or why there is none: kPulseServerUnresponsive when
  // the server has left something unanswered, MMSYSERR_NODRIVER when there
  // is no server. A new connection is waited for until `until`.
  uint32_t Connect(Clock::time_point until) {
    Lock();
    Prune();
    for (const auto& tone : tones_) {
      if (tone->givenUp && PA_STREAM_IS_GOOD(pa_stream_get_state(tone->stream))) {
        Unlock();
        return kPulseServerUnresponsive;  // a tone given up is still unanswered
      }
    }
    if (context_) {
      const pa_context_state_t state = pa_context_get_state(context_);
      if (PA_CONTEXT_IS_GOOD(state)) {
        Unlock();
        // Still connecting: an earlier tone found the server silent.
        return state == PA_CONTEXT_READY ? MMSYSERR_NOERROR : kPulseServerUnresponsive;
      }
      ReleaseContext();
    }
    if (!StartContext()) {
      Unlock();
      return MMSYSERR_NODRIVER;
    }
    Unlock();
    const bool settled = AwaitUntil(until, [this] {
      const pa_context_state_t s = pa_context_get_state(context_);
      return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
    });
    if (!settled) return kPulseServerUnresponsive;  // left to connect in the background
    Lock();
    const bool ready = pa_context_get_state(context_) == PA_CONTEXT_READY;
    if (!ready) ReleaseContext();
    Unlock();
    return ready ? MMSYSERR_NOERROR : MMSYSERR_NODRIVER;
  }

  // With the lock: asks the ready connection for a tone's stream; its
  // samples follow with Feed. nullptr when the library refuses.
  ToneStream* StartTone(const pa_sample_spec& sampleFormat, const pa_buffer_attr& buffer) {
    pa_proplist* props = StreamProperties();
    pa_proplist_sets(props, PA_PROP_MEDIA_NAME, "KWEL");
    pa_stream* stream =
        pa_stream_new_with_proplist(context_, "KWEL", &sampleFormat, nullptr, props);
    pa_proplist_free(props);
    if (!stream) return nullptr;
    auto tone = std::make_unique<ToneStream>();
    tone->stream = stream;
    tone->openedAt = tone->movedAt = Clock::now();
    pa_stream_set_state_callback(stream, &SoundServer::OnStreamState, this);
    if (pa_stream_connect_playback(stream, nullptr, &buffer, PA_STREAM_NOFLAGS, nullptr, nullptr) <
        0) {
      pa_stream_set_state_callback(stream, nullptr, nullptr);
      pa_stream_unref(stream);
      return nullptr;
    }
    tones_.push_back(std::move(tone));
    return tones_.back().get();
  }

  // With the lock: the samples of the tone, copied.
  bool Feed(ToneStream* tone, const void* data, size_t bytes) {
    tone->samples = std::malloc(bytes ? bytes : 1);
    if (!tone->samples) {
      Settle(tone, Outcome::Failed);
      return false;
    }
    std::memcpy(tone->samples, data, bytes);
    tone->bytes = bytes;
    Write(tone);
    return tone->outcome != Outcome::Failed;
  }

  // With the lock: the caller lets go of the tone. A tone the server has
  // accepted plays on to its end; one whose stream the server has not even
  // made by now is given up, so that it never sounds late.
  void Release(ToneStream* tone) {
    tone->held = false;
    if (tone->outcome == Outcome::Pending && !tone->written) GiveUp(tone);
    Prune();
    if (!tones_.empty()) Watch();
  }

  // With the lock: whether that sink input is one of our tones' streams.
  bool IsOwn(uint32_t index) const {
    if (index == PA_INVALID_INDEX) return false;
    for (const uint32_t own : ownSinkInputs_)
      if (own == index) return true;
    return false;
  }

  // Without the lock: waits until `done`, checked with the lock, holds or
  // the time is up; true when it holds.
  template <typename Done>
  bool AwaitUntil(Clock::time_point until, Done done) {
    for (;;) {
      unsigned seen;
      {
        std::lock_guard<std::mutex> guard(changeMutex_);
        seen = changes_;
      }
      Lock();
      const bool held = done();
      Unlock();
      if (held) return true;
      std::unique_lock<std::mutex> guard(changeMutex_);
      if (!changed_.wait_until(guard, until, [&] { return changes_ != seen; })) return false;
    }
  }

 private:
  SoundServer() {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return;
    pa_threaded_mainloop_set_name(loop_, "kwel-sound");
    if (pa_threaded_mainloop_start(loop_) < 0) {
      pa_threaded_mainloop_free(loop_);
      loop_ = nullptr;
    }
  }

  // A tone the server is still playing when the program ends is heard out,
  // within a bound; a server that stops answering meanwhile is given up on.
  ~SoundServer() {
    if (!loop_) return;
    AwaitUntil(Clock::now() + kExitWait, [this] {
      for (const auto& tone : tones_)
        if (tone->outcome == Outcome::Pending && !tone->givenUp) return false;
      return true;
    });
    Lock();
    for (auto& tone : tones_) Forget(*tone);
    tones_.clear();
    ReleaseContext();
    Unlock();
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }

  // With the lock.
  bool StartContext() {
    pa_proplist* props = StreamProperties();
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "KWEL", props);
    pa_proplist_free(props);
    if (!context_) return false;
    pa_context_set_state_callback(context_, &SoundServer::OnContextState, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      ReleaseContext();
      return false;
    }
    connectingSince_ = Clock::now();
    Watch();
    return true;
  }

  // With the lock: the connection and every tone on it.
  void ReleaseContext() {
    if (!context_) return;
    for (auto& tone : tones_) Forget(*tone);
    tones_.clear();
    if (watch_) {
      pa_threaded_mainloop_get_api(loop_)->time_free(watch_);
      watch_ = nullptr;
    }
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }

  // With the lock: the tone's drain and timing requests end without a
  // callback.
  static void CancelRequests(ToneStream& tone) {
    for (pa_operation** op : {&tone.drain, &tone.timing}) {
      if (!*op) continue;
      pa_operation_cancel(*op);
      pa_operation_unref(*op);
      *op = nullptr;
    }
  }

  // With the lock: drops our part of a tone; the library keeps what it
  // still needs.
  void Forget(ToneStream& tone) {
    CancelRequests(tone);
    if (tone.stream) {
      pa_stream_set_state_callback(tone.stream, nullptr, nullptr);
      if (pa_stream_get_state(tone.stream) == PA_STREAM_READY) pa_stream_disconnect(tone.stream);
      pa_stream_unref(tone.stream);
      tone.stream = nullptr;
    }
    std::free(tone.samples);
    tone.samples = nullptr;
  }

  // With the lock: forgets the tones that nobody waits on any more: played,
  // failed, or given up and answered.
  void Prune() {
    for (auto it = tones_.begin(); it != tones_.end();) {
      ToneStream& tone = **it;
      const bool unanswered =
          tone.givenUp && tone.stream && PA_STREAM_IS_GOOD(pa_stream_get_state(tone.stream));
      const bool over = tone.givenUp || tone.outcome != Outcome::Pending;
      if (!tone.held && over && !unanswered) {
        Forget(tone);
        it = tones_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // With the lock: hands the server the whole tone, more than the target
  // length asks for: it queues what it is given (up to the stream's maximum
  // length, far above one tone), so the tone needs no requests for more
  // while it plays. Then asks the server to play out what it has and report.
  void Write(ToneStream* tone) {
    if (tone->givenUp || tone->written || !tone->samples) return;
    if (pa_stream_get_state(tone->stream) != PA_STREAM_READY) return;
    void* samples = tone->samples;
    tone->samples = nullptr;
    tone->written = true;
    if (pa_stream_write(tone->stream, samples, tone->bytes, std::free, 0, PA_SEEK_RELATIVE) < 0) {
      std::free(samples);
      Settle(tone, Outcome::Failed);
      return;
    }
    tone->movedAt = Clock::now();
    tone->drain = pa_stream_drain(tone->stream, &SoundServer::OnDrained, tone);
    if (!tone->drain) Settle(tone, Outcome::Failed);
  }

  void Settle(ToneStream* tone, Outcome outcome) {
    tone->outcome = outcome;
    if (outcome == Outcome::Played) outage_ = false;
    Changed();
  }

  // With the lock: stops waiting for a tone; its stream is taken back once
  // the server has made it.
  void GiveUp(ToneStream* tone) {
    if (tone->givenUp) return;
    tone->givenUp = true;
    CancelRequests(*tone);
    if (pa_stream_get_state(tone->stream) == PA_STREAM_READY) pa_stream_disconnect(tone->stream);
    if (tone->outcome == Outcome::Pending) Settle(tone, Outcome::Failed);
  }

  // Writes kOutageLine once per outage; a played tone ends the outage.
  void NoteOutage() {
    if (outage_) return;
    outage_ = true;
    std::fputs(kOutageLine, stderr);
  }

  // With the lock: looks at the tones that play on without their caller
  // (and at a connection being made) four times a second while there are any.
  void Watch() {
    if (watch_ || !context_) return;
    lastLook_ = Clock::now();
    watch_ = pa_context_rttime_new(context_, pa_rtclock_now() + kWatchPeriod,
                                   &SoundServer::OnWatch, this);
  }

  void Look() {
    const Clock::time_point now = Clock::now();
    if (now - lastLook_ > kWatchGap) {
      // We were not running: the server is owed the time again.
      connectingSince_ = now;
      for (auto& tone : tones_) tone->openedAt = tone->timingAskedAt = tone->movedAt = now;
    }
    lastLook_ = now;

    const pa_context_state_t contextState = pa_context_get_state(context_);
    if (contextState != PA_CONTEXT_READY) {
      // Failed: the next tone makes a new connection. Still being made: the
      // server has not let us in.
      if (PA_CONTEXT_IS_GOOD(contextState) && now - connectingSince_ > kAnswerLimit) NoteOutage();
      return;
    }
    for (auto& ptr : tones_) {
      ToneStream* tone = ptr.get();
      if (tone->held) continue;  // its caller is still waiting, within the tone's length
      const pa_stream_state_t state = pa_stream_get_state(tone->stream);
      if (tone->givenUp) {
        // Taken back, but the server has not yet made the stream.
        if (PA_STREAM_IS_GOOD(state) && now - tone->openedAt > kAnswerLimit) NoteOutage();
        continue;
      }
      if (tone->outcome != Outcome::Pending) continue;
      bool stopped = false;
      if (state != PA_STREAM_READY) {
        stopped = now - tone->openedAt > kAnswerLimit;
      } else if (tone->written) {
        if (!tone->timing) {
          tone->timing = pa_stream_update_timing_info(tone->stream, &SoundServer::OnTiming, tone);
          tone->timingAskedAt = now;
        }
        stopped = now - tone->timingAskedAt > kAnswerLimit || now - tone->movedAt > kStillLimit ||
                  now - tone->openedAt > kLifeLimit;
      }
      if (stopped) {
        NoteOutage();
        GiveUp(tone);
      }
    }
    Prune();
  }

  bool NeedsWatching() const {
    if (!context_) return false;
    const pa_context_state_t state = pa_context_get_state(context_);
    if (!PA_CONTEXT_IS_GOOD(state)) return false;
    return state != PA_CONTEXT_READY || !tones_.empty();
  }

  void Changed() {
    {
      std::lock_guard<std::mutex> guard(changeMutex_);
      ++changes_;
    }
    changed_.notify_all();
  }

  ToneStream* ToneOf(pa_stream* stream) {
    for (auto& tone : tones_)
      if (tone->stream == stream) return tone.get();
    return nullptr;
  }

  // The callbacks run on the main loop's thread, with the lock held.
  static void OnContextState(pa_context* context, void* self) {
    auto* server = static_cast<SoundServer*>(self);
    if (pa_context_get_state(context) == PA_CONTEXT_READY) server->Watch();
    server->Changed();
  }

  static void OnWatch(pa_mainloop_api* api, pa_time_event* event, const struct timeval*,
                      void* self) {
    auto* server = static_cast<SoundServer*>(self);
    server->Look();
    if (server->NeedsWatching()) {
      pa_context_rttime_restart(server->context_, event, pa_rtclock_now() + kWatchPeriod);
    } else {
      api->time_free(event);
      server->watch_ = nullptr;
    }
  }

  static void OnStreamState(pa_stream* stream, void* self) {
    auto* server = static_cast<SoundServer*>(self);
    ToneStream* tone = server->ToneOf(stream);
    if (!tone) return;
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY) {
      server->ownSinkInputs_[server->nextOwn_++ % server->ownSinkInputs_.size()] =
          pa_stream_get_index(stream);
      if (tone->givenUp)
        pa_stream_disconnect(stream);
      else
        server->Write(tone);
    } else if (!PA_STREAM_IS_GOOD(state)) {
      if (tone->outcome == Outcome::Pending) server->Settle(tone, Outcome::Failed);
      server->Changed();
    }
  }

  static void OnTiming(pa_stream* stream, int success, void* userdata) {
    auto* tone = static_cast<ToneStream*>(userdata);
    if (tone->timing) {
      pa_operation_unref(tone->timing);
      tone->timing = nullptr;
    }
    pa_usec_t position = 0;
    if (success && pa_stream_get_time(stream, &position) >= 0 && position > tone->position) {
      tone->position = position;
      tone->movedAt = Clock::now();
    }
  }

  static void OnDrained(pa_stream*, int success, void* userdata) {
    auto* tone = static_cast<ToneStream*>(userdata);
    if (tone->drain) {
      pa_operation_unref(tone->drain);
      tone->drain = nullptr;
    }
    if (tone->givenUp || tone->outcome != Outcome::Pending) return;
    SoundServer* server = SoundServer::Get();
    server->Settle(tone, success ? Outcome::Played : Outcome::Failed);
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  Clock::time_point connectingSince_;
  pa_time_event* watch_ = nullptr;
  Clock::time_point lastLook_;

  // The tones with the server: usually one; a tone that drains late may
  // still be there when the next one starts, and plays on beside it.
  std::list<std::unique_ptr<ToneStream>> tones_;
  // The sink inputs of the latest tones' streams, kept after the streams
  // have gone: the server tells of their end later.
  std::array<uint32_t, 8> ownSinkInputs_{PA_INVALID_INDEX, PA_INVALID_INDEX, PA_INVALID_INDEX,
                                         PA_INVALID_INDEX, PA_INVALID_INDEX, PA_INVALID_INDEX,
                                         PA_INVALID_INDEX, PA_INVALID_INDEX};
  size_t nextOwn_ = 0;

  bool outage_ = false;

  // Counts what the loop's thread has seen, for a caller waiting on it.
  std::mutex changeMutex_;
  std::condition_variable changed_;
  unsigned changes_ = 0;
};

// One tone over the connection, waited for no longer than its own length.
class PulseWaveOut final : public WaveOut {
 public:
  ~PulseWaveOut() override { Close(); }

  uint32_t Open(const WaveFormatEx& format) override {
    format_ = format;
    openedAt_ = Clock::now();
    handOverAt_ = openedAt_ + kConnectWait;

    pa_sample_spec sampleFormat{};
    switch (format.wBitsPerSample) {
      case 32: sampleFormat.format = PA_SAMPLE_S32LE; break;
      case 16: sampleFormat.format = PA_SAMPLE_S16LE; break;
      case 8: sampleFormat.format = PA_SAMPLE_U8; break;
      default: return MMSYSERR_ERROR;
    }
    sampleFormat.rate = format.nSamplesPerSec;
    sampleFormat.channels = static_cast<uint8_t>(format.nChannels);
    if (format.wFormatTag != WAVE_FORMAT_PCM || !pa_sample_spec_valid(&sampleFormat))
      return MMSYSERR_ERROR;

    server_ = SoundServer::Get();
    if (!server_) return MMSYSERR_NODRIVER;
    const uint32_t connected = server_->Connect(openedAt_ + kConnectWait);
    if (connected != MMSYSERR_NOERROR) {
      server_ = nullptr;
      return connected;
    }
    server_->Lock();
    tone_ = server_->StartTone(sampleFormat, PlaybackBuffer(format));
    server_->Unlock();
    if (!tone_) {
      server_ = nullptr;
      return MMSYSERR_ERROR;
    }
    return MMSYSERR_NOERROR;
  }

  uint32_t PrepareHeader(WaveHeader&) override { return MMSYSERR_NOERROR; }

  // Hands the samples over; from now on the tone is waited for until its own
  // length has passed since the opening, and then left to the server.
  uint32_t Write(WaveHeader& header) override {
    if (!tone_) return MMSYSERR_ERROR;
    handOverAt_ = openedAt_ + BufferDuration(header.dwBufferLength, format_);
    server_->Lock();
    const bool fed = server_->Feed(tone_, header.lpData, header.dwBufferLength);
    server_->Unlock();
    return fed ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
  }

  // Done once the server has played the tone, or once the tone's length has
  // passed: the server then plays its copy to the end without us.
  uint32_t UnprepareHeader(WaveHeader&) override {
    if (!tone_) return MMSYSERR_ERROR;
    server_->Lock();
    const Outcome outcome = tone_->outcome;
    server_->Unlock();
    if (outcome == Outcome::Failed) return MMSYSERR_ERROR;
    if (outcome == Outcome::Played || Clock::now() >= handOverAt_) return MMSYSERR_NOERROR;
    return WAVERR_STILLPLAYING;
  }

  // Returns early once the tone is played or has failed, and never waits
  // beyond the tone's length.
  void Sleep(uint32_t milliseconds) override {
    if (!tone_) return;
    auto until = Clock::now() + std::chrono::milliseconds(milliseconds);
    if (until > handOverAt_) until = handOverAt_;
    server_->AwaitUntil(until, [this] { return tone_->outcome != Outcome::Pending; });
  }

  uint32_t Close() override {
    if (!tone_) return MMSYSERR_NOERROR;
    server_->Lock();
    server_->Release(tone_);
    server_->Unlock();
    tone_ = nullptr;
    server_ = nullptr;
    return MMSYSERR_NOERROR;
  }

 private:
  WaveFormatEx format_{};
  Clock::time_point openedAt_;
  Clock::time_point handOverAt_;
  SoundServer* server_ = nullptr;
  ToneStream* tone_ = nullptr;  // with the server until Close
};

}  // namespace

std::unique_ptr<WaveOut> CreatePulseWaveOut() { return std::make_unique<PulseWaveOut>(); }

pa_threaded_mainloop* SharedPulseMainLoop() {
  SoundServer* server = SoundServer::Get();
  return server ? server->Loop() : nullptr;
}

bool IsOwnPulseStream(uint32_t sinkInputIndex) {
  SoundServer* server = SoundServer::Get();
  return server && server->IsOwn(sinkInputIndex);
}

}  // namespace kwel
