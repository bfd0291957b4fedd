// Whether other programs are heard on a Windows render endpoint, from the
// meters and volumes of its audio sessions and of the endpoint itself: the
// decision of the Windows watcher, apart from the notifications that tell it
// when to look (OutputActivityWindows.cpp).
//
// A session is heard while it is active, not muted, above volume 0 and its
// meter's peak counts by AudibleLevel; the endpoint, when known, must be
// unmuted, above volume 0 and its own meter must count as well (it carries
// every session, KWEL's tones among them, so it can only rule sound out).
// Everything here runs on one thread, the watcher's.
#pragma once

#include <windows.h>
// After <windows.h>, which they need.
#include <audiopolicy.h>
#include <endpointvolume.h>

#include <vector>

#include "tone/OutputActivity.h"

namespace kwel {

class SessionLevels {
 public:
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
    ISimpleAudioVolume* volume = nullptr;    // nullptr: not offered
    IAudioMeterInformation* meter = nullptr;  // nullptr: not offered, never heard
    AudibleLevel level;
  };
  static void Drop(Session& s);
  bool EndpointAllows();

  std::vector<Session> sessions_;
  IAudioMeterInformation* endpointMeter_ = nullptr;
  IAudioEndpointVolume* endpointVolume_ = nullptr;
  AudibleLevel endpointLevel_;
};

}  // namespace kwel
