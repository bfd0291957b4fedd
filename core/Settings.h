// The window's settings, in one table: every key of the settings file, the
// kind of value it holds, its line in the shipped file, the control that
// shows it and whether a save writes it; and the steps of a load, in their
// order. Controller's load and save run through these tables, and the tests
// take their expectations from them.
//
// A load reads every key first (under one lock), then runs the steps in
// order; each step converts its key's value and puts it in place. The first
// value that does not convert ends the load: every step before it has taken
// effect, none after it. A save writes the saved keys in the table's order,
// each from its control as it stands.
//
// Adding a setting: a row here and its load step; its control's value in
// core/View.h (with its name); the control in ui/uFormKWEL.ui and
// win32/Layout.h; its line in resources/settings.ini. The checks below and
// the tests say what is missing.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/View.h"

namespace kwel::core {

// How a value of the file is read.
enum class SettingKind {
  Number,        // StrToInt; a missing key is a bad value
  Flag,          // StrToBool; a missing key is a bad value
  OptionalFlag,  // StrToBool; a missing or empty key is off
};

// The control that shows a setting: an edit box, a check box, or none.
struct SettingControl {
  enum Kind { None, Edit, Check } kind = None;
  EditBox edit = EditBox::EditTime;
  CheckBox check = CheckBox::CheckBoxWarning;
};
constexpr SettingControl EditOf(EditBox box) { return {SettingControl::Edit, box, {}}; }
constexpr SettingControl CheckOf(CheckBox box) { return {SettingControl::Check, {}, box}; }

struct Setting {
  const char* key;  // in section [Settings]
  SettingKind kind;
  const char* shipped;  // its value in resources/settings.ini; nullptr: not there
  SettingControl control;
  bool saved;  // written by a save, from its control
};

// In the order a save writes them and a load reads them.
inline constexpr Setting kSettings[] = {
    {"Timer", SettingKind::Number, "600", EditOf(EditBox::EditTime), true},
    {"Frequency", SettingKind::Number, "40", EditOf(EditBox::EditFrequency), true},
    {"Warning", SettingKind::Flag, "0", CheckOf(CheckBox::CheckBoxWarning), true},
    {"Minimized", SettingKind::Flag, "0", CheckOf(CheckBox::CheckBoxStartMinimized), true},
    {"StartSound", SettingKind::Flag, "0", CheckOf(CheckBox::CheckBoxStartSound), true},
    // The user sets it in the file; the window neither shows nor saves it.
    {"OnlyAfterSilence", SettingKind::OptionalFlag, nullptr, {}, false},
};

// What a load step does with its key's value.
enum class LoadTarget {
  TimerLabels,       // UpdateTimerLabels: the count, the time label and edit box
  FrequencyLabels,   // UpdateFrequencyLabels: the frequency label and edit box
  CheckBox,          // the setting's check box
  CurrentFrequency,  // the frequency the tones play at
  OnlyAfterSilence,  // Controller::OnlyAfterSilence (and the output watch)
};

struct LoadStep {
  const char* key;
  LoadTarget target;
};

// The steps of a load, in order. The frequency the tones play at changes
// only after the check boxes, and OnlyAfterSilence last, so that a bad value
// there changes nothing the other keys did.
inline constexpr LoadStep kLoadSteps[] = {
    {"Timer", LoadTarget::TimerLabels},
    {"Frequency", LoadTarget::FrequencyLabels},
    {"Warning", LoadTarget::CheckBox},
    {"Minimized", LoadTarget::CheckBox},
    {"StartSound", LoadTarget::CheckBox},
    {"Frequency", LoadTarget::CurrentFrequency},
    {"OnlyAfterSilence", LoadTarget::OnlyAfterSilence},
};

inline constexpr std::size_t kSettingCount = std::size(kSettings);

// The row of `key`; kSettingCount when there is none.
constexpr std::size_t SettingIndex(std::string_view key) {
  for (std::size_t i = 0; i < kSettingCount; ++i)
    if (key == kSettings[i].key) return i;
  return kSettingCount;
}

// The kind of value a target takes.
constexpr bool TakesNumber(LoadTarget target) {
  switch (target) {
    case LoadTarget::TimerLabels:
    case LoadTarget::FrequencyLabels:
    case LoadTarget::CurrentFrequency: return true;
    case LoadTarget::CheckBox:
    case LoadTarget::OnlyAfterSilence: return false;
  }
  return false;
}

// The tables agree with themselves: keys once each; every setting loaded at
// least once, every step's key a setting of the kind its target takes; check
// box steps on check box settings; saved settings with a control, shipped
// ones that a load requires.
constexpr bool SettingsConsistent() {
  for (std::size_t i = 0; i < kSettingCount; ++i) {
    const Setting& s = kSettings[i];
    if (SettingIndex(s.key) != i) return false;
    if (s.saved && s.control.kind == SettingControl::None) return false;
    if (s.kind != SettingKind::OptionalFlag && s.shipped == nullptr) return false;
    bool loaded = false;
    for (const LoadStep& step : kLoadSteps) loaded = loaded || std::string_view(step.key) == s.key;
    if (!loaded) return false;
  }
  for (const LoadStep& step : kLoadSteps) {
    const std::size_t i = SettingIndex(step.key);
    if (i == kSettingCount) return false;
    const Setting& s = kSettings[i];
    if (TakesNumber(step.target) != (s.kind == SettingKind::Number)) return false;
    if (step.target == LoadTarget::CheckBox && s.control.kind != SettingControl::Check)
      return false;
  }
  return true;
}
static_assert(SettingsConsistent(),
              "core/Settings.h: a key twice, a setting without its load step, a step on a key "
              "that is no setting or of the wrong kind, or a saved setting without a control");

}  // namespace kwel::core
