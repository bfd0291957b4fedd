// The window's load and save of its five settings, as the settings tests
// drive them: one session each, the keys in their order.
#pragma once

#include <array>
#include <string>

#include "settings/IniFile.h"

namespace kwel {

inline const std::array<const char*, 5> kKeys = {kIniKeyTimer, kIniKeyFrequency, kIniKeyWarning,
                                                 kIniKeyMinimized, kIniKeyStartSound};

// The window's save: one session, five writes in their order.
inline void Save(const std::string& name, const std::array<std::string, 5>& values) {
  IniFileSession session(name);
  for (size_t i = 0; i < kKeys.size(); ++i)
    WriteIniString(name, kIniSectionSettings, kKeys[i], values[i]);
}

// The window's load: one session, five reads in their order.
inline std::array<std::string, 5> Load(const std::string& name) {
  IniFileSession session(name);
  std::array<std::string, 5> values;
  for (size_t i = 0; i < kKeys.size(); ++i)
    values[i] = ReadIniString(name, kIniSectionSettings, kKeys[i]);
  return values;
}

inline std::array<std::string, 5> AllOf(const std::string& v) { return {v, v, v, v, v}; }

}  // namespace kwel
