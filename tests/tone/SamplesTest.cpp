/*
 * Checks the synthesised samples against a slower reference computation and against properties of
 * the sine. Synthesize fills the global Samples with half a second of tone at full amplitude, and
 * every run replaces the one before. A test that compares two tones therefore has to copy the
 * first before it asks for the second.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "tone/Tone.h"

namespace kwel {
namespace {

// The tone computed the slow, exact way: time by repeated addition in double,
// the product, its sine and the scaling in extended precision, one rounding.
TWaveformSamples ExtendedReference(int32_t frequency) {
  const long double twoPi = 6.283185307179586476925286766559005768L;
  // Rounded to double here, before the product with the time is taken in extended precision.
  const double omega = static_cast<double>(static_cast<long double>(frequency) * twoPi);
  const double dt = 1.0 / 44100.0;
  const double peak = 2147483647.0;
  TWaveformSamples out(22050);
  double t = 0.0;
  for (int32_t& s : out) {
    const long double x = static_cast<long double>(omega) * static_cast<long double>(t);
    s = static_cast<int32_t>(std::llrint(sinl(x) * static_cast<long double>(peak)));
    // Adding up the step carries its rounding errors along; computing i * dt instead would give
    // slightly different times and so other samples.
    t += dt;
  }
  return out;
}

void Synthesize(int32_t frequency) {
  InitWaveFormat();
  GenerateSineWave(frequency, 500, 1.0);
}

class AgainstExtendedReference : public ::testing::TestWithParam<int32_t> {};

TEST_P(AgainstExtendedReference, EverySampleWithinOneStep) {
  const int32_t frequency = GetParam();
  Synthesize(frequency);
  const TWaveformSamples reference = ExtendedReference(frequency);
  ASSERT_EQ(Samples.size(), 22050u);
  // Only the worst deviation is kept, so a bad frequency gives one message and not thousands.
  int worst = 0;
  size_t worstAt = 0;
  for (size_t i = 0; i < reference.size(); ++i) {
    const int d = std::abs(static_cast<int>(static_cast<int64_t>(Samples[i]) - reference[i]));
    if (d > worst) {
      worst = d;
      worstAt = i;
    }
  }
  EXPECT_LE(worst, 1) << frequency << " Hz, sample " << worstAt;
}

// Includes zero crossings at half the rate, frequencies far above it and negative ones. The last
// value is the smallest int32, written as a difference because 2147483648 does not fit an int.
INSTANTIATE_TEST_SUITE_P(Frequencies, AgainstExtendedReference,
                         ::testing::Values(40, 440, 1000, 11025, 22050, 30000, -440, 199999, 250000,
                                           2000000000, -2147483647 - 1));

TEST(GenerateSineWave, KnownSamples) {
  Synthesize(1000);
  ASSERT_EQ(Samples.size(), 22050u);
  EXPECT_EQ(Samples[0], 0);
  EXPECT_EQ(Samples[1], 304930476);
}

TEST(GenerateSineWave, FirstSampleIsZeroAtAnyFrequency) {
  for (int32_t f : {1, 40, 22050, -7, 100000, 2147483647}) {
    Synthesize(f);
    EXPECT_EQ(Samples.front(), 0) << f << " Hz";
  }
}

// The scale is 2147483647 in both directions, so a sine of -1 gives -2147483647.
TEST(GenerateSineWave, FullScaleIsPlusMinusMaxNeverMin) {
  // A quarter of the sample rate puts samples 1 and 3 on the sine's peaks.
  Synthesize(11025);
  EXPECT_EQ(Samples[1], 2147483647);
  EXPECT_EQ(Samples[3], -2147483647);
  for (int32_t s : Samples) ASSERT_NE(s, INT32_MIN);
}

TEST(GenerateSineWave, ZeroHertzIsSilence) {
  Synthesize(0);
  ASSERT_EQ(Samples.size(), 22050u);
  for (int32_t s : Samples) ASSERT_EQ(s, 0);
}

TEST(GenerateSineWave, NegativeFrequencyInvertsThePhase) {
  Synthesize(440);
  const TWaveformSamples positive = Samples;
  Synthesize(-440);
  // The negation cannot overflow, since INT32_MIN does not occur among the samples.
  for (size_t i = 0; i < positive.size(); ++i) ASSERT_EQ(Samples[i], -positive[i]) << i;
}

TEST(GenerateSineWave, AboveHalfTheRateIsSynthesizedAsAsked) {
  // 44100 - 440 Hz aliases onto -440 Hz: the samples say so.
  Synthesize(44100 - 440);
  const TWaveformSamples aliased = Samples;
  Synthesize(-440);
  // The tolerance is wider than one step because an error in the time is multiplied by the
  // frequency, here about 99 times that of the 440 Hz tone.
  for (size_t i = 0; i < aliased.size(); ++i)
    ASSERT_LE(std::abs(static_cast<int64_t>(aliased[i]) - Samples[i]), 1000) << i;
}

TEST(GenerateSineWave, SecondSynthesisReplacesTheFirst) {
  InitWaveFormat();
  GenerateSineWave(440, 1000, 1.0);
  ASSERT_EQ(Samples.size(), 44100u);
  // Half the length of the first tone and silent: a wrong size or any sample other than zero would
  // be a remainder of the first.
  GenerateSineWave(0, 500, 1.0);
  ASSERT_EQ(Samples.size(), 22050u);
  for (int32_t s : Samples) ASSERT_EQ(s, 0);
}

}  // namespace
}  // namespace kwel
