#include "ui/Icons.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include "platform/IconFile.h"

namespace kwel::ui {
namespace {

// The largest icon image worth keeping for a tray or a title bar, in pixels.
constexpr int kLargestTrayImage = 64;

}  // namespace

QIcon ImageOf(const core::Icon* icon) {
  const auto* qt = dynamic_cast<const QtIcon*>(icon);
  return qt ? qt->image : QIcon();
}

QPixmap ReadPixmap(const QString& path, const char* format) {
  QImageReader reader;
  reader.setAutoDetectImageFormat(false);
  reader.setFileName(path);
  reader.setFormat(format);
  return QPixmap::fromImage(reader.read());
}

QIcon DecodeIconFile(const std::string& bytes) {
  // Only the images a tray shows are decoded (see ChooseIconImages), each
  // on its own, and kept only when it has the size its header gave.
  QIcon loaded;
  for (const IconImage& chosen : ChooseIconImages(bytes, kLargestTrayImage)) {
    QByteArray data(chosen.bytes.data(), static_cast<qsizetype>(chosen.bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, chosen.format);
    reader.setAutoDetectImageFormat(false);
    const QImage image = reader.read();
    if (image.width() == chosen.width && image.height() == chosen.height)
      loaded.addPixmap(QPixmap::fromImage(image));
  }
  return loaded;
}

}  // namespace kwel::ui
