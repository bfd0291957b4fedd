/*
 * Counts down second by second to a tone and carries out the window's, tray's and session's
 * commands through a View and a TonePlayer. A parameterless handler enters through Dispatch, which
 * catches what it throws and shows the message; steps done before the throw stay in effect. The
 * edit boxes double as state: loads and the Set buttons write them, the restart after a tone reads
 * the time box again, and a save copies them to the file. FormCreate has to run before
 * ShowAtStart, which depends on the flag it leaves.
 */
#include "core/Controller.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "core/Settings.h"
#include "platform/Convert.h"
#include "platform/IconFile.h"
#include "settings/IniFile.h"

namespace kwel::core {
namespace {

// Signed 32-bit steps that wrap around instead of overflowing.
int32_t Plus(int32_t value, int32_t delta) {
  // Unsigned arithmetic makes overflow defined: 2147483647 plus 1 gives -2147483648, and a step of
  // -1 from there leads back to 2147483647.
  return static_cast<int32_t>(static_cast<uint32_t>(value) + static_cast<uint32_t>(delta));
}

}  // namespace

Controller::Controller(View& view, TonePlayer& tone) : view_(view), tone_(tone) {}

// ---- Countdown ---------------------------------------------------------------

void Controller::UpdateTimerLabels(int32_t timer) {
  TimeLeft = timer;
  period_ = timer;
  view_.SetCaption(Label::LabelTimer, IntToStr(timer) + " s");
  view_.SetText(EditBox::EditTime, IntToStr(timer));
}

// Display only: CurrentFrequency, which the tones use, is set separately by the callers.
void Controller::UpdateFrequencyLabels(int32_t frequency) {
  view_.SetCaption(Label::LabelFreq, IntToStr(frequency) + " Hz");
  view_.SetText(EditBox::EditFrequency, IntToStr(frequency));
}

void Controller::TimerTimer() {
  // Asked before the count is lowered, so a count of 1 still waits instead of reaching its tone.
  if (HoldsForOthers()) {
    // Waits at the period, one above it as after a tone, so the next tick
    // still shows the period.
    TimeLeft = period_ < std::numeric_limits<int32_t>::max() ? period_ + 1 : period_;
    view_.SetCaption(Label::LabelTimer, IntToStr(period_) + " s");
    if (WarningShown) {
      WarningShown = false;
      view_.SetTrayImage(NormalIcon.get());
    }
    return;
  }
  TimeLeft = Plus(TimeLeft, -1);
  view_.SetCaption(Label::LabelTimer, IntToStr(TimeLeft) + " s");
  if (TimeLeft == 0) {
    tone_.PlayTone(CurrentFrequency);
    // Read afresh at each tone, so a time typed but never set takes effect from the next round.
    // Text that does not convert throws after the tone has played, leaving TimeLeft at 0; later
    // ticks then count below zero.
    const int32_t period = StrToInt(view_.Text(EditBox::EditTime));
    // One extra, because the next tick subtracts before it shows: with 600 in the box the count
    // becomes 601 and the next label reads "600 s".
    TimeLeft = Plus(period, 1);
    period_ = period;
    WarningShown = false;
    view_.SetTrayImage(NormalIcon.get());
  } else if (!WarningShown && TimeLeft <= 5) {
    // Set whether or not the check box is on, since the box governs only the balloon; the flag
    // keeps the later ticks of the round from repeating the warning. A period of 3 warns on the
    // first tick after the tone.
    WarningShown = true;
    view_.SetTrayImage(WarningIcon.get());
    if (view_.Checked(CheckBox::CheckBoxWarning)) view_.ShowBalloon(kBalloonText);
  }
}

// Whether this tick waits for the other programs; each tick forgets the
// sounds heard since the one before.
bool Controller::HoldsForOthers() {
  // Taken before the flag is cleared. A sound still playing holds tick after tick through
  // othersPlaying_, while one that has already ended holds a single tick.
  const bool heard = othersPlaying_ || othersPlayedSinceTick_;
  othersPlayedSinceTick_ = false;
  return OnlyAfterSilence && heard && TimeLeft > 0;
}

void Controller::OthersPlaying(bool playing) {
  if (!OnlyAfterSilence) return;
  othersPlaying_ = playing;
  // A report of silence leaves this flag alone, otherwise a short sound between two ticks would be
  // lost.
  if (playing) othersPlayedSinceTick_ = true;
}

void Controller::SetOnlyAfterSilence(bool on) {
  // Loading the file again with the same value must not clear the flags: WatchOutput would not be
  // called, so no new first finding would restore them.
  if (on == OnlyAfterSilence) return;
  // The switch and the cleared flags come before WatchOutput, so that a finding reported from
  // inside that call is neither ignored nor wiped.
  OnlyAfterSilence = on;
  othersPlaying_ = false;
  othersPlayedSinceTick_ = false;
  view_.WatchOutput(on);
}

void Controller::ButtonSetTimeNewClick() {
  // The conversion runs first, so bad text throws with the count and labels unchanged.
  UpdateTimerLabels(StrToInt(view_.Text(EditBox::EditTime)));
}

void Controller::ButtonSetFrequencyNewClick() {
  const int32_t f = StrToInt(view_.Text(EditBox::EditFrequency));
  CurrentFrequency = f;
  UpdateFrequencyLabels(f);
}

void Controller::ButtonTestSoundNewClick() { tone_.PlayTone(CurrentFrequency); }

void Controller::ActivateClick() {
  view_.SetMenuChecked(MenuItem::Activate, true);
  view_.SetMenuChecked(MenuItem::Deactivate, false);
  view_.SetTimerEnabled(true);
}

void Controller::DeactivateClick() {
  view_.SetMenuChecked(MenuItem::Activate, false);
  view_.SetMenuChecked(MenuItem::Deactivate, true);
  // TimeLeft is kept, so Activate resumes the count where it stopped.
  view_.SetTimerEnabled(false);
}

// ---- Settings file -----------------------------------------------------------

void Controller::LoadSettingsFromIniFile() {
  IniFileName = kIniFileLiteral;
  // One read of the file, locked, so a save by another instance is seen whole;
  // every key is read before the first value is converted.
  const IniFileSession session(IniFileName);
  std::array<std::string, kSettingCount> values;
  for (std::size_t i = 0; i < kSettingCount; ++i)
    values[i] = ReadIniString(IniFileName, kIniSectionSettings, kSettings[i].key);
  // Frequency has two steps: if the Warning value does not convert, the label already shows the
  // new frequency while tones keep the old one.
  for (const LoadStep& step : kLoadSteps) {
    // Always a valid row, as SettingsConsistent is checked at compile time.
    const std::size_t i = SettingIndex(step.key);
    ApplySetting(step.target, kSettings[i], values[i]);
  }
}

void Controller::ApplySetting(LoadTarget target, const Setting& setting, const std::string& value) {
  // Called only in the flag cases, so a number such as "600" never reaches StrToBool.
  const auto flag = [&] {
    return setting.kind == SettingKind::OptionalFlag && value.empty() ? false : StrToBool(value);
  };
  switch (target) {
    case LoadTarget::TimerLabels: UpdateTimerLabels(StrToInt(value)); break;
    case LoadTarget::FrequencyLabels: UpdateFrequencyLabels(StrToInt(value)); break;
    case LoadTarget::CheckBox: view_.SetChecked(setting.control.check, flag()); break;
    case LoadTarget::CurrentFrequency: CurrentFrequency = StrToInt(value); break;
    case LoadTarget::OnlyAfterSilence: SetOnlyAfterSilence(flag()); break;
  }
}

void Controller::ButtonLoadFromIniClick() { LoadSettingsFromIniFile(); }

void Controller::ButtonSaveToIniClick() {
  IniFileName = kIniFileLiteral;
  // The writes under one lock, so two instances' saves never mix.
  const IniFileSession session(IniFileName);
  for (const Setting& setting : kSettings) {
    if (!setting.saved) continue;
    const SettingControl& c = setting.control;
    std::string value;
    switch (c.kind) {
      // Written as typed, without conversion; a bad number comes to light at the next load.
      case SettingControl::Edit: value = view_.Text(c.edit); break;
      case SettingControl::Check: value = BoolToStr(view_.Checked(c.check)); break;
      case SettingControl::None: continue;
    }
    WriteIniString(IniFileName, kIniSectionSettings, setting.key, value);
  }
}

// ---- Creation ----------------------------------------------------------------

void Controller::FormCreate() {
  // Each icon object exists before its file is read, so a failed load leaves
  // an empty icon behind; when KWEL.ico fails, WarningIcon is never made.
  const auto load = [this](Icon& icon, const char* name) {
    view_.DecodeIcon(icon, ReadIconFile(name));
  };
  WarningShown = false;
  NormalIcon = view_.NewIcon();
  load(*NormalIcon, "KWEL.ico");
  WarningIcon = view_.NewIcon();
  load(*WarningIcon, "KWELwarning.ico");
  // A throw here, or from an icon above, skips the rest of the creation, including hiding the
  // window, so ShowAtStart then shows it.
  LoadSettingsFromIniFile();
  if (view_.Checked(CheckBox::CheckBoxStartMinimized)) {
    view_.HideWindow();
    view_.SetWindowMinimized(true);
    view_.ShowTrayIcon();
    startHidden_ = true;
  }
  UpdateTimerLabels(TimeLeft);
  UpdateFrequencyLabels(CurrentFrequency);
  if (view_.Checked(CheckBox::CheckBoxStartSound)) tone_.PlayTone(CurrentFrequency);
}

void Controller::ShowAtStart() {
  if (!startHidden_) {
    view_.ShowWindow();
  } else if (!view_.TrayAvailable()) {
    // Takes back the minimized state noted by FormCreate before the window is shown minimized.
    view_.SetWindowMinimized(false);
    view_.ShowWindowMinimized();
  }
}

// ---- Tray and minimizing -----------------------------------------------------

void Controller::ApplicationEventsMinimize() {
  // Without a notification area, hiding would leave no way back.
  if (!view_.TrayAvailable()) return;
  view_.HideWindow();
  view_.SetWindowMinimized(true);
  view_.ShowTrayIcon();
}

void Controller::TrayIconClick() {
  view_.SetWindowMinimized(false);
  view_.ShowWindow();
  view_.BringToFront();
}

// ---- Menus, boxes, ending ----------------------------------------------------

void Controller::MenuEntryHelpClick() { view_.ShowBox(PlainBox(kHelpText)); }

void Controller::MenuEntryAboutClick() { view_.ShowBox(PlainBox(AboutText())); }

void Controller::MenuEntryExitClick() { view_.Terminate(); }

void Controller::Exit1Click() { view_.Terminate(); }

void Controller::FormCloseQuery(bool& canClose) {
  canClose = view_.ShowBox(CloseQuestionBox()) == BoxAnswer::Ok;
}

void Controller::FormClose(TCloseAction& action) { action = TCloseAction::caFree; }

// ---- Events ------------------------------------------------------------------

void Controller::Dispatch(Handler handler) {
  std::string message;
  if (!Failed([&] { (this->*handler)(); }, message)) return;
  // The deferred box copies the message, because Dispatch has returned by the time it opens.
  if (handler == &Controller::TimerTimer)
    view_.Defer([this, message] { view_.ShowBox(ErrorBox(message)); });
  else
    view_.ShowBox(ErrorBox(message));
}

bool Controller::CloseRequest() {
  bool canClose = true;
  TCloseAction action = TCloseAction::caHide;
  std::string message;
  // A failure while asking or closing counts as a refusal, so the window stays open after the
  // error box.
  if (Failed(
          [&] {
            FormCloseQuery(canClose);
            if (canClose) FormClose(action);
          },
          message)) {
    view_.ShowBox(ErrorBox(message));
    return false;
  }
  // FormClose replaces the initial caHide with caFree, so an OK answer gets past this test and
  // terminates.
  if (!canClose || action == TCloseAction::caNone) return false;
  view_.Terminate();
  return true;
}

bool Controller::SessionQuery(SessionSave kind, bool interactionAllowed) {
  if (kind == SessionSave::Checkpoint || !interactionAllowed) return true;
  bool canClose = true;
  std::string message;
  if (Failed([&] { FormCloseQuery(canClose); }, message)) {
    view_.ShowBox(ErrorBox(message));
    return false;
  }
  // Only passes the answer on; unlike CloseRequest, it runs neither FormClose nor Terminate.
  return canClose;
}

void Controller::SessionEnds() { view_.Terminate(); }

}  // namespace kwel::core
