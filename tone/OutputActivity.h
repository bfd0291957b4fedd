// Whether other programs are playing on the output the tone goes to.
//
// A watcher follows the system's own notifications about playback streams;
// it never records the output and does nothing while nothing changes. It
// runs on a thread of the system's sound library, never on the caller's, so
// a sound system that stops answering stalls nobody, and it reports there:
// first once it knows, then on every change. A front end carries each report
// over to its own thread. KWEL's own streams never count.
#pragma once

#include <functional>
#include <memory>

namespace kwel {

class OutputActivity {
 public:
  // Stops watching; no report comes once it has returned.
  virtual ~OutputActivity() = default;
};

// true: at least one other program's stream plays; false: none does. While
// the sound system cannot be reached, none does.
using OutputActivityReport = std::function<void(bool othersPlaying)>;

// A watcher of the default output. Where the system offers no way to watch,
// there is none (nullptr) and one line on standard error says so; a sound
// server that is not there yet is waited for.
std::unique_ptr<OutputActivity> WatchOutputActivity(OutputActivityReport report);

}  // namespace kwel
