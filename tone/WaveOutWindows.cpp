// The default output on Windows: the wave mapper of the multimedia API,
// driven from the sound thread (tone/WaveOutWindows.h).
#include "tone/WaveOutWindows.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

namespace kwel {

struct SoundThread::Tone {
  WAVEFORMATEX format{};
  // Set by the window's thread.
  bool abandoned = false;  // it stopped waiting for the opening
  bool play = false;       // the samples are there: play them
  bool left = false;       // it is done with the tone
  // Set by the sound thread.
  bool answered = false;
  MMRESULT openResult = MMSYSERR_ERROR;
  bool finished = false;  // the buffer has come back and the device is closed
  HWAVEOUT handle = nullptr;
  bool written = false;
  bool givenUp = false;
  uint32_t position = 0;
  Clock::time_point movedAt;
  // The device reads them until it gives the buffer back; they stay here
  // until then, whatever the window does meanwhile.
  std::vector<char> samples;
  WAVEHDR header{};
};

namespace {

// The playing time of `bytes` in the format.
std::chrono::milliseconds Duration(uint32_t bytes, const WAVEFORMATEX& format) {
  if (format.nAvgBytesPerSec == 0) return std::chrono::milliseconds(0);
  return std::chrono::milliseconds(static_cast<int64_t>(bytes) * 1000 / format.nAvgBytesPerSec);
}

}  // namespace

// One tone as PlayWaveform sees it: it waits for the tone's own length and
// no more, counted from the opening; the sound thread does the rest.
class ThreadedWaveOut final : public WaveOut {
 public:
  explicit ThreadedWaveOut(SoundThread& thread) : thread_(thread) {}
  ~ThreadedWaveOut() override { Close(); }

  uint32_t Open(const WaveFormatEx& format) override {
    openedAt_ = SoundThread::Clock::now();
    deadline_ = openedAt_ + thread_.timing_.openWait;
    format_.wFormatTag = format.wFormatTag;
    format_.nChannels = format.nChannels;
    format_.nSamplesPerSec = format.nSamplesPerSec;
    format_.nAvgBytesPerSec = format.nAvgBytesPerSec;
    format_.nBlockAlign = format.nBlockAlign;
    format_.wBitsPerSample = format.wBitsPerSample;
    format_.cbSize = format.cbSize;
    MMRESULT result = MMSYSERR_ERROR;
    tone_ = thread_.Open(format_, deadline_, result);
    return result;
  }

  // The device is prepared with the buffer it plays, on the sound thread.
  uint32_t PrepareHeader(WaveHeader&) override {
    return tone_ ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
  }

  uint32_t Write(WaveHeader& header) override {
    if (!tone_) return MMSYSERR_INVALHANDLE;
    deadline_ = openedAt_ + Duration(header.dwBufferLength, format_);
    thread_.Play(tone_, header.lpData, header.dwBufferLength);
    return MMSYSERR_NOERROR;
  }

  // Still playing until the device is done or the tone's time has passed;
  // after that the sound thread keeps the device until it is done.
  uint32_t UnprepareHeader(WaveHeader&) override {
    if (!tone_ || thread_.Finished(tone_)) return MMSYSERR_NOERROR;
    return SoundThread::Clock::now() >= deadline_ ? MMSYSERR_NOERROR : WAVERR_STILLPLAYING;
  }

  uint32_t Close() override {
    if (tone_) thread_.Leave(tone_);
    tone_.reset();
    return MMSYSERR_NOERROR;
  }

  // Never beyond the tone's time.
  void Sleep(uint32_t milliseconds) override {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - SoundThread::Clock::now())
            .count();
    const int64_t wait = std::min<int64_t>(milliseconds, left > 0 ? left : 0);
    if (wait > 0) ::Sleep(static_cast<DWORD>(wait));
  }

 private:
  SoundThread& thread_;
  WAVEFORMATEX format_{};
  SoundThread::Clock::time_point openedAt_;
  SoundThread::Clock::time_point deadline_;
  std::shared_ptr<SoundThread::Tone> tone_;
};

