// KWEL's main window on Qt Widgets: the controls of the form description,
// the timer, the tray icon and its menu, bound to the window's behaviour in
// core::Controller. TForm1 is the controller's view.
#pragma once

#include <QMainWindow>
#include <QSystemTrayIcon>

#include <cstdint>
#include <span>
#include <unordered_map>

#include "core/Controller.h"
#include "ui_uFormKWEL.h"

class QTimer;

namespace kwel {
class OutputActivity;
}

namespace kwel::ui {

class ApplicationEventFilter;
using core::TCloseAction;
class DesktopTray;

class TForm1 : public QMainWindow, public Ui::TForm1, private core::View {
  Q_OBJECT

 public:
  // Builds the window and its components, starts the timer, runs FormCreate.
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // Components that the form description does not hold.
  QTimer* Timer = nullptr;
  ApplicationEventFilter* ApplicationEvents = nullptr;
  // The tray icon on every kind of notification area. TrayIcon is Qt's
  // icon where the icon is Qt's (an X tray, or none at the start), and null
  // where the desktop's tray shows an item of KWEL's own (ui/DesktopIntegration.h).
  DesktopTray* TrayBinding = nullptr;
  QSystemTrayIcon* TrayIcon = nullptr;

  // The window's behaviour and the countdown state (TimeLeft, ...).
  core::Controller& Core() { return core_; }

  void UpdateFrequencyLabels(int32_t frequency);
  void UpdateTimerLabels(int32_t timer);
  void LoadSettingsFromIniFile();

  // Event handlers: each hands its event to the controller.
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

  // The end of the main block: show the window, or leave it in the tray.
  void ShowAtStart();

  // Whether a notification area is there to hide into.
  bool HasTray() const;

  // Each menu command (an action of the form description, by name) and the
  // handler it runs; BindEvents binds each once.
  struct MenuCommand {
    const char* action;
    void (TForm1::*handler)();
  };
  static std::span<const MenuCommand> MenuCommands();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void BindEvents();
  static void FitLabel(QLabel* label);
  QLineEdit* EditOf(core::EditBox box) const;
  QLabel* LabelOf(core::Label label) const;
  QCheckBox* CheckBoxOf(core::CheckBox box) const;
  QAction* MenuItemOf(core::MenuItem item) const;
  // The control of a core name (core::NameOf), looked up in the window once.
  template <typename Widget, typename Control>
  Widget* Named(Control control) const;

  // core::View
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

  // The controls found by name so far, by core::NameOf's text (one string
  // each, so its address serves as the key).
  mutable std::unordered_map<const char*, QObject*> named_;
  core::Controller core_;
  // Watches the output while OnlyAfterSilence is on; goes before the window.
  std::unique_ptr<OutputActivity> outputActivity_;
};

}  // namespace kwel::ui
