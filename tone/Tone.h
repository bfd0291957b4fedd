// The one sound KWEL makes: a 500 ms sine tone, synthesized into 32-bit
// samples and played once, synchronously, on the default output.
#pragma once

#include <cstdint>
#include <vector>

namespace kwel {

// The PCM format record, field for field as the wave-output API declares it.
struct WaveFormatEx {
  uint16_t wFormatTag;
  uint16_t nChannels;
  uint32_t nSamplesPerSec;
  uint32_t nAvgBytesPerSec;
  uint16_t nBlockAlign;
  uint16_t wBitsPerSample;
  uint16_t cbSize;
};

inline constexpr uint16_t WAVE_FORMAT_PCM = 1;

using TWaveformSamples = std::vector<int32_t>;

// The format of every tone and its sample buffer; one each for the process.
extern WaveFormatEx WaveFormat;
extern TWaveformSamples Samples;

// Fills WaveFormat: 44100 Hz, mono, 32-bit integer PCM.
void InitWaveFormat();

// Replaces Samples with `durationMs` of a sine at `frequency` Hz, scaled by
// `amplitude` (1.0 = full scale, peak 2147483647).
void GenerateSineWave(int32_t frequency, int32_t durationMs, double amplitude);

// Plays Samples once on the default output and returns when it has played.
// An output that cannot be opened skips the tone without a word.
void PlayWaveform();

// InitWaveFormat, GenerateSineWave(frequency, 500, 1.0), PlayWaveform. A
// failure is reported as one line "ClassName: message" on standard output.
void PlayTone(int32_t frequency);

}  // namespace kwel
