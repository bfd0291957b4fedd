// Reading an icon file with the platform's checks and messages: open it, read
// its 6-byte header, accept type 0 or 1; and choosing from its directory the
// few images worth handing to a decoder.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kwel {

// Throws EReadError "Stream-Lesefehler" for fewer than 6 bytes, and
// EInvalidGraphic "Ungültiges Symbol" when the 16-bit type field (bytes 2
// and 3, little-endian) is neither 0 nor 1.
void CheckIconHeader(std::string_view bytes);

// Resolves `name` against the working directory, reads the whole file and
// checks its header. Throws EFOpenError "Datei <full path> kann nicht
// geöffnet werden. <system's reason>" when it cannot be opened or read. It
// never waits for the file: anything but a regular file (a FIFO, a device, a
// socket) is refused with that error at once.
std::string ReadIconFile(const std::string& name);

// The largest icon file that is decoded; anything bigger is no icon of ours
// and is read as an empty image.
inline constexpr size_t kMaxIconFileBytes = 16u * 1024u * 1024u;

// One image of an icon file worth decoding: its size, confirmed by the
// image's own header, and its bytes as a file of their own in `format`
// ("png" for a PNG image, "ico" for a one-image icon file around a bitmap).
struct IconImage {
  int width;
  int height;
  int bitCount;
  std::string bytes;
  const char* format;
};

// At most this many images of one icon file are decoded.
inline constexpr std::size_t kMaxIconImages = 8;

// The images of an icon file (its whole bytes) that a tray needs: those up to
// `largest` pixels wide and high, one per size (the deepest colours; the
// first entry on a tie), the largest kMaxIconImages of them; when there are
// none, the smallest other one. Entries whose data lie outside the file, or
// whose claimed size is not that of their image's header, are left out, so
// the work stays bounded by what is shown whatever the directory claims.
std::vector<IconImage> ChooseIconImages(std::string_view file, int largest);

// The one image of an icon file nearest `size` pixels, from the same entries:
// the smallest not below it, else the largest; nullopt when there is none.
std::optional<IconImage> ChooseIconImage(std::string_view file, int size);

// The image's own bytes: the PNG image, or the bitmap inside its one-image
// icon file.
std::string_view ImageData(const IconImage& image);

}  // namespace kwel
