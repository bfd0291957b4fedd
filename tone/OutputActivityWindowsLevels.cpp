/*
 * Holds COM references to a set of sessions and one endpoint, and turns a round of volume and
 * meter readings into a single yes or no. Read asks the endpoint first and then each session, and
 * both sides must agree. Peaks pass through level objects that keep state between rounds, so an
 * answer depends on earlier calls as well as on the present sound.
 */
#include "tone/OutputActivityWindowsLevels.h"

#include <algorithm>

namespace kwel {
namespace {

template <typename T>
void Release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// The caller owns the reference that a successful query returns and must release it.
template <typename T>
T* Query(IUnknown* from) {
  T* out = nullptr;
  if (FAILED(from->QueryInterface(__uuidof(T), reinterpret_cast<void**>(&out)))) return nullptr;
  return out;
}

// Whether a volume control lets sound through: unmuted and above 0. One that
// cannot be read lets it through.
template <typename Volume>
bool LetsThrough(Volume* volume, HRESULT (STDMETHODCALLTYPE Volume::*level)(float*)) {
  if (!volume) return true;
  BOOL muted = FALSE;
  if (SUCCEEDED(volume->GetMute(&muted)) && muted) return false;
  float scalar = 1.0f;
  if (SUCCEEDED((volume->*level)(&scalar)) && scalar <= 0.0f) return false;
  return true;
}

}  // namespace

SessionLevels::~SessionLevels() {
  Clear();
  SetEndpoint(nullptr, nullptr);
}

void SessionLevels::SetEndpoint(IAudioMeterInformation* meter, IAudioEndpointVolume* volume) {
  // The new references are taken before the old ones go, so passing the pointers already held
  // cannot destroy them midway.
  if (meter) meter->AddRef();
  if (volume) volume->AddRef();
  Release(endpointMeter_);
  Release(endpointVolume_);
  endpointMeter_ = meter;
  endpointVolume_ = volume;
  endpointLevel_.Reset();
}

void SessionLevels::Add(IAudioSessionControl* control) {
  if (!control) return;
  for (const Session& s : sessions_)
    if (s.control == control) return;
  Session s;
  control->AddRef();
  s.control = control;
  s.volume = Query<ISimpleAudioVolume>(control);
  s.meter = Query<IAudioMeterInformation>(control);
  sessions_.push_back(s);
}

// Session has no destructor and copies as plain pointers, so an entry must pass through here
// before it is erased, or its references leak.
void SessionLevels::Drop(Session& s) {
  Release(s.meter);
  Release(s.volume);
  Release(s.control);
}

void SessionLevels::Remove(IAudioSessionControl* control) {
  const auto found = std::find_if(sessions_.begin(), sessions_.end(),
                                  [control](const Session& s) { return s.control == control; });
  if (found == sessions_.end()) return;
  Drop(*found);
  sessions_.erase(found);
}

void SessionLevels::Clear() {
  for (Session& s : sessions_) Drop(s);
  sessions_.clear();
}

bool SessionLevels::AnyActive() const {
  return std::any_of(sessions_.begin(), sessions_.end(), [](const Session& s) {
    AudioSessionState state = AudioSessionStateInactive;
    return SUCCEEDED(s.control->GetState(&state)) && state == AudioSessionStateActive;
  });
}

bool SessionLevels::EndpointAllows() {
  if (!LetsThrough(endpointVolume_, &IAudioEndpointVolume::GetMasterVolumeLevelScalar))
    return false;
  float peak = 0.0f;
  // Without a reading the endpoint cannot rule sound out, and its level stays as it was.
  if (!endpointMeter_ || FAILED(endpointMeter_->GetPeakValue(&peak))) return true;
  return endpointLevel_.Feed(peak);
}

bool SessionLevels::Read() {
  // The endpoint's meter is read on every round, so that its hysteresis
  // follows the sound as the sessions' do.
  const bool endpoint = EndpointAllows();
  bool heard = false;
  for (Session& s : sessions_) {
    AudioSessionState state = AudioSessionStateInactive;
    float peak = 0.0f;
    const bool open = SUCCEEDED(s.control->GetState(&state)) && state == AudioSessionStateActive &&
                      LetsThrough(s.volume, &ISimpleAudioVolume::GetMasterVolume) && s.meter &&
                      SUCCEEDED(s.meter->GetPeakValue(&peak));
    // A session that pauses or is muted starts from silence again.
    if (!open) {
      s.level.Reset();
      continue;
    }
    // No early exit once one is heard: the sessions after it still need their level fed or reset
    // in this round.
    if (s.level.Feed(peak)) heard = true;
  }
  return endpoint && heard;
}

}  // namespace kwel
