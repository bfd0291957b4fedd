#include "win32/IconImage.h"

#include <algorithm>
#include <vector>

namespace kwel::win32 {
namespace {

uint16_t Le16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) |
                               (static_cast<unsigned char>(b[at + 1]) << 8));
}

uint32_t Le32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(Le16(b, at)) | (static_cast<uint32_t>(Le16(b, at + 2)) << 16);
}

}  // namespace

std::optional<IconImage> ChooseIconImage(const std::string& file, int size) {
  if (file.size() < 6) return std::nullopt;
  const size_t count = Le16(file, 4);
  std::vector<IconImage> images;
  for (size_t i = 0; i < count; ++i) {
    const size_t at = 6 + 16 * i;
    if (at + 16 > file.size()) break;
    const int width = static_cast<unsigned char>(file[at]);
    IconImage image{width == 0 ? 256 : width, Le16(file, at + 6), Le32(file, at + 12),
                    Le32(file, at + 8)};
    if (image.length == 0 || image.offset >= file.size() ||
        image.length > file.size() - image.offset)
      continue;
    images.push_back(image);
  }
  if (images.empty()) return std::nullopt;
  const auto better = [size](const IconImage& a, const IconImage& b) {
    const bool aFits = a.size >= size, bFits = b.size >= size;
    if (aFits != bFits) return aFits;
    if (a.size != b.size) return aFits ? a.size < b.size : a.size > b.size;
    return a.bits > b.bits;
  };
  return *std::min_element(images.begin(), images.end(), better);
}

HICON IconFromFileBytes(const std::string& file, int size) {
  const std::optional<IconImage> image = ChooseIconImage(file, size);
  if (!image) return nullptr;
  auto* data = reinterpret_cast<BYTE*>(const_cast<char*>(file.data()) + image->offset);
  return CreateIconFromResourceEx(data, image->length, TRUE, 0x00030000, size, size,
                                  LR_DEFAULTCOLOR);
}

}  // namespace kwel::win32
