// Whether other programs are heard on the output the tone goes to.
//
// A watcher follows the system's own notifications about playback streams;
// it does nothing while nothing changes. Only while another program's stream
// is open, unpaused, unmuted and above volume 0 on that output does it look
// at that stream's level (a peak meter a few times a second, never the
// sound itself), and such a stream counts once its peak reaches
// kAudiblePeak. It runs on a thread of the system's sound library (Linux) or
// on the caller's (Windows), and reports there: first once it knows, then on
// every change. A front end carries each report over to its own thread.
// KWEL's own streams never count.
#pragma once

#include <functional>
#include <memory>

namespace kwel {

class OutputActivity {
 public:
  // Stops watching; no report comes once it has returned.
  virtual ~OutputActivity() = default;
};

// true: at least one other program's stream is heard; false: none is. While
// the sound system cannot be reached, none is.
using OutputActivityReport = std::function<void(bool othersAudible)>;

// A watcher of the output. Where the system offers no way to watch, there is
// none (nullptr) and one line on standard error says so; a sound server that
// is not there yet is waited for.
std::unique_ptr<OutputActivity> WatchOutputActivity(OutputActivityReport report);

// What counts as sound, as a stream's peak on the output (full scale 1.0):
// -60 dBFS. Quieter than that, a sound is below a quiet room's noise at any
// usual listening level, and below what the signal sensing of a speaker's
// automatic standby reacts to; dither, comfort noise and a muted call's
// leftovers stay well below it, ordinary quiet passages of music and speech
// well above it.
inline constexpr float kAudiblePeak = 0.001f;
// A stream that counts stops counting only below -66 dBFS, so that a sound
// near the threshold does not come and go with every reading.
inline constexpr float kInaudiblePeak = 0.0005f;

// One stream's "heard" with that hysteresis, fed one peak reading at a time.
// A meter whose readings are short glimpses asks for more than one reading
// in a row below kInaudiblePeak before the stream stops counting.
class AudibleLevel {
 public:
  explicit AudibleLevel(int quietReadings = 1) : quietReadings_(quietReadings) {}

  // True while the stream counts, after this reading.
  bool Feed(float peak) {
    if (peak >= kAudiblePeak) {
      audible_ = true;
      quiet_ = 0;
    } else if (peak < kInaudiblePeak || !(peak == peak)) {
      if (audible_ && ++quiet_ >= quietReadings_) audible_ = false;
    } else {
      quiet_ = 0;  // between the thresholds: as it was
    }
    return audible_;
  }
  bool Audible() const { return audible_; }
  // Back to silence, as a stream that has not been heard yet.
  void Reset() {
    audible_ = false;
    quiet_ = 0;
  }

 private:
  int quietReadings_;
  int quiet_ = 0;
  bool audible_ = false;
};

}  // namespace kwel
