// The Windows watcher's decision whether another program is heard, against
// small fakes of an audio session (its control, volume and meter) and of an
// endpoint's meter and volume.
#include "tone/OutputActivityWindowsLevels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kwel {
namespace {

// The level is 20 * log10(peak): 0.1 gives -20, 0.0008 gives about -62.
constexpr float kLoud = 0.1f;           // -20 dBFS
constexpr float kTooQuiet = 0.000316f;  // -70 dBFS
// The tests need the lower threshold to lie between kBelowBoth and this value, and kAudiblePeak
// above it but no higher than kLoud. Moving a threshold past one of these constants changes what
// the sequences below mean.
constexpr float kBetween = 0.0008f;     // -62 dBFS: between the two thresholds
constexpr float kBelowBoth = 0.0004f;   // -68 dBFS

// COM's reference count, so that a test sees what is still held.
class Counted {
 public:
  // Starts at 1 for the test's own hold, so a count back at 1 means everything taken has been
  // released.
  ULONG references = 1;

 protected:
  ULONG Up() { return ++references; }
  ULONG Down() { return --references; }  // the test owns the object: never deleted here
};

// Serves both as a session's meter, reached through the session's QueryInterface, and as the
// endpoint's, handed over directly.
class FakeMeter final : public IAudioMeterInformation, public Counted {
 public:
  float peak = 0.0f;
  // Makes GetPeakValue return an error and leave the caller's variable untouched, so a reader has
  // to look at the result code.
  bool fails = false;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid != __uuidof(IUnknown) && iid != __uuidof(IAudioMeterInformation)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<IAudioMeterInformation*>(this);
    // COM hands out an interface with a reference already added, which the receiver gives back
    // with Release.
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return Up(); }
  ULONG STDMETHODCALLTYPE Release() override { return Down(); }
  HRESULT STDMETHODCALLTYPE GetPeakValue(float* value) override {
    if (fails) return E_FAIL;
    *value = peak;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetMeteringChannelCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetChannelsPeakValues(UINT32, float*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryHardwareSupport(DWORD*) override { return E_NOTIMPL; }
};

class FakeEndpointVolume final : public IAudioEndpointVolume, public Counted {
 public:
  bool muted = false;
  float level = 1.0f;
  // Offers no interface at all: the volume has to be used through the pointer given to
  // SetEndpoint.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return Up(); }
  ULONG STDMETHODCALLTYPE Release() override { return Down(); }
  HRESULT STDMETHODCALLTYPE GetMasterVolumeLevelScalar(float* value) override {
    *value = level;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetMute(BOOL* value) override {
    *value = muted;
    return S_OK;
  }
  // Not used by the decision.
  HRESULT STDMETHODCALLTYPE RegisterControlChangeNotify(IAudioEndpointVolumeCallback*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE UnregisterControlChangeNotify(IAudioEndpointVolumeCallback*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetChannelCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetMasterVolumeLevel(float, LPCGUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetMasterVolumeLevelScalar(float, LPCGUID) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetMasterVolumeLevel(float*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetChannelVolumeLevel(UINT, float, LPCGUID) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetChannelVolumeLevelScalar(UINT, float, LPCGUID) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetChannelVolumeLevel(UINT, float*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetChannelVolumeLevelScalar(UINT, float*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetMute(BOOL, LPCGUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetVolumeStepInfo(UINT*, UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE VolumeStepUp(LPCGUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE VolumeStepDown(LPCGUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryHardwareSupport(DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetVolumeRange(float*, float*, float*) override { return E_NOTIMPL; }
};

// A session: its control, with its volume and its meter behind QueryInterface.
class FakeSession final : public IAudioSessionControl, public ISimpleAudioVolume, public Counted {
 public:
  // The defaults describe an active session at full volume that offers everything. Its meter still
  // starts at 0, so a test has to raise the peak for the session to be heard.
  AudioSessionState state = AudioSessionStateActive;
  bool muted = false;
  float level = 1.0f;
  // Set to false, this and offersMeter make QueryInterface answer E_NOINTERFACE for that
  // interface.
  bool offersVolume = true;
  bool offersMeter = true;
  FakeMeter meter;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    // Both bases derive from IUnknown, so a direct cast to it would be ambiguous. Going through
    // IAudioSessionControl also gives the same IUnknown pointer each time, which COM uses as an
    // object's identity.
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IAudioSessionControl))
      *out = static_cast<IAudioSessionControl*>(this);
    else if (iid == __uuidof(ISimpleAudioVolume) && offersVolume)
      *out = static_cast<ISimpleAudioVolume*>(this);
    else if (iid == __uuidof(IAudioMeterInformation) && offersMeter)
      return meter.QueryInterface(iid, out);
    // Reached for the session's own interfaces. A meter on offer has already returned through its
    // own QueryInterface, which counts the reference on the meter, so the two counts can be
    // checked apart.
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  // One override serves both bases, so references taken through the control and through the volume
  // add up in one count.
  ULONG STDMETHODCALLTYPE AddRef() override { return Up(); }
  ULONG STDMETHODCALLTYPE Release() override { return Down(); }
  HRESULT STDMETHODCALLTYPE GetState(AudioSessionState* value) override {
    *value = state;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetMasterVolume(float* value) override {
    *value = level;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetMute(BOOL* value) override {
    *value = muted;
    return S_OK;
  }
  // Not used by the decision.
  HRESULT STDMETHODCALLTYPE SetMasterVolume(float, LPCGUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetMute(BOOL, LPCGUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDisplayName(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetDisplayName(LPCWSTR, LPCGUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIconPath(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetIconPath(LPCWSTR, LPCGUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetGroupingParam(GUID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetGroupingParam(LPCGUID, LPCGUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RegisterAudioSessionNotification(IAudioSessionEvents*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE UnregisterAudioSessionNotification(IAudioSessionEvents*) override {
    return E_NOTIMPL;
  }
};

// What one reading finds, for a session and an endpoint set up by a case.
struct Setup {
  // Becomes part of the test's name, where GoogleTest accepts letters, digits and underscores.
  const char* name;
  // A plain function pointer, so the lambdas in the list below must not capture anything.
  void (*set)(FakeSession& session, FakeMeter& endpointMeter, FakeEndpointVolume& endpointVolume);
  bool heard;
};

class OneReading : public ::testing::TestWithParam<Setup> {};

TEST_P(OneReading, CountsOnlyWhatReachesTheOutput) {
  // Session and endpoint are both loud before the case changes them, so a case states just the one
  // thing that differs. LoudAndActive changes nothing and shows that this start is heard.
  FakeSession session;
  session.meter.peak = kLoud;
  FakeMeter endpointMeter;
  endpointMeter.peak = kLoud;
  FakeEndpointVolume endpointVolume;
  GetParam().set(session, endpointMeter, endpointVolume);
  // Declared after the fakes and so destroyed before them, which lets it release its references
  // while they still exist.
  SessionLevels levels;
  levels.SetEndpoint(&endpointMeter, &endpointVolume);
  levels.Add(&session);
  EXPECT_EQ(levels.Read(), GetParam().heard);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, OneReading,
    ::testing::Values(
        Setup{"LoudAndActive", [](FakeSession&, FakeMeter&, FakeEndpointVolume&) {}, true},
        Setup{"DigitalSilence", [](FakeSession& s, FakeMeter&, FakeEndpointVolume&) {
          s.meter.peak = 0.0f; }, false},
        Setup{"Minus70dB", [](FakeSession& s, FakeMeter&, FakeEndpointVolume&) {
          s.meter.peak = kTooQuiet; }, false},
        Setup{"AtTheThreshold", [](FakeSession& s, FakeMeter&, FakeEndpointVolume&) {
          // A peak equal to the threshold is already heard: the limit itself is included.
          s.meter.peak = kAudiblePeak; }, true},
        Setup{"Muted", [](FakeSession& s, FakeMeter&, FakeEndpointVolume&) {
          // The meter still reports a loud peak here, so the mute has to be asked for separately;
          // the same goes for the volume in the next case.
          s.muted = true; }, false},
        Setup{"VolumeZero", [](FakeSession& s, FakeMeter&, FakeEndpointVolume&) {
          s.level = 0.0f; }, false},
        Setup{"Inactive", [](FakeSession& s, FakeMeter&, FakeEndpointVolume&) {
          s.state = AudioSessionStateInactive; }, false},
        Setup{"NoVolumeOffered", [](FakeSession& s, FakeMeter&, FakeEndpointVolume&) {
          // Without a volume there is nothing that says muted or turned down, and the meter
          // decides.
          s.offersVolume = false; }, true},
        Setup{"NoMeterOffered", [](FakeSession& s, FakeMeter&, FakeEndpointVolume&) {
          // Without a meter there is no level to go by, and the session counts as silent.
          s.offersMeter = false; }, false},
        Setup{"MeterFails", [](FakeSession& s, FakeMeter&, FakeEndpointVolume&) {
          // A failing session meter counts as silence, unlike the endpoint's meter in the last
          // case, whose failure leaves the decision to the sessions.
          s.meter.fails = true; }, false},
        Setup{"EndpointMuted", [](FakeSession&, FakeMeter&, FakeEndpointVolume& v) {
          v.muted = true; }, false},
        Setup{"EndpointAtVolumeZero", [](FakeSession&, FakeMeter&, FakeEndpointVolume& v) {
          v.level = 0.0f; }, false},
        Setup{"EndpointMeterTooQuiet", [](FakeSession&, FakeMeter& m, FakeEndpointVolume&) {
          // The session's own meter is loud, but a quiet endpoint overrules it.
          m.peak = kTooQuiet; }, false},
        Setup{"EndpointMeterFailsSessionsDecide", [](FakeSession&, FakeMeter& m,
                                                     FakeEndpointVolume&) { m.fails = true; },
              true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });
// clang-format on

TEST(SessionLevels, AboveTheThresholdCountsAndOnlyTwoQuietReadingsBelowTheLowerOneEndIt) {
  FakeSession session;
  SessionLevels levels;  // no endpoint known: the sessions decide alone
  levels.Add(&session);
  // Reading by reading: between, not heard yet; loud, heard; between, still heard; below, the
  // first quiet one; between, which breaks the run; below, the first again; below, the second in a
  // row, which ends it; between, too little to start again; loud, heard.
  const std::vector<float> peaks = {kBetween,   kLoud,      kBetween, kBelowBoth, kBetween,
                                    kBelowBoth, kBelowBoth, kBetween, kLoud};
  std::vector<bool> heard;
  // One reading per peak, all on the same object, since the answer depends on the readings before.
  for (float peak : peaks) {
    session.meter.peak = peak;
    heard.push_back(levels.Read());
  }
  // Between the thresholds: not yet; loud: from then on, until two readings
  // in a row fall below the lower threshold; between them again: not yet.
  EXPECT_EQ(heard, (std::vector<bool>{false, true, true, true, true, true, false, false, true}));
}

TEST(SessionLevels, APausedSessionStartsFromSilenceAgain) {
  FakeSession session;
  SessionLevels levels;
  levels.Add(&session);
  session.meter.peak = kLoud;
  ASSERT_TRUE(levels.Read());
  // The peak stays loud, so it is the state alone that silences the session.
  session.state = AudioSessionStateInactive;
  EXPECT_FALSE(levels.AnyActive());
  EXPECT_FALSE(levels.Read());
  session.state = AudioSessionStateActive;
  // This level would keep a session heard that already was, so the false below shows that the
  // pause wiped the earlier state.
  session.meter.peak = kBetween;
  EXPECT_TRUE(levels.AnyActive());
  EXPECT_FALSE(levels.Read()) << "a session that comes back must reach the threshold again";
}

TEST(SessionLevels, OneLoudSessionAmongSilentOnesIsHeardUntilItGoes) {
  FakeSession silent, loud, muted;
  silent.meter.peak = 0.0f;
  loud.meter.peak = kLoud;
  muted.meter.peak = kLoud;
  muted.muted = true;
  SessionLevels levels;
  for (FakeSession* s : {&silent, &loud, &muted}) levels.Add(s);
  // Taken after the first Add, since how many references one session costs is up to SessionLevels;
  // the second Add must not change the number.
  const ULONG held = loud.references;
  levels.Add(&loud);
  EXPECT_EQ(loud.references, held) << "a session followed twice is held once";
  EXPECT_TRUE(levels.Read());
  // Drops every reference, leaving the test's own. The muted session is as loud on its meter but
  // does not count, so nothing is heard afterwards.
  levels.Remove(&loud);
  EXPECT_EQ(loud.references, 1u);
  EXPECT_FALSE(levels.Read());
}

TEST(SessionLevels, EveryInterfaceItTookIsReleased) {
  FakeSession session;
  FakeMeter endpointMeter, otherMeter;
  FakeEndpointVolume endpointVolume;
  {
    // The inner scope ends the object's life before the final counts are checked, so its
    // destructor is tested too.
    SessionLevels levels;
    levels.SetEndpoint(&endpointMeter, &endpointVolume);
    levels.Add(&session);
    levels.Read();
    // Shows that references really are held at this point; otherwise the counts of 1 at the end
    // would prove nothing.
    EXPECT_GT(session.references, 1u);
    EXPECT_GT(session.meter.references, 1u);
    // Replacing the endpoint has to release the old pair at once, not just at destruction. The new
    // endpoint comes without a volume, so null has to be accepted there.
    levels.SetEndpoint(&otherMeter, nullptr);  // a new default endpoint
    EXPECT_EQ(endpointMeter.references, 1u);
    EXPECT_EQ(endpointVolume.references, 1u);
  }
  // The session was not removed by hand, so it is the destructor that has to let go of it, its
  // meter and the second endpoint's meter.
  EXPECT_EQ(session.references, 1u);
  EXPECT_EQ(session.meter.references, 1u);
  EXPECT_EQ(otherMeter.references, 1u);
}

}  // namespace
}  // namespace kwel
