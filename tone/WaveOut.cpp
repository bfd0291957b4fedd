/*
 * Chooses the device for each tone, asking a replaceable factory first.
 */
#include "tone/WaveOut.h"

#include <utility>

namespace kwel {
namespace {

WaveOutFactory& Factory() {
  // Constructed on first use, so static initializers elsewhere can already install one.
  static WaveOutFactory factory;
  return factory;
}

}  // namespace

std::unique_ptr<WaveOut> CreateWaveOut() {
  if (Factory()) return Factory()();
  return CreateDefaultWaveOut();
}

void SetWaveOutFactory(WaveOutFactory factory) { Factory() = std::move(factory); }

}  // namespace kwel
