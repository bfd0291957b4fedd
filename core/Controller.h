// The main window's behaviour, with no toolkit in it: the countdown, the
// settings load and save, the creation sequence, the tray and window
// commands, and the decisions how the program ends. A front end builds its
// window, implements View, and hands every event to one Controller.
//
// The operations with the window's handler names behave exactly as those
// handlers: a failure is an exception (kwel::Exception and its kinds) that
// ends the operation at that point, with every earlier step in effect. A
// front end does not call them directly for an event; it calls Dispatch
// (or CloseRequest / SessionQuery / SessionEnds), which turns a failure into
// the standard error box and carries on.
//
// How a front end drives it:
//   window built, timer started    Dispatch(&Controller::FormCreate), then
//                                  ShowAtStart() and the message loop
//   timer tick                     Dispatch(&Controller::TimerTimer)
//   others start / stop playing    OthersPlaying(true / false), while the
//   on the output (watched while   view is asked to watch (View::WatchOutput)
//   OnlyAfterSilence is on)
//   a button, a menu item          Dispatch(&Controller::<its handler>)
//   window minimized               Dispatch(&Controller::ApplicationEventsMinimize),
//                                  once the minimize has been delivered
//   tray icon clicked (left)       Dispatch(&Controller::TrayIconClick)
//   close request                  CloseRequest(); refuse the close when false
//   session asks (Windows:         SessionQuery(SessionSave::Ending, true); refuse
//   WM_QUERYENDSESSION)            the end when false
//   session checkpoint (X11)       SessionQuery(SessionSave::Checkpoint, ...)
//   session ends (Windows:         SessionEnds()
//   WM_ENDSESSION with TRUE)
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/Settings.h"
#include "core/TonePlayer.h"
#include "core/View.h"

namespace kwel::core {

// What becomes of the window once it has closed.
enum class TCloseAction { caNone, caHide, caFree, caMinimize };

// What the desktop session asks of the program.
enum class SessionSave {
  Checkpoint,  // save your state; the session goes on
  Ending,      // the session is about to end (log-off, restart, shut-down)
};

class Controller {
 public:
  // Tones go to `tone` (DefaultTonePlayer() in the program).
  Controller(View& view, TonePlayer& tone);
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // ---- The countdown state (read by front ends and tests) ----------------
  int32_t TimeLeft = 0;
  int32_t CurrentFrequency = 0;
  bool WarningShown = false;
  std::unique_ptr<Icon> NormalIcon;   // nullptr until FormCreate creates it
  std::unique_ptr<Icon> WarningIcon;  // stays nullptr when KWEL.ico fails

  // ---- Only after silence (opt-in, off unless the settings file says so) ----
  // While it is on and other programs play on the output the tone goes to,
  // the count waits at the full period: each tick shows the period and leaves
  // the count one above it, as a tone does, so the tone comes a whole period
  // after the last sound. A round in its warning stage ends it (the tray gets
  // NormalIcon back) and warns again when the count comes down the next time.
  // Only a count on its way to a tone waits (TimeLeft above 0); a count below
  // zero keeps falling. A sound that started and ended between two ticks, or
  // while the timer was paused, holds the next tick all the same. "Test
  // Sound", the start tone, Activate and Deactivate are not affected.
  // Set by LoadSettingsFromIniFile from the key OnlyAfterSilence (absent or
  // empty: off), never saved by ButtonSaveToIniClick (core/Settings.h).
  bool OnlyAfterSilence = false;

  // ---- Methods -------------------------------------------------------------
  void UpdateFrequencyLabels(int32_t frequency);
  void UpdateTimerLabels(int32_t timer);
  void LoadSettingsFromIniFile();

  // ---- Handlers (throwing; see above) --------------------------------------
  void TimerTimer();
  void FormCreate();
  void ApplicationEventsMinimize();
  void MenuEntryExitClick();
  void MenuEntryAboutClick();
  void MenuEntryHelpClick();
  void FormClose(TCloseAction& action);
  void TrayIconClick();
  void ActivateClick();
  void DeactivateClick();
  void Exit1Click();
  void FormCloseQuery(bool& canClose);
  void ButtonSetTimeNewClick();
  void ButtonTestSoundNewClick();
  void ButtonLoadFromIniClick();
  void ButtonSaveToIniClick();
  void ButtonSetFrequencyNewClick();

  // ---- Events, as the front end hands them over ----------------------------
  using Handler = void (Controller::*)();

  // Whether other programs' streams are heard now on the output the tone
  // goes to (the front end's watcher tells what counts as heard: no paused,
  // muted, zero-volume or silent stream). Reports while OnlyAfterSilence is
  // off are ignored. Never throws.
  void OthersPlaying(bool playing);

  // Runs one event's handler. A failure ends that handler only and is shown
  // in the standard error box (ErrorBox); nothing escapes. The error box of
  // TimerTimer is opened through View::Defer once the tick has returned, so
  // that ticks go on behind it; every other handler's box opens at once, in
  // the handler's place (FormCreate's before the window is first shown).
  void Dispatch(Handler handler);

  // The window is asked to close (close button, Alt+F4, system menu): asks
  // FormCloseQuery and, on OK, runs FormClose and tells the view to
  // terminate. True when the window closes.
  bool CloseRequest();

  // The session asks whether it may go ahead. A checkpoint asks nothing and
  // agrees. An ending asks the close question (also while the window is
  // hidden) and agrees on OK; when interaction is not allowed it agrees
  // without asking. Nothing is remembered: the program ends only through
  // SessionEnds or a later close request that is answered OK.
  bool SessionQuery(SessionSave kind, bool interactionAllowed);

  // The session ends now (after it asked, whatever the answer): terminates
  // at once; FormClose does not run and nothing is saved.
  void SessionEnds();

  // The end of the main block: shows the window, or leaves it hidden in the
  // tray when FormCreate hid it there. Without a notification area it shows
  // the window minimized instead, so it stays reachable.
  void ShowAtStart();

 private:
  void ApplySetting(LoadTarget target, const Setting& setting, const std::string& value);
  void SetOnlyAfterSilence(bool on);
  bool HoldsForOthers();

  View& view_;
  TonePlayer& tone_;
  bool startHidden_ = false;
  // The period the count restarts from: that of the last round begun by
  // UpdateTimerLabels or by a tone.
  int32_t period_ = 0;
  bool othersPlaying_ = false;
  bool othersPlayedSinceTick_ = false;
};

}  // namespace kwel::core
