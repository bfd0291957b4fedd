/*
 * Checks how the controller's load and save buttons move settings between settings.ini, the window
 * and the running countdown. The tests start from a known state (30 s, 40 Hz, boxes checked),
 * write a file, press a button through Event, and compare the labels, boxes and core fields with
 * what should have changed. One group uses hand-written files with their expected outcome; another
 * is generated from kSettings and kLoadSteps, so it follows the table when rows are added. The
 * last test compares the shipped file with the table.
 */
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "FakeView.h"
#include "core/Settings.h"
#include "platform/Convert.h"
#include "settings/IniFile.h"

namespace kwel::core::testing {
namespace {

using namespace std::string_literals;

// Starts from values that the cases can tell from loaded ones. The boxes are checked after
// creation, so a step that stores 0 shows as a change, and a box still checked after a failed load
// means its step was not reached.
class SettingsFile : public CoreFixture {
 protected:
  void SetUp() override {
    // The base must run first: it makes the directory that CreateWithGoodFiles writes into.
    CoreFixture::SetUp();
    CreateWithGoodFiles();
    for (CheckBox b : {CheckBox::CheckBoxWarning, CheckBox::CheckBoxStartMinimized,
                       CheckBox::CheckBoxStartSound})
      view.checks[b] = true;
  }
  void LoadIni() { Event(&Controller::ButtonLoadFromIniClick); }
  void SaveIni() { Event(&Controller::ButtonSaveToIniClick); }
};

// One file and the whole state expected after loading it. Where a load stops early, the fields of
// the steps not reached hold the fixture's start values: 30, 40 and true.
struct LoadCase {
  const char* name;
  std::string file;   // the [Settings] lines; then every key it does not name, as shipped
  const char* error;  // the error box text, or "" when the load succeeds
  int32_t timeLeft;
  const char* timeLabel;
  const char* freqLabel;
  // Separate from freqLabel because the two change at different steps: with Warning=yes the label
  // already reads 50 Hz while the frequency in use is still 40.
  int32_t currentFrequency;
  bool warning, minimized, startSound;
};

class Load : public SettingsFile, public ::testing::WithParamInterface<LoadCase> {};

// The table's keys that the case's lines do not name, at their shipped
// values, then the case's lines. A line that is only a key's name (no '=',
// so no key) names it: the key stays missing.
std::string Completed(const std::string& file) {
  // An empty case stays empty rather than being filled up, so NoKeys tests a section without a
  // single key.
  if (file.empty()) return file;
  std::string rest;
  for (const Setting& s : kSettings) {
    const std::string key = s.key;
    // Looks for the key at the start of the text or right after a line feed, with case mattering.
    // Only the beginning of the line is compared, so a bare StartSound counts as named, but so
    // would a longer key that begins with the same letters.
    const bool named =
        file.compare(0, key.size(), key) == 0 || file.find("\n" + key) != std::string::npos;
    if (!named && s.shipped) rest += key + "=" + s.shipped + "\n";
  }
  // The case's lines go last so that their ending is also the end of the file, which the case with
  // a trailing \x1A depends on.
  return rest + file;
}

// A load applies its steps one by one and does not roll back. For MinimizedBad the time becomes
// 20, the label 50 Hz and the warning box unchecked; then 'ja' stops it, so the other two boxes
// stay checked and the frequency stays 40.
TEST_P(Load, StopsAtTheFirstBadValueKeepingWhatCameBefore) {
  const LoadCase& c = GetParam();
  // The text is a std::string written in binary mode, so embedded NUL bytes and carriage returns
  // reach the file unchanged.
  WriteFile("settings.ini", std::string("[Settings]\n") + Completed(c.file));
  LoadIni();
  if (*c.error) {
    // ASSERT rather than EXPECT: it leaves the test before boxes[0] is read from an empty list.
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].text, c.error);
    EXPECT_EQ(view.boxes[0].kind, BoxKind::Error);
  } else {
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(view.boxes.empty()) << view.boxes.front().text;
  }
  EXPECT_EQ(core.TimeLeft, c.timeLeft);
  EXPECT_EQ(TimeLabel(), c.timeLabel);
  EXPECT_EQ(FreqLabel(), c.freqLabel);
  EXPECT_EQ(core.CurrentFrequency, c.currentFrequency);
  EXPECT_EQ(view.checks[CheckBox::CheckBoxWarning], c.warning);
  EXPECT_EQ(view.checks[CheckBox::CheckBoxStartMinimized], c.minimized);
  EXPECT_EQ(view.checks[CheckBox::CheckBoxStartSound], c.startSound);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Values, Load,
    ::testing::Values(
        LoadCase{"AllGood", "Timer=20\nFrequency=50\nWarning=-1\nMinimized=0\nStartSound=-1\n", "",
                 20, "20 s", "50 Hz", 50, true, false, true},
        LoadCase{"DollarHex", "Timer=$1E\nFrequency=50\nWarning=0\nMinimized=0\nStartSound=0\n",
                 "", 30, "30 s", "50 Hz", 50, false, false, false},
        LoadCase{"ZeroXHex", "Timer=0x1E\nFrequency=50\nWarning=0\nMinimized=0\nStartSound=0\n",
                 "", 30, "30 s", "50 Hz", 50, false, false, false},
        LoadCase{"AllOnes", "Timer=$FFFFFFFF\nFrequency=40\nWarning=0\nMinimized=0\nStartSound=0\n",
                 "", -1, "-1 s", "40 Hz", 40, false, false, false},
        LoadCase{"TimerNotANumber", "Timer=abc\nFrequency=50\n",
                 "'abc' ist kein gültiger Integerwert.", 30, "30 s", "40 Hz", 40, true, true, true},
        LoadCase{"TimerWithUnit", "Timer=30s\nFrequency=50\n",
                 "'30s' ist kein gültiger Integerwert.", 30, "30 s", "40 Hz", 40, true, true, true},
        LoadCase{"TimerOutOfRange", "Timer=2147483648\nFrequency=50\n",
                 "'2147483648' ist kein gültiger Integerwert.", 30, "30 s", "40 Hz", 40, true, true,
                 true},
        LoadCase{"NoKeys", "", "'' ist kein gültiger Integerwert.", 30, "30 s", "40 Hz", 40, true,
                 true, true},
        LoadCase{"FrequencyBad", "Timer=20\nFrequency=4O\n", "'4O' ist kein gültiger Integerwert.",
                 20, "20 s", "40 Hz", 40, true, true, true},
        LoadCase{"WarningTrue", "Timer=20\nFrequency=50\nWarning=True\nMinimized=0\nStartSound=0\n",
                 "", 20, "20 s", "50 Hz", 50, true, false, false},
        LoadCase{"WarningTwo", "Timer=20\nFrequency=50\nWarning=2\nMinimized=0\nStartSound=0\n", "",
                 20, "20 s", "50 Hz", 50, true, false, false},
        LoadCase{"WarningFalse",
                 "Timer=20\nFrequency=50\nWarning=False\nMinimized=-1\nStartSound=0\n", "", 20,
                 "20 s", "50 Hz", 50, false, true, false},
        LoadCase{"WarningYes", "Timer=20\nFrequency=50\nWarning=yes\nMinimized=0\nStartSound=0\n",
                 "'yes' ist kein gültiger boolescher Wert.", 20, "20 s", "50 Hz", 40, true, true,
                 true},
        LoadCase{"MinimizedBad", "Timer=20\nFrequency=50\nWarning=0\nMinimized=ja\nStartSound=0\n",
                 "'ja' ist kein gültiger boolescher Wert.", 20, "20 s", "50 Hz", 40, false, true,
                 true},
        LoadCase{"StartSoundMissing", "Timer=20\nFrequency=50\nWarning=0\nMinimized=0\nStartSound\n",
                 "'' ist kein gültiger boolescher Wert.", 20, "20 s", "50 Hz", 40, false, false,
                 true},
        LoadCase{"WarningBeyondTheFloatingPointRange",
                 "Timer=20\nFrequency=50\nWarning=1e5000\nMinimized=0\nStartSound=0\n",
                 "'1e5000' ist kein gültiger boolescher Wert.", 20, "20 s", "50 Hz", 40, true, true,
                 true},
        LoadCase{"StartSoundBelowTheFloatingPointRangeIsZero",
                 "Timer=20\nFrequency=50\nWarning=0\nMinimized=0\nStartSound=1e-5000\n", "", 20,
                 "20 s", "50 Hz", 50, false, false, false},
        // Files from Windows editors, read as Windows' profile functions read them.
        LoadCase{"TimerEndsAtNul",
                 "Timer=30\0junk\nFrequency=50\nWarning=0\nMinimized=0\nStartSound=0\n"s, "", 30,
                 "30 s", "50 Hz", 50, false, false, false},
        LoadCase{"DosEndOfFileAfterTheLastValue",
                 "Timer=20\r\nFrequency=50\r\nWarning=0\r\nMinimized=0\r\nStartSound=0\x1A", "", 20,
                 "20 s", "50 Hz", 50, false, false, false},
        LoadCase{"FormFeedAndVerticalTabAfterValues",
                 "Timer=20\f\nFrequency=50\v\nWarning=0\f\v\nMinimized=-1\v\nStartSound=0\f\n", "",
                 20, "20 s", "50 Hz", 50, false, true, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });
// clang-format on

TEST_F(SettingsFile, LoadDuringTheWarningRestartsWithoutANewWarning) {
  WriteSettings({{"Timer", "4"}, {"Frequency", "40"}});
  LoadIni();
  Tick();  // 3: warning stage
  ASSERT_TRUE(core.WarningShown);
  // Remembers the icon object itself. The second load puts the count back from 3 to 4, and an
  // equal pointer afterwards shows that the tray did not end on another icon.
  const Icon* shown = view.trayImage;
  LoadIni();
  EXPECT_EQ(core.TimeLeft, 4);
  EXPECT_TRUE(core.WarningShown);
  EXPECT_EQ(view.trayImage, shown);
  EXPECT_TRUE(view.timerEnabled);
}

TEST_F(SettingsFile, SaveWritesTheBoxesAsTypedInOrder) {
  // Without the fixture's file the save has no earlier lines to keep, so the whole content can be
  // compared below.
  std::filesystem::remove(Path("settings.ini"));
  Type(EditBox::EditTime, "abc");
  // The leading space must reach the file, which shows that the save does not trim or convert the
  // text.
  Type(EditBox::EditFrequency, " 41");
  view.checks[CheckBox::CheckBoxStartMinimized] = false;
  SaveIni();
  EXPECT_TRUE(view.boxes.empty());
#ifdef _WIN32
  const std::string eol = "\r\n";  // a new file gets the platform's line ends
#else
  const std::string eol = "\n";
#endif
  // The saved keys of the table in its order, each as its control shows it.
  std::string expected = "[Settings]" + eol;
  for (const Setting& s : kSettings) {
    // Rows not marked as saved must be absent from a new file; the full comparison below would
    // show an extra line.
    if (!s.saved) continue;
    const std::string shown = s.control.kind == SettingControl::Edit
                                  ? view.texts[s.control.edit]
                                  : (view.checks[s.control.check] ? "-1" : "0");
    expected += s.key + ("=" + shown) + eol;
  }
  EXPECT_EQ(ReadFile("settings.ini"), expected);
  // The expected text is built from the table, so this pins two of its lines literally, in case a
  // change to the table shifts both sides alike.
  EXPECT_NE(expected.find("Timer=abc" + eol + "Frequency= 41" + eol), std::string::npos);
  EXPECT_EQ(core.TimeLeft, 30) << "saving applies nothing";
  EXPECT_EQ(core.CurrentFrequency, 40) << "saving applies nothing";

  // The save accepted abc unchecked; the conversion, and with it the error, comes at the load.
  LoadIni();
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(view.boxes[0].text, "'abc' ist kein gültiger Integerwert.");
}

TEST_F(SettingsFile, SaveThenLoadRestoresTheSameWindow) {
  SetTime("600");
  Type(EditBox::EditFrequency, "40");
  Event(&Controller::ButtonSetFrequencyNewClick);
  view.checks[CheckBox::CheckBoxStartSound] = false;
  SaveIni();
  // Two ticks take the count from 600 to 598, so the load has something to restore.
  Tick();
  Tick();
  ASSERT_EQ(core.TimeLeft, 598);
  LoadIni();
  EXPECT_TRUE(view.boxes.empty());
  EXPECT_EQ(core.TimeLeft, 600);
  EXPECT_EQ(TimeLabel(), "600 s");
  EXPECT_EQ(view.texts[EditBox::EditTime], "600");
  EXPECT_EQ(view.texts[EditBox::EditFrequency], "40");
  EXPECT_TRUE(view.checks[CheckBox::CheckBoxWarning]);
  EXPECT_TRUE(view.checks[CheckBox::CheckBoxStartMinimized]);
  EXPECT_FALSE(view.checks[CheckBox::CheckBoxStartSound]);
}

TEST_F(SettingsFile, RefusedWriteIsReportedInTheErrorBox) {
  // A directory in the file's place refuses the write, also for root.
  std::filesystem::remove(Path("settings.ini"));
  std::filesystem::create_directory(Path("settings.ini"));
  SaveIni();
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(view.boxes[0].kind, BoxKind::Error);
  // Built from kIniFileLiteral so that the message follows the name the program itself uses.
  EXPECT_EQ(view.boxes[0].text,
            std::string("In ") + kIniFileLiteral + " kann nicht geschrieben werden.");
}

TEST_F(SettingsFile, TheWorkingDirectoryDecidesWhichFile) {
  const std::filesystem::path other = dir / "other";
  std::filesystem::create_directory(other);
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // load reads it. The file in dir holds Timer=30, so 77 can only come from this one.
  std::ofstream(other / "settings.ini") << SettingsText({{"Timer", "77"}});
  std::filesystem::current_path(other);
  LoadIni();
  std::filesystem::current_path(dir);
  EXPECT_EQ(core.TimeLeft, 77);
}

// ---- The load's steps, as the table orders them -------------------------------

// A value of each kind that converts, and one that does not.
const char* GoodValue(SettingKind kind, std::size_t row) {
  // Numbers differ by row, so a value that lands in another key's place is noticed, and none
  // equals the starting 30 or 40. Row 0 gives 21; row 8 would wrap round to 21 again.
  static const char* const numbers[] = {"21", "22", "23", "24", "25", "26", "27", "28"};
  switch (kind) {
    case SettingKind::Number: return numbers[row % std::size(numbers)];
    case SettingKind::Flag: return "0";  // the fixture's boxes are all checked
    // Turns on what the fixture's start leaves off, so the step is visible.
    case SettingKind::OptionalFlag: return "-1";
  }
  return "";
}

// The parameter is a row of kSettings, the one whose value is made bad.
class LoadSteps : public SettingsFile, public ::testing::WithParamInterface<std::size_t> {
 protected:
  // Whether the step has put the good value of its key in place.
  bool Applied(const LoadStep& step) {
    // Looks where the step's target says its result appears and compares it with the good value of
    // the step's key. In the fixture's start state this is false for each target, so true means
    // the load did it.
    const std::size_t row = SettingIndex(step.key);
    const Setting& s = kSettings[row];
    const std::string good = GoodValue(s.kind, row);
    switch (step.target) {
      case LoadTarget::TimerLabels:
        return TimeLabel() == good + " s" && view.texts[EditBox::EditTime] == good;
      case LoadTarget::FrequencyLabels:
        return FreqLabel() == good + " Hz" && view.texts[EditBox::EditFrequency] == good;
      case LoadTarget::CheckBox: return !view.checks[s.control.check];
      // Checked apart from the labels, since one key can have several steps.
      case LoadTarget::CurrentFrequency: return IntToStr(core.CurrentFrequency) == good;
      case LoadTarget::OnlyAfterSilence: return core.OnlyAfterSilence;
    }
    return false;
  }
};

TEST_P(LoadSteps, ABadValueEndsTheLoadAtItsKeysFirstStep) {
  const std::size_t bad = GetParam();
  std::map<std::string, const char*> values;
  // Gives every row an explicit value, also those shipped without one, so the bad key is the only
  // reason for the load to stop.
  for (std::size_t i = 0; i < kSettingCount; ++i)
    values[kSettings[i].key] = i == bad ? "x" : GoodValue(kSettings[i].kind, i);
  WriteSettings(values);
  LoadIni();
  ASSERT_EQ(view.boxes.size(), 1u) << "a bad " << kSettings[bad].key << " is an error";
  const std::string error = kSettings[bad].kind == SettingKind::Number
                                ? "'x' ist kein gültiger Integerwert."
                                : "'x' ist kein gültiger boolescher Wert.";
  EXPECT_EQ(view.boxes[0].text, error);
  bool reached = false;
  for (const LoadStep& step : kLoadSteps) {
    // Set before the check, so the bad key's first step already counts as not applied, and it
    // stays set for the steps after it. With a bad Warning, the frequency labels are in place but
    // the later step that sets CurrentFrequency is not, although its own key was good.
    reached = reached || SettingIndex(step.key) == bad;
    EXPECT_EQ(Applied(step), !reached) << "the step of " << step.key << " (core/Settings.h)";
  }
}

// Runs once, without a parameter, so GetParam must not be called here. It also backs the test
// above: Applied does become true for each step once nothing stops the load.
TEST_F(LoadSteps, AllGoodValuesTakeEffect) {
  std::map<std::string, const char*> values;
  for (std::size_t i = 0; i < kSettingCount; ++i)
    values[kSettings[i].key] = GoodValue(kSettings[i].kind, i);
  WriteSettings(values);
  LoadIni();
  EXPECT_TRUE(view.boxes.empty()) << view.boxes.front().text;
  for (const LoadStep& step : kLoadSteps) EXPECT_TRUE(Applied(step)) << step.key;
}

// Range excludes its end, so the rows run from 0 to kSettingCount - 1 and a new row gets its test
// without a change here.
INSTANTIATE_TEST_SUITE_P(Keys, LoadSteps, ::testing::Range(std::size_t{0}, kSettingCount),
                         [](const auto& param_info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names and needs them unique, which the table's keys must therefore
                           // keep to.
                           return std::string(kSettings[param_info.param].key);
                         });

#ifndef _WIN32
// The file the program ships with holds every key a load needs, at the
// table's shipped values and in its order.
TEST(ShippedSettings, AsTheTableSaysInResourcesSettingsIni) {
  // Binary mode keeps the line ends as stored. SettingsText writes plain line feeds, so a shipped
  // file with carriage returns would not match.
  std::ifstream in(KWEL_SHIPPED_SETTINGS, std::ios::binary);
  // Stops here if the file cannot be opened, rather than reporting a mismatch against empty text.
  ASSERT_TRUE(in) << KWEL_SHIPPED_SETTINGS;
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), SettingsText()) << "resources/settings.ini and core/Settings.h disagree";
}
#endif

}  // namespace
}  // namespace kwel::core::testing
