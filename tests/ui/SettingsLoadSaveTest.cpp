#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fstream>
#include <string>

#include "FormFixture.h"

namespace kwel::ui::testing {
namespace {

class SettingsFile : public FormFixture {
 protected:
  void SetUp() override {
    FormFixture::SetUp();
    CreateWithGoodFiles();
    for (QCheckBox* b : {form->CheckBoxWarning, form->CheckBoxStartMinimized, form->CheckBoxStartSound})
      b->setChecked(true);
  }
};

struct LoadCase {
  const char* name;
  const char* file;  // the [Settings] lines
  const char* error;  // the error box text, or "" when the load succeeds
  int32_t timeLeft;
  const char* timeLabel;
  const char* freqLabel;
  int32_t currentFrequency;
  bool warning, minimized, startSound;
};

class Load : public SettingsFile, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(Load, StopsAtTheFirstBadValueKeepingWhatCameBefore) {
  const LoadCase& c = GetParam();
  WriteFile("settings.ini", std::string("[Settings]\n") + c.file);
  form->ButtonLoadFromIni->click();
  if (*c.error) {
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, c.error);
    EXPECT_EQ(boxes[0].kind, BoxKind::Error);
  } else {
    EXPECT_TRUE(boxes.empty()) << boxes.front().text;
  }
  EXPECT_EQ(form->TimeLeft, c.timeLeft);
  EXPECT_EQ(form->LabelTimer->text().toStdString(), c.timeLabel);
  EXPECT_EQ(form->LabelFreq->text().toStdString(), c.freqLabel);
  EXPECT_EQ(form->CurrentFrequency, c.currentFrequency);
  EXPECT_EQ(form->CheckBoxWarning->isChecked(), c.warning);
  EXPECT_EQ(form->CheckBoxStartMinimized->isChecked(), c.minimized);
  EXPECT_EQ(form->CheckBoxStartSound->isChecked(), c.startSound);
}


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
        LoadCase{"TimerNotANumber", "Timer=abc\nFrequency=50\n", "'abc' ist kein gültiger Integerwert.",
                 30, "30 s", "40 Hz", 40, true, true, true},
        LoadCase{"TimerWithUnit", "Timer=30s\nFrequency=50\n", "'30s' ist kein gültiger Integerwert.",
                 30, "30 s", "40 Hz", 40, true, true, true},
        LoadCase{"TimerOutOfRange", "Timer=2147483648\nFrequency=50\n",
                 "'2147483648' ist kein gültiger Integerwert.", 30, "30 s", "40 Hz", 40, true, true, true},
        LoadCase{"NoKeys", "", "'' ist kein gültiger Integerwert.", 30, "30 s", "40 Hz", 40, true,
                 true, true},
        LoadCase{"FrequencyBad", "Timer=20\nFrequency=4O\n", "'4O' ist kein gültiger Integerwert.", 20,
                 "20 s", "40 Hz", 40, true, true, true},
        LoadCase{"WarningTrue", "Timer=20\nFrequency=50\nWarning=True\nMinimized=0\nStartSound=0\n", "",
                 20, "20 s", "50 Hz", 50, true, false, false},
        LoadCase{"WarningTwo", "Timer=20\nFrequency=50\nWarning=2\nMinimized=0\nStartSound=0\n", "",
                 20, "20 s", "50 Hz", 50, true, false, false},
        LoadCase{"WarningFalse", "Timer=20\nFrequency=50\nWarning=False\nMinimized=-1\nStartSound=0\n",
                 "", 20, "20 s", "50 Hz", 50, false, true, false},
        LoadCase{"WarningYes", "Timer=20\nFrequency=50\nWarning=yes\nMinimized=0\nStartSound=0\n",
                 "'yes' ist kein gültiger boolescher Wert.", 20, "20 s", "50 Hz", 40, true, true, true},
        LoadCase{"MinimizedBad", "Timer=20\nFrequency=50\nWarning=0\nMinimized=ja\nStartSound=0\n",
                 "'ja' ist kein gültiger boolescher Wert.", 20, "20 s", "50 Hz", 40, false, true, true},
        LoadCase{"StartSoundMissing", "Timer=20\nFrequency=50\nWarning=0\nMinimized=0\n",
                 "'' ist kein gültiger boolescher Wert.", 20, "20 s", "50 Hz", 40, false, false, true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(SettingsFile, LoadDuringTheWarningRestartsWithoutANewWarning) {
  WriteSettings("4", "40");
  form->ButtonLoadFromIni->click();
  Tick();  // 3: warning stage
  ASSERT_TRUE(form->WarningShown);
  form->ButtonLoadFromIni->click();
  EXPECT_EQ(form->TimeLeft, 4);
  EXPECT_TRUE(form->WarningShown);
}

TEST_F(SettingsFile, SaveWritesTheBoxesAsTypedInOrder) {
  QFile::remove(QString::fromStdString(Path("settings.ini")));
  form->EditTime->setText(QStringLiteral("abc"));
  form->EditFrequency->setText(QStringLiteral(" 41"));
  form->CheckBoxStartMinimized->setChecked(false);
  form->ButtonSaveToIni->click();
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(ReadFile("settings.ini"),
            "[Settings]\nTimer=abc\nFrequency= 41\nWarning=-1\nMinimized=0\nStartSound=-1\n");
  EXPECT_EQ(form->TimeLeft, 30) << "saving applies nothing";

  form->ButtonLoadFromIni->click();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "'abc' ist kein gültiger Integerwert.");
}

TEST_F(SettingsFile, SaveThenLoadRestoresTheSameWindow) {
  form->EditTime->setText(QStringLiteral("600"));
  form->ButtonSetTimeNew->click();
  form->EditFrequency->setText(QStringLiteral("40"));
  form->ButtonSetFrequencyNew->click();
  form->CheckBoxStartSound->setChecked(false);
  form->ButtonSaveToIni->click();
  Tick();
  Tick();
  ASSERT_EQ(form->TimeLeft, 598);
  form->ButtonLoadFromIni->click();
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(form->TimeLeft, 600);
  EXPECT_EQ(form->LabelTimer->text(), QStringLiteral("600 s"));
  EXPECT_EQ(form->EditTime->text(), QStringLiteral("600"));
  EXPECT_EQ(form->EditFrequency->text(), QStringLiteral("40"));
  EXPECT_TRUE(form->CheckBoxWarning->isChecked());
  EXPECT_TRUE(form->CheckBoxStartMinimized->isChecked());
  EXPECT_FALSE(form->CheckBoxStartSound->isChecked());
}

TEST_F(SettingsFile, TheWorkingDirectoryDecidesWhichFile) {
  QTemporaryDir other;
  std::ofstream(other.filePath(QStringLiteral("settings.ini")).toStdString())
      << "[Settings]\nTimer=77\nFrequency=50\nWarning=0\nMinimized=0\nStartSound=0\n";
  QDir::setCurrent(other.path());
  form->ButtonLoadFromIni->click();
  QDir::setCurrent(dir.path());
  EXPECT_EQ(form->TimeLeft, 77);
}

}  // namespace
}  // namespace kwel::ui::testing
