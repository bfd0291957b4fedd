#include "tone/AlsaWaveOut.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "tone/Deadline.h"

namespace kwel {
namespace {

// 0.2 s, in microseconds. A longer sound does not fit the device buffer at once, and gaps between
// Pump calls must stay shorter than this to avoid an underrun.
constexpr unsigned kLatencyUs = 200000;

// The library reports a missing device on standard error; a missing device is
// an ordinary case for us (the tone is skipped) and not worth a line per tone.
void IgnoreLibraryMessage(const char*, int, const char*, int, const char*, ...) {}

// ALSA is the fallback for systems without a sound server, so the library is
// loaded the first time it is needed rather than with the program.
struct AlsaLibrary {
  decltype(&::snd_lib_error_set_handler) snd_lib_error_set_handler = nullptr;
  decltype(&::snd_pcm_open) snd_pcm_open = nullptr;
  decltype(&::snd_pcm_set_params) snd_pcm_set_params = nullptr;
  decltype(&::snd_pcm_close) snd_pcm_close = nullptr;
  decltype(&::snd_pcm_writei) snd_pcm_writei = nullptr;
  decltype(&::snd_pcm_recover) snd_pcm_recover = nullptr;
  decltype(&::snd_pcm_drain) snd_pcm_drain = nullptr;
  decltype(&::snd_pcm_state) snd_pcm_state = nullptr;
  decltype(&::snd_pcm_delay) snd_pcm_delay = nullptr;

  // The library, or nullptr when it is not installed.
  static const AlsaLibrary* Get() {
    // Load runs once, under the thread-safe initialisation of a local static; a failure is
    // remembered too, so a missing library is not looked for again.
    static const AlsaLibrary* const library = Load();
    return library;
  }

 private:
  static const AlsaLibrary* Load() {
    void* handle = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!handle) return nullptr;
    static AlsaLibrary lib;
    const auto bind = [handle](auto& function, const char* name) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle, name));
      return function != nullptr;
    };
    const bool complete =
        bind(lib.snd_lib_error_set_handler, "snd_lib_error_set_handler") &&
        bind(lib.snd_pcm_open, "snd_pcm_open") &&
        bind(lib.snd_pcm_set_params, "snd_pcm_set_params") &&
        bind(lib.snd_pcm_close, "snd_pcm_close") && bind(lib.snd_pcm_writei, "snd_pcm_writei") &&
        bind(lib.snd_pcm_recover, "snd_pcm_recover") && bind(lib.snd_pcm_drain, "snd_pcm_drain") &&
        bind(lib.snd_pcm_state, "snd_pcm_state") && bind(lib.snd_pcm_delay, "snd_pcm_delay");
    if (!complete) return nullptr;
    lib.snd_lib_error_set_handler(&IgnoreLibraryMessage);
    return &lib;
  }
};
constexpr std::chrono::milliseconds kPollStep{10};
// A device that plays on is waited for, after the caller has gone on, until
// it has played the tone; one whose delay has not shrunk for kStillLimit has
// stopped and is closed. At exit, tones still playing are waited for this
// long at most.
constexpr std::chrono::milliseconds kStillLimit{3000};
constexpr std::chrono::milliseconds kLifeLimit{10000};
constexpr std::chrono::milliseconds kExitWait{3000};

