// Icon files whose directory claims what their images are not, and icon
// files with no image at all: what gets decoded, and what the tray shows.
#include <QApplication>
#include <QBuffer>
#include <QIcon>
#include <QImage>
#include <QSystemTrayIcon>

#include <algorithm>
#include <string>

#include "FormFixture.h"
#include "platform/IconFile.h"
#include "ui/Icons.h"

namespace kwel::ui::testing {
namespace {

// Writes the low byte first: Le(3, 2) gives the bytes 3 and 0.
std::string Le(uint32_t v, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

// An icon file whose `count` entries all claim 16x16 and share one image.
std::string SharedImageIcon(const QByteArray& image, int count) {
  // The literals contain zero bytes, so their lengths are passed explicitly; without them the
  // strings would end at the first zero.
  std::string s = std::string("\0\0\1\0", 4) + Le(static_cast<uint32_t>(count), 2);
  // Every entry points just past the directory, which is 6 bytes plus 16 per entry: 54 for three
  // entries.
  const uint32_t offset = 6 + 16 * static_cast<uint32_t>(count);
  for (int i = 0; i < count; ++i)
    s += std::string("\x10\x10\0\0\1\0\x20\0", 8) + Le(static_cast<uint32_t>(image.size()), 4) +
         Le(offset, 4);
  return s + image.toStdString();
}

class IconLoad : public FormFixture {
 protected:
  void SetUp() override {
    FormFixture::SetUp();
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::yellow);
    // Gives the application an icon that is not null, so a tray that falls back to it can be told
    // from an empty one.
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(image)));
  }
  void TearDown() override {
    // The window icon is shared by the whole application and would carry over into later tests.
    QApplication::setWindowIcon(QIcon());
    FormFixture::TearDown();
  }
};

// Three entries claim 16x16 but share one 1200x1200 PNG, and the icon must come back null. The
// size loop runs first so that a failure names the size that was decoded; for a null icon it has
// nothing to visit.
TEST_F(IconLoad, LargeImageBehindSmallClaimsIsNotDecoded) {
  QImage big(1200, 1200, QImage::Format_ARGB32);
  big.fill(Qt::blue);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(big.save(&buffer, "PNG"));
  WriteFile("KWEL.ico", SharedImageIcon(png, 3));

  const QIcon icon = DecodeIconFile(ReadIconFile("KWEL.ico"));
  for (const QSize& size : icon.availableSizes())
    EXPECT_LE(std::max(size.width(), size.height()), 64) << "a " << size.width() << " px image";
  EXPECT_TRUE(icon.isNull());
}

TEST_F(IconLoad, IconFileWithoutImagesLeavesTheApplicationIconInTheTray) {
  WriteValidIcons();
  // Overwrites only KWEL.ico, with an entry count of zero; the warning icon stays valid.
  WriteFile("KWEL.ico", std::string("\0\0\1\0\0\0", 6));
  WriteSettings("6", "40");
  TForm1& f = Create();
  ASSERT_TRUE(boxes.empty()) << boxes.front().text;
  // Makes sure the case is really set up: creation raised no box, yet the normal icon holds no
  // image.
  ASSERT_TRUE(ImageOf(f.Core().NormalIcon.get()).isNull());
  // Six ticks run the 6 second countdown out, which the single tone confirms.
  for (int i = 0; i < 6; ++i) Tick();
  ASSERT_EQ(tones.size(), 1u);
  EXPECT_FALSE(f.TrayIcon->icon().isNull()) << "nothing left in the tray to click";
  // Copies of one QIcon share a cache key, so this proves the tray shows the application's icon
  // and not merely some icon.
  EXPECT_EQ(f.TrayIcon->icon().cacheKey(), QApplication::windowIcon().cacheKey());
}

TEST_F(IconLoad, IconsOfEverySizeStillLoad) {
  // One icon file with 16, 32 and 48 pixel images, written by Qt itself.
  QImage image(48, 48, QImage::Format_ARGB32);
  image.fill(Qt::green);
  ASSERT_TRUE(image.save(QString::fromStdString(Path("KWEL.ico")), "ICO"));
  const QIcon icon = DecodeIconFile(ReadIconFile("KWEL.ico"));
  // The file is saved from a single 48 pixel image, so exactly one size is expected.
  ASSERT_EQ(icon.availableSizes(), QList<QSize>{QSize(48, 48)});
  // The centre pixel shows that the picture itself was decoded, not just its size.
  EXPECT_EQ(icon.pixmap(48, 48).toImage().pixelColor(24, 24), QColor(Qt::green));
}

}  // namespace
}  // namespace kwel::ui::testing
