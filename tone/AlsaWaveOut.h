// Playback on the ALSA "default" device, for systems without a sound server.
#pragma once

#include <memory>

#include "tone/WaveOut.h"

namespace kwel {

std::unique_ptr<WaveOut> CreateAlsaWaveOut();

}  // namespace kwel
