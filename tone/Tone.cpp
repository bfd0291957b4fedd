#include "tone/Tone.h"

#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "platform/Exceptions.h"
#include "platform/TextOutput.h"
#include "platform/Texts.h"
#include "tone/WaveOut.h"

namespace kwel {

WaveFormatEx WaveFormat{};
TWaveformSamples Samples;

namespace {

// 2π to the full 64-bit mantissa of the extended type.
constexpr long double kTwoPi = 6.283185307179586476925286766559005768L;
constexpr long double kFullScale = 2147483647.0L;

// Below this angular speed the product ω·t and its sine in double precision
// stay within a fraction of one sample step of the extended-precision result
// for a 500 ms tone (|ω·t| < 2^21 rad keeps ulp(ω·t)·2^31 < 1), so the cheap
// path is used; faster tones are computed in extended precision throughout.
constexpr double kDoublePathMaxOmega = 2.0 * 3.14159265358979 * 200000.0;

// Adding 1.5·2^52 to a double below 2^51 in magnitude rounds it to an integer,
// ties to even, in the low bits of the sum.
constexpr double kRoundingMagic = 6755399441055744.0;

// π/2 in three parts; the first two have 33 significant bits, so their
// products with a quadrant number below 2^20 are exact.
constexpr double kPiOver2Hi = 1.57079632673412561417e+00;
constexpr double kPiOver2Mid = 6.07710050630396597660e-11;
constexpr double kPiOver2Lo = 2.02226624879595063154e-21;
constexpr double kTwoOverPi = 6.36619772367581382433e-01;

// sin(x) for |x| < 2^20·π/2, within a few units of 1e-16 of the true value:
// the argument is reduced to [-π/4, π/4] around the nearest multiple of π/2
// and the sine or cosine there is summed from its series, whose omitted terms
// stay below 1e-17 on that interval. No library call and no branch, so the
// synthesis runs at the speed of plain arithmetic.
inline double Sine(double x) {
  const double shifted = x * kTwoOverPi + kRoundingMagic;
  const double k = shifted - kRoundingMagic;
  uint64_t bits;
  std::memcpy(&bits, &shifted, sizeof bits);
  const unsigned quadrant = static_cast<unsigned>(bits) & 3u;
  const double r = ((x - k * kPiOver2Hi) - k * kPiOver2Mid) - k * kPiOver2Lo;
  const double r2 = r * r;

  const double sinPoly =
      r + r * r2 *
              (-1.0 / 6 +
               r2 * (1.0 / 120 +
                     r2 * (-1.0 / 5040 +
                           r2 * (1.0 / 362880 +
                                 r2 * (-1.0 / 39916800 +
                                       r2 * (1.0 / 6227020800 + r2 * (-1.0 / 1307674368000.0)))))));
  const double cosPoly =
      1.0 +
      r2 * (-1.0 / 2 +
            r2 * (1.0 / 24 +
                  r2 * (-1.0 / 720 +
                        r2 * (1.0 / 40320 + r2 * (-1.0 / 3628800 +
                                                  r2 * (1.0 / 479001600 +
                                                        r2 * (-1.0 / 87178291200.0 +
                                                              r2 * (1.0 / 20922789888000.0))))))));
  const double value = (quadrant & 1u) ? cosPoly : sinPoly;
  return (quadrant & 2u) ? -value : value;
}

// Rounds to the nearest integer, ties to even, for |v| < 2^51.
inline int32_t RoundToSample(double v) {
  return static_cast<int32_t>((v + kRoundingMagic) - kRoundingMagic);
}

}  // namespace

void InitWaveFormat() {
  WaveFormat.wFormatTag = WAVE_FORMAT_PCM;
  WaveFormat.nChannels = 1;
  WaveFormat.nSamplesPerSec = 44100;
  WaveFormat.wBitsPerSample = 32;
  WaveFormat.nAvgBytesPerSec = (static_cast<uint32_t>(WaveFormat.nChannels) *
                                WaveFormat.nSamplesPerSec * WaveFormat.wBitsPerSample) >>
                               3;
  WaveFormat.nBlockAlign = static_cast<uint16_t>(
      (static_cast<uint32_t>(WaveFormat.nChannels) * WaveFormat.wBitsPerSample) >> 3);
  WaveFormat.cbSize = 0;
}

void GenerateSineWave(int32_t frequency, int32_t durationMs, double amplitude) {
  const double omega = static_cast<double>(static_cast<long double>(frequency) * kTwoPi);
  const double dt = 1.0 / static_cast<double>(WaveFormat.nSamplesPerSec);
  const double peak = static_cast<double>(kFullScale * static_cast<long double>(amplitude));
  const long long count =
      std::llrint(static_cast<double>(durationMs) / 1000.0 * WaveFormat.nSamplesPerSec);

  try {
    Samples.assign(count > 0 ? static_cast<size_t>(count) : 0, 0);
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory(texts::SOutOfMemory);
  }

  double t = 0.0;
  if (std::fabs(omega) <= kDoublePathMaxOmega) {
    for (int32_t& sample : Samples) {
      sample = RoundToSample(Sine(omega * t) * peak);
      t += dt;
    }
  } else {
    for (int32_t& sample : Samples) {
      const long double x = static_cast<long double>(omega) * static_cast<long double>(t);
      sample = static_cast<int32_t>(std::llrint(std::sin(x) * static_cast<long double>(peak)));
      t += dt;
    }
  }
}

void PlayWaveform() {
  if (Samples.empty()) {
    WriteLine("Error: No audio has been created yet.");
    return;
  }

  std::unique_ptr<WaveOut> device = CreateWaveOut();
  if (!device || device->Open(WaveFormat) != MMSYSERR_NOERROR) return;

  try {
    WaveHeader header{};
    header.lpData = Samples.data();
    header.dwBufferLength = static_cast<uint32_t>(Samples.size() * WaveFormat.nChannels * 2 * 2);
    header.dwFlags = 0;

    device->PrepareHeader(header);
    device->Write(header);
    device->Sleep(500);
    while (device->UnprepareHeader(header) == WAVERR_STILLPLAYING) device->Sleep(100);
  } catch (...) {
    device->Close();
    throw;
  }
  device->Close();
}

void PlayTone(int32_t frequency) {
  try {
    InitWaveFormat();
    GenerateSineWave(frequency, 500, 1.0);
    PlayWaveform();
  } catch (const Exception& e) {
    WriteLine(e.ClassName() + ": " + e.Message());
  }
}

}  // namespace kwel
