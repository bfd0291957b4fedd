/*
 * Forwards each tone to kwel::PlayTone through one stateless player, created on first use and
 * shared by callers.
 */
#include "core/TonePlayer.h"

#include "tone/Tone.h"

namespace kwel::core {
namespace {

class SystemTonePlayer final : public TonePlayer {
 public:
  void PlayTone(int32_t frequency) override { kwel::PlayTone(frequency); }
};

}  // namespace

TonePlayer& DefaultTonePlayer() {
  static SystemTonePlayer player;
  return player;
}

}  // namespace kwel::core
