// The default output on Windows: the wave mapper of the multimedia API.
// Our own names for the wave-output constants come first: <windows.h> defines
// the same names as macros, which would otherwise rewrite our declarations.
#include "tone/WaveOut.h"

#include <windows.h>
// mmsystem.h needs the types windows.h declares.
#include <mmsystem.h>

#include <memory>
#include <utility>

#include "tone/Deadline.h"

namespace kwel {
namespace {

// A device that has not played a tone's buffer in the tone's time: it keeps
// the handle, the header and the samples (taken over from Samples, which the
// next tone fills anew) until the device lets go of them.
struct StuckDevice {
  HWAVEOUT handle = nullptr;
  std::unique_ptr<WAVEHDR> header;
  TWaveformSamples samples;

  // True once the device has given the buffer back; it is closed then.
  bool Released() {
    if (waveOutUnprepareHeader(handle, header.get(), sizeof(WAVEHDR)) == WAVERR_STILLPLAYING)
      return false;
    waveOutClose(handle);
    return true;
  }
};

std::unique_ptr<StuckDevice>& Stuck() {
  static std::unique_ptr<StuckDevice> stuck;
  return stuck;
}

// The polls of PlayWaveform, bounded by the tone's own length and the grace:
// a device that has not played the buffer by then is left to finish it on
// its own, and the caller goes on. While a device still holds an earlier
// tone, later tones are skipped without waiting.
class WindowsWaveOut final : public WaveOut {
 public:
  uint32_t Open(const WaveFormatEx& format) override {
    openedAt_ = Deadline::Clock::now();
    deadline_.Set(openedAt_ + kUnresponsiveGrace);
    if (Stuck()) {
      if (!Stuck()->Released()) return MMSYSERR_ALLOCATED;
      Stuck().reset();
    }
    WAVEFORMATEX wf{};
    wf.wFormatTag = format.wFormatTag;
    wf.nChannels = format.nChannels;
    wf.nSamplesPerSec = format.nSamplesPerSec;
    wf.nAvgBytesPerSec = format.nAvgBytesPerSec;
    wf.nBlockAlign = format.nBlockAlign;
    wf.wBitsPerSample = format.wBitsPerSample;
    wf.cbSize = format.cbSize;
    format_ = format;
    const MMRESULT rc = waveOutOpen(&handle_, WAVE_MAPPER, &wf, 0, 0, CALLBACK_NULL);
    if (rc != MMSYSERR_NOERROR) handle_ = nullptr;
    return rc;
  }

  uint32_t PrepareHeader(WaveHeader& header) override {
    Sync(header);
    return waveOutPrepareHeader(handle_, native_.get(), sizeof(WAVEHDR));
  }

  uint32_t Write(WaveHeader& header) override {
    Sync(header);
    deadline_.Set(openedAt_ + BufferDuration(header.dwBufferLength, format_) + kUnresponsiveGrace);
    return waveOutWrite(handle_, native_.get(), sizeof(WAVEHDR));
  }

  uint32_t UnprepareHeader(WaveHeader&) override {
    const MMRESULT rc = waveOutUnprepareHeader(handle_, native_.get(), sizeof(WAVEHDR));
    if (rc != WAVERR_STILLPLAYING || !deadline_.Passed()) return rc;
    // Not played in its time: given up. Stopping the device (waveOutReset)
    // would wait for it just the same, so it is left with the buffer.
    HandOver();
    return MMSYSERR_ERROR;
  }

  uint32_t Close() override {
    if (!handle_) return MMSYSERR_NOERROR;
    const MMRESULT rc = waveOutClose(handle_);
    handle_ = nullptr;
    return rc;
  }

  // Never beyond the tone's bound.
  void Sleep(uint32_t milliseconds) override {
    const int64_t left = deadline_.RemainingMs();
    ::Sleep(static_cast<DWORD>(left < milliseconds ? left : milliseconds));
  }

 private:
  // The device keeps the native header for the whole playback, so it is
  // filled once from the caller's header and then left alone.
  void Sync(const WaveHeader& header) {
    if (synced_) return;
    ZeroMemory(native_.get(), sizeof(WAVEHDR));
    native_->lpData = static_cast<LPSTR>(const_cast<void*>(header.lpData));
    native_->dwBufferLength = header.dwBufferLength;
    native_->dwFlags = header.dwFlags;
    synced_ = true;
  }

  // Leaves the device that still holds the buffer to Stuck(), with what it
  // holds.
  void HandOver() {
    auto stuck = std::make_unique<StuckDevice>();
    stuck->handle = handle_;
    if (native_->lpData == reinterpret_cast<LPSTR>(Samples.data()))
      stuck->samples = std::move(Samples);  // the same memory, now the stuck device's
    stuck->header = std::move(native_);     // the device knows the header by its address
    Stuck() = std::move(stuck);
    native_ = std::make_unique<WAVEHDR>();
    handle_ = nullptr;
  }

  WaveFormatEx format_{};
  Deadline::Clock::time_point openedAt_;
  Deadline deadline_;
  HWAVEOUT handle_ = nullptr;
  // On the heap: a device that will not let go keeps it beyond this object.
  std::unique_ptr<WAVEHDR> native_ = std::make_unique<WAVEHDR>();
  bool synced_ = false;
};

}  // namespace

std::unique_ptr<WaveOut> CreateDefaultWaveOut() { return std::make_unique<WindowsWaveOut>(); }

}  // namespace kwel
