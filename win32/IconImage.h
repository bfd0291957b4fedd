// The image of an icon file that the tray shows, as an HICON.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

namespace kwel::win32 {

// One image of an icon file's directory.
struct IconImage {
  int size;                 // pixels (the directory's 0 stands for 256)
  int bits;                 // bits per pixel
  uint32_t offset, length;  // where its bytes lie in the file
};

// The image closest to `size` pixels: the smallest one not below it, else the
// largest; of equal sizes the one with more colours. Only images whose bytes
// lie wholly inside the file count; nullopt when there is none.
std::optional<IconImage> ChooseIconImage(const std::string& file, int size);

// That image as an icon of `size` pixels; nullptr when the file holds none
// that Windows can read.
HICON IconFromFileBytes(const std::string& file, int size);

}  // namespace kwel::win32
