#include "platform/IconFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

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

}  // namespace

void CheckIconHeader(std::string_view bytes) {
  if (bytes.size() < 6) throw EReadError(texts::SReadError);
  const unsigned type = static_cast<unsigned char>(bytes[2]) |
                        (static_cast<unsigned>(static_cast<unsigned char>(bytes[3])) << 8);
  if (type != 0 && type != 1) throw EInvalidGraphic(texts::SInvalidIcon);
}

std::string ReadIconFile(const std::string& name) {
  const std::string path = FullPath(name);
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec))
    throw EFOpenError(FormatText(texts::SFOpenErrorEx, path, SystemReason(EISDIR)));

  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) throw EFOpenError(FormatText(texts::SFOpenErrorEx, path, SystemReason(errno)));

  std::string bytes;
  char buffer[8192];
  size_t n;
  bool tooBig = false;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    if (bytes.size() + n > kMaxIconFileBytes) {
      // Keep the header for the checks; the image itself is not decoded.
      tooBig = true;
      break;
    }
    bytes.append(buffer, n);
  }
  const bool failed = std::ferror(file) != 0;
  const int error = errno;
  std::fclose(file);
  if (failed && !tooBig)
    throw EFOpenError(FormatText(texts::SFOpenErrorEx, path, SystemReason(error)));

  CheckIconHeader(bytes);
  if (tooBig) bytes.resize(6);
  return bytes;
}

}  // namespace kwel
