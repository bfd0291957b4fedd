#include "ui/Icons.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <algorithm>

namespace kwel::ui {
namespace {

// The largest icon image worth keeping for a tray or a title bar, in pixels.
constexpr int kLargestTrayImage = 64;

}  // namespace

QIcon ImageOf(const core::Icon* icon) {
  const auto* qt = dynamic_cast<const TIconImage*>(icon);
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
  QByteArray data(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader;
  reader.setAutoDetectImageFormat(false);
  reader.setDevice(&buffer);
  reader.setFormat("ico");
  // A tray shows these small: the images up to kLargestTrayImage pixels are
  // kept (the smallest one too, whatever its size), larger ones not decoded.
  QIcon loaded;
  QImage smallest;
  for (int i = 0, n = std::max(1, reader.imageCount()); i < n; ++i) {
    if (i > 0 && !reader.jumpToImage(i)) break;
    const QSize size = reader.size();
    if (size.isValid() && std::max(size.width(), size.height()) > kLargestTrayImage &&
        !loaded.isNull())
      continue;
    const QImage image = reader.read();
    if (image.isNull()) continue;
    if (std::max(image.width(), image.height()) <= kLargestTrayImage)
      loaded.addPixmap(QPixmap::fromImage(image));
    else if (smallest.isNull() || image.width() < smallest.width())
      smallest = image;
  }
  if (loaded.isNull() && !smallest.isNull()) loaded.addPixmap(QPixmap::fromImage(smallest));
  return loaded;
}

}  // namespace kwel::ui
