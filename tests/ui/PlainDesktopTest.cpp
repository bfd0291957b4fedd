// The plain-Qt desktop integration (ui/PlainDesktop.cpp), the one used where
// no freedesktop desktop is. Built and run on every system, so it keeps
// building where it is not the one the program uses.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>

#include <memory>
#include <vector>

#include "ui/DesktopIntegration.h"

namespace kwel::ui::testing {
namespace {

TEST(PlainDesktop, OnlyALeftClickOnTheTrayIconIsAClick) {
  QMenu menu;
  const std::unique_ptr<DesktopTray> tray(DesktopTray::Create(&menu, nullptr, nullptr));
  QSystemTrayIcon& icon = *tray->QtIcon();
  int clicks = 0;
  QObject::connect(tray.get(), &DesktopTray::Clicked, [&] { ++clicks; });
  struct Case {
    std::vector<QSystemTrayIcon::ActivationReason> reasons;
    int clicks;
  };
  const Case cases[] = {
      {{QSystemTrayIcon::Trigger}, 1},
      // Qt reports a double click as a click and then the double click.
      {{QSystemTrayIcon::Trigger, QSystemTrayIcon::DoubleClick}, 1},
      {{QSystemTrayIcon::Context}, 0},
      {{QSystemTrayIcon::MiddleClick}, 0},
  };
  for (const Case& c : cases) {
    clicks = 0;
    for (const auto reason : c.reasons) Q_EMIT icon.activated(reason);
    EXPECT_EQ(clicks, c.clicks) << "reason " << c.reasons.front();
  }
}

TEST(PlainDesktop, LeavesThePlatformAndTheSessionToQt) {
  qputenv("SESSION_MANAGER", "local/host:@/tmp/.ICE-unix/1");
  qputenv("WAYLAND_DISPLAY", "wayland-0");
  qputenv("DISPLAY", ":1");
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  EXPECT_TRUE(PrepareDesktop().isEmpty());
  EXPECT_EQ(qgetenv("SESSION_MANAGER"), QByteArray("local/host:@/tmp/.ICE-unix/1"));
  EXPECT_EQ(qgetenv("QT_QPA_PLATFORM"), platform);
  for (const char* name : {"SESSION_MANAGER", "WAYLAND_DISPLAY", "DISPLAY"}) qunsetenv(name);
}

}  // namespace
}  // namespace kwel::ui::testing

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
