// The sound part of the bare program with a sound library: the same 500 ms
// tone (mono, 44100 Hz, signed 32-bit samples) played through libpulse, on a
// connection made with the first tone and kept, one stream per tone, handed
// over whole and drained. The caller waits for the end of the tone.
#pragma once

namespace bare {

// Links libpulse as KWEL does; makes no connection (KWEL makes none at start).
void LinkSoundLibrary();

// Plays the tone and returns once the server has played it (at most 3 s).
// False when no server answers.
bool PlayTone(int frequency);

}  // namespace bare
