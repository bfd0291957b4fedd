// The tone against its yardsticks, each measured in the same run:
//
//  - synthesis of the 500 ms tone (InitWaveFormat + GenerateSineWave) at 40
//    and 440 Hz against the naive extended-precision loop: double time by
//    repeated addition, the long double product ω·t, sinl, the scale and
//    llrintl. Before anything is timed every sample of ours is checked to lie
//    within one step of that loop; a larger difference ends the run with a
//    failure.
//  - one PlayTone on the sound server (PULSE_SERVER): its wall time and the
//    CPU time our process spends on it, against paplay playing the same
//    88200 bytes from a wav file, whose CPU time is taken from wait4; the two
//    in turns, so that both meet the same load. The median of the tones on
//    each side, and their quartiles.
//
// Extra options (before the benchmark library's own):
//   --tones=N        playbacks per side (default 10)
//   --repetitions=N  repetitions of each synthesis benchmark (default 5)
//   --min-time=S     minimum time of one synthesis repetition (default 0.5)
//   --sink=NAME      the sink paplay plays to (default test_sink)
//   --summary=FILE   also writes the figures as JSON to FILE
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tone/Tone.h"

// Handed to posix_spawnp, so that paplay sees the same PULSE_SERVER as we do.
extern char** environ;

namespace {

constexpr int32_t kToneMs = 500;
constexpr int32_t kRate = 44100;
// 44100 samples a second for 500 ms. Stated apart from both loops, so that a length they both got
// wrong would still be noticed.
constexpr size_t kToneSamples = 22050;
constexpr long double kTwoPi = 6.283185307179586476925286766559005768L;
constexpr int32_t kSynthFrequencies[] = {40, 440};
// Checked against the reference, beyond the two that are timed.
constexpr int32_t kCheckedFrequencies[] = {0, 40, 440, 1000, -440, 20000, 22050};

// Goals.
constexpr double kSynthMaxMs = 0.5;
// The naive loop's time divided by ours, both taken per tone.
constexpr double kSynthMinSpeedup = 10.0;
// One PlayTone against paplay of the same samples on the same server.
constexpr double kPlayMaxWallRatio = 1.05;
// Our CPU time divided by paplay's: 0.2 allows a fifth of it.
constexpr double kPlayMaxCpuShare = 0.2;

// Filled by ParseOwnOption before any benchmark is registered and only read after that. An empty
// summary means no file is written.
struct Options {
  int tones = 10;
  int repetitions = 5;
  double minTime = 0.5;
  std::string sink = "test_sink";
  std::string summary;
};
Options options;

// ---- the reference synthesis ------------------------------------------------

std::vector<int32_t> naiveSamples;

// Fills naiveSamples, replacing what was there. The amplitude must lie within -1 to 1, or the
// scaled sine no longer fits an int32_t.
void NaiveSineWave(int32_t frequency, int32_t durationMs, double amplitude) {
  // The product is formed in long double and rounded to double once.
  const double omega = static_cast<double>(static_cast<long double>(frequency) * kTwoPi);
  const double dt = 1.0 / kRate;
  const double peak = static_cast<double>(2147483647.0L * static_cast<long double>(amplitude));
  // For 500 ms: 0.5 * 44100 = 22050 samples.
  const long long count = std::llrint(durationMs / 1000.0 * kRate);
  naiveSamples.assign(static_cast<size_t>(count), 0);
  double t = 0.0;
  for (int32_t& sample : naiveSamples) {
    // Both factors are doubles, but their product keeps the extended precision up to the final
    // rounding.
    const long double x = static_cast<long double>(omega) * static_cast<long double>(t);
    sample = static_cast<int32_t>(llrintl(sinl(x) * static_cast<long double>(peak)));
    // Repeated addition is part of the reference: the rounding errors of dt add up in t, and
    // computing i * dt instead would give slightly different samples.
    t += dt;
  }
}

// What Compare found for one frequency. It counts as agreement only when sizesMatch is set and
// beyondOne is 0; maxDifference is there for the report.
struct Agreement {
  size_t samples = 0;
  long long maxDifference = 0;
  size_t beyondOne = 0;
  bool sizesMatch = false;
};

// Overwrites both kwel::Samples and naiveSamples, and leaves the tone of this frequency in them;
// main still reads the size of naiveSamples for its failure message.
Agreement Compare(int32_t frequency) {
  kwel::InitWaveFormat();
  kwel::GenerateSineWave(frequency, kToneMs, 1.0);
  NaiveSineWave(frequency, kToneMs, 1.0);
  Agreement a;
  a.samples = kwel::Samples.size();
  // Equal lengths are not enough: two tones of 22000 samples each would match one another and
  // still fail here.
  a.sizesMatch = kwel::Samples.size() == naiveSamples.size() && a.samples == kToneSamples;
  // The shorter length bounds the loop, so a size mismatch is reported instead of reading past an
  // end.
  for (size_t i = 0; i < std::min(kwel::Samples.size(), naiveSamples.size()); ++i) {
    // Widened first, because two int32_t values can lie up to 4294967295 apart, which overflows 32
    // bits.
    const long long d = std::llabs(static_cast<long long>(kwel::Samples[i]) - naiveSamples[i]);
    a.maxDifference = std::max(a.maxDifference, d);
    if (d > 1) ++a.beyondOne;
  }
  return a;
}

// Setting up the format is timed together with the synthesis, as both belong to making a tone.
void BM_SynthKwel(benchmark::State& state, int32_t frequency) {
  for (auto _ : state) {
    kwel::InitWaveFormat();
    kwel::GenerateSineWave(frequency, kToneMs, 1.0);
    // These two keep the compiler from dropping sample writes that nothing in the loop reads.
    benchmark::DoNotOptimize(kwel::Samples.data());
    benchmark::ClobberMemory();
  }
  // The clock has stopped when the loop ends, so the check adds nothing to the figures. It guards
  // against a synthesis that goes wrong only after many rounds.
  const Agreement a = Compare(frequency);
  if (!a.sizesMatch || a.beyondOne)
    state.SkipWithError("samples differ from the reference by more than 1");
}

void BM_SynthNaive(benchmark::State& state, int32_t frequency) {
  for (auto _ : state) {
    NaiveSineWave(frequency, kToneMs, 1.0);
    benchmark::DoNotOptimize(naiveSamples.data());
    benchmark::ClobberMemory();
  }
}

// ---- playback ----------------------------------------------------------------

double Seconds(const timeval& tv) {
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

// User and system time together.
double CpuMs(const rusage& ru) { return (Seconds(ru.ru_utime) + Seconds(ru.ru_stime)) * 1000.0; }

// CPU time of the whole process, so work done on other threads during a tone is counted too.
double SelfCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Takes a copy, as sorting would disturb the caller's order. With ten values the result is the
// mean of the fifth and sixth; with none it is 0.
double Median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// On false the benchmark is already marked as failed and the caller must return before its loop.
// An empty PULSE_SERVER counts as unset.
bool HaveServer(benchmark::State& state) {
  const char* server = std::getenv("PULSE_SERVER");
  if (server && *server) return true;
  state.SkipWithError("PULSE_SERVER is not set: scripts/bench.sh starts a sound server");
  return false;
}

constexpr int32_t kPlayFrequency = 440;

// Writes the samples with a 44-byte header into dir, which must exist. Returns the path, or an
// empty string when the stream has failed.
std::string WriteToneWav(const std::filesystem::path& dir) {
  kwel::InitWaveFormat();
  kwel::GenerateSineWave(kPlayFrequency, kToneMs, 1.0);
  const uint32_t dataBytes = static_cast<uint32_t>(kwel::Samples.size() * sizeof(int32_t));
  std::string header;
  // The header is put together byte by byte, lowest first, as the wav format wants it, whatever
  // the host's own order.
  const auto u32 = [&header](uint32_t v) {
    for (int i = 0; i < 4; ++i) header.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  const auto u16 = [&header](uint16_t v) {
    header.push_back(static_cast<char>(v & 0xff));
    header.push_back(static_cast<char>(v >> 8));
  };
  const kwel::WaveFormatEx& f = kwel::WaveFormat;
  header += "RIFF";
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus 88200 of samples gives
  // 88236.
  u32(36 + dataBytes);
  header += "WAVEfmt ";
  // The length of the format fields that follow: 2 + 2 + 4 + 4 + 2 + 2 bytes.
  u32(16);
  u16(f.wFormatTag);
  u16(f.nChannels);
  u32(f.nSamplesPerSec);
  u32(f.nAvgBytesPerSec);
  u16(f.nBlockAlign);
  u16(f.wBitsPerSample);
  header += "data";
  u32(dataBytes);
  const std::string path = (dir / "tone.wav").string();
  std::ofstream out(path, std::ios::binary);
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  out.write(reinterpret_cast<const char*>(kwel::Samples.data()), dataBytes);
  return out ? path : std::string();
}

// Runs paplay once on the file; its CPU time in ms, or a negative value.
double Paplay(const std::string& wav, double& wallMs) {
  // A named string, because argv needs a pointer that stays valid until the process is spawned.
  std::string device = "--device=" + options.sink;
  char* argv[] = {const_cast<char*>("paplay"), device.data(), const_cast<char*>(wav.c_str()),
                  nullptr};
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "paplay", nullptr, nullptr, argv, environ) != 0) return -1.0;
  int status = 0;
  rusage ru{};
  // wait4 reports the usage of this one child, its start-up included. RUSAGE_CHILDREN would add up
  // all the runs so far.
  if (wait4(pid, &status, 0, &ru) != pid) return -1.0;
  // Set only once the child has been waited for; a failure before this leaves the caller's value
  // as it was.
  wallMs = MsSince(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1.0;
  return CpuMs(ru);
}

double Quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const double at = q * static_cast<double>(values.size() - 1);
  const size_t low = static_cast<size_t>(at);
  const size_t high = std::min(low + 1, values.size() - 1);
  return values[low] + (values[high] - values[low]) * (at - static_cast<double>(low));
}

// One PlayTone, then paplay of the same samples, in turns: both sides meet
// the same load on the machine. The CPU time of each is that of its whole
// process, all threads: ours from the process CPU-time clock around the call,
// paplay's from wait4, both the scheduler's account of the process.
void BM_Play(benchmark::State& state) {
  if (!HaveServer(state)) return;
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/kwel-bench-XXXXXX";
  if (!mkdtemp(templ.data())) {
    state.SkipWithError("cannot make a temporary directory");
    return;
  }
  const std::filesystem::path dir = templ;
  const std::string wav = WriteToneWav(dir);
  double wallMs = 0.0;
  // The first of each pays for reading the client configuration and warms
  // the page cache.
  if (wav.empty() || Paplay(wav, wallMs) < 0.0) {
    state.SkipWithError("paplay failed: is pulseaudio-utils installed and the sink there?");
    std::filesystem::remove_all(dir);
    return;
  }
  auto start = Clock::now();
  kwel::PlayTone(kPlayFrequency);
  if (MsSince(start) < 400.0) {
    state.SkipWithError("PlayTone returned at once: the sound server did not take the tone");
    std::filesystem::remove_all(dir);
    return;
  }
  std::vector<double> wall, cpu, paplayWall, paplayCpu;
  bool failed = false;
  for (auto _ : state) {
    const double cpuBefore = SelfCpuMs();
    start = Clock::now();
    kwel::PlayTone(kPlayFrequency);
    wall.push_back(MsSince(start));
    cpu.push_back(SelfCpuMs() - cpuBefore);
    const double c = Paplay(wav, wallMs);
    if (c < 0.0) failed = true;
    paplayCpu.push_back(c);
    paplayWall.push_back(wallMs);
  }
  std::filesystem::remove_all(dir);
  if (failed) {
    state.SkipWithError("paplay failed");
    return;
  }
  state.counters["wall_ms"] = Median(wall);
  state.counters["wall_max_ms"] = *std::max_element(wall.begin(), wall.end());
  state.counters["cpu_ms"] = Median(cpu);
  state.counters["cpu_q1_ms"] = Quantile(cpu, 0.25);
  state.counters["cpu_q3_ms"] = Quantile(cpu, 0.75);
  state.counters["paplay_wall_ms"] = Median(paplayWall);
  state.counters["paplay_cpu_ms"] = Median(paplayCpu);
  state.counters["paplay_cpu_q1_ms"] = Quantile(paplayCpu, 0.25);
  state.counters["paplay_cpu_q3_ms"] = Quantile(paplayCpu, 0.75);
}

// ---- results -----------------------------------------------------------------

// Passes everything to the console and keeps each benchmark's figures: the
// median of its repetitions where there are several.
class Collector : public benchmark::ConsoleReporter {
 public:
  // The figures of one benchmark, with the time per iteration in ms. fromMedian tells whether they
  // come from the median or from a single repetition.
  struct Figures {
    double realMs = 0.0;
    std::map<std::string, double> counters;
    bool error = false;
    std::string message;
    bool fromMedian = false;
  };

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // The bare function name is the key. The full run name also carries suffixes for settings
      // such as the repetitions, and main's lookups would miss it.
      Figures& f = figures[run.run_name.function_name];
      // The error flag is never cleared, so one failed repetition marks the whole benchmark even
      // if others succeed.
      if (run.error_occurred) {
        f.error = true;
        f.message = run.error_message;
        continue;
      }
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      // Mean, deviation and the other aggregates are passed over. With a single repetition there
      // is no median, and the plain run's figures stand.
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      if (f.fromMedian && !median) continue;
      f.fromMedian = median;
      // The adjusted time is in the run's own unit. For microseconds the multiplier is 1e6, so 350
      // becomes 0.00035 s and then 0.35 ms.
      f.realMs = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e3;
      for (const auto& [name, counter] : run.counters) f.counters[name] = counter.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  std::map<std::string, Figures> figures;
};

// Used both for registering and for finding the results, so the two cannot drift apart. Example:
// synth_kwel_40Hz.
std::string SynthName(const char* who, int32_t frequency) {
  return std::string("synth_") + who + "_" + std::to_string(frequency) + "Hz";
}

// Returns false for an argument that is not ours, which main then passes on to the benchmark
// library. Numbers are clamped from below: --tones=0 and --tones=abc both give 1, and --min-time=0
// gives 0.01.
bool ParseOwnOption(std::string_view arg) {
  const auto value = [&arg](std::string_view prefix, std::string& out) {
    if (arg.substr(0, prefix.size()) != prefix) return false;
    out = std::string(arg.substr(prefix.size()));
    return true;
  };
  std::string v;
  if (value("--tones=", v))
    options.tones = std::max(1, std::atoi(v.c_str()));
  else if (value("--repetitions=", v))
    options.repetitions = std::max(1, std::atoi(v.c_str()));
  else if (value("--min-time=", v))
    options.minTime = std::max(0.01, std::atof(v.c_str()));
  else if (value("--sink=", v))
    options.sink = v;
  else if (value("--summary=", v))
    options.summary = v;
  else
    return false;
  return true;
}

const char* Verdict(bool ok) { return ok ? "pass" : "FAIL"; }

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i)
    if (!ParseOwnOption(argv[i])) rest.push_back(argv[i]);
  int restCount = static_cast<int>(rest.size());
  rest.push_back(nullptr);
  benchmark::Initialize(&restCount, rest.data());
  if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) return 2;

  // The samples first: a fast synthesis of the wrong tone is worth nothing.
  long long worst = 0;
  bool samplesOk = true;
  for (int32_t f : kCheckedFrequencies) {
    const Agreement a = Compare(f);
    worst = std::max(worst, a.maxDifference);
    if (!a.sizesMatch || a.beyondOne) {
      std::fprintf(stderr,
                   "FAIL: %d Hz: %zu samples (reference %zu), %zu differ from the reference by "
                   "more than 1 (largest difference %lld)\n",
                   f, a.samples, naiveSamples.size(), a.beyondOne, a.maxDifference);
      samplesOk = false;
    }
  }
  if (!samplesOk) return 1;
  std::printf("samples: all %zu samples at each of %zu frequencies within %lld of the reference\n",
              kToneSamples, std::size(kCheckedFrequencies), worst);

  for (int32_t f : kSynthFrequencies) {
    for (bool naive : {false, true}) {
      auto* b = naive
                    ? benchmark::RegisterBenchmark(SynthName("naive", f).c_str(), BM_SynthNaive, f)
                    : benchmark::RegisterBenchmark(SynthName("kwel", f).c_str(), BM_SynthKwel, f);
      b->Unit(benchmark::kMicrosecond)->MinTime(options.minTime)->Repetitions(options.repetitions);
    }
  }
  benchmark::RegisterBenchmark("play", BM_Play)
      ->Iterations(options.tones)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);

  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();

  std::string json = "{\n  \"sample_max_difference\": " + std::to_string(worst);
  const auto add = [&json](const std::string& key, double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6g", value);
    json += ",\n  \"" + key + "\": " + buf;
  };
  bool allOk = true;
  std::printf("\nsummary\n");
  for (int32_t f : kSynthFrequencies) {
    const auto ours = collector.figures.find(SynthName("kwel", f));
    const auto ref = collector.figures.find(SynthName("naive", f));
    if (ours == collector.figures.end() || ref == collector.figures.end())
      continue;  // filtered out
    if (ours->second.error || ref->second.error) {
      std::printf("  synthesis %5d Hz: FAIL (%s)\n", f,
                  (ours->second.error ? ours->second.message : ref->second.message).c_str());
      allOk = false;
      continue;
    }
    const double ms = ours->second.realMs, refMs = ref->second.realMs, speedup = refMs / ms;
    const bool ok = ms <= kSynthMaxMs && speedup >= kSynthMinSpeedup;
    allOk &= ok;
    std::printf(
        "  synthesis %5d Hz: %.3f ms per tone, naive sinl loop %.3f ms, %.1fx faster "
        "(goal <= %.1f ms and >= %.0fx): %s\n",
        f, ms, refMs, speedup, kSynthMaxMs, kSynthMinSpeedup, Verdict(ok));
    add("synth_" + std::to_string(f) + "_ms", ms);
    add("synth_" + std::to_string(f) + "_naive_ms", refMs);
  }
  const auto play = collector.figures.find("play");
  if (play != collector.figures.end()) {
    if (play->second.error) {
      std::printf("  playback: not measured (%s)\n", play->second.message.c_str());
      allOk = false;
    } else {
      auto& k = play->second.counters;
      std::map<std::string, double> p{{"wall_ms", k["paplay_wall_ms"]},
                                      {"cpu_ms", k["paplay_cpu_ms"]}};
      const double wallRatio = k["wall_ms"] / p["wall_ms"];
      const bool wallOk = wallRatio <= kPlayMaxWallRatio;
      const double share = k["cpu_ms"] / p["cpu_ms"];
      const bool cpuOk = share <= kPlayMaxCpuShare;
      allOk &= wallOk && cpuOk;
      std::printf(
          "  PlayTone wall time: median %.1f ms, longest %.1f ms of %d, paplay %.1f ms "
          "(%.3f of it, goal <= %.2f): %s\n",
          k["wall_ms"], k["wall_max_ms"], options.tones, p["wall_ms"], wallRatio, kPlayMaxWallRatio,
          Verdict(wallOk));
      std::printf(
          "  PlayTone CPU: median %.2f ms per tone, paplay %.2f ms (%.3f of it, goal <= %.2f): "
          "%s\n",
          k["cpu_ms"], p["cpu_ms"], share, kPlayMaxCpuShare, Verdict(cpuOk));
      add("play_wall_ms", k["wall_ms"]);
      add("play_wall_max_ms", k["wall_max_ms"]);
      add("play_cpu_ms", k["cpu_ms"]);
      add("paplay_wall_ms", p["wall_ms"]);
      add("paplay_cpu_ms", p["cpu_ms"]);
      add("play_cpu_q1_ms", k["cpu_q1_ms"]);
      add("play_cpu_q3_ms", k["cpu_q3_ms"]);
      add("paplay_cpu_q1_ms", k["paplay_cpu_q1_ms"]);
      add("paplay_cpu_q3_ms", k["paplay_cpu_q3_ms"]);
      add("play_tones", options.tones);
    }
  }
  json += "\n}\n";
  if (!options.summary.empty()) {
    std::ofstream out(options.summary);
    out << json;
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", options.summary.c_str());
      return 1;
    }
  }
  std::printf("  all goals: %s\n", allOk ? "met" : "NOT met");
  return 0;
}