SoundThread::SoundThread(std::unique_ptr<WaveOutCalls> calls, SoundTiming timing)
    : calls_(std::move(calls)), timing_(timing), thread_([this] { Run(); }) {}

SoundThread::~SoundThread() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  thread_.join();
}

std::unique_ptr<WaveOut> SoundThread::CreateWaveOut() {
  return std::make_unique<ThreadedWaveOut>(*this);
}

size_t SoundThread::OpenDevices() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return devices_.size();
}

size_t SoundThread::GivenUpDevices() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<size_t>(std::count_if(devices_.begin(), devices_.end(),
                                           [](const auto& tone) { return tone->givenUp; }));
}

bool SoundThread::Stuck(Clock::time_point now) const {
  if (callSince_ && now - *callSince_ >= timing_.openWait) return true;
  return std::any_of(devices_.begin(), devices_.end(),
                     [](const auto& tone) { return tone->givenUp; });
}

std::shared_ptr<SoundThread::Tone> SoundThread::Open(const WAVEFORMATEX& format,
                                                     Clock::time_point deadline, MMRESULT& result) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (Stuck(Clock::now())) {
    result = kSoundBusy;
    return nullptr;
  }
  auto tone = std::make_shared<Tone>();
  tone->format = format;
  requests_.push_back(tone);
  work_.notify_all();
  if (!answered_.wait_until(lock, deadline, [&] { return tone->answered; })) {
    // The opening hangs: this tone is skipped, and so are the next ones
    // while it does (Stuck).
    tone->abandoned = true;
    result = kSoundBusy;
    return nullptr;
  }
  result = tone->openResult;
  return result == MMSYSERR_NOERROR ? tone : nullptr;
}

void SoundThread::Play(const std::shared_ptr<Tone>& tone, const void* data, uint32_t bytes) {
  std::vector<char> samples(static_cast<const char*>(data), static_cast<const char*>(data) + bytes);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (tone->play || tone->left) return;
    tone->samples = std::move(samples);
    tone->play = true;
  }
  work_.notify_all();
}

bool SoundThread::Finished(const std::shared_ptr<Tone>& tone) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tone->finished;
}

void SoundThread::Leave(const std::shared_ptr<Tone>& tone) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tone->left = true;
  }
  work_.notify_all();
}

template <typename F>
MMRESULT SoundThread::Call(std::unique_lock<std::mutex>& lock, F&& call) {
  callSince_ = Clock::now();
  lock.unlock();
  const MMRESULT result = call();
  lock.lock();
  callSince_.reset();
  return result;
}

void SoundThread::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    const auto work = [this] {
      return stopping_ || !requests_.empty() ||
             std::any_of(devices_.begin(), devices_.end(), [](const auto& tone) {
               return !tone->written && (tone->play || tone->left);
             });
    };
    if (devices_.empty())
      work_.wait(lock, work);
    else
      work_.wait_for(lock, timing_.poll, work);
    if (stopping_) return;
    if (!requests_.empty()) {
      auto tone = std::move(requests_.front());
      requests_.pop_front();
      if (!tone->abandoned) OpenDevice(lock, tone);
    }
    LookAtDevices(lock);
  }
}

void SoundThread::OpenDevice(std::unique_lock<std::mutex>& lock,
                             const std::shared_ptr<Tone>& tone) {
  HWAVEOUT handle = nullptr;
  const WAVEFORMATEX format = tone->format;
  const MMRESULT result = Call(lock, [&] { return calls_->Open(&handle, format); });
  tone->openResult = result;
  tone->answered = true;
  answered_.notify_all();
  if (result != MMSYSERR_NOERROR) return;
  if (tone->abandoned) {
    // Too late for its tone, which was skipped; it has played nothing.
    Call(lock, [&] { return calls_->Close(handle); });
    return;
  }
  tone->handle = handle;
  devices_.push_back(tone);
}

