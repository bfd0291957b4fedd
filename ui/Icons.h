// Icon images on Qt: decoding icon files and reading the images the program
// carries.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

#include <string>

#include "core/View.h"

namespace kwel::ui {

// The controller's icon object on Qt.
class QtIcon : public core::Icon {
 public:
  QIcon image;
};

// The image of an icon object; an empty one for nullptr.
QIcon ImageOf(const core::Icon* icon);

// Reads an image of the named format (e.g. "png") without guessing at it,
// which would load every image plugin there is.
QPixmap ReadPixmap(const QString& path, const char* format);

// Decodes the bytes of an icon file (header already checked, see
// platform/IconFile.h) into an icon; bytes that do not decode give an empty
// icon.
QIcon DecodeIconFile(const std::string& bytes);

}  // namespace kwel::ui
