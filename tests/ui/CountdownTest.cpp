#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSystemTrayIcon>

#include <optional>
#include <string>
#include <vector>

#include "FormFixture.h"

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
  bool TrayShows(const QIcon* icon) const {
    return icon && form->TrayIcon->icon().cacheKey() == icon->cacheKey();
  }
};

struct RoundCase {
  const char* name;
  const char* setTime;     // applied with "Set Time"
  const char* typedAfter;  // then typed into the box but not applied
  int ticks;
  std::vector<int> toneTicks;     // ticks (from 1) on which the tone played
  std::vector<int> warningTicks;  // ticks on which the warning stage began
  std::vector<std::string> labels;  // the label after each of the first ticks
};

class CountdownRounds : public Countdown, public ::testing::WithParamInterface<RoundCase> {};

TEST_P(CountdownRounds, TonesAndWarningsFallOnTheRightTicks) {
  const RoundCase& c = GetParam();
  SetTime(c.setTime);
  if (c.typedAfter) form->EditTime->setText(QString::fromLatin1(c.typedAfter));

  std::vector<int> toneTicks, warningTicks;
  std::vector<std::string> labels;
  for (int tick = 1; tick <= c.ticks; ++tick) {
    const size_t tonesBefore = tones.size();
    const bool warnedBefore = form->WarningShown;
    Tick();
    if (tones.size() != tonesBefore) toneTicks.push_back(tick);
    if (form->WarningShown && !warnedBefore) warningTicks.push_back(tick);
    labels.push_back(Label());
  }
  EXPECT_EQ(toneTicks, c.toneTicks);
  EXPECT_EQ(warningTicks, c.warningTicks);
  labels.resize(c.labels.size());
  EXPECT_EQ(labels, c.labels);
  EXPECT_TRUE(boxes.empty());
  for (int32_t f : tones) EXPECT_EQ(f, 40);
}

