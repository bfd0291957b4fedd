// A small wave-output device interface: open the default output for a
// format, queue one buffer, poll until the device is done with it, close.
// The backends (sound server, ALSA, the Windows wave mapper) sit behind it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "tone/Tone.h"

namespace kwel {

// The playback header, laid out like the wave-output API's buffer header.
struct WaveHeader {
  const void* lpData;
  uint32_t dwBufferLength;
  uint32_t dwBytesRecorded;
  uintptr_t dwUser;
  uint32_t dwFlags;
  uint32_t dwLoops;
  WaveHeader* lpNext;
  uintptr_t reserved;
};

// Result codes of the wave-output API that the player looks at.
inline constexpr uint32_t MMSYSERR_NOERROR = 0;
inline constexpr uint32_t MMSYSERR_ERROR = 1;
inline constexpr uint32_t MMSYSERR_NODRIVER = 6;
inline constexpr uint32_t WAVERR_STILLPLAYING = 33;

class WaveOut {
 public:
  virtual ~WaveOut() = default;
  // 0 when the default output is open for the format.
  virtual uint32_t Open(const WaveFormatEx& format) = 0;
  virtual uint32_t PrepareHeader(WaveHeader& header) = 0;
  virtual uint32_t Write(WaveHeader& header) = 0;
  // WAVERR_STILLPLAYING while the buffer is still being played.
  virtual uint32_t UnprepareHeader(WaveHeader& header) = 0;
  virtual uint32_t Close() = 0;
  // Waits; a backend may use the time to keep its connection serviced.
  virtual void Sleep(uint32_t milliseconds) = 0;
};

using WaveOutFactory = std::function<std::unique_ptr<WaveOut>()>;

// The device PlayWaveform uses: the platform's default output unless a
// factory has been installed (tests). Passing an empty factory restores it.
std::unique_ptr<WaveOut> CreateWaveOut();
void SetWaveOutFactory(WaveOutFactory factory);

// The platform's default output.
std::unique_ptr<WaveOut> CreateDefaultWaveOut();

}  // namespace kwel
