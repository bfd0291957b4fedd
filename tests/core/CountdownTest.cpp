/*
 * Drives the core through a fake view, one timer event at a time, and compares the labels, tones,
 * icons and boxes that result. A tick takes one off the count; the warning stage begins at 5 or
 * below, and a tick that lands exactly on 0 plays the tone. That tick also reads the period box
 * again and the next one shows the full period, so a period of 3 repeats every 4 ticks. The other
 * tests cover the buttons, the pause menu and the ending of error messages.
 */
#include <string>
#include <vector>

#include "FakeView.h"

namespace kwel::core::testing {
namespace {

// Each test starts from a finished creation, with 30 s on the count and 40 Hz in force.
class Countdown : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    CreateWithGoodFiles();
  }
};

// A count that starts at 0 or less does not meet 0 in these runs, so its tone list is empty. From
// -2147483647 the first tick gives the lowest 32-bit value and the second wraps to 2147483647.
struct RoundCase {
  const char* name;
  const char* setTime;     // applied with "Set Time"
  // Null leaves the box alone. Other text counts only from the next tone: with 3 applied and 5
  // typed, tones fall on ticks 3, 9 and 15, as later rounds last 6 ticks.
  const char* typedAfter;  // then typed into the box but not applied
  int ticks;
  std::vector<int> toneTicks;       // ticks (from 1) on which the tone played
  std::vector<int> warningTicks;    // ticks on which the warning stage began
  std::vector<std::string> labels;  // the label after each of the first ticks
};

class CountdownRounds : public Countdown, public ::testing::WithParamInterface<RoundCase> {};

TEST_P(CountdownRounds, TonesAndWarningsFallOnTheRightTicks) {
  const RoundCase& c = GetParam();
  SetTime(c.setTime);
  if (c.typedAfter) Type(EditBox::EditTime, c.typedAfter);

  std::vector<int> toneTicks, warningTicks;
  std::vector<std::string> labels;
  for (int tick = 1; tick <= c.ticks; ++tick) {
    const size_t tonesBefore = view.tones.size();
    // Only a change from off to on counts as a beginning. With period 1, tick 1 plays the tone and
    // ends with the flag off, so the first warning is on tick 2.
    const bool warnedBefore = core.WarningShown;
    Tick();
    if (view.tones.size() != tonesBefore) toneTicks.push_back(tick);
    if (core.WarningShown && !warnedBefore) warningTicks.push_back(tick);
    labels.push_back(TimeLabel());
  }
  EXPECT_EQ(toneTicks, c.toneTicks);
  EXPECT_EQ(warningTicks, c.warningTicks);
  // Only the listed labels are compared. A list longer than the run would be matched against empty
  // strings and fail.
  labels.resize(c.labels.size());
  EXPECT_EQ(labels, c.labels);
  EXPECT_TRUE(view.boxes.empty());
  for (int32_t f : view.tones) EXPECT_EQ(f, 40);
}

// clang-format off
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
                  {"1 s", "0 s", "-3 s", "-4 s", "-5 s"}},
        RoundCase{"LowestWrapsToHighest", "-2147483647", nullptr, 2, {}, {1},
                  {"-2147483648 s", "2147483647 s"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });
// clang-format on

TEST_F(Countdown, SetTimeShowsThePeriodAndRestartsTheCount) {
  // The dollar sign marks hexadecimal: 1E is 16 + 14 = 30. The box is rewritten in decimal.
  SetTime("$1E");
  EXPECT_EQ(core.TimeLeft, 30);
  EXPECT_EQ(TimeLabel(), "30 s");
  EXPECT_EQ(view.texts[EditBox::EditTime], "30");
}

// Two ticks bring 7 down to 5 and five more reach 0, where the tone puts the normal icon back.
TEST_F(Countdown, TrayImageFollowsTheRound) {
  SetTime("7");
  Tick();  // 6
  EXPECT_FALSE(view.trayImageSet) << "the application icon stays until the first warning";
  Tick();  // 5: warning stage
  EXPECT_TRUE(TrayShows(core.WarningIcon));
  for (int i = 0; i < 5; ++i) Tick();  // 0: the tone
  ASSERT_EQ(view.tones.size(), 1u);
  EXPECT_TRUE(TrayShows(core.NormalIcon));
  EXPECT_FALSE(core.WarningShown);
}

