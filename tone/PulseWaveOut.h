// Playback through the PulseAudio client library (also served by PipeWire).
#pragma once

#include <memory>

#include "tone/WaveOut.h"

namespace kwel {

// Result of Open when a sound server was found but did not answer in time,
// or has not yet answered for an earlier tone: the tone is skipped.
inline constexpr uint32_t kPulseServerUnresponsive = 0x1001;

std::unique_ptr<WaveOut> CreatePulseWaveOut();

}  // namespace kwel
