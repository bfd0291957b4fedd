// KWEL's main window on Win32: the window, its controls and menus, the tray
// icon, the balloon and the boxes, bound to the core's Controller. Every
// event goes to the handler of the same name, which hands it to the core.
#pragma once

#include <windows.h>
// After <windows.h>, which it needs.
#include <shellapi.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "core/Controller.h"
#include "core/View.h"
#include "tone/OutputActivity.h"
#include "win32/Layout.h"

namespace kwel::win32 {

using core::TCloseAction;

class TForm1 final : public core::View {
 public:
  // Builds the window and its components, starts the timer and runs
  // FormCreate. `showCommand` is the show request the program was started with.
  TForm1(HINSTANCE instance, int showCommand);
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  HWND Handle() const { return Form1; }

  // The end of the main block: show the window, or leave it in the tray.
  void ShowAtStart();
  // Removes the tray icon; the process is about to end.
  void RemoveTrayIcon();

  // ---- Components ------------------------------------------------------------
  HWND Form1 = nullptr;
  // The controls of the design (Layout.h), in its order; Control finds one by
  // its name.
  HWND Controls[std::size(kControls)] = {};
  HWND Control(std::string_view name) const;
  HMENU MainMenu = nullptr, PopupMenuTray = nullptr;
  NOTIFYICONDATAW TrayIcon{};
  core::Controller Controller;

  // ---- Methods and handlers: each hands its event to the controller ----------
  void UpdateFrequencyLabels(int32_t frequency);
  void UpdateTimerLabels(int32_t timer);
  void LoadSettingsFromIniFile();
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

  // ---- core::View --------------------------------------------------------------
  std::string Text(core::EditBox box) const override;
  void SetText(core::EditBox box, const std::string& text) override;
  void SetCaption(core::Label label, const std::string& caption) override;
  bool Checked(core::CheckBox box) const override;
  void SetChecked(core::CheckBox box, bool checked) override;
  void SetMenuChecked(core::MenuItem item, bool checked) override;
  void SetTimerEnabled(bool enabled) override;
  std::unique_ptr<core::Icon> NewIcon() override;
  void DecodeIcon(core::Icon& icon, const std::string& bytes) override;
  void SetTrayImage(const core::Icon* icon) override;
  void ShowBalloon(const std::string& text) override;
  bool TrayAvailable() const override;
  void ShowTrayIcon() override;
  core::BoxAnswer ShowBox(const core::BoxRequest& request) override;
  void Defer(std::function<void()> work) override;
  void HideWindow() override;
  void ShowWindow() override;
  void ShowWindowMinimized() override;
  void SetWindowMinimized(bool minimized) override;
  void BringToFront() override;
  void Terminate() override;
  void WatchOutput(bool on) override;

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void CreateMenus();
  void CreateComponents();
  void Layout();
  int PlaceControls();
  int TextWidth(HWND control, HFONT font) const;
  int CaptionWidth(HWND control, ControlKind kind) const;
  void FitLabel(HWND label);
  void AddTrayIcon();
  void TrayNotify(UINT mouseMessage);
  void ShowTrayMenu();
  HWND EditOf(core::EditBox box) const;
  HWND LabelOf(core::Label label) const;
  HWND CheckBoxOf(core::CheckBox box) const;
  static UINT MenuCommandOf(core::MenuItem item);
  bool IsValueLabel(const ControlDesign& design) const;

  HINSTANCE instance_;
  int showCommand_;
  UINT dpi_ = 96;
  SIZE outerSize_{0, 0};
  HFONT formFont_ = nullptr, labelFont_ = nullptr;
  HWND tooltip_ = nullptr;
  HICON appIconSmall_ = nullptr, appIconLarge_ = nullptr, emptyIcon_ = nullptr;
  HICON trayImage_ = nullptr;
  bool trayAdded_ = false;
  int trayRetriesLeft_ = 0;  // tries left while the shell refuses the icon
  bool timerRunning_ = false;
  bool minimized_ = false;
  bool shownOnce_ = false;
  bool keepNextMinimize_ = false;
  bool skipNextTrayUp_ = false;
  UINT taskbarCreated_ = 0;
  std::deque<std::function<void()>> deferred_;
  std::unique_ptr<OutputActivity> outputActivity_;  // while OnlyAfterSilence is on
};

}  // namespace kwel::win32
