// Fuzzes the choice of images from an icon file's directory. The input is
// the file.
//
// Checked for every input: at most kMaxIconImages images, each of a size
// from 1 to 256 and no two of one size; either all of them up to the
// largest size asked for, or just one; each image's bytes carry its size in
// their own header (PNG: IHDR; a bitmap: a one-image icon file whose bitmap
// header gives the width and the height, with or without its mask); and the
// bytes come from the file. The one image nearest a size (the Win32 tray's)
// passes the same checks, is there exactly when the images are, is not
// below the size unless it is the largest, and its own bytes are the file's.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>
#include <utility>

#include "platform/IconFile.h"

namespace {

constexpr int kLargest = 64;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_icon_directory: %s\n", what);
    std::abort();
  }
}

std::uint32_t Le32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(b[at + k]);
  return v;
}

std::uint32_t Be32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (int k = 0; k < 4; ++k) v = (v << 8) | static_cast<unsigned char>(b[at + k]);
  return v;
}

// One chosen image: its size is one a directory can claim, and its bytes are
// the file's image of that size.
void CheckImage(const kwel::IconImage& image, std::string_view file) {
  Check(image.width >= 1 && image.width <= 256 && image.height >= 1 && image.height <= 256,
        "a size no icon entry can claim");
  const std::string_view b = image.bytes;
  if (std::strcmp(image.format, "png") == 0) {
    Check(b.size() >= 24 && b.substr(12, 4) == "IHDR", "a PNG image without its header");
    Check(Be32(b, 16) == static_cast<std::uint32_t>(image.width) &&
              Be32(b, 20) == static_cast<std::uint32_t>(image.height),
          "a PNG image of another size");
    Check(file.find(b) != std::string_view::npos, "PNG bytes that are not the file's");
  } else {
    Check(std::strcmp(image.format, "ico") == 0, "an unknown format");
    Check(b.size() >= 22 + 40 && b.substr(0, 6) == std::string_view("\0\0\1\0\1\0", 6) &&
              Le32(b, 18) == 22,
          "not a one-image icon file");
    Check(Le32(b, 14) == b.size() - 22, "the entry's size is not the bitmap's");
    const auto w = static_cast<std::int32_t>(Le32(b, 22 + 4));
    const auto h = static_cast<std::int32_t>(Le32(b, 22 + 8));
    Check(w == image.width && (h == image.height || h == 2 * image.height),
          "a bitmap of another size");
    Check(file.find(b.substr(22)) != std::string_view::npos,
          "bitmap bytes that are not the file's");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  const auto images = kwel::ChooseIconImages(file, kLargest);
  Check(images.size() <= kwel::kMaxIconImages, "too many images");
  std::set<std::pair<int, int>> sizes;
  int small = 0;
  for (const kwel::IconImage& image : images) {
    CheckImage(image, file);
    Check(sizes.insert({image.width, image.height}).second, "two images of one size");
    if (std::max(image.width, image.height) <= kLargest) ++small;
  }
  Check(images.size() <= 1 || small == static_cast<int>(images.size()),
        "large images chosen beside small ones");

  for (const int want : {16, kLargest}) {
    const auto nearest = kwel::ChooseIconImage(file, want);
    Check(nearest.has_value() == !images.empty(), "a nearest image exactly when there are images");
    if (!nearest) continue;
    CheckImage(*nearest, file);
    const int side = std::max(nearest->width, nearest->height);
    if (side < want) {
      for (const kwel::IconImage& image : kwel::ChooseIconImages(file, 256))
        Check(std::max(image.width, image.height) <= side, "a smaller image chosen than there is");
    }
    Check(file.find(kwel::ImageData(*nearest)) != std::string_view::npos,
          "image data that are not the file's");
  }
  return 0;
}
