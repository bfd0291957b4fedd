/*
 * Checks what the start of the program leaves in the window, the core and the message boxes for
 * working directories with good, bad or missing files. The files and the view's settings have to
 * be in place before Create() runs, since it reads them at once. Its steps go from the normal icon
 * to the warning icon and then the settings. The first failure gives one error box and ends the
 * steps, while what was set before it stays. Further tests carry on from there, with ticks of the
 * timer or with ShowAtStart().
 */
#include <string>
#include <vector>

#include "FakeView.h"

namespace kwel::core::testing {
namespace {

const std::string kGoodSettings = SettingsText({{"Timer", "30"}, {"Frequency", "40"}});
// Minimized and StartSound are switched on here although Frequency fails first: had the steps gone
// on, a hidden window or a tone would show it.
const std::string kBadFrequency = SettingsText(
    {{"Timer", "20"}, {"Frequency", "abc"}, {"Minimized", "-1"}, {"StartSound", "-1"}});
// Frequency is valid here, so its label reads "50 Hz" before StartSound fails, yet
// CurrentFrequency stays 0 and the window is not hidden.
const std::string kBadStartSound =
    SettingsText({{"Timer", "20"}, {"Frequency", "50"}, {"Minimized", "-1"}, {"StartSound", "ja"}});
const std::string kMinimizedWithStartSound = SettingsText({{"Timer", "10"},
                                                           {"Frequency", "440"},
                                                           {"Warning", "-1"},
                                                           {"Minimized", "-1"},
                                                           {"StartSound", "-1"}});
// The length is given because the literal starts with a zero byte; without it the string would end
// there and be empty.
const std::string kValidIcon = std::string("\0\0\1\0\1\0", 6) + "image";

// Apart from Valid, these values stop the start at different points: Missing and Directory when
// the file is opened, FiveBytes when it is read, being one byte shorter than the six bytes
// kValidIcon starts with, and CursorType, long enough at 46 bytes, when its content is checked.
enum class IconFile { Valid, Missing, FiveBytes, CursorType, Directory };

struct CreationCase {
  const char* name;
  IconFile normal;
  IconFile warning;
  // Points into one of the constants above, which live until the program ends.
  const char* settings;  // nullptr: no settings file
  const char* error;     // with "<dir>" for the working directory; "" for none
  // The window afterwards.
  const char* timeLabel;
  const char* freqLabel;
  const char* timeBox;
  const char* freqBox;
  // Stays 0 after any failure, even where the label already shows the new frequency.
  int32_t currentFrequency;
  // Tells whether the object exists, not whether it loaded: with the warning icon's file missing
  // it is true, with the normal icon's file missing it is false, as that step is never reached.
  bool warningIconCreated;
  std::vector<std::string> window;  // what was done to the window
  int tones;
};

class Creation : public CoreFixture, public ::testing::WithParamInterface<CreationCase> {
 protected:
  void Place(const std::string& name, IconFile icon) {
    switch (icon) {
      case IconFile::Valid: WriteFile(name, kValidIcon); break;
      case IconFile::Missing: break;
      case IconFile::FiveBytes: WriteFile(name, std::string("\0\0\1\0\1", 5)); break;
      case IconFile::CursorType:
        WriteFile(name, std::string("\0\0\2\0\1\0", 6) + std::string(40, 'x'));
        break;
      case IconFile::Directory: std::filesystem::create_directory(Path(name)); break;
    }
  }
};

TEST_P(Creation, RunsTheStepsUpToTheFirstFailure) {
  const CreationCase& c = GetParam();
  Place("KWEL.ico", c.normal);
  Place("KWELwarning.ico", c.warning);
  if (c.settings) WriteFile("settings.ini", c.settings);
  Create();

  // The working directory is known only at run time, so the table holds a mark of five characters
  // that is replaced here.
  std::string expected = c.error;
  if (const auto at = expected.find("<dir>"); at != std::string::npos)
    expected.replace(at, 5, dir.string());
#ifdef _WIN32
  // Windows joins the directory and the file name with its own separator.
  if (const auto at = expected.find(dir.string() + "/"); at != std::string::npos)
    expected[at + dir.string().size()] = '\\';
#endif
  if (expected.empty()) {
    // front() is evaluated only when the expectation fails, that is when there is a box to take
    // the text from.
    EXPECT_TRUE(view.boxes.empty()) << view.boxes.front().text;
  } else {
    // Has to end the test on failure, because the next lines read boxes[0].
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].kind, BoxKind::Error);
    EXPECT_EQ(view.boxes[0].title, "KWEL");
    EXPECT_EQ(view.boxes[0].text, expected);
  }
  EXPECT_EQ(TimeLabel(), c.timeLabel);
  EXPECT_EQ(FreqLabel(), c.freqLabel);
  EXPECT_EQ(view.texts[EditBox::EditTime], c.timeBox);
  EXPECT_EQ(view.texts[EditBox::EditFrequency], c.freqBox);
  EXPECT_EQ(core.CurrentFrequency, c.currentFrequency);
  EXPECT_FALSE(core.WarningShown);
  ASSERT_NE(core.NormalIcon, nullptr) << "the icon object is made before it is loaded";
  EXPECT_EQ(core.WarningIcon != nullptr, c.warningIconCreated);
  EXPECT_EQ(view.window, c.window);
  EXPECT_EQ(static_cast<int>(view.tones.size()), c.tones);
  // Holds for the start in the tray too: the image is first set by a tick.
  EXPECT_FALSE(view.trayImageSet);
}

