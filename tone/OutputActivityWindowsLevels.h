// Whether other programs are heard on a Windows render endpoint, from the
// meters and volumes of its audio sessions and of the endpoint itself: the
// decision of the Windows watcher, apart from the notifications that tell it
// when to look (OutputActivityWindows.cpp).
//
// A session is heard while it is active, not muted, above volume 0 and its
// meter's peak counts by AudibleLevel. The endpoint, when known, must be
// unmuted, above volume 0 and its own meter must count as well (it carries
// every session, KWEL's tones among them, so it can only rule sound out).
// As a meter tells the peak of one device period only (some milliseconds),
// a meter stops counting only after kQuietReadings readings in a row below
// kInaudiblePeak.
// Everything here runs on one thread, the watcher's.
#pragma once

#include <windows.h>
// After <windows.h>, which they need.
#include <audiopolicy.h>
#include <endpointvolume.h>

#include <vector>

#include "tone/OutputActivity.h"

// A peak meter on an endpoint or a session (Windows Vista and later), which
// the MinGW headers name without declaring it.
#ifndef __IAudioMeterInformation_INTERFACE_DEFINED__
#define __IAudioMeterInformation_INTERFACE_DEFINED__
// The macro hides a struct from the formatter.
// clang-format off
MIDL_INTERFACE("c02216f6-8c67-4b5b-9d00-d008e73e0064")
IAudioMeterInformation : public IUnknown {
  // The largest sample of the last device period, 0.0 to 1.0.
  virtual HRESULT STDMETHODCALLTYPE GetPeakValue(float* peak) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMeteringChannelCount(UINT* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetChannelsPeakValues(UINT32 count, float* peaks) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryHardwareSupport(DWORD* mask) = 0;
};
// clang-format on
#ifdef __CRT_UUID_DECL
__CRT_UUID_DECL(IAudioMeterInformation, 0xc02216f6, 0x8c67, 0x4b5b, 0x9d, 0x00, 0xd0, 0x08, 0xe7,
                0x3e, 0x00, 0x64)
#endif
#endif

namespace kwel {

class SessionLevels {
 public:
  static constexpr int kQuietReadings = 2;

  SessionLevels() = default;
  SessionLevels(const SessionLevels&) = delete;
  SessionLevels& operator=(const SessionLevels&) = delete;
  ~SessionLevels();

  // The endpoint's meter and volume, each with a reference of its own;
  // nullptr for one the system does not offer. Replaces the earlier ones.
  void SetEndpoint(IAudioMeterInformation* meter, IAudioEndpointVolume* volume);

  // Follows another program's session (with a reference of its own), or
  // lets it go. A session followed already is not added twice.
  void Add(IAudioSessionControl* session);
  void Remove(IAudioSessionControl* session);
  void Clear();

  // Whether some followed session is active: only then is there a level to
  // read, and the watcher reads at intervals.
  bool AnyActive() const;

  // Reads every meter and volume once: whether another program is heard now.
  bool Read();

 private:
  struct Session {
    IAudioSessionControl* control = nullptr;
    ISimpleAudioVolume* volume = nullptr;     // nullptr: not offered
    IAudioMeterInformation* meter = nullptr;  // nullptr: not offered, never heard
    AudibleLevel level{kQuietReadings};
  };
  static void Drop(Session& s);
  bool EndpointAllows();

  std::vector<Session> sessions_;
  IAudioMeterInformation* endpointMeter_ = nullptr;
  IAudioEndpointVolume* endpointVolume_ = nullptr;
  AudibleLevel endpointLevel_{kQuietReadings};
};

}  // namespace kwel
