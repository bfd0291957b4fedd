// Saving and loading through the Qt binding: the edit boxes and check boxes
// the controller reads and writes. The load and save rules themselves are
// tested in tests/core.
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <string>

#include "FormFixture.h"
#include "core/Settings.h"

namespace kwel::ui::testing {
namespace {

class SettingsFile : public FormFixture {
 protected:
  // The good files are loaded first, so each test starts from a running form at 30 s and 40 Hz
  // with no box recorded.
  void SetUp() override {
    FormFixture::SetUp();
    CreateWithGoodFiles();
  }
};

TEST_F(SettingsFile, SaveWritesTheWidgetsAndLoadRestoresThem) {
  // With the file from SetUp gone, whatever is read back below must come from the save.
  QFile::remove(QString::fromStdString(Path("settings.ini")));
  form->EditTime->setText(QStringLiteral("600"));
  // The leading space tells text from number: saving keeps " 41" as typed, while loading parses it
  // and shows "41".
  form->EditFrequency->setText(QStringLiteral(" 41"));
  form->CheckBoxWarning->setChecked(true);
  form->CheckBoxStartSound->setChecked(true);
  form->ButtonSaveToIni->click();
  EXPECT_TRUE(boxes.empty());
  // The saved keys of the table in its order, each as its widget shows it.
  std::string expected = "[Settings]\n";
  for (const core::Setting& s : core::kSettings) {
    if (!s.saved) continue;
    const QString name =
        QLatin1String(s.control.kind == core::SettingControl::Edit ? core::NameOf(s.control.edit)
                                                                   : core::NameOf(s.control.check));
    // A check box is stored as -1 when checked and 0 when not; an edit box is stored as its text.
    const std::string shown = s.control.kind == core::SettingControl::Edit
                                  ? form->findChild<QLineEdit*>(name)->text().toStdString()
                                  : (form->findChild<QCheckBox*>(name)->isChecked() ? "-1" : "0");
    expected += std::string(s.key) + "=" + shown + "\n";
  }
  EXPECT_EQ(ReadFile("settings.ini"), expected);
  // rfind with position 0 tests for a prefix. The literal lines pin the format independently of
  // the loop above, which follows the table.
  EXPECT_EQ(expected.rfind("[Settings]\nTimer=600\nFrequency= 41\nWarning=-1\n", 0), 0u);

  // These three widgets now disagree with the file, so the load has to overwrite each of them to
  // pass.
  form->EditTime->setText(QStringLiteral("abc"));
  form->CheckBoxWarning->setChecked(false);
  form->CheckBoxStartMinimized->setChecked(true);
  form->ButtonLoadFromIni->click();
  EXPECT_TRUE(boxes.empty());
  // Loading also has to reach the controller, not just the widgets.
  EXPECT_EQ(Core().TimeLeft, 600);
  EXPECT_EQ(Core().CurrentFrequency, 41);
  EXPECT_EQ(form->LabelTimer->text(), QStringLiteral("600 s"));
  EXPECT_EQ(form->EditTime->text(), QStringLiteral("600"));
  EXPECT_EQ(form->LabelFreq->text(), QStringLiteral("41 Hz"));
  EXPECT_EQ(form->EditFrequency->text(), QStringLiteral("41"));
  EXPECT_TRUE(form->CheckBoxWarning->isChecked());
  EXPECT_FALSE(form->CheckBoxStartMinimized->isChecked());
  EXPECT_TRUE(form->CheckBoxStartSound->isChecked());
}

TEST_F(SettingsFile, AFailedLoadShowsTheErrorBox) {
  WriteFile("settings.ini", "[Settings]\nTimer=30s\n");
  form->ButtonLoadFromIni->click();
  // Stops here on a wrong count, since boxes[0] needs an element.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, BoxKind::Error);
  EXPECT_EQ(boxes[0].title, "KWEL");
  EXPECT_EQ(boxes[0].text, "'30s' ist kein gültiger Integerwert.");
}

}  // namespace
}  // namespace kwel::ui::testing