// Empty because Create() does nothing to a window that is to stay visible; "show" comes later,
// from ShowAtStart().
const std::vector<std::string> kShown = {};
const std::vector<std::string> kHiddenInTray = {"hide", "minimized", "tray"};

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    WorkingDirectories, Creation,
    ::testing::Values(
        CreationCase{"AllThere", IconFile::Valid, IconFile::Valid, kGoodSettings.c_str(), "",
                     "30 s", "40 Hz", "30", "40", 40, true, kShown, 0},
        CreationCase{"NoIcons", IconFile::Missing, IconFile::Missing, kGoodSettings.c_str(),
                     "Datei <dir>/KWEL.ico kann nicht geöffnet werden. No such file or directory.",
                     "Timer", "Freq", "Time", "Freq", 0, false, kShown, 0},
        CreationCase{"IconIsADirectory", IconFile::Directory, IconFile::Valid,
                     kGoodSettings.c_str(),
                     "Datei <dir>/KWEL.ico kann nicht geöffnet werden. Is a directory.", "Timer",
                     "Freq", "Time", "Freq", 0, false, kShown, 0},
        CreationCase{"FiveByteIcon", IconFile::FiveBytes, IconFile::Valid, kGoodSettings.c_str(),
                     "Stream-Lesefehler.", "Timer", "Freq", "Time", "Freq", 0, false, kShown, 0},
        CreationCase{"CursorNotIcon", IconFile::CursorType, IconFile::Valid,
                     kGoodSettings.c_str(), "Ungültiges Symbol.", "Timer", "Freq", "Time", "Freq",
                     0, false, kShown, 0},
        CreationCase{"NoWarningIcon", IconFile::Valid, IconFile::Missing, kGoodSettings.c_str(),
                     "Datei <dir>/KWELwarning.ico kann nicht geöffnet werden. No such file or "
                     "directory.",
                     "Timer", "Freq", "Time", "Freq", 0, true, kShown, 0},
        CreationCase{"NoSettings", IconFile::Valid, IconFile::Valid, nullptr,
                     "'' ist kein gültiger Integerwert.", "Timer", "Freq", "Time", "Freq", 0, true,
                     kShown, 0},
        CreationCase{"BadFrequency", IconFile::Valid, IconFile::Valid,
                     kBadFrequency.c_str(),
                     "'abc' ist kein gültiger Integerwert.", "20 s", "Freq", "20", "Freq", 0, true,
                     kShown, 0},
        CreationCase{"BadStartSound", IconFile::Valid, IconFile::Valid,
                     kBadStartSound.c_str(),
                     "'ja' ist kein gültiger boolescher Wert.", "20 s", "50 Hz", "20", "50", 0,
                     true, kShown, 0},
        CreationCase{"MinimizedWithStartSound", IconFile::Valid, IconFile::Valid,
                     kMinimizedWithStartSound.c_str(),
                     "", "10 s", "440 Hz", "10", "440", 440, true, kHiddenInTray, 1}),
    [](const auto& param_info) { return std::string(param_info.param.name); });