// The box matters at the moment the stage begins. It is checked here at 5 s, just after that, and
// the single balloon expected at the end shows that the rest of the round adds none.
TEST_F(Countdown, BalloonOnlyWhenWarningIsChecked) {
  SetTime("6");
  Tick();  // 5: warning, box unchecked
  EXPECT_TRUE(view.balloons.empty());
  view.checks[CheckBox::CheckBoxWarning] = true;
  for (int i = 0; i < 6; ++i) Tick();  // tone, then 6 again
  Tick();                              // 5: warning
  EXPECT_EQ(view.balloons, (std::vector<std::string>{"Warning: Sound will be played soon.."}));
}

// A new period replaces the count but not the stage: the warning icon stays from 7 s down to 1 s,
// although 7 and 6 lie above the threshold. The tone on the eighth tick clears it.
TEST_F(Countdown, SetTimeDuringTheWarningKeepsItForThatRound) {
  SetTime("6");
  Tick();  // 5: warning
  ASSERT_TRUE(core.WarningShown);
  SetTime("8");
  for (int i = 0; i < 7; ++i) {
    Tick();
    EXPECT_TRUE(TrayShows(core.WarningIcon)) << TimeLabel();
  }
  EXPECT_TRUE(view.tones.empty());
  Tick();  // 0
  EXPECT_EQ(view.tones.size(), 1u);
  EXPECT_TRUE(TrayShows(core.NormalIcon));
}

// The tone comes before the period is read, so bad text cannot suppress it. The failed read leaves
// the count at 0 and the warning on, and the count then runs on below zero without another tone.
TEST_F(Countdown, BadPeriodWhenTheTonePlaysIsReportedAfterTheToneOutsideTheTick) {
  SetTime("2");
  Type(EditBox::EditTime, "abc");
  Tick();
  core.Dispatch(&Controller::TimerTimer);  // 0: tone, then the reload fails
  ASSERT_EQ(view.tones.size(), 1u);
  EXPECT_TRUE(view.boxes.empty()) << "the box must not open inside the tick";
  ASSERT_EQ(view.deferred.size(), 1u);
  view.RunDeferred();
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(view.boxes[0].kind, BoxKind::Error);
  EXPECT_EQ(view.boxes[0].title, "KWEL");
  EXPECT_EQ(view.boxes[0].text, "'abc' ist kein gültiger Integerwert.");
  EXPECT_EQ(core.TimeLeft, 0);
  EXPECT_TRUE(core.WarningShown);
  EXPECT_TRUE(TrayShows(core.WarningIcon));
  Tick();
  Tick();
  EXPECT_EQ(TimeLabel(), "-2 s");
  EXPECT_EQ(view.tones.size(), 1u);
}

// The rows cover letters, an empty box, a trailing unit, a letter O in place of a zero, 2147483648
// (one above the highest 32-bit value) and non-ASCII text, which the message must repeat
// unchanged.
struct BadInput {
  Controller::Handler button;
  EditBox box;
  const char* text;
};

class RejectedInput : public Countdown, public ::testing::WithParamInterface<BadInput> {};

// Unlike a bad period met in a tick, a button's error opens its box before Dispatch returns. The
// period is 12 so that a count put back to the initial 30 would be noticed.
TEST_P(RejectedInput, ShowsTheConversionErrorAtOnceAndChangesNothing) {
  SetTime("12");
  Type(GetParam().box, GetParam().text);
  core.Dispatch(GetParam().button);
  EXPECT_TRUE(view.deferred.empty());
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(view.boxes[0].kind, BoxKind::Error);
  EXPECT_EQ(view.boxes[0].text,
            "'" + std::string(GetParam().text) + "' ist kein gültiger Integerwert.");
  EXPECT_EQ(core.TimeLeft, 12);
  EXPECT_EQ(core.CurrentFrequency, 40);
  EXPECT_EQ(TimeLabel(), "12 s");
  EXPECT_EQ(FreqLabel(), "40 Hz");
}

