#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QSystemTrayIcon>

#include <string>

#include "FormFixture.h"

namespace kwel::ui::testing {
namespace {

const std::string kGoodSettings =
    "[Settings]\nTimer=30\nFrequency=40\nWarning=0\nMinimized=0\nStartSound=0\n";

enum class Icon { Valid, Missing, FiveBytes, CursorType };

struct CreationCase {
  const char* name;
  Icon normal;
  Icon warning;
  const char* settings;  // nullptr: no settings file
  const char* error;     // with "<dir>" for the working directory; "" for none
  // The window afterwards.
  const char* timeLabel;
  const char* freqLabel;
  const char* timeBox;
  const char* freqBox;
  int32_t currentFrequency;
  bool warningIconCreated;
  bool hidden;
  int tones;
};

class Creation : public FormFixture, public ::testing::WithParamInterface<CreationCase> {
 protected:
  void Place(const std::string& name, Icon icon) {
    switch (icon) {
      case Icon::Valid: {
        QImage image(16, 16, QImage::Format_ARGB32);
        image.fill(Qt::blue);
        image.save(QString::fromStdString(Path(name)), "ICO");
        break;
      }
      case Icon::Missing: break;
      case Icon::FiveBytes: WriteFile(name, std::string("\0\0\1\0\1", 5)); break;
      case Icon::CursorType: WriteFile(name, std::string("\0\0\2\0\1\0", 6) + std::string(40, 'x')); break;
    }
  }
};

TEST_P(Creation, RunsTheStepsUpToTheFirstFailure) {
  const CreationCase& c = GetParam();
  Place("KWEL.ico", c.normal);
  Place("KWELwarning.ico", c.warning);
  if (c.settings) WriteFile("settings.ini", c.settings);
  TForm1& f = Create();

  std::string expected = c.error;
  if (const auto at = expected.find("<dir>"); at != std::string::npos)
    expected.replace(at, 5, QDir(dir.path()).canonicalPath().toStdString());
  if (expected.empty()) {
    EXPECT_TRUE(boxes.empty()) << boxes.front().text;
  } else {
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, BoxKind::Error);
    EXPECT_EQ(boxes[0].text, expected);
  }
  EXPECT_EQ(f.LabelTimer->text().toStdString(), c.timeLabel);
  EXPECT_EQ(f.LabelFreq->text().toStdString(), c.freqLabel);
  EXPECT_EQ(f.EditTime->text().toStdString(), c.timeBox);
  EXPECT_EQ(f.EditFrequency->text().toStdString(), c.freqBox);
  EXPECT_EQ(f.CurrentFrequency, c.currentFrequency);
  ASSERT_NE(f.NormalIcon, nullptr) << "the icon object is made before it is loaded";
  EXPECT_EQ(f.WarningIcon != nullptr, c.warningIconCreated);
  EXPECT_EQ(f.isMinimized(), c.hidden);
  EXPECT_FALSE(f.isVisible());
  EXPECT_EQ(static_cast<int>(tones.size()), c.tones);
}

INSTANTIATE_TEST_SUITE_P(
    WorkingDirectories, Creation,
    ::testing::Values(
        CreationCase{"AllThere", Icon::Valid, Icon::Valid, kGoodSettings.c_str(), "", "30 s", "40 Hz",
                     "30", "40", 40, true, false, 0},
        CreationCase{"NoIcons", Icon::Missing, Icon::Missing, kGoodSettings.c_str(),
                     "Datei <dir>/KWEL.ico kann nicht geöffnet werden. No such file or directory.",
                     "Timer", "Freq", "Time", "Freq", 0, false, false, 0},
        CreationCase{"FiveByteIcon", Icon::FiveBytes, Icon::Valid, kGoodSettings.c_str(),
                     "Stream-Lesefehler.", "Timer", "Freq", "Time", "Freq", 0, false, false, 0},
        CreationCase{"CursorNotIcon", Icon::CursorType, Icon::Valid, kGoodSettings.c_str(),
                     "Ungültiges Symbol.", "Timer", "Freq", "Time", "Freq", 0, false, false, 0},
        CreationCase{"NoWarningIcon", Icon::Valid, Icon::Missing, kGoodSettings.c_str(),
                     "Datei <dir>/KWELwarning.ico kann nicht geöffnet werden. No such file or directory.",
                     "Timer", "Freq", "Time", "Freq", 0, true, false, 0},
        CreationCase{"NoSettings", Icon::Valid, Icon::Valid, nullptr,
                     "'' ist kein gültiger Integerwert.", "Timer", "Freq", "Time", "Freq", 0, true,
                     false, 0},
        CreationCase{"BadFrequency", Icon::Valid, Icon::Valid,
                     "[Settings]\nTimer=20\nFrequency=abc\nWarning=0\nMinimized=-1\nStartSound=-1\n",
                     "'abc' ist kein gültiger Integerwert.", "20 s", "Freq", "20", "Freq", 0, true,
                     false, 0},
        CreationCase{"BadStartSound", Icon::Valid, Icon::Valid,
                     "[Settings]\nTimer=20\nFrequency=50\nWarning=0\nMinimized=-1\nStartSound=ja\n",
                     "'ja' ist kein gültiger boolescher Wert.", "20 s", "50 Hz", "20", "50", 0, true,
                     false, 0},
        CreationCase{"MinimizedWithStartSound", Icon::Valid, Icon::Valid,
                     "[Settings]\nTimer=10\nFrequency=440\nWarning=-1\nMinimized=-1\nStartSound=-1\n",
                     "", "10 s", "440 Hz", "10", "440", 440, true, true, 1}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

class CreationFailure : public FormFixture {};

TEST_F(CreationFailure, CountRunsBelowZeroWithTheApplicationIconInTheTray) {
  QImage image(16, 16, QImage::Format_ARGB32);
  image.fill(Qt::yellow);
  QApplication::setWindowIcon(QIcon(QPixmap::fromImage(image)));
  TForm1& f = Create();
  ASSERT_EQ(boxes.size(), 1u);
  Tick();
  EXPECT_EQ(f.LabelTimer->text(), QStringLiteral("-1 s"));
  EXPECT_TRUE(f.WarningShown);
  // The warning icon was never made: the tray keeps a picture to click.
  EXPECT_EQ(f.TrayIcon->icon().cacheKey(), QApplication::windowIcon().cacheKey());
  QApplication::setWindowIcon(QIcon());
  for (int i = 0; i < 10; ++i) Tick();
  EXPECT_EQ(f.TimeLeft, -11);
  EXPECT_TRUE(tones.empty());
}

TEST_F(CreationFailure, IconsComeFromTheWorkingDirectoryAndDecode) {
  WriteValidIcons();
  WriteFile("settings.ini", kGoodSettings);
  TForm1& f = Create();
  ASSERT_TRUE(boxes.empty());
  ASSERT_NE(f.WarningIcon, nullptr);
  EXPECT_FALSE(f.NormalIcon->isNull());
  EXPECT_FALSE(f.WarningIcon->isNull());
  const QImage shown = f.WarningIcon->pixmap(16, 16).toImage();
  EXPECT_EQ(shown.pixelColor(8, 8), QColor(Qt::red));
}

}  // namespace
}  // namespace kwel::ui::testing
