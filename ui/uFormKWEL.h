// KWEL's main window: the countdown, its controls and menus, the tray icon.
#pragma once

#include <QMainWindow>

#include <cstdint>
#include <memory>

#include "ui_uFormKWEL.h"

class QSessionManager;
class QSystemTrayIcon;
class QTimer;

namespace kwel::ui {

class TApplicationEvents;
class TDesktopNotifications;
class TTrayBinding;

// What becomes of the window once it has closed.
enum class TCloseAction { caNone, caHide, caFree, caMinimize };

inline constexpr const char* kHelpText =
    "Set time in seconds, Frequency in Hz\r"
    "Warning activates Balloon tip when 5s threshold is reached and application is minimized\r"
    "Start minimized will start application in System Tray after saving the ini file";
inline constexpr const char* kCloseQuestion = "Do you really want to close?";
inline constexpr const char* kBalloonText = "Warning: Sound will be played soon..";
inline constexpr int kBalloonTimeoutMs = 10000;

// The About box's text: the version line and two credit lines.
QString AboutText();

class TForm1 : public QMainWindow, public Ui::TForm1 {
  Q_OBJECT

 public:
  // Builds the window and its components, starts the timer, runs FormCreate.
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // Components that the form description does not hold.
  QTimer* Timer = nullptr;
  TApplicationEvents* ApplicationEvents = nullptr;
  QSystemTrayIcon* TrayIcon = nullptr;
  // Keeps TrayIcon working on every kind of tray; shows the balloon.
  TTrayBinding* TrayBinding = nullptr;
  TDesktopNotifications* Notifications = nullptr;

  // The countdown state.
  int32_t TimeLeft = 0;
  int32_t CurrentFrequency = 0;
  bool WarningShown = false;
  std::unique_ptr<QIcon> NormalIcon;
  std::unique_ptr<QIcon> WarningIcon;

  void UpdateFrequencyLabels(int32_t frequency);
  void UpdateTimerLabels(int32_t timer);
  void LoadSettingsFromIniFile();

  // Event handlers.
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

  // The end of the main block: show the window, or leave it in the tray when
  // it was made minimized during creation.
  void ShowAtStart();

  // The desktop session asks whether it may end: the close question. True
  // when the user agreed.
  bool QueryEndSession();

  // Whether a notification area is there to hide into.
  static bool HasTray();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void BindEvents();
  void SetTrayImage(const QIcon* icon);
  void SetLabelCaption(QLabel* label, const QString& caption);
  static void FitLabel(QLabel* label);
  void CommitData(QSessionManager& manager);

  bool sessionEnding_ = false;
};

}  // namespace kwel::ui
