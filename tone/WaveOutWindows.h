// The Windows wave output: the multimedia API's wave mapper, driven from a
// sound thread of its own.
//
// The window's thread hands each tone to the sound thread and waits for it no
// longer than the tone lasts, counted from the opening. Every call of the
// wave-output API happens on the sound thread, because any of them may block
// for as long as the system's sound service is unavailable (waveOutOpen
// does). Once the tone's time has passed, the window goes on, and the sound
// thread keeps the device, its own copy of the samples and the header until
// the device has played the buffer and given it back; only then does it
// close the device. A device whose position stands still for a while without
// giving the buffer back is given up: it keeps what it holds, and while it,
// or a call that hangs, holds on, later tones are skipped at once. Tones come
// back by themselves when it lets go.
#pragma once

// Our own names for the wave-output constants come first: <windows.h>
// defines the same names as macros, which would otherwise rewrite our
// declarations.
#include "tone/WaveOut.h"

#include <windows.h>
// mmsystem.h needs the types windows.h declares.
#include <mmsystem.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kwel {

// The wave-output functions the sound thread calls: the multimedia API's in
// the program, a fake in tests.
class WaveOutCalls {
 public:
  virtual ~WaveOutCalls() = default;
  virtual MMRESULT Open(HWAVEOUT* handle, const WAVEFORMATEX& format) = 0;
  virtual MMRESULT Prepare(HWAVEOUT handle, WAVEHDR* header) = 0;
  virtual MMRESULT Write(HWAVEOUT handle, WAVEHDR* header) = 0;
  // WAVERR_STILLPLAYING while the device holds the buffer.
  virtual MMRESULT Unprepare(HWAVEOUT handle, WAVEHDR* header) = 0;
  // How many bytes of the buffer the device has played.
  virtual MMRESULT Position(HWAVEOUT handle, uint32_t* bytes) = 0;
  virtual MMRESULT Close(HWAVEOUT handle) = 0;
};

struct SoundTiming {
  // The longest the window waits for a device to open: a tone's length.
  std::chrono::milliseconds openWait{500};
  // A device that neither moves its position nor gives the buffer back for
  // this long is given up.
  std::chrono::milliseconds stallLimit{3000};
  // How often the sound thread looks at the devices that are playing.
  std::chrono::milliseconds poll{50};
};

// The result of an opening that was not tried or not waited for: the device
// is busy with an earlier tone.
inline constexpr MMRESULT kSoundBusy = 4;  // MMSYSERR_ALLOCATED

class SoundThread {
 public:
  using Clock = std::chrono::steady_clock;

  explicit SoundThread(std::unique_ptr<WaveOutCalls> calls, SoundTiming timing = {});
  // Ends the thread once the call it is in has returned; the devices still
  // open stay as they are.
  ~SoundThread();
  SoundThread(const SoundThread&) = delete;
  SoundThread& operator=(const SoundThread&) = delete;

  // A WaveOut for one tone, played through this thread.
  std::unique_ptr<WaveOut> CreateWaveOut();

  // The devices open now, and those of them given up.
  size_t OpenDevices() const;
  size_t GivenUpDevices() const;

  struct Tone;

 private:
  friend class ThreadedWaveOut;

  // The window's side, for ThreadedWaveOut.
  // Opens a device for the format within `deadline`: the tone, or nothing
  // and the reason in `result`.
  std::shared_ptr<Tone> Open(const WAVEFORMATEX& format, Clock::time_point deadline,
                             MMRESULT& result);
  // Plays a copy of the buffer on the tone's device.
  void Play(const std::shared_ptr<Tone>& tone, const void* data, uint32_t bytes);
  // True once the device has given the buffer back and is closed.
  bool Finished(const std::shared_ptr<Tone>& tone) const;
  // The window is done with the tone: its device closes once it has played
  // the buffer, or at once if it never got one.
  void Leave(const std::shared_ptr<Tone>& tone);

  void Run();
  // Whether a new tone would only wait in vain: a call has hung for longer
  // than a tone lasts, or a device that was given up still holds on.
  bool Stuck(Clock::time_point now) const;
  // One call of the API, made without the lock.
  template <typename F>
  MMRESULT Call(std::unique_lock<std::mutex>& lock, F&& call);
  void OpenDevice(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Tone>& tone);
  // Starts the buffers handed over, watches the devices that play, closes
  // those that are done.
  void LookAtDevices(std::unique_lock<std::mutex>& lock);

  const std::unique_ptr<WaveOutCalls> calls_;
  const SoundTiming timing_;
  mutable std::mutex mutex_;
  std::condition_variable work_;      // for the sound thread
  std::condition_variable answered_;  // for the window's thread
  std::deque<std::shared_ptr<Tone>> requests_;
  std::vector<std::shared_ptr<Tone>> devices_;
  std::optional<Clock::time_point> callSince_;  // while a call runs
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace kwel
