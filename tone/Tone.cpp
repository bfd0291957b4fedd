#include "tone/Tone.h"

#include <cmath>
#include <new>
#include <string>

#include "platform/Exceptions.h"
#include "platform/Texts.h"
#include "platform/TextOutput.h"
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

}  // namespace

void InitWaveFormat() {
  WaveFormat.wFormatTag = WAVE_FORMAT_PCM;
  WaveFormat.nChannels = 1;
  WaveFormat.nSamplesPerSec = 44100;
  WaveFormat.wBitsPerSample = 32;
  WaveFormat.nAvgBytesPerSec = (static_cast<uint32_t>(WaveFormat.nChannels) *
                                WaveFormat.nSamplesPerSec * WaveFormat.wBitsPerSample) >> 3;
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
      sample = static_cast<int32_t>(std::llrint(std::sin(omega * t) * peak));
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
    header.dwBufferLength =
        static_cast<uint32_t>(Samples.size() * WaveFormat.nChannels * 2 * 2);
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
