// A point in time that a backend must not wait beyond.
#pragma once

#include <chrono>
#include <cstdint>

#include "tone/Tone.h"

namespace kwel {

class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  void Set(Clock::time_point when) { when_ = when; }
  Clock::time_point When() const { return when_; }
  bool Passed() const { return Clock::now() >= when_; }
  // Milliseconds left, never negative.
  int64_t RemainingMs() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when_ - Clock::now());
    return left.count() > 0 ? left.count() : 0;
  }

 private:
  Clock::time_point when_ = Clock::now();
};

// The playing time of a buffer in the given format.
inline std::chrono::milliseconds BufferDuration(uint32_t bytes, const WaveFormatEx& format) {
  if (format.nAvgBytesPerSec == 0) return std::chrono::milliseconds(0);
  return std::chrono::milliseconds(static_cast<int64_t>(bytes) * 1000 / format.nAvgBytesPerSec);
}

}  // namespace kwel
