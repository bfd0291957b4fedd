// Loads or saves a settings file the way the window does (one session, five
// reads or five writes) and reports what that cost; or does the least any
// program must do for the same (read the file once; replace it five times)
// as the yardstick. Prints one line of JSON:
//   {"mode": ..., "ms": wall time, "peak_kb": resident memory peak above the start}
// Usage: bench_settings load|save|read|replace FILE
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "core/Settings.h"
#include "settings/IniFile.h"

namespace {

long StatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(status, line))
    if (line.compare(0, n, field) == 0) return std::stol(line.substr(n + 1));
  return -1;
}

std::string ReadWhole(const std::string& name) {
  std::string bytes;
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  struct stat st {};
  ::fstat(fd, &st);
  bytes.resize(static_cast<size_t>(st.st_size));
  size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t got = ::read(fd, bytes.data() + at, bytes.size() - at);
    if (got <= 0) break;
    at += static_cast<size_t>(got);
  }
  bytes.resize(at);
  ::close(fd);
  return bytes;
}

void ReplaceWith(const std::string& name, const std::string& bytes) {
  const std::string temp = name + ".bench";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (put <= 0) break;
    at += static_cast<size_t>(put);
  }
  ::fsync(fd);
  ::close(fd);
  ::rename(temp.c_str(), name.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s load|save|read|replace FILE\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const std::string name = argv[2];
  const long startKb = StatusKb("VmRSS:");
  const auto start = std::chrono::steady_clock::now();
  if (mode == "load") {
    kwel::IniFileSession session(name);
    for (const auto& s : kwel::core::kSettings)
      (void)kwel::ReadIniString(name, kwel::kIniSectionSettings, s.key);
  } else if (mode == "save") {
    kwel::IniFileSession session(name);
    for (const auto& s : kwel::core::kSettings)
      if (s.saved) kwel::WriteIniString(name, kwel::kIniSectionSettings, s.key, "1");
  } else if (mode == "read") {
    const std::string bytes = ReadWhole(name);
    if (bytes.empty()) return 1;
  } else if (mode == "replace") {
    const std::string bytes = ReadWhole(name);
    for (int i = 0; i < 5; ++i) ReplaceWith(name, bytes);
  } else {
    return 2;
  }
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  std::printf("{\"mode\": \"%s\", \"ms\": %.1f, \"peak_kb\": %ld}\n", mode.c_str(), took.count(),
              StatusKb("VmHWM:") - startKb);
  return 0;
}
