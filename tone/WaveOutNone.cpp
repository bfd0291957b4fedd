// The default output on a system KWEL has no sound backend for: there is no
// device, so every tone is skipped as when no output device is present.
#include "tone/WaveOut.h"

namespace kwel {
namespace {

class NoWaveOut final : public WaveOut {
 public:
  uint32_t Open(const WaveFormatEx&) override { return MMSYSERR_NODRIVER; }
  uint32_t PrepareHeader(WaveHeader&) override { return MMSYSERR_NODRIVER; }
  uint32_t Write(WaveHeader&) override { return MMSYSERR_NODRIVER; }
  uint32_t UnprepareHeader(WaveHeader&) override { return MMSYSERR_NODRIVER; }
  uint32_t Close() override { return MMSYSERR_NOERROR; }
  void Sleep(uint32_t) override {}
};

}  // namespace

std::unique_ptr<WaveOut> CreateDefaultWaveOut() { return std::make_unique<NoWaveOut>(); }

}  // namespace kwel
