// Where the window's tones go. The controller plays them itself, through the
// player it was given: the program's plays kwel::PlayTone on the default
// output; the core's tests give one that notes each tone instead.
#pragma once

#include <cstdint>

namespace kwel::core {

class TonePlayer {
 public:
  virtual ~TonePlayer() = default;
  // The 500 ms tone at `frequency` Hz; blocks until it has played. Fails only
  // as kwel::PlayTone does (its report could not be written).
  virtual void PlayTone(int32_t frequency) = 0;
};

// kwel::PlayTone (tone/Tone.h).
TonePlayer& DefaultTonePlayer();

}  // namespace kwel::core
