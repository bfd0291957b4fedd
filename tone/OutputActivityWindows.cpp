// The output's other streams on Windows: the audio sessions of the default
// render endpoint. A session of another process counts while it is heard
// (SessionLevels: active, unmuted, above volume 0, its meter above the
// threshold, and the endpoint's own volume and meter agreeing); the sessions
// of this process (its tones) never do.
//
// The system tells of new sessions (IAudioSessionNotification), of each
// session's state (IAudioSessionEvents) and of a new default endpoint
// (IMMNotificationClient) on threads of its own. Those callbacks only note a
// state and post a message; everything else (following a new session,
// letting an expired one go, moving to a new endpoint, reading the meters,
// reporting) runs on the thread that made the watcher, through a
// message-only window of its own. The meters have no notifications: while
// some other session is active they are read at intervals, on a timer of
// that window; while none is, no timer runs.
// The session notifications need the process's multithreaded apartment,
// which the watcher keeps alive while it lives, on the caller's thread only
// where the system cannot keep one without it (before Windows 8).
#include <windows.h>
// After <windows.h>, which they need.
#include <audiopolicy.h>
#include <mmdeviceapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tone/OutputActivity.h"
#include "tone/OutputActivityWindowsLevels.h"

namespace kwel {
namespace {

constexpr UINT kMsgSessionCreated = WM_APP + 1;  // follow the sessions handed over
constexpr UINT kMsgSessionExpired = WM_APP + 2;  // let expired sessions go
constexpr UINT kMsgDefaultChanged = WM_APP + 3;  // move to the new default endpoint
constexpr UINT kMsgSessionState = WM_APP + 4;    // a session started, stopped or changed
constexpr UINT_PTR kMeterTimer = 1;
// Between two readings of the meters: a sound that starts counts within
// about that, a sound that ends stops counting within about twice that.
constexpr UINT kMeterInterval = 600;
constexpr const wchar_t* kWindowClass = L"KWELOutputActivity";

template <typename T>
void Release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// What the system's callbacks and the watcher share. The callbacks may come
// after the watcher has gone; then `alive` is false and they do nothing.
struct Shared {
  std::mutex mutex;
  bool alive = true;
  HWND window = nullptr;
  std::deque<IAudioSessionControl*> created;  // each with a reference

  void Post(UINT message) {
    std::lock_guard lock(mutex);
    if (alive && window) PostMessageW(window, message, 0, 0);
  }
};

// A COM object with a reference count of its own.
template <typename Interface>
class Unknown : public Interface {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == __uuidof(IUnknown) || iid == __uuidof(Interface)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }

 protected:
  virtual ~Unknown() = default;

