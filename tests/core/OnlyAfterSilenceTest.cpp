// The countdown that waits while other programs play on the output.
#include <sstream>
#include <string>
#include <vector>

#include "FakeView.h"

namespace kwel::core::testing {
namespace {

class OnlyAfterSilence : public CoreFixture {
 protected:
  // Starts as usual (30 s, 40 Hz) with the setting as the file has it.
  void StartWith(const std::string& settingLine) {
    WriteValidIcons();
    WriteSettings({{"Timer", "30"}, {"Frequency", "40"}}, settingLine);
    Create();
    ASSERT_TRUE(view.boxes.empty()) << view.boxes.front().text;
  }
  void Others(bool playing) { core.OthersPlaying(playing); }
  void LoadIni() { Event(&Controller::ButtonLoadFromIniClick); }

  // Runs a script of steps: 't' a tick, '+' / '-' other programs start /
  // stop playing, 'D' / 'A' Deactivate / Activate. Returns one token per
  // tick: the label's number, "w" while the warning stage is on after the
  // tick, "*" when the tone played on it.
  std::string Run(const std::string& script) {
    std::ostringstream out;
    for (char step : script) {
      switch (step) {
        case 't': {
          // Tick calls the handler whether or not the timer runs, so a script that ticks after D
          // without an A is caught here. It has to be an EXPECT, because an ASSERT cannot leave a
          // function that returns a value.
          EXPECT_TRUE(view.timerEnabled) << "no tick comes while the timer is stopped";
          const size_t tones = view.tones.size();
          Tick();
          std::string label = TimeLabel();
          // Dropping the last two characters turns "9 s" into "9".
          label.resize(label.size() - 2);  // " s"
          // tellp is 0 until the first token is written, so spaces stand only between tokens.
          if (out.tellp() > 0) out << ' ';
          // A tone is recognised by the fake's list having grown during this tick.
          out << label << (core.WarningShown ? "w" : "") << (view.tones.size() > tones ? "*" : "");
          break;
        }
        case '+': Others(true); break;
        case '-': Others(false); break;
        case 'D': Event(&Controller::DeactivateClick); break;
        case 'A': Event(&Controller::ActivateClick); break;
        // Spaces only group the steps for the reader.
        case ' ': break;
        default: ADD_FAILURE() << "unknown step " << step;
      }
    }
    return out.str();
  }
};

// One row of the countdown table. Example at period 9: "tt +- ttt" gives "8 7 9 9 8". Two ticks
// count, the short sound makes the third wait at 9, the fourth is the first free one and shows 9
// again, and the fifth shows 8.
struct Transition {
  const char* name;
  bool on;               // the setting
  const char* period;    // applied with "Set Time"
  const char* typed;     // then typed into the box, not applied (or nullptr)
  const char* script;    // see Run
  const char* expected;  // one token per tick
};

class Transitions : public OnlyAfterSilence, public ::testing::WithParamInterface<Transition> {};

TEST_P(Transitions, CountWaitsAtThePeriodWhileOthersPlay) {
  const Transition& c = GetParam();
  // Off is tested by leaving the key out, on by the value -1.
  StartWith(c.on ? "OnlyAfterSilence=-1\n" : "");
  ASSERT_EQ(core.OnlyAfterSilence, c.on);
  SetTime(c.period);
  // Text that is typed but not applied leaves the running round alone. With period 2 and 5 typed,
  // the ticks still show 1 and 0 with the tone, and the count then waits at 5.
  if (c.typed) Type(EditBox::EditTime, c.typed);
  EXPECT_EQ(Run(c.script), c.expected);
  EXPECT_TRUE(view.boxes.empty());
}

// Without others, period 9 runs: 8 7 6 5w 4w 3w 2w 1w 0* 9 8 ...
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Stages, Transitions,
    ::testing::Values(
        Transition{"OffCountsThroughTheReports", false, "9", nullptr, "t + tttt - t",
                   "8 7 6 5w 4w 3w"},
        Transition{"NobodyPlaysCountsAsUsual", true, "9", nullptr, "tttttttttt",
                   "8 7 6 5w 4w 3w 2w 1w 0* 9"},
        // The tone comes on the ninth tick after the first one that found the
        // output free.
        Transition{"OthersStartWhileCounting", true, "9", nullptr, "tt + tt - tttttttttt t",
                   "8 7 9 9 9 8 7 6 5w 4w 3w 2w 1w 0* 9"},
        Transition{"OthersStartInTheWarningStage", true, "9", nullptr, "ttttt + t - tttttttttt",
                   "8 7 6 5w 4w 9 9 8 7 6 5w 4w 3w 2w 1w 0*"},
        Transition{"OthersStartOnTheTickBeforeTheTone", true, "9", nullptr, "tttttttt + t - tt",
                   "8 7 6 5w 4w 3w 2w 1w 9 9 8"},
        Transition{"OthersStartRightAfterTheTone", true, "9", nullptr, "ttttttttt + tt - tt",
                   "8 7 6 5w 4w 3w 2w 1w 0* 9 9 9 8"},
        Transition{"ASoundBetweenTwoTicksHoldsOneTick", true, "9", nullptr, "tt +- ttt",
                   "8 7 9 9 8"},
        Transition{"EachNewSoundRestartsTheCount", true, "9", nullptr, "t + t - ttt + t - tt",
                   "8 9 9 8 7 9 9 8"},
        Transition{"ASoundDuringThePauseHoldsTheFirstTickAfter", true, "9", nullptr,
                   "tt D +- A ttt", "8 7 9 9 8"},
        Transition{"PlayingThroughThePause", true, "9", nullptr, "t D + A tt - tt",
                   "8 9 9 9 8"},
        Transition{"APauseInSilenceContinuesTheCount", true, "9", nullptr, "tt D A tt",
                   "8 7 6 5w"},
        Transition{"ShortPeriodWaitsOutsideTheWarningStage", true, "3", nullptr, "+ tt - tttt",
                   "3 3 3w 2w 1w 0*"},
        Transition{"CountBelowZeroKeepsFalling", true, "0", nullptr, "+ ttt", "-1w -2w -3w"},
        Transition{"NegativePeriodKeepsFalling", true, "-3", nullptr, "+ tt", "-4w -5w"},
        Transition{"PeriodZeroTonesStopWhileOthersPlay", true, "2", "0", "tt + tt - tt",
                   "1w 0* 0 0 0* 0*"},
        Transition{"TypedPeriodTakesEffectAtTheTone", true, "2", "5", "tt + t - tt",
                   "1w 0* 5 5w 4w"},
        // What the watchers report of levels: a stream only becomes heard
        // once loud (a '+' long after it opened), a level near the threshold
        // may come and go between two ticks, a report may repeat.
        Transition{"RepeatedReportsChangeNothing", true, "9", nullptr, "t + + t - - tt",
                   "8 9 9 8"},
        Transition{"ALevelComingAndGoingHoldsEachTickItTouches", true, "9", nullptr,
                   "t +-+- t t +- t t", "8 9 9 9 9"},
        Transition{"HeardAgainBeforeTheTickStaysHeld", true, "9", nullptr, "t + t - + t - t",
                   "8 9 9 9"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });
// clang-format on

TEST_F(OnlyAfterSilence, WaitingEndsTheWarningStageAndTheNextRoundWarnsAgain) {
  StartWith("OnlyAfterSilence=True\n");
  // StartWith loaded Warning=0, so the box is checked by hand for the balloons counted below.
  view.checks[CheckBox::CheckBoxWarning] = true;
  SetTime("6");
  Run("t");  // 5: warning
  ASSERT_TRUE(TrayShows(core.WarningIcon));
  ASSERT_EQ(view.balloons.size(), 1u);
  // One waiting tick takes the label from 5 back to 6, and the flag and the tray icon must go back
  // with it.
  EXPECT_EQ(Run("+ t"), "6");
  EXPECT_FALSE(core.WarningShown);
  EXPECT_TRUE(TrayShows(core.NormalIcon));
  // The first tick still waits at 6, the first free one shows 6 once more, and the next reaches 5
  // and warns a second time.
  EXPECT_EQ(Run("t - tt"), "6 6 5w");
  EXPECT_TRUE(TrayShows(core.WarningIcon));
  EXPECT_EQ(view.balloons.size(), 2u);
  // Neither round came down to 0.
  EXPECT_TRUE(view.tones.empty());
}

TEST_F(OnlyAfterSilence, CommandsWorkAsUsualWhileTheCountWaits) {
  StartWith("OnlyAfterSilence=-1\n");
  SetTime("9");
  EXPECT_EQ(Run("t + t"), "8 9");
  Event(&Controller::ButtonTestSoundNewClick);
  EXPECT_EQ(view.tones, (std::vector<int32_t>{40}));
  // The label shows 9 while TimeLeft is one more, so the first free tick counts down to the period
  // itself and not to 8.
  EXPECT_EQ(core.TimeLeft, 10) << "Test Sound does not touch the count";
  SetTime("4");
  EXPECT_EQ(TimeLabel(), "4 s");
  // The first tick waits at the new period 4. After the report of silence the count shows 4 again,
  // now in the warning stage, and then 3.
  EXPECT_EQ(Run("t - tt"), "4 4w 3w") << "Set Time gives the period to wait at";
  // The script has no tick, so Run returns no token.
  EXPECT_EQ(Run("D"), "");
  EXPECT_FALSE(view.timerEnabled);
  EXPECT_EQ(view.menuChecks[MenuItem::Deactivate], true);
}

TEST_F(OnlyAfterSilence, StartToneAndWatchingBeginWithTheStartUpLoad) {
  WriteValidIcons();
  WriteSettings(
      {{"Timer", "9"}, {"Frequency", "50"}, {"StartSound", "-1"}, {"OnlyAfterSilence", "1"}});
  Create();
  ASSERT_TRUE(view.boxes.empty()) << view.boxes.front().text;
  EXPECT_EQ(view.watchRequests, (std::vector<bool>{true}));
  EXPECT_EQ(view.tones, (std::vector<int32_t>{50})) << "the start tone plays as usual";
  EXPECT_EQ(Run("+ tt - t"), "9 9 9");
}

TEST_F(OnlyAfterSilence, WithoutTheKeyNothingIsWatched) {
  StartWith("");
  // Neither the start-up load nor this second one may send a request, not even one to switch
  // watching off.
  LoadIni();
  EXPECT_FALSE(core.OnlyAfterSilence);
  EXPECT_TRUE(view.watchRequests.empty());
}

// One text for the key and what a load makes of it. In the row with an error, on is the value from
// before the load, because a bad text leaves the setting as it was.
struct SettingCase {
  const char* line;  // the key's line in [Settings], or "" for none
  bool on;
  const char* error;  // the error box text, or ""
};

class SettingValues : public OnlyAfterSilence, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(SettingValues, LoadReadsTheKeyLastWithTheBooleanRules) {
  // On before the load, so that "off" and "unchanged" differ.
  StartWith("OnlyAfterSilence=-1\n");
  ASSERT_TRUE(core.OnlyAfterSilence);
  WriteSettings({{"Timer", "20"},
                 {"Frequency", "50"},
                 {"Warning", "-1"},
                 {"Minimized", "0"},
                 {"StartSound", "0"},
                 {"OnlyAfterSilence", nullptr}},
                GetParam().line);
  LoadIni();
  if (*GetParam().error) {
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].text, GetParam().error);
  } else {
    EXPECT_TRUE(view.boxes.empty()) << view.boxes.front().text;
  }
  EXPECT_EQ(core.OnlyAfterSilence, GetParam().on);
  EXPECT_EQ(view.watching, GetParam().on);
  // The five keys took effect before it, whatever it holds.
  EXPECT_EQ(core.TimeLeft, 20);
  EXPECT_EQ(core.CurrentFrequency, 50);
  EXPECT_TRUE(view.checks[CheckBox::CheckBoxWarning]);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Texts, SettingValues,
    ::testing::Values(SettingCase{"OnlyAfterSilence=-1\n", true, ""},
                      SettingCase{"onlyaftersilence=2\n", true, ""},
                      SettingCase{"OnlyAfterSilence=tRUE\n", true, ""},
                      SettingCase{"OnlyAfterSilence=0\n", false, ""},
                      SettingCase{"OnlyAfterSilence=False\n", false, ""},
                      SettingCase{"OnlyAfterSilence=\n", false, ""},
                      SettingCase{"", false, ""},
                      SettingCase{"OnlyAfterSilence=yes\n", true,
                                  "'yes' ist kein gültiger boolescher Wert."}));
