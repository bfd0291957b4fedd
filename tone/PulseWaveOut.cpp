#include "tone/PulseWaveOut.h"

#include <pulse/pulseaudio.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "tone/Deadline.h"

namespace kwel {
namespace {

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

// The stream's buffering. The whole tone is handed to the server at once
// (see Feed), in a target length of a second, so the server never needs to
// ask for more while the tone plays. The minimum request is a quarter of
// that: the server's own choice asks every few tens of milliseconds, each a
// wake-up of ours; half the target or more made PulseAudio report the drain
// some 50 ms after the last sample had played.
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

// ---- The connection to the sound server -----------------------------------
//
// One for the program's life, run by the library's threaded main loop, so
// the server is heard from without our thread waiting on it. A tone is
// handed over to it and waited for within the tone's own bound; whatever the
// server does meanwhile (stops, falls silent, answers only in part) costs
// the caller no more than that. What is left unanswered stays with the
// connection: a connection the server has not yet let in, or the stream of a
// tone that was given up. While it waits, later tones are skipped at once;
// once the server has answered it, tones play again. A connection that has
// failed is made anew for the next tone.
//
// Everything here but the waiting runs under the main loop's lock, which the
// loop's thread holds only while it handles what the server said.
class SoundServer {
 public:
  enum class Outcome { Pending, Played, Failed };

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
  uint32_t Connect(Deadline::Clock::time_point until) {
    Lock();
    if (phase_ == Phase::Abandoned) {
      if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
        Unlock();
        return kPulseServerUnresponsive;  // the last tone is still unanswered
      }
      ReleaseStream();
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

  // With the lock: starts a tone's stream on the ready connection. The
  // samples follow with Feed; the outcome is Played once the server has
  // played them all.
  bool StartTone(const pa_sample_spec& sampleFormat, const pa_buffer_attr& buffer) {
    pa_proplist* props = StreamProperties();
    pa_proplist_sets(props, PA_PROP_MEDIA_NAME, "KWEL");
    pa_stream* stream =
        pa_stream_new_with_proplist(context_, "KWEL", &sampleFormat, nullptr, props);
    pa_proplist_free(props);
    if (!stream) return false;
    pa_stream_set_state_callback(stream, &SoundServer::OnStreamState, this);
    if (pa_stream_connect_playback(stream, nullptr, &buffer, PA_STREAM_NOFLAGS, nullptr, nullptr) <
        0) {
      pa_stream_set_state_callback(stream, nullptr, nullptr);
      pa_stream_unref(stream);
      return false;
    }
    stream_ = stream;
    phase_ = Phase::Playing;
    outcome_ = Outcome::Pending;
    data_ = nullptr;
    remaining_ = 0;
    return true;
  }

  // With the lock: the samples of the tone, played from the caller's buffer,
  // which must stay as it is until the tone is played or given up.
  void Feed(const void* data, size_t bytes) {
    data_ = static_cast<const uint8_t*>(data);
    remaining_ = bytes;
    Write();
  }

  // With the lock.
  Outcome ToneOutcome() const { return outcome_; }

  // With the lock: the sink input of the latest tone's stream, once ready.
  uint32_t OwnSinkInput() const { return ownSinkInput_; }

  // With the lock: ends the tone. A tone the server has played or failed is
  // done with; one still unanswered is given up: its stream is taken back
  // from the server as soon as the server listens, and until then no other
  // tone is started.
  void EndTone() {
    if (drain_) {
      pa_operation_cancel(drain_);
      pa_operation_unref(drain_);
      drain_ = nullptr;
    }
    data_ = nullptr;
    remaining_ = 0;
    if (!stream_) return;
    const pa_stream_state_t state = pa_stream_get_state(stream_);
    if (outcome_ == Outcome::Pending && PA_STREAM_IS_GOOD(state)) {
      // A stream still being created is taken back once it is ready.
      if (state == PA_STREAM_READY) pa_stream_disconnect(stream_);
      phase_ = Phase::Abandoned;
      return;
    }
    if (state == PA_STREAM_READY) pa_stream_disconnect(stream_);
    ReleaseStream();
  }

  // Writes kOutageLine once per outage; a played tone ends the outage.
  void NoteOutage() {
    if (outage_) return;
    outage_ = true;
    std::fputs(kOutageLine, stderr);
  }
  void NotePlayed() { outage_ = false; }

  // Without the lock: waits until `done`, checked with the lock, holds or
  // the time is up; true when it holds.
  template <typename Done>
  bool AwaitUntil(Deadline::Clock::time_point until, Done done) {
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
  enum class Phase { None, Playing, Abandoned };

  SoundServer() {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return;
    pa_threaded_mainloop_set_name(loop_, "kwel-sound");
    if (pa_threaded_mainloop_start(loop_) < 0) {
      pa_threaded_mainloop_free(loop_);
      loop_ = nullptr;
    }
  }

  ~SoundServer() {
    if (!loop_) return;
    Lock();
    EndTone();
    if (stream_) ReleaseStream();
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
    return true;
  }

  // With the lock.
  void ReleaseContext() {
    if (!context_) return;
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }

  // With the lock: forgets the stream; the library keeps what it still needs.
  void ReleaseStream() {
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_unref(stream_);
    stream_ = nullptr;
    phase_ = Phase::None;
  }

  // With the lock: hands the server the whole tone, more than the target
  // length asks for: it queues what it is given (up to the stream's maximum
  // length, far above one tone), so the tone needs no requests for more
  // while it plays. Then asks the server to play out what it has and report.
  void Write() {
    if (phase_ != Phase::Playing || outcome_ != Outcome::Pending || !data_ || drain_) return;
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) return;
    if (pa_stream_write(stream_, data_, remaining_, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
      Settle(Outcome::Failed);
      return;
    }
    data_ = nullptr;
    remaining_ = 0;
    drain_ = pa_stream_drain(stream_, &SoundServer::OnDrained, this);
    if (!drain_) Settle(Outcome::Failed);
  }

  void Settle(Outcome outcome) {
    outcome_ = outcome;
    Changed();
  }

  void Changed() {
    {
      std::lock_guard<std::mutex> guard(changeMutex_);
      ++changes_;
    }
    changed_.notify_all();
  }

  // The callbacks run on the main loop's thread, with the lock held.
  static void OnContextState(pa_context*, void* self) {
    static_cast<SoundServer*>(self)->Changed();
  }

  static void OnStreamState(pa_stream* stream, void* self) {
    auto* server = static_cast<SoundServer*>(self);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY) server->ownSinkInput_ = pa_stream_get_index(stream);
    if (server->phase_ == Phase::Abandoned) {
      if (state == PA_STREAM_READY) pa_stream_disconnect(stream);
      return;
    }
    if (state == PA_STREAM_READY)
      server->Write();
    else if (!PA_STREAM_IS_GOOD(state) && server->outcome_ == Outcome::Pending)
      server->Settle(Outcome::Failed);
  }

  static void OnDrained(pa_stream*, int success, void* self) {
    auto* server = static_cast<SoundServer*>(self);
    if (server->phase_ != Phase::Playing || server->outcome_ != Outcome::Pending) return;
    server->Settle(success ? Outcome::Played : Outcome::Failed);
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;

  // The tone's stream: at most one at a time.
  pa_stream* stream_ = nullptr;
  Phase phase_ = Phase::None;
  Outcome outcome_ = Outcome::Pending;
  const uint8_t* data_ = nullptr;
  size_t remaining_ = 0;
  pa_operation* drain_ = nullptr;
  // Kept after the stream has gone: the server tells of its end later.
  uint32_t ownSinkInput_ = PA_INVALID_INDEX;

  bool outage_ = false;

  // Counts what the loop's thread has seen, for a caller waiting on it.
  std::mutex changeMutex_;
  std::condition_variable changed_;
  unsigned changes_ = 0;
};

// One tone's stream over the connection.
class PulseWaveOut final : public WaveOut {
 public:
  ~PulseWaveOut() override { Close(); }

  uint32_t Open(const WaveFormatEx& format) override {
    format_ = format;
    openedAt_ = Deadline::Clock::now();
    deadline_.Set(openedAt_ + kUnresponsiveGrace);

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
    const uint32_t connected = server_->Connect(deadline_.When());
    if (connected == kPulseServerUnresponsive) server_->NoteOutage();
    if (connected != MMSYSERR_NOERROR) {
      server_ = nullptr;
      return connected;
    }
    server_->Lock();
    playing_ = server_->StartTone(sampleFormat, PlaybackBuffer(format));
    server_->Unlock();
    if (!playing_) {
      server_ = nullptr;
      return MMSYSERR_ERROR;
    }
    return MMSYSERR_NOERROR;
  }

  uint32_t PrepareHeader(WaveHeader&) override { return MMSYSERR_NOERROR; }

  // Hands the buffer over; from now on the tone is waited for at most its
  // own length and the grace, counted from the opening.
  uint32_t Write(WaveHeader& header) override {
    if (!playing_) return MMSYSERR_ERROR;
    deadline_.Set(openedAt_ + BufferDuration(header.dwBufferLength, format_) + kUnresponsiveGrace);
    server_->Lock();
    server_->Feed(header.lpData, header.dwBufferLength);
    const bool failed = server_->ToneOutcome() == SoundServer::Outcome::Failed;
    server_->Unlock();
    return failed ? MMSYSERR_ERROR : MMSYSERR_NOERROR;
  }

  uint32_t UnprepareHeader(WaveHeader&) override {
    if (!playing_) return MMSYSERR_ERROR;
    server_->Lock();
    const SoundServer::Outcome outcome = server_->ToneOutcome();
    server_->Unlock();
    if (outcome == SoundServer::Outcome::Played) return MMSYSERR_NOERROR;
    if (outcome == SoundServer::Outcome::Failed) return MMSYSERR_ERROR;
    if (!deadline_.Passed()) return WAVERR_STILLPLAYING;
    // The server has not played the tone in its time: it is given up.
    Close();
    return MMSYSERR_ERROR;
  }

  // Returns early once the tone is played or has failed.
  void Sleep(uint32_t milliseconds) override {
    auto until = Deadline::Clock::now() + std::chrono::milliseconds(milliseconds);
    if (!playing_) return;
    if (until > deadline_.When()) until = deadline_.When();
    server_->AwaitUntil(until,
                        [this] { return server_->ToneOutcome() != SoundServer::Outcome::Pending; });
  }

  uint32_t Close() override {
    if (!playing_) return MMSYSERR_NOERROR;
    playing_ = false;
    server_->Lock();
    const SoundServer::Outcome outcome = server_->ToneOutcome();
    server_->EndTone();
    if (outcome == SoundServer::Outcome::Played) server_->NotePlayed();
    server_->Unlock();
    if (outcome == SoundServer::Outcome::Pending && deadline_.Passed()) server_->NoteOutage();
    server_ = nullptr;
    return MMSYSERR_NOERROR;
  }

 private:
  WaveFormatEx format_{};
  Deadline::Clock::time_point openedAt_;
  Deadline deadline_;
  SoundServer* server_ = nullptr;
  bool playing_ = false;  // a tone of ours is with the server
};

}  // namespace

std::unique_ptr<WaveOut> CreatePulseWaveOut() { return std::make_unique<PulseWaveOut>(); }

pa_threaded_mainloop* SharedPulseMainLoop() {
  SoundServer* server = SoundServer::Get();
  return server ? server->Loop() : nullptr;
}

bool IsOwnPulseStream(uint32_t sinkInputIndex) {
  SoundServer* server = SoundServer::Get();
  return server && sinkInputIndex != PA_INVALID_INDEX && server->OwnSinkInput() == sinkInputIndex;
}

}  // namespace kwel
