// Decoding the tray's image of an icon file into an HICON. Which image is
// chosen, from untrusted bytes, is platform/IconFile's (tests/platform).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "win32/IconImage.h"

namespace kwel::win32 {
namespace {

void Put16(std::string& s, size_t at, uint16_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}

void Put32(std::string& s, size_t at, uint32_t v) {
  Put16(s, at, static_cast<uint16_t>(v & 0xFFFF));
  Put16(s, at + 2, static_cast<uint16_t>(v >> 16));
}

struct Entry {
  int width;  // as stored: 0 for 256
  int bits;
  int64_t offset = -1;  // -1: right after the previous image
  uint32_t length = 8;
};

// An icon file with these directory entries and `length` bytes of image data
// each.
std::string IconFile(const std::vector<Entry>& entries) {
  std::string file(6 + 16 * entries.size(), '\0');
  Put16(file, 2, 1);
  Put16(file, 4, static_cast<uint16_t>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    const size_t at = 6 + 16 * i;
    file[at] = static_cast<char>(e.width);
    file[at + 1] = static_cast<char>(e.width);
    Put16(file, at + 4, 1);
    Put16(file, at + 6, static_cast<uint16_t>(e.bits));
    Put32(file, at + 8, e.length);
    Put32(file, at + 12, static_cast<uint32_t>(e.offset < 0 ? file.size() : e.offset));
    if (e.offset < 0) file.append(e.length, static_cast<char>('a' + i));
  }
  return file;
}

// A 16 x 16 icon image stored as a classic 32-bit DIB: header, pixels, mask.
std::string DibImage16() {
  std::string dib(40, '\0');
  Put32(dib, 0, 40);
  Put32(dib, 4, 16);
  Put32(dib, 8, 32);  // colour and mask rows
  Put16(dib, 12, 1);
  Put16(dib, 14, 32);
  for (int i = 0; i < 16 * 16; ++i) dib += std::string("\x20\x80\xE0\xFF", 4);
  dib.append(16 * 4, '\0');  // the AND mask: every pixel drawn
  return dib;
}

TEST(IconFromFileBytes, DecodesTheChosenImage) {
  const std::string image = DibImage16();
  std::string file = IconFile({{16, 32, -1, static_cast<uint32_t>(image.size())}});
  file.replace(file.size() - image.size(), image.size(), image);
  HICON icon = IconFromFileBytes(file, 16);
  ASSERT_NE(icon, nullptr);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(icon, &info));
  BITMAP bm{};
  GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bm, &bm);
  EXPECT_EQ(bm.bmWidth, 16);
  if (info.hbmColor) DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  DestroyIcon(icon);
}

TEST(IconFromFileBytes, UnreadableImageGivesNone) {
  EXPECT_EQ(IconFromFileBytes(IconFile({{16, 32, -1, 64}}), 16), nullptr);
  EXPECT_EQ(IconFromFileBytes(std::string("\0\0\1\0\0\0", 6), 16), nullptr);
  // The header says 16 x 16, but the pixels are missing.
  const std::string header = DibImage16().substr(0, 40);
  std::string file = IconFile({{16, 32, -1, static_cast<uint32_t>(header.size())}});
  file.replace(file.size() - header.size(), header.size(), header);
  EXPECT_EQ(IconFromFileBytes(file, 16), nullptr);
}

}  // namespace
}  // namespace kwel::win32
