// The default output on Linux: the sound server when one answers, else the
// ALSA "default" device.
#include <utility>

#include "tone/AlsaWaveOut.h"
#include "tone/PulseWaveOut.h"

namespace kwel {
namespace {

class DefaultWaveOut final : public WaveOut {
 public:
  uint32_t Open(const WaveFormatEx& format) override {
    auto pulse = CreatePulseWaveOut();
    const uint32_t rc = pulse->Open(format);
    if (rc == MMSYSERR_NOERROR) {
      active_ = std::move(pulse);
      return rc;
    }
    pulse->Close();
    // A server that exists but has stopped answering is not bypassed: the
    // ALSA default device usually leads to that same server and would hang.
    if (rc == kPulseServerUnresponsive) return rc;
    auto alsa = CreateAlsaWaveOut();
    const uint32_t alsaRc = alsa->Open(format);
    if (alsaRc == MMSYSERR_NOERROR) active_ = std::move(alsa);
    return alsaRc;
  }
  uint32_t PrepareHeader(WaveHeader& h) override {
    return active_ ? active_->PrepareHeader(h) : MMSYSERR_ERROR;
  }
  uint32_t Write(WaveHeader& h) override { return active_ ? active_->Write(h) : MMSYSERR_ERROR; }
  uint32_t UnprepareHeader(WaveHeader& h) override {
    return active_ ? active_->UnprepareHeader(h) : MMSYSERR_ERROR;
  }
  uint32_t Close() override {
    const uint32_t rc = active_ ? active_->Close() : MMSYSERR_NOERROR;
    active_.reset();
    return rc;
  }
  void Sleep(uint32_t ms) override {
    if (active_) active_->Sleep(ms);
  }

 private:
  std::unique_ptr<WaveOut> active_;
};

}  // namespace

std::unique_ptr<WaveOut> CreateDefaultWaveOut() { return std::make_unique<DefaultWaveOut>(); }

}  // namespace kwel
