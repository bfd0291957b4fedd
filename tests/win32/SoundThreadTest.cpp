// The Windows wave output's hand-over between the window's thread and the
// sound thread, against a fake of the wave-output functions whose devices
// play in real time and can be made late, frozen, or slow to open.
#include "tone/WaveOutWindows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tone/Tone.h"

namespace kwel {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

uint64_t SumOf(const void* data, size_t bytes) {
  uint64_t sum = 0;
  for (size_t i = 0; i < bytes; ++i) sum = sum * 31 + static_cast<const unsigned char*>(data)[i];
  return sum;
}

// The tone's samples as the player hands them over.
uint64_t SamplesSum() { return SumOf(Samples.data(), Samples.size() * sizeof(Samples[0])); }

// Devices that play a buffer at its own rate and give it back `delay` after
// its end. Frozen, they stand still and keep it. Every call must come from
// the sound thread, and no device may be closed, nor its buffer changed,
// while it holds the buffer: the fake notes each such fault.
class FakeCalls final : public WaveOutCalls {
 public:
  explicit FakeCalls(std::thread::id window) : window_(window) {}

  MMRESULT Open(HWAVEOUT* handle, const WAVEFORMATEX& format) override {
    std::unique_lock<std::mutex> lock(mutex_);
    Check("open");
    ++opens;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !openHangs; });
    if (openResult != MMSYSERR_NOERROR) return openResult;
    auto& device = devices_[++lastHandle_];
    device.rate = format.nAvgBytesPerSec;
    *handle = reinterpret_cast<HWAVEOUT>(lastHandle_);
    return MMSYSERR_NOERROR;
  }

  MMRESULT Prepare(HWAVEOUT, WAVEHDR*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    Check("prepare");
    return MMSYSERR_NOERROR;
  }

  MMRESULT Write(HWAVEOUT handle, WAVEHDR* header) override {
    std::lock_guard<std::mutex> lock(mutex_);
    Check("write");
    Device& device = devices_.at(Key(handle));
    device.header = header;
    device.sum = Sum(*header);
    written.push_back(device.sum);
    device.playedMs = 0;
    device.last = Clock::now();
    device.holds = true;
    ++writes;
    return MMSYSERR_NOERROR;
  }

  MMRESULT Unprepare(HWAVEOUT handle, WAVEHDR*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    Check("unprepare");
    Device& device = Advance(devices_.at(Key(handle)));
    if (!device.holds) return MMSYSERR_NOERROR;
    if (device.playedMs < LengthMs(device) + static_cast<double>(delay.count()))
      return WAVERR_STILLPLAYING;
    if (Sum(*device.header) != device.sum) faults.push_back("the buffer changed while it played");
    device.holds = false;
    ++released;
    return MMSYSERR_NOERROR;
  }

  MMRESULT Position(HWAVEOUT handle, uint32_t* bytes) override {
    std::lock_guard<std::mutex> lock(mutex_);
    Check("position");
    Device& device = Advance(devices_.at(Key(handle)));
    const double played = std::min<double>(device.playedMs, LengthMs(device));
    *bytes = static_cast<uint32_t>(played * device.rate / 1000.0);
    return MMSYSERR_NOERROR;
  }

  MMRESULT Close(HWAVEOUT handle) override {
    std::lock_guard<std::mutex> lock(mutex_);
    Check("close");
    auto device = devices_.find(Key(handle));
    if (device->second.holds) {
      faults.push_back("closed while it held the buffer");
      return WAVERR_STILLPLAYING;
    }
    devices_.erase(device);
    ++closes;
    changed_.notify_all();
    return MMSYSERR_NOERROR;
  }

  // The test's side.
  template <typename F>
  void Set(F&& change) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [key, device] : devices_) Advance(device);
    change();
    changed_.notify_all();
  }
  template <typename T>
  T Get(const T& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    return value;
  }
  bool WaitFor(const std::function<bool()>& done, milliseconds timeout = milliseconds(5000)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, done);
  }

  // Guarded by the fake's lock (Set, Get, WaitFor).
  bool openHangs = false;
  MMRESULT openResult = MMSYSERR_NOERROR;
  milliseconds delay{0};  // how long after its end a buffer comes back
  bool frozen = false;
  int opens = 0, writes = 0, released = 0, closes = 0;
  std::vector<uint64_t> written;  // a sum of each buffer written
  std::vector<std::string> faults;

 private:
  struct Device {
    uint32_t rate = 0;
    WAVEHDR* header = nullptr;
    uint64_t sum = 0;
    bool holds = false;
    double playedMs = 0;
    Clock::time_point last;
  };

  static uintptr_t Key(HWAVEOUT handle) { return reinterpret_cast<uintptr_t>(handle); }
  static uint64_t Sum(const WAVEHDR& header) { return SumOf(header.lpData, header.dwBufferLength); }
  static double LengthMs(const Device& device) {
    return device.header ? device.header->dwBufferLength * 1000.0 / device.rate : 0;
  }
  Device& Advance(Device& device) {
    const auto now = Clock::now();
    if (device.holds && !frozen)
      device.playedMs += std::chrono::duration<double, std::milli>(now - device.last).count();
    device.last = now;
    return device;
  }
  void Check(const char* call) {
    if (std::this_thread::get_id() == window_)
      faults.push_back(std::string(call) + " on the window's thread");
  }

  const std::thread::id window_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<uintptr_t, Device> devices_;
  uintptr_t lastHandle_ = 0;
};

class SoundThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto calls = std::make_unique<FakeCalls>(std::this_thread::get_id());
    fake_ = calls.get();
    SoundTiming timing;
    timing.stallLimit = milliseconds(1000);
    timing.poll = milliseconds(10);
    thread_ = std::make_unique<SoundThread>(std::move(calls), timing);
    SetWaveOutFactory([this] { return thread_->CreateWaveOut(); });
  }

  void TearDown() override {
    SetWaveOutFactory({});
    fake_->Set([this] {
      fake_->openHangs = false;
      fake_->frozen = false;
    });
    const auto faults = fake_->Get(fake_->faults);
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
    thread_.reset();
  }

  // How long the window's thread spent in one tone, in milliseconds.
  static int64_t TimedTone(int32_t frequency) {
    const auto start = Clock::now();
    PlayTone(frequency);
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
  }

  bool WaitUntil(const std::function<bool()>& done, milliseconds timeout = milliseconds(5000)) {
    const auto end = Clock::now() + timeout;
    while (!done()) {
      if (Clock::now() > end) return false;
      std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
  }

  int Count(const int& counter) { return fake_->Get(counter); }

  // The window's bound for a tone: its 500 ms and what runs around it; the
  // longest block a loaded machine may add to it.
  static constexpr int64_t kBoundMs = 750;
  // What a tone skipped without waiting may cost at most.
  static constexpr int64_t kAtOnceMs = 100;

  FakeCalls* fake_ = nullptr;
  std::unique_ptr<SoundThread> thread_;
};

TEST_F(SoundThreadTest, LateDrainIsPlayedWholeAndTheNextTonePlaysBesideIt) {
  fake_->Set([this] { fake_->delay = milliseconds(1500); });
  // The window waits for the tone's length, not for the device's drain.
  const int64_t first = TimedTone(440);
  EXPECT_GE(first, 490);
  EXPECT_LE(first, kBoundMs);
  EXPECT_EQ(thread_->OpenDevices(), 1u);
  EXPECT_EQ(Count(fake_->closes), 0);
  const uint64_t first440 = SamplesSum();
  // A new tone while the first drains: a device of its own, with its own
  // samples (the first device's buffer must not change under it).
  const int64_t second = TimedTone(880);
  EXPECT_LE(second, kBoundMs);
  EXPECT_EQ(Count(fake_->writes), 2);
  EXPECT_EQ(fake_->Get(fake_->written), (std::vector<uint64_t>{first440, SamplesSum()}));
  ASSERT_TRUE(WaitUntil([this] { return thread_->OpenDevices() == 0; }));
  EXPECT_EQ(Count(fake_->released), 2);
  EXPECT_EQ(Count(fake_->closes), 2);
}

TEST_F(SoundThreadTest, HangingOpenCostsOneToneAndSkipsTheNextAtOnceUntilItReturns) {
  fake_->Set([this] { fake_->openHangs = true; });
  EXPECT_LE(TimedTone(440), kBoundMs);
  EXPECT_LE(TimedTone(440), kAtOnceMs);
  EXPECT_EQ(Count(fake_->opens), 1);
  // The opening returns: its tone was given up, so the device closes unused.
  fake_->Set([this] { fake_->openHangs = false; });
  ASSERT_TRUE(fake_->WaitFor([this] { return fake_->closes == 1; }));
  EXPECT_EQ(Count(fake_->writes), 0);
  // And the tones come back.
  EXPECT_LE(TimedTone(440), kBoundMs);
  EXPECT_EQ(Count(fake_->writes), 1);
  ASSERT_TRUE(WaitUntil([this] { return thread_->OpenDevices() == 0; }));
}

TEST_F(SoundThreadTest, FrozenDeviceIsGivenUpAndTonesComeBackWhenItLetsGo) {
  fake_->Set([this] { fake_->frozen = true; });
  EXPECT_LE(TimedTone(440), kBoundMs);
  // Not before its position has stood still for the stall limit.
  EXPECT_EQ(thread_->GivenUpDevices(), 0u);
  ASSERT_TRUE(WaitUntil([this] { return thread_->GivenUpDevices() == 1; }));
  EXPECT_LE(TimedTone(440), kAtOnceMs);
  EXPECT_EQ(Count(fake_->opens), 1);
  // It goes on playing, gives the buffer back, and only then is closed.
  fake_->Set([this] { fake_->frozen = false; });
  ASSERT_TRUE(WaitUntil([this] { return thread_->OpenDevices() == 0; }));
  EXPECT_EQ(Count(fake_->released), 1);
  EXPECT_LE(TimedTone(440), kBoundMs);
  EXPECT_EQ(Count(fake_->writes), 2);
}

TEST_F(SoundThreadTest, NoDeviceSkipsEachToneAtOnceAndTriesAgainNextTime) {
  fake_->Set([this] { fake_->openResult = MMSYSERR_BADDEVICEID; });
  EXPECT_LE(TimedTone(440), kAtOnceMs);
  EXPECT_LE(TimedTone(440), kAtOnceMs);
  EXPECT_EQ(Count(fake_->opens), 2);
  EXPECT_EQ(Count(fake_->writes), 0);
  EXPECT_EQ(thread_->OpenDevices(), 0u);
}

}  // namespace
}  // namespace kwel
