/*
 * Checks the order of calls with which a tone is played, without a sound device. A factory hands
 * the player a fake device that writes each call into a record owned by the fixture, and the tests
 * compare that record. The fake can refuse to open, report that it is still playing, or raise in a
 * chosen call, which shows that an opened device is closed on every tested path. The later tests
 * also redirect or remove standard output to check what is reported there. The samples are a
 * global buffer that the fixture fills before each test.
 */
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "tone/Tone.h"
#include "tone/WaveOut.h"

// After our own headers: <windows.h> defines some of their names as macros.
#ifdef _WIN32
#include <windows.h>
#endif

namespace kwel {
namespace {

// A device that records what the player asks of it.
struct FakeDevice {
  // Kept outside the device object, so the tests can still read it once the player has destroyed
  // the device.
  std::vector<std::string> calls;
  uint32_t openResult = MMSYSERR_NOERROR;
  int stillPlaying = 0;  // how many polls report "still playing"
  // Compared with the full recorded text, so a sleep is chosen with its duration, as in "sleep
  // 500".
  std::string throwOn;   // the call that raises, if any
  WaveHeader seen{};
  WaveFormatEx format{};
};

class RecordingWaveOut : public WaveOut {
 public:
  explicit RecordingWaveOut(FakeDevice& d) : d_(d) {}
  uint32_t Open(const WaveFormatEx& f) override {
    d_.format = f;
    Note("open");
    return d_.openResult;
  }
  uint32_t PrepareHeader(WaveHeader& h) override {
    // Copies the header as it arrives here; what happens to it later does not show in the copy.
    d_.seen = h;
    Note("prepare");
    return 0;
  }
  uint32_t Write(WaveHeader&) override {
    Note("write");
    return 0;
  }
  uint32_t UnprepareHeader(WaveHeader&) override {
    Note("unprepare");
    // Counts down with each poll: a start value of 2 gives "still playing" twice and success on
    // the third call.
    return d_.stillPlaying-- > 0 ? WAVERR_STILLPLAYING : 0;
  }
  uint32_t Close() override {
    // Does not go through Note, so closing can never raise, whatever throwOn says.
    d_.calls.push_back("close");
    return 0;
  }
  // Only records the wait, so the tests take no real time.
  void Sleep(uint32_t ms) override { Note("sleep " + std::to_string(ms)); }

 private:
  void Note(const std::string& call) {
    // Recorded before the throw, so the failing call itself is in the list.
    d_.calls.push_back(call);
    if (call == d_.throwOn) throw EOutOfMemory("boom");
  }
  FakeDevice& d_;
};

class PlayWaveformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetWaveOutFactory([this] { return std::make_unique<RecordingWaveOut>(device_); });
    InitWaveFormat();
    // Half a second at 44100 samples per second gives 22050 samples. The format has to be set up
    // first.
    GenerateSineWave(440, 500, 1.0);
  }
  // The factory holds a pointer to this fixture and must not outlive it.
  void TearDown() override { SetWaveOutFactory({}); }
  FakeDevice device_;
};

using Calls = std::vector<std::string>;

TEST_F(PlayWaveformTest, PlaysThenPollsEveryHundredMillisecondsAndCloses) {
  device_.stillPlaying = 2;
  PlayWaveform();
  EXPECT_EQ(device_.calls, (Calls{"open", "prepare", "write", "sleep 500", "unprepare", "sleep 100",
                                  "unprepare", "sleep 100", "unprepare", "close"}));
  EXPECT_EQ(device_.seen.lpData, Samples.data());
  // 22050 samples of 4 bytes each.
  EXPECT_EQ(device_.seen.dwBufferLength, 88200u);
  EXPECT_EQ(device_.seen.dwFlags, 0u);
  EXPECT_EQ(device_.seen.dwBytesRecorded, 0u);
  EXPECT_EQ(device_.format.nSamplesPerSec, 44100u);
  EXPECT_EQ(device_.format.wBitsPerSample, 32);
}

TEST_F(PlayWaveformTest, DeviceThatWillNotOpenIsSkippedSilently) {
  device_.openResult = MMSYSERR_NODRIVER;
  EXPECT_NO_THROW(PlayWaveform());
  // No "close" either: a device that did not open has nothing to be closed.
  EXPECT_EQ(device_.calls, (Calls{"open"}));
}

class StepThatThrows : public PlayWaveformTest,
                       public ::testing::WithParamInterface<const char*> {};

TEST_P(StepThatThrows, DeviceIsStillClosed) {
  device_.throwOn = GetParam();
  // One poll has to report "still playing", or the player would never reach "sleep 100" and that
  // case would raise nothing.
  device_.stillPlaying = 1;
  EXPECT_THROW(PlayWaveform(), EOutOfMemory);
  // back() on an empty vector is undefined, so the test has to stop here in that case.
  ASSERT_FALSE(device_.calls.empty());
  EXPECT_EQ(device_.calls.back(), "close");
  EXPECT_EQ(std::count(device_.calls.begin(), device_.calls.end(), "close"), 1);
}

