/*
 * Drives the tray icon's menu actions and checks their effect on the countdown timer, the check
 * marks and the window. Every test starts from a window built with good files, whose timer Create
 * has stopped, so a test that needs a running count starts it first. The timing tests use the real
 * timer and pump the event loop through RunUntil instead of calling Tick.
 */
#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>

#include <string>
#include <vector>

#include "FormFixture.h"

namespace kwel::ui::testing {
namespace {

class Tray : public FormFixture {
 protected:
  void SetUp() override {
    FormFixture::SetUp();
    CreateWithGoodFiles();
  }

  // Lets the event loop run for a while, or until `done` holds.
  template <typename Done>
  static bool RunUntil(int ms, Done done) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
      // Handles what is pending for at most 20 ms and does not wait for more, so done() is asked
      // often. A condition that is always false simply runs the loop for the full time.
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      if (done()) return true;
    }
    // Asked once more, so a condition met in the last round still counts.
    return done();
  }
};

TEST_F(Tray, IconCarriesTheTitleAndTheMenu) {
  EXPECT_TRUE(form->TrayIcon->isVisible());
  EXPECT_EQ(form->TrayIcon->toolTip(), QStringLiteral("KWEL"));
  EXPECT_EQ(form->TrayIcon->contextMenu(), form->PopupMenuTray);
  EXPECT_TRUE(form->Activate->isChecked());
  EXPECT_FALSE(form->Deactivate->isChecked());
  EXPECT_FALSE(form->Exit1->isCheckable());
}

class PauseSwitch : public Tray, public ::testing::WithParamInterface<std::string> {};

// Triggering a checkable action toggles it by default, so "dd" and "aa" check that choosing the
// same entry twice keeps its mark. As the timer begins stopped, "a" also shows that Activate
// starts it.
TEST_P(PauseSwitch, CheckMarkSitsOnTheLastChoice) {
  // 'a' chooses Activate, 'd' Deactivate.
  for (char choice : GetParam()) {
    (choice == 'a' ? form->Activate : form->Deactivate)->trigger();
    SCOPED_TRACE(std::string("after ") + choice);
    EXPECT_EQ(form->Activate->isChecked(), choice == 'a');
    EXPECT_EQ(form->Deactivate->isChecked(), choice == 'd');
    EXPECT_EQ(form->Timer->isActive(), choice == 'a');
  }
}

INSTANTIATE_TEST_SUITE_P(Sequences, PauseSwitch,
                         ::testing::Values("a", "d", "dd", "aa", "dada", "ddaa", "adda", "dadd"));

TEST_F(Tray, PauseFreezesTheCountAndResumeMakesNoTickUp) {
  form->Timer->start();
  form->Deactivate->trigger();
  const int32_t frozen = Core().TimeLeft;
  const QString label = form->LabelTimer->text();
  // Longer than the one second interval, so a timer still running would have ticked at least once.
  RunUntil(1500, [] { return false; });
  EXPECT_EQ(Core().TimeLeft, frozen);
  EXPECT_EQ(form->LabelTimer->text(), label);

  form->Activate->trigger();
  // Well short of a full interval: a change this early could only be a tick made up for the pause.
  RunUntil(300, [] { return false; });
  EXPECT_EQ(Core().TimeLeft, frozen) << "a missed tick was made up";
  // Allows 5 s for a slow machine but returns on the first change, so exactly one tick is seen: 30
  // goes to 29.
  EXPECT_TRUE(RunUntil(5000, [&] { return Core().TimeLeft != frozen; }));
  EXPECT_EQ(Core().TimeLeft, frozen - 1);
}

TEST_F(Tray, TestSoundWhilePausedPlaysAndLeavesTheCountFrozen) {
  form->Deactivate->trigger();
  const int32_t frozen = Core().TimeLeft;
  form->ButtonTestSoundNew->click();
  // 40 is the frequency from the settings file; the sound plays once although the timer is
  // stopped.
  EXPECT_EQ(tones, (std::vector<int32_t>{40}));
  EXPECT_EQ(Core().TimeLeft, frozen);
  EXPECT_FALSE(form->Timer->isActive());
}

TEST_F(Tray, WithoutANotificationAreaMinimizingDoesNotHide) {
  // The rest only makes sense without a tray, where a hidden window would have no icon to bring it
  // back.
  ASSERT_FALSE(form->HasTray()) << "the offscreen platform has no tray";
  form->show();
  form->showMinimized();
  RunUntil(100, [] { return false; });
  EXPECT_TRUE(form->isVisible());
  EXPECT_TRUE(form->isMinimized());
  // Called directly, as there is no tray icon to click; it must restore the minimized window.
  form->TrayIconClick();
  EXPECT_TRUE(form->isVisible());
  EXPECT_FALSE(form->isMinimized());
}

}  // namespace
}  // namespace kwel::ui::testing
