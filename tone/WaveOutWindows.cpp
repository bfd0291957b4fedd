// The default output on Windows: the wave mapper of the multimedia API.
// Our own names for the wave-output constants come first: <windows.h> defines
// the same names as macros, which would otherwise rewrite our declarations.
#include "tone/WaveOut.h"

#include <windows.h>
// mmsystem.h needs the types windows.h declares.
#include <mmsystem.h>

namespace kwel {
namespace {

class WindowsWaveOut final : public WaveOut {
 public:
  uint32_t Open(const WaveFormatEx& format) override {
    WAVEFORMATEX wf{};
    wf.wFormatTag = format.wFormatTag;
    wf.nChannels = format.nChannels;
    wf.nSamplesPerSec = format.nSamplesPerSec;
    wf.nAvgBytesPerSec = format.nAvgBytesPerSec;
    wf.nBlockAlign = format.nBlockAlign;
    wf.wBitsPerSample = format.wBitsPerSample;
    wf.cbSize = format.cbSize;
    return waveOutOpen(&handle_, WAVE_MAPPER, &wf, 0, 0, CALLBACK_NULL);
  }

  uint32_t PrepareHeader(WaveHeader& header) override {
    Sync(header);
    return waveOutPrepareHeader(handle_, &native_, sizeof(WAVEHDR));
  }

  uint32_t Write(WaveHeader& header) override {
    Sync(header);
    return waveOutWrite(handle_, &native_, sizeof(WAVEHDR));
  }

  uint32_t UnprepareHeader(WaveHeader&) override {
    return waveOutUnprepareHeader(handle_, &native_, sizeof(WAVEHDR));
  }

  uint32_t Close() override { return waveOutClose(handle_); }

  void Sleep(uint32_t milliseconds) override { ::Sleep(milliseconds); }

 private:
  // The device keeps the native header for the whole playback, so it is
  // filled once from the caller's header and then left alone.
  void Sync(const WaveHeader& header) {
    if (synced_) return;
    ZeroMemory(&native_, sizeof(native_));
    native_.lpData = static_cast<LPSTR>(const_cast<void*>(header.lpData));
    native_.dwBufferLength = header.dwBufferLength;
    native_.dwFlags = header.dwFlags;
    synced_ = true;
  }

  HWAVEOUT handle_ = nullptr;
  WAVEHDR native_{};
  bool synced_ = false;
};

}  // namespace

std::unique_ptr<WaveOut> CreateDefaultWaveOut() { return std::make_unique<WindowsWaveOut>(); }

}  // namespace kwel
