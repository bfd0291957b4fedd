// The creation sequence through the Qt binding: window state, tray image and
// decoded icons. Its steps and failures are tested in tests/core.
#include <QImage>
#include <QLabel>
#include <QSystemTrayIcon>

#include <string>

#include "FormFixture.h"
#include "ui/Icons.h"

namespace kwel::ui::testing {
namespace {

class Creation : public FormFixture {};

TEST_F(Creation, MinimizedAndStartSoundLeaveTheWindowHiddenAfterTheTone) {
  WriteValidIcons();
  // The first value is the start of the count and the second the tone's frequency, as the label
  // "10 s" and the tone 440 show below.
  WriteSettings("10", "440", "-1", "-1", "-1");
  TForm1& f = Create();
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(f.isMinimized());
  EXPECT_FALSE(f.isVisible());
  EXPECT_TRUE(f.TrayIcon->isVisible());
  EXPECT_EQ(tones, (std::vector<int32_t>{440}));
  EXPECT_EQ(f.LabelTimer->text(), QStringLiteral("10 s"));
  f.TrayIconClick();
  EXPECT_TRUE(f.isVisible());
  EXPECT_FALSE(f.isMinimized());
}

TEST_F(Creation, AFailedStartCountsBelowZeroWithAnEmptyTrayImage) {
  // No icons or settings are written, so creation ends in one error box; the count stays at 0 and
  // the first tick takes it to -1.
  TForm1& f = Create();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, BoxKind::Error);
  Tick();
  EXPECT_EQ(f.LabelTimer->text(), QStringLiteral("-1 s"));
  EXPECT_TRUE(f.TrayIcon->icon().isNull());
  EXPECT_TRUE(tones.empty());
}

TEST_F(Creation, IconsComeFromTheWorkingDirectoryAndDecode) {
  WriteValidIcons();
  WriteSettings("30", "40");
  TForm1& f = Create();
  ASSERT_TRUE(boxes.empty());
  ASSERT_NE(f.Core().WarningIcon, nullptr);
  EXPECT_FALSE(ImageOf(f.Core().NormalIcon.get()).isNull());
  // Reading a pixel proves that the icon was decoded, not just loaded.
  const QImage shown = ImageOf(f.Core().WarningIcon.get()).pixmap(16, 16).toImage();
  EXPECT_EQ(shown.pixelColor(8, 8), QColor(Qt::red));
}

TEST_F(Creation, UndecodableIconIsEmptyNotAnError) {
  WriteValidIcons();
  // The length 6 is needed because the literal starts with a zero byte, which would otherwise end
  // the string at once.
  WriteFile("KWEL.ico", std::string("\0\0\1\0\1\0", 6) + std::string(40, 'x'));
  WriteSettings("30", "40");
  TForm1& f = Create();
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(ImageOf(f.Core().NormalIcon.get()).isNull());
}

}  // namespace
}  // namespace kwel::ui::testing
