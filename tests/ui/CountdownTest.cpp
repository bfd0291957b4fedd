// The countdown through the Qt binding: the widgets the controller reads and
// writes, the tray image it swaps, and ticks from the real timer behind real
// boxes. The countdown's rules themselves are tested in tests/core.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "FormFixture.h"
#include "ui/Icons.h"

namespace kwel::ui::testing {
namespace {

class Countdown : public FormFixture {
 protected:
  void SetUp() override {
    FormFixture::SetUp();
    CreateWithGoodFiles();
  }

  void SetTime(const std::string& text) {
    form->EditTime->setText(QString::fromStdString(text));
    Click(form->ButtonSetTimeNew);
  }

  std::string Label() const { return form->LabelTimer->text().toStdString(); }
  bool TrayShows(const std::unique_ptr<core::Icon>& icon) const {
    return icon && form->TrayIcon->icon().cacheKey() == ImageOf(icon.get()).cacheKey();
  }
};

TEST_F(Countdown, SetTimeReadsTheBoxAndShowsTheCount) {
  SetTime("$1E");
  EXPECT_EQ(Core().TimeLeft, 30);
  EXPECT_EQ(Label(), "30 s");
  EXPECT_EQ(form->EditTime->text(), QStringLiteral("30"));
  form->EditFrequency->setText(QStringLiteral("440"));
  Click(form->ButtonSetFrequencyNew);
  EXPECT_EQ(form->LabelFreq->text(), QStringLiteral("440 Hz"));
  Click(form->ButtonTestSoundNew);
  EXPECT_EQ(tones, (std::vector<int32_t>{440}));
}

TEST_F(Countdown, TrayImageFollowsTheRound) {
  const qint64 applicationIcon = form->TrayIcon->icon().cacheKey();
  SetTime("7");
  Tick();  // 6
  EXPECT_EQ(form->TrayIcon->icon().cacheKey(), applicationIcon);
  Tick();  // 5: warning stage
  EXPECT_TRUE(TrayShows(Core().WarningIcon));
  for (int i = 0; i < 5; ++i) Tick();  // 0: the tone
  ASSERT_EQ(tones.size(), 1u);
  EXPECT_TRUE(TrayShows(Core().NormalIcon));
}

TEST_F(Countdown, LabelsSizeThemselvesKeepingTheirLeftEdge) {
  form->show();
  const QRect before = form->LabelTimer->geometry();
  SetTime("-2147483648");
  const QRect after = form->LabelTimer->geometry();
  EXPECT_EQ(after.left(), before.left());
  EXPECT_GT(after.width(), before.width());
  SetTime("1");
  EXPECT_LT(form->LabelTimer->width(), after.width());
  EXPECT_EQ(form->LabelTimer->x(), before.left());

  // Hidden, the label waits to be sized until the window is shown again.
  form->hide();
  SetTime("-2147483648");
  form->show();
  EXPECT_EQ(form->LabelTimer->width(), after.width());
}

// Ticks of the real timer behind a real box that stays open for seconds.
struct BehindBoxCase {
  const char* name;
  const char* setTime;  // applied with "Set Time"
  const char* typed;    // then typed into the time box, or nullptr
  // Opens the box at the start, or nothing when a tick is to open it.
  void (*open)(TForm1&);
  const char* boxText;
  std::vector<std::string> labelsBehind;  // the first labels seen behind the box
};

void PrintTo(const BehindBoxCase& c, std::ostream* os) { *os << c.name; }

class TicksBehindABox : public Countdown, public ::testing::WithParamInterface<BehindBoxCase> {};

TEST_P(TicksBehindABox, KeepComingWhileTheBoxIsOpen) {
  const BehindBoxCase& c = GetParam();
  SetBoxResponder({});  // the real QMessageBox
  SetTime(c.setTime);
  if (c.typed) form->EditTime->setText(QString::fromLatin1(c.typed));
  form->show();

  // Watch the label behind the box; close the box 4.5 s after the start.
  std::vector<std::string> labelsBehind;
  QString boxText;
  bool boxClosed = false;
  QTimer watch;
  watch.setInterval(20);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || boxClosed) return;
    boxText = box->text();
    if (labelsBehind.empty() || labelsBehind.back() != Label()) labelsBehind.push_back(Label());
  });
  QTimer::singleShot(4500, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      boxClosed = true;
      box->escapeButton()->click();
    }
  });
  QEventLoop loop;
  QTimer::singleShot(6200, &loop, &QEventLoop::quit);
  QElapsedTimer clock;
  clock.start();
  form->Timer->start();
  watch.start();
  if (c.open) QTimer::singleShot(0, form.get(), [&] { c.open(*form); });
  loop.exec();
  const int ticks = std::stoi(c.setTime) - Core().TimeLeft;

  ASSERT_TRUE(boxClosed) << "no box came up";
  EXPECT_EQ(boxText.toStdString(),
            QString::fromUtf8(c.boxText).replace(QChar('\r'), QChar('\n')).toStdString());
  labelsBehind.resize(std::min(labelsBehind.size(), c.labelsBehind.size()));
  EXPECT_EQ(labelsBehind, c.labelsBehind) << "the count stood still behind the box";
  EXPECT_NEAR(ticks, static_cast<int>(clock.elapsed() / 1000), 1)
      << "the count lags behind the clock";
  EXPECT_TRUE(form->isVisible());
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, TicksBehindABox,
    ::testing::Values(
        // The tick that reaches 0 plays the tone, then fails to read the period.
        BehindBoxCase{"ErrorBoxOfATick",
                      "1",
                      "abc",
                      nullptr,
                      "'abc' ist kein gültiger Integerwert.",
                      {"0 s", "-1 s", "-2 s", "-3 s"}},
        BehindBoxCase{"HelpBox",
                      "10",
                      nullptr,
                      [](TForm1& f) { f.MenuEntryHelp->trigger(); },
                      core::kHelpText,
                      {"10 s", "9 s", "8 s", "7 s"}},
        BehindBoxCase{"CloseQuestion",
                      "10",
                      nullptr,
                      [](TForm1& f) { f.close(); },
                      core::kCloseQuestion,
                      {"10 s", "9 s", "8 s", "7 s"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace kwel::ui::testing
