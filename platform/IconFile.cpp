#include "platform/IconFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>
#include <utility>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Texts.h"

namespace kwel {
namespace {

// The system's text for an error number, without trailing blanks or full stops.
std::string SystemReason(int error) {
  std::string reason = std::generic_category().message(error);
  while (!reason.empty() && (reason.back() == ' ' || reason.back() == '.')) reason.pop_back();
  return reason;
}

std::string FullPath(const std::string& name) {
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(name, ec);
  return ec ? name : full.lexically_normal().string();
}

[[noreturn]] void ThrowOpenError(const std::string& path, int error) {
  throw EFOpenError(FormatText(texts::SFOpenErrorEx, path, SystemReason(error)));
}

// The file's bytes, at most kMaxIconFileBytes + 1 of them.
#ifndef _WIN32
std::string ReadAtMostTheCap(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) ThrowOpenError(path, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    ThrowOpenError(path, error);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    // A directory says so; any other special file is no device for files.
    ThrowOpenError(path, S_ISDIR(st.st_mode) ? EISDIR : ENXIO);
  }
  std::string bytes;
  char buffer[65536];
  while (bytes.size() <= kMaxIconFileBytes) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      ThrowOpenError(path, error);
    }
    bytes.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return bytes;
}
#else
std::string ReadAtMostTheCap(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) ThrowOpenError(path, EISDIR);
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) ThrowOpenError(path, errno);
  std::string bytes;
  char buffer[65536];
  size_t n;
  while (bytes.size() <= kMaxIconFileBytes && (n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
    bytes.append(buffer, n);
  const bool failed = std::ferror(file) != 0;
  const int error = errno;
  std::fclose(file);
  if (failed) ThrowOpenError(path, error);
  return bytes;
}
#endif

uint32_t Le16(std::string_view b, size_t at) {
  return static_cast<unsigned char>(b[at]) |
         (static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8);
}
uint32_t Le32(std::string_view b, size_t at) { return Le16(b, at) | (Le16(b, at + 2) << 16); }
uint32_t Be32(std::string_view b, size_t at) {
  uint32_t v = 0;
  for (size_t k = 0; k < 4; ++k) v = (v << 8) | static_cast<unsigned char>(b[at + k]);
  return v;
}

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

struct Entry {
  size_t index;
  int width;
  int height;
  int bitCount;
  std::string_view data;
  bool png;
  std::string_view directoryEntry;
};

// Whether the image's own header gives the size the directory claims.
bool HeaderConfirms(Entry& e) {
  const std::string_view d = e.data;
  if (d.starts_with(kPngSignature)) {
    if (d.size() < 24 || d.substr(12, 4) != "IHDR") return false;
    e.png = true;
    return Be32(d, 16) == static_cast<uint32_t>(e.width) &&
           Be32(d, 20) == static_cast<uint32_t>(e.height);
  }
  // A bitmap: BITMAPINFOHEADER or a later one, whose height counts the
  // colour image and its mask.
  if (d.size() < 40 || Le32(d, 0) < 40 || Le32(d, 0) > d.size()) return false;
  const auto width = static_cast<int32_t>(Le32(d, 4));
  const auto height = static_cast<int32_t>(Le32(d, 8));
  e.png = false;
  return width == e.width && (height == 2 * e.height || height == e.height);
}

}  // namespace

void CheckIconHeader(std::string_view bytes) {
  if (bytes.size() < 6) throw EReadError(texts::SReadError);
  const unsigned type = static_cast<unsigned char>(bytes[2]) |
                        (static_cast<unsigned>(static_cast<unsigned char>(bytes[3])) << 8);
  if (type != 0 && type != 1) throw EInvalidGraphic(texts::SInvalidIcon);
}

std::string ReadIconFile(const std::string& name) {
  const std::string path = FullPath(name);
  std::string bytes = ReadAtMostTheCap(path);
  const bool tooBig = bytes.size() > kMaxIconFileBytes;
  CheckIconHeader(bytes);
  // Too big for an icon of ours: the header is kept for the checks, the image
  // itself is not decoded.
  if (tooBig) bytes.resize(6);
  return bytes;
}

namespace {

// Each size's best entry, by (larger side, width), smallest first: of one
// size the deepest colours, the first entry on a tie. Only entries whose data
// lie inside the file and whose image's own header confirms the size count.
std::map<std::pair<int, int>, Entry> ReadDirectory(std::string_view file) {
  std::map<std::pair<int, int>, Entry> bySize;
  if (file.size() < 6) return bySize;
  // The directory: as many entries as it claims and the file holds.
  const size_t count = std::min<size_t>(Le16(file, 4), (file.size() - 6) / 16);
  for (size_t i = 0; i < count; ++i) {
    const std::string_view d = file.substr(6 + 16 * i, 16);
    Entry e{};
    e.index = i;
    e.width = static_cast<unsigned char>(d[0]) == 0 ? 256 : static_cast<unsigned char>(d[0]);
    e.height = static_cast<unsigned char>(d[1]) == 0 ? 256 : static_cast<unsigned char>(d[1]);
    e.bitCount = static_cast<int>(Le16(d, 6));
    e.directoryEntry = d;
    const uint32_t size = Le32(d, 8);
    const uint32_t offset = Le32(d, 12);
    if (offset > file.size() || size > file.size() - offset) continue;
    e.data = file.substr(offset, size);
    if (!HeaderConfirms(e)) continue;
    const auto key = std::make_pair(std::max(e.width, e.height), e.width);
    const auto found = bySize.find(key);
    if (found == bySize.end() || e.bitCount > found->second.bitCount) bySize[key] = e;
  }
  return bySize;
}

IconImage ImageOf(const Entry& e) {
  IconImage image{e.width, e.height, e.bitCount, {}, e.png ? "png" : "ico"};
  if (e.png) {
    image.bytes.assign(e.data);
  } else {
    // A one-image icon file: the header, this entry pointing just past it,
    // and the bitmap.
    image.bytes.append("\0\0\1\0\1\0", 6);
    image.bytes.append(e.directoryEntry.substr(0, 12));
    image.bytes.append("\x16\0\0\0", 4);
    image.bytes.append(e.data);
  }
  return image;
}

}  // namespace

std::vector<IconImage> ChooseIconImages(std::string_view file, int largest) {
  const std::map<std::pair<int, int>, Entry> bySize = ReadDirectory(file);
  std::vector<Entry> chosen;
  for (const auto& [key, e] : bySize) {
    if (key.first <= largest) chosen.push_back(e);
  }
  if (chosen.size() > kMaxIconImages) chosen.erase(chosen.begin(), chosen.end() - kMaxIconImages);
  if (chosen.empty() && !bySize.empty()) chosen.push_back(bySize.begin()->second);

  std::vector<IconImage> images;
  for (const Entry& e : chosen) images.push_back(ImageOf(e));
  return images;
}

std::optional<IconImage> ChooseIconImage(std::string_view file, int size) {
  const std::map<std::pair<int, int>, Entry> bySize = ReadDirectory(file);
  if (bySize.empty()) return std::nullopt;
  // Sizes ascend: the first not below `size`, else the last.
  for (const auto& [key, e] : bySize)
    if (key.first >= size) return ImageOf(e);
  return ImageOf(bySize.rbegin()->second);
}

std::string_view ImageData(const IconImage& image) {
  std::string_view bytes = image.bytes;
  if (std::string_view(image.format) == "ico")
    bytes.remove_prefix(std::min<size_t>(22, bytes.size()));
  return bytes;
}

}  // namespace kwel
