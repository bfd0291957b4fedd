// Reading an icon file with the platform's checks and messages: open it, read
// its 6-byte header, accept type 0 or 1, and leave the rest to the decoder.
#pragma once

#include <string>
#include <string_view>

namespace kwel {

// Throws EReadError "Stream-Lesefehler" for fewer than 6 bytes, and
// EInvalidGraphic "Ungültiges Symbol" when the 16-bit type field (bytes 2
// and 3, little-endian) is neither 0 nor 1.
void CheckIconHeader(std::string_view bytes);

// Resolves `name` against the working directory, reads the whole file and
// checks its header. Throws EFOpenError "Datei <full path> kann nicht
// geöffnet werden. <system's reason>" when it cannot be opened or read.
std::string ReadIconFile(const std::string& name);

// The largest icon file that is decoded; anything bigger is no icon of ours
// and is read as an empty image.
inline constexpr size_t kMaxIconFileBytes = 16u * 1024u * 1024u;

}  // namespace kwel