// clang-format on

class AfterCreation : public CoreFixture {};

// With no files at all the first icon already fails, so the time left is still 0. One tick makes
// it -1 and brings the warning, and ten more make it -11.
TEST_F(AfterCreation, AFailedStartCountsBelowZeroWithAnEmptyTrayImage) {
  Create();
  ASSERT_EQ(view.boxes.size(), 1u);
  ASSERT_EQ(core.WarningIcon, nullptr);
  Tick();
  EXPECT_EQ(TimeLabel(), "-1 s");
  EXPECT_TRUE(core.WarningShown);
  EXPECT_TRUE(view.trayImageSet);
  EXPECT_EQ(view.trayImage, nullptr) << "the absent warning icon clears the image";
  for (int i = 0; i < 10; ++i) Tick();
  EXPECT_EQ(core.TimeLeft, -11);
  EXPECT_TRUE(view.tones.empty());
}

// Unlike in the test above, the warning icon's object exists here, so the tick hands that
// undecoded object to the tray instead of clearing the image.
TEST_F(AfterCreation, AnIconThatFailedToLoadIsShownAsTheEmptyObject) {
  WriteFile("KWEL.ico", kValidIcon);
  Create();  // KWELwarning.ico is missing
  ASSERT_NE(core.WarningIcon, nullptr);
  EXPECT_FALSE(static_cast<FakeIcon&>(*core.WarningIcon).decoded);
  Tick();
  EXPECT_TRUE(TrayShows(core.WarningIcon));
}

TEST_F(AfterCreation, IconsComeFromTheWorkingDirectoryWhole) {
  WriteValidIcons();
  WriteFile("settings.ini", kGoodSettings);
  Create();
  // Without a box both icons were made, so they can be dereferenced below.
  ASSERT_TRUE(view.boxes.empty());
  EXPECT_EQ(static_cast<FakeIcon&>(*core.NormalIcon).bytes, ReadFile("KWEL.ico"));
  EXPECT_EQ(static_cast<FakeIcon&>(*core.WarningIcon).bytes, ReadFile("KWELwarning.ico"));
}

struct StartCase {
  const char* name;
  bool minimized;
  bool trayAvailable;
  std::vector<std::string> window;  // after creation and the start
};

class Start : public CoreFixture, public ::testing::WithParamInterface<StartCase> {};

// Create() does the same three things to a minimized window whether or not there is a tray.
// Without one, ShowAtStart() adds "normal" and "show minimized", so the window can still be
// reached; with one it adds nothing.
TEST_P(Start, ShowsTheWindowOrLeavesItInTheTray) {
  WriteValidIcons();
  WriteSettings({{"Timer", "10"}, {"Minimized", GetParam().minimized ? "-1" : "0"}});
  view.trayAvailable = GetParam().trayAvailable;
  Create();
  core.ShowAtStart();
  EXPECT_EQ(view.window, GetParam().window);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Settings, Start,
    ::testing::Values(StartCase{"Shown", false, true, {"show"}},
                      StartCase{"InTheTray", true, true, {"hide", "minimized", "tray"}},
                      StartCase{"NoTrayToHideIn", true, false,
                                {"hide", "minimized", "tray", "normal", "show minimized"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });
// clang-format on

}  // namespace
}  // namespace kwel::core::testing
