/*
 * Checks that InitWaveFormat sets each field of the global wave record, and that a second call
 * leaves the same bytes.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "tone/Tone.h"

namespace kwel {
namespace {

TEST(InitWaveFormat, FillsThePcmRecord) {
  // Seven matches none of the values expected below, so a field left unwritten fails.
  WaveFormat = WaveFormatEx{7, 7, 7, 7, 7, 7, 7};
  InitWaveFormat();
  EXPECT_EQ(WaveFormat.wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(WaveFormat.nChannels, 1);
  EXPECT_EQ(WaveFormat.nSamplesPerSec, 44100u);
  EXPECT_EQ(WaveFormat.nAvgBytesPerSec, 176400u);
  EXPECT_EQ(WaveFormat.nBlockAlign, 4);
  EXPECT_EQ(WaveFormat.wBitsPerSample, 32);
  EXPECT_EQ(WaveFormat.cbSize, 0);

  const WaveFormatEx first = WaveFormat;
  InitWaveFormat();
  EXPECT_EQ(std::memcmp(&first, &WaveFormat, sizeof first), 0) << "not idempotent";
}

}  // namespace
}  // namespace kwel