void SoundThread::LookAtDevices(std::unique_lock<std::mutex>& lock) {
  const std::vector<std::shared_ptr<Tone>> devices = devices_;
  std::vector<std::shared_ptr<Tone>> done;
  for (const auto& tone : devices) {
    if (stopping_) return;
    const HWAVEOUT handle = tone->handle;
    WAVEHDR* header = &tone->header;
    if (!tone->written) {
      if (tone->play) {
        header->lpData = tone->samples.data();
        header->dwBufferLength = static_cast<DWORD>(tone->samples.size());
        header->dwFlags = 0;
        Call(lock, [&] { return calls_->Prepare(handle, header); });
        if (Call(lock, [&] { return calls_->Write(handle, header); }) == MMSYSERR_NOERROR) {
          tone->written = true;
          tone->movedAt = Clock::now();
          continue;
        }
        Call(lock, [&] { return calls_->Unprepare(handle, header); });
      } else if (!tone->left) {
        continue;  // the buffer is still to come
      }
      // Nothing to play, or the device took nothing: it holds no buffer.
      Call(lock, [&] { return calls_->Close(handle); });
      done.push_back(tone);
      continue;
    }
    if (Call(lock, [&] { return calls_->Unprepare(handle, header); }) != WAVERR_STILLPLAYING) {
      Call(lock, [&] { return calls_->Close(handle); });
      done.push_back(tone);
      continue;
    }
    // Still playing: a device that plays moves its position; one that has
    // not moved for the stall limit is given up until it moves again or
    // lets go of the buffer.
    uint32_t position = tone->position;
    if (Call(lock, [&] { return calls_->Position(handle, &position); }) == MMSYSERR_NOERROR &&
        position != tone->position) {
      tone->position = position;
      tone->movedAt = Clock::now();
      tone->givenUp = false;
    } else if (Clock::now() - tone->movedAt >= timing_.stallLimit) {
      tone->givenUp = true;
    }
  }
  for (const auto& tone : done) {
    tone->finished = true;
    tone->handle = nullptr;
    devices_.erase(std::find(devices_.begin(), devices_.end(), tone));
  }
}

namespace {

class MultimediaCalls final : public WaveOutCalls {
 public:
  MMRESULT Open(HWAVEOUT* handle, const WAVEFORMATEX& format) override {
    WAVEFORMATEX wf = format;
    return waveOutOpen(handle, WAVE_MAPPER, &wf, 0, 0, CALLBACK_NULL);
  }
  MMRESULT Prepare(HWAVEOUT handle, WAVEHDR* header) override {
    return waveOutPrepareHeader(handle, header, sizeof(WAVEHDR));
  }
  MMRESULT Write(HWAVEOUT handle, WAVEHDR* header) override {
    return waveOutWrite(handle, header, sizeof(WAVEHDR));
  }
  MMRESULT Unprepare(HWAVEOUT handle, WAVEHDR* header) override {
    return waveOutUnprepareHeader(handle, header, sizeof(WAVEHDR));
  }
  MMRESULT Position(HWAVEOUT handle, uint32_t* bytes) override {
    MMTIME time{};
    time.wType = TIME_BYTES;
    const MMRESULT result = waveOutGetPosition(handle, &time, sizeof(time));
    if (result == MMSYSERR_NOERROR && time.wType == TIME_BYTES) *bytes = time.u.cb;
    return result;
  }
  MMRESULT Close(HWAVEOUT handle) override { return waveOutClose(handle); }
};

// The program's sound thread, started with the first tone. It is never
// ended: at exit the process ends it, in whatever call it may hang.
SoundThread* DefaultSoundThread() {
  static SoundThread* const thread = []() -> SoundThread* {
    try {
      return new SoundThread(std::make_unique<MultimediaCalls>());
    } catch (const std::system_error&) {
      return nullptr;
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }();
  return thread;
}

}  // namespace

// Without a sound thread, the tones are skipped as without a device.
std::unique_ptr<WaveOut> CreateDefaultWaveOut() {
  SoundThread* thread = DefaultSoundThread();
  return thread ? thread->CreateWaveOut() : nullptr;
}

}  // namespace kwel
