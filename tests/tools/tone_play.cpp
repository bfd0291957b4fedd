// Plays KWEL's tone once for each frequency given on the command line and
// prints how long each call took: "tone <frequency> <milliseconds>".
// --pause MS waits that long between two tones (the output stays idle).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "tone/Tone.h"

namespace {

bool ParseNumber(const char* text, long& value) {
  char* end = nullptr;
  value = std::strtol(text, &end, 10);
  return *text != '\0' && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  long pauseMs = 0;
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "--pause") == 0) {
    if (!ParseNumber(argv[2], pauseMs) || pauseMs < 0) {
      std::fprintf(stderr, "tone_play: not a pause: %s\n", argv[2]);
      return 2;
    }
    first = 3;
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: %s [--pause MS] FREQUENCY...\n", argv[0]);
    return 2;
  }
  for (int i = first; i < argc; ++i) {
    long frequency = 0;
    if (!ParseNumber(argv[i], frequency)) {
      std::fprintf(stderr, "tone_play: not a frequency: %s\n", argv[i]);
      return 2;
    }
    if (i > first) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    const auto start = std::chrono::steady_clock::now();
    kwel::PlayTone(static_cast<int32_t>(frequency));
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    std::printf("tone %ld %.1f\n", frequency, took.count());
    std::fflush(stdout);
  }
  return 0;
}
