// The two routines every settings access goes through.
#include "settings/IniFile.h"

#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Texts.h"
#include "settings/ReplaceFile.h"

namespace kwel {

std::string IniFileName;

namespace inifile {

void ThrowWriteError(const std::string& fileName) {
  throw EIniFileException(FormatText(texts::SIniFileWriteError, fileName));
}

std::string UniqueSuffix(std::uint64_t processId) {
  static std::uint64_t state = 0x9E3779B97F4A7C15ull;
  state = state * 6364136223846793005ull + 1442695040888963407ull;
  std::uint64_t x = state ^ (processId * 0xD6E8FEB86659FD93ull);
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string s(6, '0');
  for (char& c : s) {
    c = kDigits[x % 62];
    x /= 62;
  }
  return s;
}

}  // namespace inifile

std::string ReadIniString(const std::string& fileName, const std::string& section,
                          const std::string& key) {
  std::string content;
  if (inifile::ReadWholeFile(fileName, content) != inifile::ReadResult::Ok) return {};
  return IniReadValue(content, section, key);
}

void WriteIniString(const std::string& fileName, const std::string& section,
                    const std::string& key, const std::string& value) {
  if (fileName.empty()) inifile::ThrowWriteError(fileName);
  inifile::WriteFileAtomically(fileName, section, key, value);
}

}  // namespace kwel