// The tones that play on after their caller has gone on, each on a thread
// of its own that ends with the tone; the program's end waits for them.
class PlayingOn {
 public:
  static PlayingOn& Get() {
    static PlayingOn playing;
    return playing;
  }
  void Add() {
    std::lock_guard<std::mutex> guard(mutex_);
    ++count_;
  }
  void Done() {
    std::lock_guard<std::mutex> guard(mutex_);
    --count_;
    done_.notify_all();
  }
  ~PlayingOn() {
    std::unique_lock<std::mutex> guard(mutex_);
    done_.wait_for(guard, kExitWait, [this] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  int count_ = 0;
};

// One tone on a PCM of ours: written in pieces (non-blocking) and drained.
struct AlsaTone {
  const AlsaLibrary* alsa = nullptr;
  snd_pcm_t* pcm = nullptr;
  uint32_t frameBytes = 1;
  const uint8_t* data = nullptr;
  snd_pcm_uframes_t framesLeft = 0;
  std::vector<uint8_t> own;  // the unwritten rest, once the tone plays on alone
  bool draining = false;
  bool drained = false;
  bool failed = false;

  void Pump() {
    if (!pcm || failed || drained) return;
    while (framesLeft > 0) {
      snd_pcm_sframes_t n = alsa->snd_pcm_writei(pcm, data, framesLeft);
      if (n == -EAGAIN) return;
      if (n < 0) n = alsa->snd_pcm_recover(pcm, static_cast<int>(n), 1);
      if (n < 0) {
        failed = true;
        return;
      }
      data += static_cast<size_t>(n) * frameBytes;
      framesLeft -= static_cast<snd_pcm_uframes_t>(n);
    }
    if (!draining) {
      draining = true;
      const int rc = alsa->snd_pcm_drain(pcm);
      if (rc < 0 && rc != -EAGAIN) {
        failed = true;
        return;
      }
    }
    const snd_pcm_state_t state = alsa->snd_pcm_state(pcm);
    if (state != SND_PCM_STATE_DRAINING && state != SND_PCM_STATE_RUNNING) drained = true;
  }

  // What is still to play, in frames: the unwritten rest and the device's delay.
  long Outstanding() {
    snd_pcm_sframes_t delay = 0;
    if (alsa->snd_pcm_delay(pcm, &delay) < 0 || delay < 0) delay = 0;
    return static_cast<long>(framesLeft) + static_cast<long>(delay);
  }

  void Close() {
    if (pcm) alsa->snd_pcm_close(pcm);
    pcm = nullptr;
  }
};

// Plays a tone to its end without a caller: as long as the device takes
// the samples and plays them, then closes it.
void PlayOn(AlsaTone tone) {
  if (tone.framesLeft > 0) {
    tone.own.assign(tone.data, tone.data + tone.framesLeft * tone.frameBytes);
    tone.data = tone.own.data();
  }
  PlayingOn::Get().Add();
  std::thread([tone = std::move(tone)]() mutable {
    const auto start = Deadline::Clock::now();
    auto movedAt = start;
    long outstanding = tone.Outstanding();
    for (;;) {
      tone.Pump();
      if (tone.drained || tone.failed) break;
      const auto now = Deadline::Clock::now();
      const long left = tone.Outstanding();
      if (left < outstanding) {
        outstanding = left;
        movedAt = now;
      }
      if (now - movedAt > kStillLimit || now - start > kLifeLimit) break;
      std::this_thread::sleep_for(kPollStep);
    }
    tone.Close();
    PlayingOn::Get().Done();
  }).detach();
}

// The "default" PCM in non-blocking mode, fed in pieces while we wait, so
// a stalled device cannot hold the caller beyond the tone's length. A tone
// still playing then plays on by itself.
class AlsaWaveOut final : public WaveOut {
 public:
  ~AlsaWaveOut() override { Close(); }

  uint32_t Open(const WaveFormatEx& format) override {
    format_ = format;
    openedAt_ = Deadline::Clock::now();
    handOverAt_ = openedAt_;
    snd_pcm_format_t sampleFormat;
    switch (format.wBitsPerSample) {
      case 32: sampleFormat = SND_PCM_FORMAT_S32_LE; break;
      case 16: sampleFormat = SND_PCM_FORMAT_S16_LE; break;
      case 8: sampleFormat = SND_PCM_FORMAT_U8; break;
      default: return MMSYSERR_ERROR;
    }
    if (format.wFormatTag != WAVE_FORMAT_PCM || format.nBlockAlign == 0) return MMSYSERR_ERROR;
    tone_.alsa = AlsaLibrary::Get();
    tone_.frameBytes = format.nBlockAlign;
    if (!tone_.alsa) return MMSYSERR_NODRIVER;
    if (tone_.alsa->snd_pcm_open(&tone_.pcm, "default", SND_PCM_STREAM_PLAYBACK,
                                 SND_PCM_NONBLOCK) < 0) {
      tone_.pcm = nullptr;
      return MMSYSERR_NODRIVER;
    }
    if (tone_.alsa->snd_pcm_set_params(tone_.pcm, sampleFormat, SND_PCM_ACCESS_RW_INTERLEAVED,
                                       format.nChannels, format.nSamplesPerSec, 1,
                                       kLatencyUs) < 0) {
      Close();
      return MMSYSERR_ERROR;
    }
    return MMSYSERR_NOERROR;
  }

  uint32_t PrepareHeader(WaveHeader&) override { return MMSYSERR_NOERROR; }

  uint32_t Write(WaveHeader& header) override {
    if (!tone_.pcm) return MMSYSERR_ERROR;
    tone_.data = static_cast<const uint8_t*>(header.lpData);
    tone_.framesLeft = header.dwBufferLength / format_.nBlockAlign;
    handOverAt_ = openedAt_ + BufferDuration(header.dwBufferLength, format_);
    tone_.Pump();
    return tone_.failed ? MMSYSERR_ERROR : MMSYSERR_NOERROR;
  }

  // Done once the device has played the tone, or once the tone's length has
  // passed: it then plays on by itself.
  uint32_t UnprepareHeader(WaveHeader&) override {
    if (!tone_.pcm) return MMSYSERR_ERROR;
    tone_.Pump();
    if (tone_.failed) return MMSYSERR_ERROR;
    if (tone_.drained) return MMSYSERR_NOERROR;
    if (Deadline::Clock::now() < handOverAt_) return WAVERR_STILLPLAYING;
    PlayOn(std::move(tone_));
    tone_ = AlsaTone{};
    return MMSYSERR_NOERROR;
  }

  void Sleep(uint32_t milliseconds) override {
    Deadline until;
    until.Set(Deadline::Clock::now() + std::chrono::milliseconds(milliseconds));
    Deadline handOver;
    handOver.Set(handOverAt_);
    for (;;) {
      tone_.Pump();
      if (!tone_.pcm || tone_.drained || tone_.failed) return;
      const int64_t left = std::min(until.RemainingMs(), handOver.RemainingMs());
      if (left <= 0) return;
      std::this_thread::sleep_for(
          std::min<std::chrono::milliseconds>(kPollStep, std::chrono::milliseconds(left)));
    }
  }

  uint32_t Close() override {
    tone_.Close();
    return MMSYSERR_NOERROR;
  }

 private:
  WaveFormatEx format_{};
  Deadline::Clock::time_point openedAt_;
  Deadline::Clock::time_point handOverAt_;
  AlsaTone tone_;
};

}  // namespace

std::unique_ptr<WaveOut> CreateAlsaWaveOut() { return std::make_unique<AlsaWaveOut>(); }

}  // namespace kwel
