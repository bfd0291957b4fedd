/*
 * Runs PreferX11WhereAvailable under different settings of four environment variables and compares
 * what QT_QPA_PLATFORM holds afterwards. For each case an Environment object saves the real
 * values, the case's values are set, the function is called, and the destructor puts the real ones
 * back. The table expects "xcb;wayland" when there is a nonempty X display, a sign of Wayland in
 * either variable, and no nonempty choice by the user.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QtGlobal>

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "desktop/PlatformChoice.h"

namespace kwel::ui::testing {
namespace {

// An index here is also the index into saved_, so the two arrays must keep the same length.
constexpr std::array<const char*, 4> kNames = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY",
                                               "XDG_SESSION_TYPE"};

// Sets the four variables for one case and puts the test program's own back.
class Environment {
 public:
  Environment() {
    // qgetenv returns an empty array for an unset variable as well as for an empty one, so this is
    // asked first; an unset variable stays nullopt and is removed again on restore.
    for (size_t i = 0; i < kNames.size(); ++i)
      if (qEnvironmentVariableIsSet(kNames[i])) saved_[i] = qgetenv(kNames[i]);
  }
  ~Environment() {
    for (size_t i = 0; i < kNames.size(); ++i) Set(kNames[i], saved_[i]);
  }
  static void Set(const char* name, const std::optional<QByteArray>& value) {
    if (value)
      qputenv(name, *value);
    else
      qunsetenv(name);
  }

 private:
  std::array<std::optional<QByteArray>, 4> saved_;
};

struct Case {
  const char* name;
  // {} leaves a variable unset, while "" passes an empty value; the cases rely on the difference.
  std::optional<QByteArray> platform, display, wayland, session;
  std::optional<QByteArray> expected;
};

TEST(PlatformChoice, PrefersXInAWaylandSessionWithAnXDisplayUnlessTheUserChose) {
  const Case cases[] = {
      {"Wayland session with XWayland", {}, ":1", "wayland-0", "wayland", "xcb;wayland"},
      {"Wayland display without a session type", {}, ":1", "wayland-0", {}, "xcb;wayland"},
      {"session type without a Wayland display", {}, ":1", {}, "wayland", "xcb;wayland"},
      {"the user's choice", "wayland", ":1", "wayland-0", "wayland", "wayland"},
      {"an empty choice counts as none", "", ":1", "wayland-0", {}, "xcb;wayland"},
      {"Wayland without X", {}, {}, "wayland-0", "wayland", {}},
      {"empty X display", {}, "", "wayland-0", "wayland", {}},
      {"X session", {}, ":0", {}, "x11", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Must be built before the Set calls, or it would save the case's values. It is destroyed at
    // the end of each pass, so no case sees the one before.
    Environment environment;
    Environment::Set("QT_QPA_PLATFORM", c.platform);
    Environment::Set("DISPLAY", c.display);
    Environment::Set("WAYLAND_DISPLAY", c.wayland);
    Environment::Set("XDG_SESSION_TYPE", c.session);
    PreferX11WhereAvailable();
    const std::optional<QByteArray> platform =
        qEnvironmentVariableIsSet("QT_QPA_PLATFORM")
            ? std::optional<QByteArray>(qgetenv("QT_QPA_PLATFORM"))
            : std::nullopt;
    // In "X session" both fields are {}, so the variable must still be unset after the call.
    const std::optional<QByteArray> expected =
        c.expected ? c.expected : c.platform;  // unchanged when nothing is chosen
    EXPECT_EQ(platform, expected);
  }
}

}  // namespace
}  // namespace kwel::ui::testing