INSTANTIATE_TEST_SUITE_P(Steps, StepThatThrows,
                         ::testing::Values("prepare", "write", "sleep 500", "unprepare",
                                           "sleep 100"),
                         [](const auto& param_info) {
                           // A test name may not contain blanks: "sleep 500" becomes "sleep_500".
                           std::string n = param_info.param;
                           for (char& c : n)
                             if (c == ' ') c = '_';
                           return n;
                         });

#ifdef _WIN32
constexpr const char* kLineEnd = "\r\n";

// Captures standard output for one call.
std::string StdoutOf(void (*call)()) {
  HANDLE read = nullptr, write = nullptr;
  if (!CreatePipe(&read, &write, nullptr, 0)) return "pipe failed";
  const HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, write);
  call();
  SetStdHandle(STD_OUTPUT_HANDLE, saved);
  // With the last write end closed, ReadFile returns even if the call printed nothing; otherwise
  // it would wait forever.
  CloseHandle(write);
  char buf[256] = {};
  DWORD n = 0;
  ReadFile(read, buf, sizeof buf - 1, &n, nullptr);
  CloseHandle(read);
  return std::string(buf, n);
}

// Runs the call with no standard output at all, as a windowed program has.
template <typename Call>
void WithoutStdout(Call call) {
  const HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
  call();
  SetStdHandle(STD_OUTPUT_HANDLE, saved);
}
#else
constexpr const char* kLineEnd = "\n";

// Captures standard output for one call.
std::string StdoutOf(void (*call)()) {
  // Text buffered earlier has to reach the real output now, or it would end up in the pipe.
  fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  int p[2];
  if (pipe(p) != 0) return "pipe failed";
  dup2(p[1], STDOUT_FILENO);
  // Descriptor 1 is now the only write end. Restoring it below closes that one too, so the read
  // ends even when nothing was printed.
  close(p[1]);
  call();
  dup2(saved, STDOUT_FILENO);
  close(saved);
  char buf[256] = {};
  const ssize_t n = read(p[0], buf, sizeof buf - 1);
  close(p[0]);
  // A failed read gives -1, which must not become a huge length.
  return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

// Runs the call with standard output closed.
template <typename Call>
void WithoutStdout(Call call) {
  const int saved = dup(STDOUT_FILENO);
  close(STDOUT_FILENO);
  call();
  dup2(saved, STDOUT_FILENO);
  close(saved);
}
#endif

TEST_F(PlayWaveformTest, EmptyBufferIsReportedAndTheDeviceLeftAlone) {
  Samples.clear();
  // The lambda captures nothing, which is what lets it convert to the plain function pointer
  // StdoutOf takes.
  EXPECT_EQ(StdoutOf([] { PlayWaveform(); }),
            std::string("Error: No audio has been created yet.") + kLineEnd);
  EXPECT_TRUE(device_.calls.empty());
}

TEST_F(PlayWaveformTest, PlayToneReportsAFailureOnOneLineAndReturns) {
  device_.throwOn = "write";
  EXPECT_EQ(StdoutOf([] { PlayTone(40); }), std::string("EOutOfMemory: boom") + kLineEnd);
  EXPECT_EQ(device_.calls.back(), "close");
}

TEST_F(PlayWaveformTest, PlayToneWithoutUsableOutputLetsTheIOErrorThrough) {
  device_.throwOn = "write";
  // The error is caught inside the lambda, because WithoutStdout puts the output back only after
  // the call has returned.
  WithoutStdout([] {
    try {
      PlayTone(40);
      ADD_FAILURE() << "the report could not be written, yet nothing was raised";
    } catch (const EInOutError& e) {
      EXPECT_EQ(e.Message(), "E/A-Fehler 105");
    }
  });
}

TEST_F(PlayWaveformTest, PlayToneSynthesizesTheHalfSecondTone) {
  // Removes the fixture's 440 Hz tone, so that the samples checked below can only come from
  // PlayTone.
  Samples.clear();
  PlayTone(1000);
  EXPECT_EQ(Samples.size(), 22050u);
  EXPECT_EQ(Samples[1], 304930476);
  EXPECT_EQ(device_.calls.front(), "open");
}

TEST_F(PlayWaveformTest, ForeignExceptionsPassThroughPlayTone) {
  // Raises before there is a device, and with a type that PlayTone does not turn into a report.
  SetWaveOutFactory([]() -> std::unique_ptr<WaveOut> { throw std::runtime_error("not ours"); });
  EXPECT_THROW(PlayTone(40), std::runtime_error);
}

}  // namespace
}  // namespace kwel
