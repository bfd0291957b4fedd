/*
 * Checks loading and saving of settings.ini through the two button events, with real files in the
 * fixture's directory. A load takes Timer, Frequency, Warning, Minimized and StartSound in this
 * order and stops with one error box at the first bad value. A save writes the boxes as they
 * stand, neither checking nor applying them, so a bad text is noticed only by a later load. The
 * tests start from a created controller at 30 s and 40 Hz with the three check boxes set.
 */
#include <filesystem>
#include <fstream>
#include <string>

#include "FakeView.h"
#include "settings/IniFile.h"

namespace kwel::core::testing {
namespace {

using namespace std::string_literals;

class SettingsFile : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    CreateWithGoodFiles();
    // Set after the creation, whose load of three zeros would clear them again. When a later load
    // fails, a box that is still set was not reached by it, or was given a true value.
    for (CheckBox b : {CheckBox::CheckBoxWarning, CheckBox::CheckBoxStartMinimized,
                       CheckBox::CheckBoxStartSound})
      view.checks[b] = true;
  }
  void LoadIni() { Event(&Controller::ButtonLoadFromIniClick); }
  void SaveIni() { Event(&Controller::ButtonSaveToIniClick); }
};

// A file and the window expected after loading it. In a failing row, 30, 40 and true are the
// values from before the load and mark what it left alone.
struct LoadCase {
  const char* name;
  // A std::string, since one row holds a NUL byte, at which a plain char pointer would end the
  // text.
  std::string file;   // the [Settings] lines
  const char* error;  // the error box text, or "" when the load succeeds
  // Signed 32 bits: Timer=$FFFFFFFF is expected as -1, while the decimal 2147483648, one above the
  // largest value, is refused.
  int32_t timeLeft;
  const char* timeLabel;
  const char* freqLabel;
  // The frequency in use, kept apart from its label because it changes last. With Warning=yes the
  // label already reads 50 Hz while this is still 40, and the same holds when only StartSound is
  // missing.
  int32_t currentFrequency;
  bool warning, minimized, startSound;
};

class Load : public SettingsFile, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(Load, StopsAtTheFirstBadValueKeepingWhatCameBefore) {
  const LoadCase& c = GetParam();
  // Joining strings keeps a NUL inside c.file, and WriteFile writes the full length.
  WriteFile("settings.ini", std::string("[Settings]\n") + c.file);
  LoadIni();
  if (*c.error) {
    // Must stop the test when no box came, since the next lines read boxes[0].
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].text, c.error);
    EXPECT_EQ(view.boxes[0].kind, BoxKind::Error);
  } else {
    EXPECT_TRUE(view.boxes.empty()) << view.boxes.front().text;
  }
  // Example: Timer=20 followed by the bad Frequency=4O leaves the count at 20 and both the
  // frequency and its label at 40.
  EXPECT_EQ(core.TimeLeft, c.timeLeft);
  EXPECT_EQ(TimeLabel(), c.timeLabel);
  EXPECT_EQ(FreqLabel(), c.freqLabel);
  EXPECT_EQ(core.CurrentFrequency, c.currentFrequency);
  // Example: with Minimized=ja, the 0 for Warning has already cleared its box, while the other two
  // boxes are still set.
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
        LoadCase{"StartSoundMissing", "Timer=20\nFrequency=50\nWarning=0\nMinimized=0\n",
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
  WriteSettings("4", "40");
  LoadIni();
  Tick();  // 3: warning stage
  ASSERT_TRUE(core.WarningShown);
  // Kept as a pointer, so the check below asks for the same icon object and not merely for an
  // equal image.
  const Icon* shown = view.trayImage;
  LoadIni();
  // The count is back at 4 with the warning still on, so the reload neither ends the stage nor
  // swaps the tray image.
  EXPECT_EQ(core.TimeLeft, 4);
  EXPECT_TRUE(core.WarningShown);
  EXPECT_EQ(view.trayImage, shown);
  EXPECT_TRUE(view.timerEnabled);
}

TEST_F(SettingsFile, SaveWritesTheBoxesAsTypedInOrder) {
  // Without a file the save has to create one, and that is when the line ends depend on the
  // platform.
  std::filesystem::remove(Path("settings.ini"));
  Type(EditBox::EditTime, "abc");
  Type(EditBox::EditFrequency, " 41");
  // One box is cleared so that both written forms appear, -1 for set and 0 for clear.
  view.checks[CheckBox::CheckBoxStartMinimized] = false;
  SaveIni();
  EXPECT_TRUE(view.boxes.empty());
#ifdef _WIN32
  const std::string eol = "\r\n";  // a new file gets the platform's line ends
#else
  const std::string eol = "\n";
#endif
  // The space before 41 is kept, and abc is written although it is no number.
  EXPECT_EQ(ReadFile("settings.ini"), "[Settings]" + eol + "Timer=abc" + eol + "Frequency= 41" +
                                          eol + "Warning=-1" + eol + "Minimized=0" + eol +
                                          "StartSound=-1" + eol);
  EXPECT_EQ(core.TimeLeft, 30) << "saving applies nothing";
  EXPECT_EQ(core.CurrentFrequency, 40) << "saving applies nothing";

  // The bad text is refused only now, when it is read back as a number.
  LoadIni();
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(view.boxes[0].text, "'abc' ist kein gültiger Integerwert.");
}

TEST_F(SettingsFile, SaveThenLoadRestoresTheSameWindow) {
  SetTime("600");
  Type(EditBox::EditFrequency, "40");
  Event(&Controller::ButtonSetFrequencyNewClick);
  // One box differs from the other two, so a load that simply set or cleared all three would show.
  view.checks[CheckBox::CheckBoxStartSound] = false;
  SaveIni();
  // Two ticks bring the count down to 598, so the 600 expected below has to come from the load.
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
  // One box for the whole save, not one for each value that could not be written.
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(view.boxes[0].kind, BoxKind::Error);
  EXPECT_EQ(view.boxes[0].text,
            std::string("In ") + kIniFileLiteral + " kann nicht geschrieben werden.");
}

TEST_F(SettingsFile, TheWorkingDirectoryDecidesWhichFile) {
  const std::filesystem::path other = dir / "other";
  std::filesystem::create_directory(other);
  // 77 stands in this file alone; the one in dir still says 30.
  std::ofstream(other / "settings.ini")
      << "[Settings]\nTimer=77\nFrequency=50\nWarning=0\nMinimized=0\nStartSound=0\n";
  // Only the process's directory changes. The controller was created in dir, so this load has to
  // look the file name up anew and not keep a path from the start.
  std::filesystem::current_path(other);
  LoadIni();
  std::filesystem::current_path(dir);
  EXPECT_EQ(core.TimeLeft, 77);
}

}  // namespace
}  // namespace kwel::core::testing