// clang-format on

TEST_F(OnlyAfterSilence, LoadTurningItOffCountsAtOnceAndStopsWatching) {
  StartWith("OnlyAfterSilence=-1\n");
  SetTime("9");
  EXPECT_EQ(Run("+ tt"), "9 9");
  WriteSettings({{"Timer", "7"}, {"Frequency", "40"}});
  LoadIni();
  EXPECT_EQ(view.watchRequests, (std::vector<bool>{true, false}));
  EXPECT_EQ(Run("tt"), "6 5w");
  EXPECT_EQ(Run("+ t"), "4w") << "a report that comes late is ignored";
}

TEST_F(OnlyAfterSilence, TurnedOnAgainItWaitsForAFreshReport) {
  StartWith("OnlyAfterSilence=-1\n");
  Others(true);
  WriteSettings({{"Timer", "9"}, {"Frequency", "40"}});
  LoadIni();  // off
  WriteSettings({{"Timer", "9"}, {"Frequency", "40"}, {"OnlyAfterSilence", "-1"}});
  LoadIni();  // on again: a new watch, whose first finding is still to come
  EXPECT_EQ(view.watchRequests, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(Run("t + t"), "8 9");
}

TEST_F(OnlyAfterSilence, SaveLeavesTheKeyAsTheUserWroteIt) {
  StartWith("  OnlyAfterSilence = True\n");
  Type(EditBox::EditTime, "12");
  Event(&Controller::ButtonSaveToIniClick);
  ASSERT_TRUE(view.boxes.empty()) << view.boxes.front().text;
  EXPECT_EQ(ReadFile("settings.ini"),
            SettingsText({{"Timer", "12"}, {"Frequency", "40"}}, "  OnlyAfterSilence = True\n"));
}

}  // namespace
}  // namespace kwel::core::testing