constexpr auto kSetTime = &Controller::ButtonSetTimeNewClick;
constexpr auto kSetFrequency = &Controller::ButtonSetFrequencyNewClick;

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Texts, RejectedInput,
    ::testing::Values(BadInput{kSetTime, EditBox::EditTime, "abc"},
                      BadInput{kSetTime, EditBox::EditTime, ""},
                      BadInput{kSetTime, EditBox::EditTime, "30s"},
                      BadInput{kSetFrequency, EditBox::EditFrequency, "4O"},
                      BadInput{kSetFrequency, EditBox::EditFrequency, "2147483648"},
                      BadInput{kSetFrequency, EditBox::EditFrequency, "Größe"}));
// clang-format on

TEST_F(Countdown, TestSoundPlaysTheFrequencyInForceNotTheTypedOne) {
  Type(EditBox::EditFrequency, "440");
  Event(&Controller::ButtonTestSoundNewClick);
  Event(&Controller::ButtonSetFrequencyNewClick);
  Event(&Controller::ButtonTestSoundNewClick);
  EXPECT_EQ(view.tones, (std::vector<int32_t>{40, 440}));
  EXPECT_EQ(FreqLabel(), "440 Hz");
  EXPECT_EQ(view.texts[EditBox::EditFrequency], "440");
  EXPECT_EQ(core.TimeLeft, 30) << "the countdown is not touched";
}

class PauseSwitch : public Countdown, public ::testing::WithParamInterface<std::string> {};

// Repeats such as "dd" show that choosing an item twice keeps its mark instead of toggling it.
TEST_P(PauseSwitch, CheckMarkSitsOnTheLastChoice) {
  // 'a' chooses Activate, 'd' Deactivate.
  for (char choice : GetParam()) {
    Event(choice == 'a' ? &Controller::ActivateClick : &Controller::DeactivateClick);
    SCOPED_TRACE(std::string("after ") + choice);
    EXPECT_EQ(view.menuChecks[MenuItem::Activate], choice == 'a');
    EXPECT_EQ(view.menuChecks[MenuItem::Deactivate], choice == 'd');
    EXPECT_EQ(view.timerEnabled, choice == 'a');
  }
}

INSTANTIATE_TEST_SUITE_P(Sequences, PauseSwitch,
                         ::testing::Values("a", "d", "dd", "aa", "dada", "ddaa", "adda", "dadd"));

// The test sound needs no tick, and playing it must not switch the timer on again.
TEST_F(Countdown, TestSoundWhilePausedPlaysAndLeavesTheCountFrozen) {
  Event(&Controller::DeactivateClick);
  Event(&Controller::ButtonTestSoundNewClick);
  EXPECT_EQ(view.tones, (std::vector<int32_t>{40}));
  EXPECT_EQ(core.TimeLeft, 30);
  EXPECT_FALSE(view.timerEnabled);
}

struct FullStopCase {
  const char* message;
  const char* shown;
};

class ErrorBoxFullStop : public ::testing::TestWithParam<FullStopCase> {};

// The last character decides, by its code against that of the full stop, 2E hex. Comma (2C) and
// minus (2D) get none, slash (2F) and question mark (3F) do. The ß of "Maß" ends in the UTF-8 byte
// 9F, which has to count as above and not as a negative char. An empty message stays empty.
TEST_P(ErrorBoxFullStop, AppendsOnlyAfterCharactersAboveTheFullStop) {
  EXPECT_EQ(ErrorBoxText(GetParam().message), GetParam().shown);
  EXPECT_EQ(ErrorBox(GetParam().message).text, GetParam().shown);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Messages, ErrorBoxFullStop,
    ::testing::Values(FullStopCase{"", ""}, FullStopCase{"Stream-Lesefehler", "Stream-Lesefehler."},
                      FullStopCase{"done.", "done."}, FullStopCase{"a,", "a,"},
                      FullStopCase{"a ", "a "}, FullStopCase{"a-", "a-"},
                      FullStopCase{"a/", "a/."}, FullStopCase{"E/A-Fehler 105", "E/A-Fehler 105."},
                      FullStopCase{"Wert'", "Wert'"}, FullStopCase{"Maß", "Maß."},
                      FullStopCase{"ok!", "ok!"}, FullStopCase{"why?", "why?."}));
// clang-format on

}  // namespace
}  // namespace kwel::core::testing
