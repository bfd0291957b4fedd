// What the window's behaviour (Controller) asks of a front end. Each front
// end (Qt Widgets, Win32) implements View over its own window, controls, tray
// icon and boxes; the controller never touches a toolkit itself.
//
// Every call comes on the user-interface thread, from inside an event the
// front end handed to the controller. Texts are UTF-8. No call throws: a
// front end keeps its own failures to itself. What each call must do:
//
//   Text(box)              the edit box's current text, exactly as typed.
//   SetText(box, text)     replaces the edit box's text.
//   SetCaption(label, s)   replaces the label's caption. The label sizes
//                          itself to the text and keeps its left edge.
//   Checked / SetChecked   read / set a check box.
//   SetMenuChecked(item,b) the check mark of a tray menu item.
//   SetTimerEnabled(b)     true: the 1000 ms timer runs (a running timer is
//                          left as it is, no restart); false: it stops, and no
//                          tick missed meanwhile is delivered later.
//   NewIcon()              a new, empty icon object of the front end.
//   DecodeIcon(icon, b)    fills `icon` from the bytes of an icon file whose
//                          header the controller has already checked. Bytes
//                          the decoder cannot read leave the icon empty; that
//                          is not an error.
//   SetTrayImage(icon)     the tray icon shows this image at once. nullptr (no
//                          icon object) or an empty icon clears the image (an
//                          empty icon is shown); neither is an error.
//   ShowBalloon(text)      the tray icon's balloon/notification: warning kind,
//                          no title, kBalloonTimeoutMs; returns at once, and
//                          shows whether the window is shown or hidden.
//   TrayAvailable()        whether a notification area is there to hide into.
//   ShowTrayIcon()         makes the tray icon visible (it normally already is).
//   ShowBox(request)       shows the box modally and returns the answer. Timer
//                          ticks must go on being delivered while it is open
//                          (the controller never opens a box from inside
//                          TimerTimer, see Defer).
//   Defer(work)            runs `work` from the message loop once the current
//                          event has returned (Qt: a queued call; Win32: a
//                          posted message). Work not yet run when the window
//                          is destroyed is dropped. The controller uses it for
//                          the error box of a tick: a timer whose handler is
//                          still running is not delivered again (Qt), so the
//                          box must not run nested inside that handler.
//   HideWindow()           hides the window (and its taskbar button).
//   ShowWindow()           shows the window.
//   ShowWindowMinimized()  shows the window minimized on the taskbar.
//   SetWindowMinimized(b)  the window's state becomes minimized / normal.
//                          Before the window was first shown (FormCreate) the
//                          state is only noted: no native window is made
//                          iconic, so showing it later shows it normal.
//   BringToFront()         raises and activates the window.
//   Terminate()            the application ends once the current event has
//                          returned (the message loop stops); the window and
//                          the tray icon go as the process ends.
//   WatchOutput(b)         true: start watching whether other programs play
//                          on the output the tone goes to, and report each
//                          change (and the first finding) on the user-interface
//                          thread through Controller::OthersPlaying; false:
//                          stop, and report nothing more. A front end that
//                          cannot watch leaves it (the default does nothing).
//
// The icon objects the controller holds (NormalIcon, WarningIcon) live until
// the controller goes; a front end keeps the controller until its window is
// destroyed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/Boxes.h"

namespace kwel::core {

enum class EditBox { EditTime, EditFrequency };
enum class Label { LabelTimer, LabelFreq };
enum class CheckBox { CheckBoxWarning, CheckBoxStartMinimized, CheckBoxStartSound };
enum class MenuItem { Activate, Deactivate };

// The name of each control in both front ends' designs (ui/uFormKWEL.ui,
// win32/Layout.h), by which they find it. Switches without a default: a value
// added above without its name fails the build (-Werror=switch); the design
// tests fail while a front end lacks a control of that name.
constexpr const char* NameOf(EditBox box) {
  switch (box) {
    case EditBox::EditTime: return "EditTime";
    case EditBox::EditFrequency: return "EditFrequency";
  }
  return "";
}
constexpr const char* NameOf(Label label) {
  switch (label) {
    case Label::LabelTimer: return "LabelTimer";
    case Label::LabelFreq: return "LabelFreq";
  }
  return "";
}
constexpr const char* NameOf(CheckBox box) {
  switch (box) {
    case CheckBox::CheckBoxWarning: return "CheckBoxWarning";
    case CheckBox::CheckBoxStartMinimized: return "CheckBoxStartMinimized";
    case CheckBox::CheckBoxStartSound: return "CheckBoxStartSound";
  }
  return "";
}
constexpr const char* NameOf(MenuItem item) {
  switch (item) {
    case MenuItem::Activate: return "Activate";
    case MenuItem::Deactivate: return "Deactivate";
  }
  return "";
}

// An icon image of the front end (a QIcon, an HICON). The controller only
// creates, loads, holds and shows it.
class Icon {
 public:
  virtual ~Icon() = default;
};

class View {
 public:
  virtual ~View() = default;

  // Controls
  virtual std::string Text(EditBox box) const = 0;
  virtual void SetText(EditBox box, const std::string& text) = 0;
  virtual void SetCaption(Label label, const std::string& caption) = 0;
  virtual bool Checked(CheckBox box) const = 0;
  virtual void SetChecked(CheckBox box, bool checked) = 0;
  virtual void SetMenuChecked(MenuItem item, bool checked) = 0;

  // Timer
  virtual void SetTimerEnabled(bool enabled) = 0;

  // Tray icon
  virtual std::unique_ptr<Icon> NewIcon() = 0;
  virtual void DecodeIcon(Icon& icon, const std::string& bytes) = 0;
  virtual void SetTrayImage(const Icon* icon) = 0;
  virtual void ShowBalloon(const std::string& text) = 0;
  virtual bool TrayAvailable() const = 0;
  virtual void ShowTrayIcon() = 0;

  // Boxes and the message loop
  virtual BoxAnswer ShowBox(const BoxRequest& request) = 0;
  virtual void Defer(std::function<void()> work) = 0;

  // Window
  virtual void HideWindow() = 0;
  virtual void ShowWindow() = 0;
  virtual void ShowWindowMinimized() = 0;
  virtual void SetWindowMinimized(bool minimized) = 0;
  virtual void BringToFront() = 0;

  // Ending
  virtual void Terminate() = 0;

  // The output's other streams
  virtual void WatchOutput(bool on) { static_cast<void>(on); }
};

}  // namespace kwel::core
