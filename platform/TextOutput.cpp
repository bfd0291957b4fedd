/*
 * Builds the whole line first, then hands it straight to the system's output handle or descriptor,
 * bypassing the buffers of stdio and iostream.
 */
#include "platform/TextOutput.h"

#include <cerrno>
#include <string>

#include "platform/Exceptions.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kwel {
namespace {

// The platform's I/O error number for "file not open for output".
constexpr int kFileNotOpenForOutput = 105;

}  // namespace

void WriteLine(std::string_view text) {
#ifdef _WIN32
  std::string line(text);
  line += "\r\n";
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE || GetFileType(out) == FILE_TYPE_UNKNOWN)
    throw EInOutError(kFileNotOpenForOutput);
  DWORD written = 0;
  if (!WriteFile(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr))
    throw EInOutError(static_cast<int>(GetLastError()));
#else
  std::string line(text);
  line += '\n';
  const int fd = STDOUT_FILENO;
  const int flags = fcntl(fd, F_GETFL);
  // F_GETFL fails on a closed descriptor; one open only for reading is refused here too, before a
  // byte is written.
  if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) throw EInOutError(kFileNotOpenForOutput);
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0) {
      // A signal came before any byte was taken, so the same write is repeated.
      if (errno == EINTR) continue;
      throw EInOutError(errno == EBADF ? kFileNotOpenForOutput : errno);
    }
    // write may take only part of the line; the next round continues after it.
    done += static_cast<size_t>(n);
  }
#endif
}

}  // namespace kwel
