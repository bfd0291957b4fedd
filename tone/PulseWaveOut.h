// Playback through the PulseAudio client library (also served by PipeWire).
#pragma once

#include <memory>

#include "tone/WaveOut.h"

struct pa_threaded_mainloop;

namespace kwel {

// Result of Open when a sound server was found but did not answer in time,
// or has not yet answered for an earlier tone: the tone is skipped.
inline constexpr uint32_t kPulseServerUnresponsive = 0x1001;

std::unique_ptr<WaveOut> CreatePulseWaveOut();

// The sound library's main loop that the tones' connection runs on, started
// on first use; nullptr when the library cannot start one. The watcher of the
// output's other streams runs on it too: the server's notices about a tone's
// stream then reach a thread that is awake for the tone anyway.
pa_threaded_mainloop* SharedPulseMainLoop();

// With that loop's lock: whether the server's sink input of that index is the
// stream of a tone of ours (the latest one, once the server has made it).
bool IsOwnPulseStream(uint32_t sinkInputIndex);

}  // namespace kwel
