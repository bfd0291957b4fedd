// The window's load and save of its settings, as the settings tests drive
// them: one session each, the keys of the settings table (core/Settings.h)
// in its order. Only the table's constants are used, nothing of the core's
// library.
#pragma once

#include <string>
#include <vector>

#include "core/Settings.h"
#include "settings/IniFile.h"

namespace kwel {

// The values of the keys a save writes, in their order.
using SavedValues = std::vector<std::string>;

// The window's save: one session, a write for each saved key in its order;
// `values` for the first of them, the rest as shipped.
inline void Save(const std::string& name, const SavedValues& values) {
  IniFileSession session(name);
  std::size_t i = 0;
  for (const core::Setting& s : core::kSettings) {
    if (!s.saved) continue;
    WriteIniString(name, kIniSectionSettings, s.key, i < values.size() ? values[i] : s.shipped);
    ++i;
  }
}

// The window's load: one session, every key read in its order; the values
// of the saved keys.
inline SavedValues Load(const std::string& name) {
  IniFileSession session(name);
  SavedValues values;
  for (const core::Setting& s : core::kSettings) {
    const std::string value = ReadIniString(name, kIniSectionSettings, s.key);
    if (s.saved) values.push_back(value);
  }
  return values;
}

// The file a save of `values` makes where there was none: the section, then
// each saved key in its order (`values` for the first, the rest as shipped).
inline std::string SavedText(const SavedValues& values) {
  std::string text = std::string("[") + kIniSectionSettings + "]\n";
  std::size_t i = 0;
  for (const core::Setting& s : core::kSettings) {
    if (!s.saved) continue;
    text += std::string(s.key) + "=" + (i < values.size() ? values[i] : s.shipped) + "\n";
    ++i;
  }
  return text;
}

// The same value for every saved key.
inline SavedValues AllOf(const std::string& v) {
  SavedValues values;
  for (const core::Setting& s : core::kSettings)
    if (s.saved) values.push_back(v);
  return values;
}

}  // namespace kwel