 private:
  std::atomic<ULONG> references_{1};
};

// One followed session's news.
class SessionEvents final : public Unknown<IAudioSessionEvents> {
 public:
  explicit SessionEvents(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  bool Expired() const { return expired_; }

  HRESULT STDMETHODCALLTYPE OnStateChanged(AudioSessionState state) override {
    if (state == AudioSessionStateExpired) {
      expired_ = true;
      shared_->Post(kMsgSessionExpired);
    }
    shared_->Post(kMsgSessionState);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnSessionDisconnected(AudioSessionDisconnectReason) override {
    return OnStateChanged(AudioSessionStateExpired);
  }
  HRESULT STDMETHODCALLTYPE OnDisplayNameChanged(LPCWSTR, LPCGUID) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnIconPathChanged(LPCWSTR, LPCGUID) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnSimpleVolumeChanged(float, BOOL, LPCGUID) override {
    shared_->Post(kMsgSessionState);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnChannelVolumeChanged(DWORD, float*, DWORD, LPCGUID) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnGroupingParamChanged(LPCGUID, LPCGUID) override { return S_OK; }

 private:
  std::shared_ptr<Shared> shared_;
  std::atomic<bool> expired_{false};
};

class SessionCreated final : public Unknown<IAudioSessionNotification> {
 public:
  explicit SessionCreated(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  HRESULT STDMETHODCALLTYPE OnSessionCreated(IAudioSessionControl* session) override {
    if (!session) return S_OK;
    {
      std::lock_guard lock(shared_->mutex);
      if (!shared_->alive) return S_OK;
      session->AddRef();
      shared_->created.push_back(session);
    }
    shared_->Post(kMsgSessionCreated);
    return S_OK;
  }

 private:
  std::shared_ptr<Shared> shared_;
};

class DefaultDevice final : public Unknown<IMMNotificationClient> {
 public:
  explicit DefaultDevice(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR) override {
    if (flow == eRender && role == eConsole) shared_->Post(kMsgDefaultChanged);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override {
    return S_OK;
  }

 private:
  std::shared_ptr<Shared> shared_;
};

// The process's multithreaded apartment, for as long as it is held.
class Apartment {
 public:
  Apartment() {
    using Increment = HRESULT(WINAPI*)(HANDLE*);
    HMODULE ole = GetModuleHandleW(L"ole32.dll");
    if (!ole) ole = LoadLibraryW(L"ole32.dll");
    const auto increment = ole ? reinterpret_cast<Increment>(reinterpret_cast<void*>(
                                     GetProcAddress(ole, "CoIncrementMTAUsage")))
                               : nullptr;
    decrement_ = ole ? reinterpret_cast<Decrement>(
                           reinterpret_cast<void*>(GetProcAddress(ole, "CoDecrementMTAUsage")))
                     : nullptr;
    if (increment && decrement_ && SUCCEEDED(increment(&cookie_))) {
      held_ = true;
      return;
    }
    // Before Windows 8: this thread joins the apartment itself.
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    initialized_ = SUCCEEDED(hr);
    held_ = initialized_;
  }
  ~Apartment() {
    if (initialized_)
      CoUninitialize();
    else if (held_)
      decrement_(cookie_);
  }
  bool Held() const { return held_; }

 private:
  using Decrement = HRESULT(WINAPI*)(HANDLE);
  Decrement decrement_ = nullptr;
  HANDLE cookie_ = nullptr;
  bool held_ = false;
  bool initialized_ = false;
};

class WindowsOutputActivity final : public OutputActivity {
 public:
  explicit WindowsOutputActivity(OutputActivityReport report)
      : shared_(std::make_shared<Shared>()), report_(std::move(report)) {}

  ~WindowsOutputActivity() override {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->alive = false;
      for (IAudioSessionControl* c : shared_->created) c->Release();
      shared_->created.clear();
    }
    Detach();
    if (window_) KillTimer(window_, kMeterTimer);
    if (devices_ && defaultDevice_)
      devices_->UnregisterEndpointNotificationCallback(defaultDevice_);
    Release(defaultDevice_);
    Release(devices_);
    if (window_) DestroyWindow(window_);
  }

  // Empty when it works; else why not.
  std::string Start() {
    if (!apartment_.Held()) return "no COM apartment";
    if (const HRESULT hr =
            CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                             __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(&devices_));
        FAILED(hr))
      return Failure("no audio endpoints", hr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &WindowsOutputActivity::WindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kWindowClass;
    RegisterClassExW(&wc);
    window_ = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              wc.hInstance, this);
    if (!window_) return "no message window";
    {
      std::lock_guard lock(shared_->mutex);
      shared_->window = window_;
    }
    if (std::string why = Attach(); !why.empty()) return why;
    defaultDevice_ = new DefaultDevice(shared_);
    if (FAILED(devices_->RegisterEndpointNotificationCallback(defaultDevice_)))
      Release(defaultDevice_);
    return "";
  }

 private:
  struct Followed {
    IAudioSessionControl* control;
    SessionEvents* events;
  };

  // Follows the sessions of the default endpoint. Without one (no device)
  // nobody plays until one comes.
  std::string Attach() {
    IMMDevice* device = nullptr;
    if (FAILED(devices_->GetDefaultAudioEndpoint(eRender, eConsole, &device))) {
      Reconsider();
      return "";
    }
    // The endpoint's own meter and volume; without them the sessions decide alone.
    IAudioMeterInformation* meter = nullptr;
    IAudioEndpointVolume* volume = nullptr;
    if (FAILED(device->Activate(__uuidof(IAudioMeterInformation), CLSCTX_ALL, nullptr,
                                reinterpret_cast<void**>(&meter))))
      meter = nullptr;
    if (FAILED(device->Activate(__uuidof(IAudioEndpointVolume), CLSCTX_ALL, nullptr,
                                reinterpret_cast<void**>(&volume))))
      volume = nullptr;
    levels_.SetEndpoint(meter, volume);
    Release(meter);
    Release(volume);
    const HRESULT activated = device->Activate(__uuidof(IAudioSessionManager2), CLSCTX_ALL, nullptr,
                                               reinterpret_cast<void**>(&manager_));
    Release(device);
    if (FAILED(activated)) return Failure("no audio session manager", activated);
    notifier_ = new SessionCreated(shared_);
    if (const HRESULT hr = manager_->RegisterSessionNotification(notifier_); FAILED(hr)) {
      Release(notifier_);
      Release(manager_);
      return Failure("no audio session notifications", hr);
    }
    // The list comes after the registration, so no session falls between the
    // two; asking for its count also starts the notifications.
    IAudioSessionEnumerator* sessions = nullptr;
    int count = 0;
    HRESULT hr = manager_->GetSessionEnumerator(&sessions);
    if (SUCCEEDED(hr)) hr = sessions->GetCount(&count);
    if (FAILED(hr)) {
      Release(sessions);
      Detach();
      return Failure("no audio session list", hr);
    }
    for (int i = 0; i < count; ++i) {
      IAudioSessionControl* control = nullptr;
      if (SUCCEEDED(sessions->GetSession(i, &control))) Follow(control);
      Release(control);
    }
    Release(sessions);
    Reconsider();
    return "";
  }

  static std::string Failure(const char* what, HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof code, "%08lX", static_cast<unsigned long>(hr));
    return std::string(what) + " (0x" + code + ")";
  }

  void Detach() {
    if (manager_ && notifier_) manager_->UnregisterSessionNotification(notifier_);
    Release(notifier_);
    Release(manager_);
    while (!followed_.empty()) Unfollow(followed_.size() - 1);
    levels_.SetEndpoint(nullptr, nullptr);
    if (shared_->alive) Reconsider();
  }

  // Reads the levels at once and, while some other session is active, on the
  // timer; with none active, nobody is heard and no timer runs.
  void Reconsider() {
    if (!levels_.AnyActive()) {
      if (timing_ && window_) KillTimer(window_, kMeterTimer);
      timing_ = false;
      levels_.Read();  // lets the sessions' levels start from silence again
      Report(false);
      return;
    }
    if (!timing_ && window_) timing_ = SetTimer(window_, kMeterTimer, kMeterInterval, nullptr) != 0;
    Report(levels_.Read());
  }

  void Report(bool audible) {
    if (reported_ && audible == lastReport_) return;
    reported_ = true;
    lastReport_ = audible;
    report_(audible);
  }

  // Follows a session unless it is one of ours (or one seen already).
  void Follow(IAudioSessionControl* control) {
    for (const Followed& f : followed_)
      if (f.control == control) return;
    IAudioSessionControl2* details = nullptr;
    if (SUCCEEDED(control->QueryInterface(__uuidof(IAudioSessionControl2),
                                          reinterpret_cast<void**>(&details)))) {
      DWORD pid = 0;
      const HRESULT hr = details->GetProcessId(&pid);
      Release(details);
      if (hr == S_OK && pid == GetCurrentProcessId()) return;
    }
    auto* events = new SessionEvents(shared_);
    if (FAILED(control->RegisterAudioSessionNotification(events))) {
      events->Release();
      return;
    }
    control->AddRef();
    followed_.push_back({control, events});
    levels_.Add(control);
  }

  void Unfollow(size_t i) {
    const Followed f = followed_[i];
    f.control->UnregisterAudioSessionNotification(f.events);
    levels_.Remove(f.control);
    f.control->Release();
    f.events->Release();
    followed_.erase(followed_.begin() + static_cast<std::ptrdiff_t>(i));
  }

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      SetWindowLongPtrW(
          window, GWLP_USERDATA,
          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
    }
    auto* me = reinterpret_cast<WindowsOutputActivity*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (me && me->window_ == window) {
      switch (message) {
        case kMsgSessionCreated: me->FollowCreated(); return 0;
        case kMsgSessionExpired: me->UnfollowExpired(); return 0;
        case kMsgSessionState: me->Reconsider(); return 0;
        case WM_TIMER:
          if (wParam != kMeterTimer) break;
          me->Reconsider();
          return 0;
        case kMsgDefaultChanged:
          me->Detach();
          me->Attach();
          return 0;
      }
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

  void FollowCreated() {
    std::deque<IAudioSessionControl*> created;
    {
      std::lock_guard lock(shared_->mutex);
      created.swap(shared_->created);
    }
    for (IAudioSessionControl* c : created) {
      if (manager_) Follow(c);
      c->Release();
    }
    Reconsider();
  }

  void UnfollowExpired() {
    for (size_t i = followed_.size(); i-- > 0;)
      if (followed_[i].events->Expired()) Unfollow(i);
    Reconsider();
  }

  std::shared_ptr<Shared> shared_;
  OutputActivityReport report_;
  bool reported_ = false;
  bool lastReport_ = false;
  SessionLevels levels_;
  bool timing_ = false;
  Apartment apartment_;
  HWND window_ = nullptr;
  IMMDeviceEnumerator* devices_ = nullptr;
  DefaultDevice* defaultDevice_ = nullptr;
  IAudioSessionManager2* manager_ = nullptr;
  SessionCreated* notifier_ = nullptr;
  std::vector<Followed> followed_;
};

}  // namespace

std::unique_ptr<OutputActivity> WatchOutputActivity(OutputActivityReport report) {
  static bool said = false;
  auto watcher = std::make_unique<WindowsOutputActivity>(std::move(report));
  if (const std::string why = watcher->Start(); !why.empty()) {
    if (!said) {
      said = true;
      std::fprintf(stderr, "KWEL: OnlyAfterSilence has no effect here: %s\n", why.c_str());
      std::fflush(stderr);
    }
    return nullptr;
  }
  return watcher;
}

}  // namespace kwel