INSTANTIATE_TEST_SUITE_P(
    Periods, CountdownRounds,
    ::testing::Values(
        RoundCase{"Period3", "3", nullptr, 12, {3, 7, 11}, {1, 4, 8, 12},
                  {"2 s", "1 s", "0 s", "3 s", "2 s", "1 s", "0 s", "3 s"}},
        RoundCase{"Period10", "10", nullptr, 22, {10, 21}, {5, 16},
                  {"9 s", "8 s", "7 s", "6 s", "5 s"}},
        RoundCase{"Period1", "1", nullptr, 7, {1, 3, 5, 7}, {2, 4, 6},
                  {"0 s", "1 s", "0 s", "1 s", "0 s"}},
        RoundCase{"Zero", "0", nullptr, 4, {}, {1}, {"-1 s", "-2 s", "-3 s", "-4 s"}},
        RoundCase{"Negative", "-3", nullptr, 3, {}, {1}, {"-4 s", "-5 s", "-6 s"}},
        RoundCase{"Hexadecimal", "$2", nullptr, 5, {2, 5}, {1, 3}, {"1 s", "0 s", "2 s"}},
        RoundCase{"TypedButNotAppliedTakesEffectAtTheTone", "3", "5", 15, {3, 9, 15},
                  {1, 4, 10}, {"2 s", "1 s", "0 s", "5 s", "4 s"}},
        RoundCase{"ZeroTypedPlaysOnEveryTick", "2", "0", 6, {2, 3, 4, 5, 6}, {1},
                  {"1 s", "0 s", "0 s", "0 s"}},
        RoundCase{"NegativeTypedStopsTheTones", "2", "-3", 5, {2}, {1, 3},
                  {"1 s", "0 s", "-3 s", "-4 s", "-5 s"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(Countdown, SetTimeShowsThePeriodAndRestartsTheCount) {
  SetTime("$1E");
  EXPECT_EQ(form->TimeLeft, 30);
  EXPECT_EQ(Label(), "30 s");
  EXPECT_EQ(form->EditTime->text(), QStringLiteral("30"));
}

TEST_F(Countdown, TrayImageFollowsTheRound) {
  const qint64 applicationIcon = form->TrayIcon->icon().cacheKey();
  SetTime("7");
  Tick();  // 6
  EXPECT_EQ(form->TrayIcon->icon().cacheKey(), applicationIcon);
  Tick();  // 5: warning stage
  EXPECT_TRUE(TrayShows(form->WarningIcon.get()));
  for (int i = 0; i < 5; ++i) Tick();  // 0: the tone
  ASSERT_EQ(tones.size(), 1u);
  EXPECT_TRUE(TrayShows(form->NormalIcon.get()));
  EXPECT_FALSE(form->WarningShown);
}

TEST_F(Countdown, SetTimeDuringTheWarningKeepsItForThatRound) {
  SetTime("6");
  Tick();  // 5: warning
  ASSERT_TRUE(form->WarningShown);
  SetTime("8");
  for (int i = 0; i < 7; ++i) {
    Tick();
    EXPECT_TRUE(TrayShows(form->WarningIcon.get())) << Label();
  }
  EXPECT_TRUE(tones.empty());
  Tick();  // 0
  EXPECT_EQ(tones.size(), 1u);
  EXPECT_TRUE(TrayShows(form->NormalIcon.get()));
}

TEST_F(Countdown, BadPeriodWhenTheTonePlaysIsReportedAfterTheTone) {
  SetTime("2");
  form->EditTime->setText(QStringLiteral("abc"));
  Tick();
  Tick();  // 0: tone, then the reload fails
  ASSERT_EQ(tones.size(), 1u);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, BoxKind::Error);
  EXPECT_EQ(boxes[0].title, "KWEL");
  EXPECT_EQ(boxes[0].text, "'abc' ist kein gültiger Integerwert.");
  EXPECT_EQ(form->TimeLeft, 0);
  EXPECT_TRUE(form->WarningShown);
  EXPECT_TRUE(TrayShows(form->WarningIcon.get()));
  Tick();
  Tick();
  EXPECT_EQ(Label(), "-2 s");
  EXPECT_EQ(tones.size(), 1u);
}

struct BadInput {
  const char* button;
  const char* text;
};

class RejectedInput : public Countdown, public ::testing::WithParamInterface<BadInput> {};

TEST_P(RejectedInput, ShowsTheConversionErrorAndChangesNothing) {
  SetTime("12");
  const std::string button = GetParam().button;
  const QString typed = QString::fromUtf8(GetParam().text);
  if (button == "time") {
    form->EditTime->setText(typed);
    Click(form->ButtonSetTimeNew);
  } else {
    form->EditFrequency->setText(typed);
    Click(form->ButtonSetFrequencyNew);
  }
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "'" + std::string(GetParam().text) + "' ist kein gültiger Integerwert.");
  EXPECT_EQ(form->TimeLeft, 12);
  EXPECT_EQ(form->CurrentFrequency, 40);
  EXPECT_EQ(Label(), "12 s");
  EXPECT_EQ(form->LabelFreq->text(), QStringLiteral("40 Hz"));
}

INSTANTIATE_TEST_SUITE_P(Texts, RejectedInput,
                         ::testing::Values(BadInput{"time", "abc"}, BadInput{"time", ""},
                                           BadInput{"time", "30s"}, BadInput{"freq", "4O"},
                                           BadInput{"freq", "2147483648"},
                                           BadInput{"freq", "Größe"}));

TEST_F(Countdown, TestSoundPlaysTheFrequencyInForceNotTheTypedOne) {
  form->EditFrequency->setText(QStringLiteral("440"));
  Click(form->ButtonTestSoundNew);
  Click(form->ButtonSetFrequencyNew);
  Click(form->ButtonTestSoundNew);
  EXPECT_EQ(tones, (std::vector<int32_t>{40, 440}));
  EXPECT_EQ(form->LabelFreq->text(), QStringLiteral("440 Hz"));
  EXPECT_EQ(form->TimeLeft, 30) << "the countdown is not touched";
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
  EXPECT_EQ(form->LabelTimer->x(), 78);

  // Hidden, the label waits to be sized until the window is shown again.
  form->hide();
  SetTime("-2147483648");
  form->show();
  EXPECT_EQ(form->LabelTimer->width(), after.width());
}

struct FullStopCase {
  const char* message;
  const char* shown;
};

class ErrorBoxFullStop : public ::testing::TestWithParam<FullStopCase> {};

TEST_P(ErrorBoxFullStop, AppendsOnlyAfterCharactersAboveTheFullStop) {
  EXPECT_EQ(ErrorBoxText(GetParam().message).toStdString(), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ErrorBoxFullStop,
    ::testing::Values(FullStopCase{"", ""}, FullStopCase{"Stream-Lesefehler", "Stream-Lesefehler."},
                      FullStopCase{"done.", "done."}, FullStopCase{"a,", "a,"},
                      FullStopCase{"a ", "a "}, FullStopCase{"a-", "a-"},
                      FullStopCase{"a/", "a/."}, FullStopCase{"E/A-Fehler 105", "E/A-Fehler 105."},
                      FullStopCase{"Wert'", "Wert'"}, FullStopCase{"Maß", "Maß."},
                      FullStopCase{"ok!", "ok!"}, FullStopCase{"why?", "why?."}));

}  // namespace
}  // namespace kwel::ui::testing
