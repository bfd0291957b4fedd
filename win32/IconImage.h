// The image of an icon file that the tray shows, as an HICON. Which image
// that is, and whether the file holds one, the platform layer's icon-file
// reader decides (platform/IconFile.h); this only makes the HICON.
#pragma once

#include <windows.h>

#include <string>

namespace kwel::win32 {

// The file's image nearest `size` pixels (kwel::ChooseIconImage) as an icon
// of `size` pixels; nullptr when the file holds none that Windows can read.
HICON IconFromFileBytes(const std::string& file, int size);

}  // namespace kwel::win32
