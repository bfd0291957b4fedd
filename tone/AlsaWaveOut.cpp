/*
 * Plays one buffer of PCM samples through ALSA behind the WaveOut interface, with no thread of its
 * own. Write takes the caller's buffer and queues what fits; UnprepareHeader and Sleep push the
 * rest through Pump, so the caller has to keep calling one of them until the sound has drained.
 * The order is Open, Write, polling, Close. A deadline set in Open and extended in Write bounds
 * the waiting.
 */
#include "tone/AlsaWaveOut.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <algorithm>
#include <thread>
#include <type_traits>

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
  // decltype does not evaluate its operand, so these take their signatures from the ALSA header
  // without linking the program to the library.
  decltype(&::snd_lib_error_set_handler) snd_lib_error_set_handler = nullptr;
  decltype(&::snd_pcm_open) snd_pcm_open = nullptr;
  decltype(&::snd_pcm_set_params) snd_pcm_set_params = nullptr;
  decltype(&::snd_pcm_close) snd_pcm_close = nullptr;
  decltype(&::snd_pcm_writei) snd_pcm_writei = nullptr;
  decltype(&::snd_pcm_recover) snd_pcm_recover = nullptr;
  decltype(&::snd_pcm_drain) snd_pcm_drain = nullptr;
  decltype(&::snd_pcm_state) snd_pcm_state = nullptr;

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
        bind(lib.snd_pcm_state, "snd_pcm_state");
    // A library lacking even one function counts as absent, so callers need no null checks on
    // single pointers.
    if (!complete) return nullptr;
    lib.snd_lib_error_set_handler(&IgnoreLibraryMessage);
    return &lib;
  }
};
constexpr std::chrono::milliseconds kPollStep{10};

// The "default" PCM in non-blocking mode, fed in pieces while we wait, so
// a stalled device cannot hold the caller beyond the deadline.
class AlsaWaveOut final : public WaveOut {
 public:
  ~AlsaWaveOut() override { Close(); }

  uint32_t Open(const WaveFormatEx& format) override {
    format_ = format;
    openedAt_ = Deadline::Clock::now();
    deadline_.Set(openedAt_ + kUnresponsiveGrace);
    snd_pcm_format_t sampleFormat;
    switch (format.wBitsPerSample) {
      case 32: sampleFormat = SND_PCM_FORMAT_S32_LE; break;
      case 16: sampleFormat = SND_PCM_FORMAT_S16_LE; break;
      case 8: sampleFormat = SND_PCM_FORMAT_U8; break;
      default: return MMSYSERR_ERROR;
    }
    if (format.wFormatTag != WAVE_FORMAT_PCM || format.nBlockAlign == 0) return MMSYSERR_ERROR;
    alsa_ = AlsaLibrary::Get();
    if (!alsa_) return MMSYSERR_NODRIVER;
    if (alsa_->snd_pcm_open(&pcm_, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
      pcm_ = nullptr;
      return MMSYSERR_NODRIVER;
    }
    // The 1 lets ALSA resample, so a device without the requested rate can still be used.
    if (alsa_->snd_pcm_set_params(pcm_, sampleFormat, SND_PCM_ACCESS_RW_INTERLEAVED,
                                  format.nChannels, format.nSamplesPerSec, 1, kLatencyUs) < 0) {
      Close();
      return MMSYSERR_ERROR;
    }
    return MMSYSERR_NOERROR;
  }

  uint32_t PrepareHeader(WaveHeader&) override { return MMSYSERR_NOERROR; }

  uint32_t Write(WaveHeader& header) override {
    if (!pcm_) return MMSYSERR_ERROR;
    // Borrowed, not copied: the caller's samples must stay valid until framesLeft_ reaches 0.
    data_ = static_cast<const uint8_t*>(header.lpData);
    // Whole frames only: 1002 bytes at 4 bytes a frame give 250, and the last 2 bytes are dropped.
    framesLeft_ = header.dwBufferLength / format_.nBlockAlign;
    // Counted from Open, not from this call, so a pause between the two uses up part of the
    // allowance.
    deadline_.Set(openedAt_ + BufferDuration(header.dwBufferLength, format_) + kUnresponsiveGrace);
    Pump();
    return failed_ ? MMSYSERR_ERROR : MMSYSERR_NOERROR;
  }

  uint32_t UnprepareHeader(WaveHeader&) override {
    if (!pcm_) return MMSYSERR_ERROR;
    Pump();
    // Tested before the deadline, so a sound that finished late still counts as played.
    if (drained_) return MMSYSERR_NOERROR;
    if (failed_ || deadline_.Passed()) return MMSYSERR_ERROR;
    return WAVERR_STILLPLAYING;
  }

  void Sleep(uint32_t milliseconds) override {
    Deadline until;
    until.Set(Deadline::Clock::now() + std::chrono::milliseconds(milliseconds));
    for (;;) {
      Pump();
      if (!pcm_ || drained_ || failed_) return;
      const int64_t left = std::min(until.RemainingMs(), deadline_.RemainingMs());
      if (left <= 0) return;
      std::this_thread::sleep_for(
          std::min<std::chrono::milliseconds>(kPollStep, std::chrono::milliseconds(left)));
    }
  }

  uint32_t Close() override {
    if (pcm_) {
      alsa_->snd_pcm_close(pcm_);
      pcm_ = nullptr;
    }
    return MMSYSERR_NOERROR;
  }

 private:
  void Pump() {
    if (!pcm_ || failed_ || drained_) return;
    while (framesLeft_ > 0) {
      snd_pcm_sframes_t n = alsa_->snd_pcm_writei(pcm_, data_, framesLeft_);
      if (n == -EAGAIN) return;
      // Recovery from an underrun or suspend gives 0; nothing then advances, and the loop writes
      // the same frames again.
      if (n < 0) n = alsa_->snd_pcm_recover(pcm_, static_cast<int>(n), 1);
      if (n < 0) {
        failed_ = true;
        return;
      }
      data_ += static_cast<size_t>(n) * format_.nBlockAlign;
      framesLeft_ -= static_cast<snd_pcm_uframes_t>(n);
    }
    if (!draining_) {
      // Set first, so the drain is requested once; in non-blocking mode it may return -EAGAIN
      // while samples are still playing, which is no failure.
      draining_ = true;
      const int rc = alsa_->snd_pcm_drain(pcm_);
      if (rc < 0 && rc != -EAGAIN) {
        failed_ = true;
        return;
      }
    }
    const snd_pcm_state_t state = alsa_->snd_pcm_state(pcm_);
    if (state != SND_PCM_STATE_DRAINING && state != SND_PCM_STATE_RUNNING) drained_ = true;
  }

  WaveFormatEx format_{};
  Deadline::Clock::time_point openedAt_;
  Deadline deadline_;
  const AlsaLibrary* alsa_ = nullptr;
  snd_pcm_t* pcm_ = nullptr;
  const uint8_t* data_ = nullptr;
  snd_pcm_uframes_t framesLeft_ = 0;
  // Nothing clears these three flags, so one object plays one buffer.
  bool draining_ = false;
  bool drained_ = false;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<WaveOut> CreateAlsaWaveOut() { return std::make_unique<AlsaWaveOut>(); }

}  // namespace kwel
