#include "win32/IconImage.h"

#include <optional>
#include <string_view>

#include "platform/IconFile.h"

namespace kwel::win32 {

HICON IconFromFileBytes(const std::string& file, int size) {
  const std::optional<IconImage> image = ChooseIconImage(file, size);
  if (!image) return nullptr;
  // A PNG image, or a bitmap with its mask: the bytes an icon resource holds.
  const std::string_view bits = ImageData(*image);
  auto* data = reinterpret_cast<BYTE*>(const_cast<char*>(bits.data()));
  return CreateIconFromResourceEx(data, static_cast<DWORD>(bits.size()), TRUE, 0x00030000, size,
                                  size, LR_DEFAULTCOLOR);
}

}  // namespace kwel::win32
