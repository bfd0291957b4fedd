#include "ui/uFormKWEL.h"

#include <QApplication>
#include <QCloseEvent>
#include <QShowEvent>
#include <QSessionManager>
#include <QSystemTrayIcon>
#include <QTimer>

#include <array>
#include <string>

#include "platform/Convert.h"
#include "settings/IniFile.h"
#include "tone/Tone.h"
#include "ui/ApplicationEvents.h"
#include "ui/Framework.h"
#include "ui/Notifications.h"
#include "ui/TrayBinding.h"

#ifndef KWEL_VERSION
#define KWEL_VERSION "1.0.3.0"
#endif

namespace kwel::ui {
namespace {

std::string TextOf(const QLineEdit* edit) { return edit->text().toStdString(); }

QString Decimal(int32_t value) { return QString::fromStdString(IntToStr(value)); }

// Signed 32-bit steps that wrap around instead of overflowing.
int32_t Plus(int32_t value, int32_t delta) {
  return static_cast<int32_t>(static_cast<uint32_t>(value) + static_cast<uint32_t>(delta));
}

}  // namespace

QString AboutText() {
  return QStringLiteral("KWEL v" KWEL_VERSION "\r"
                        "Keeps powered speakers awake with a short tone\r"
                        "https://www.example.org/kwel");
}

TForm1::TForm1(QWidget* parent) : QMainWindow(parent) {
  setupUi(this);
  ApplyDesignFontHeights(this);
  AssignAccessKeys(MainMenu);
  AssignAccessKeys(PopupMenuTray);

  // A small utility window: fixed size, no maximize button, where designed.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  ClientArea->setFixedSize(360, 170);
  setFixedSize(360, 170 + MainMenu->sizeHint().height());
  move(700, 400);

  Timer = new QTimer(this);
  Timer->setObjectName(QStringLiteral("Timer"));
  Timer->setTimerType(Qt::PreciseTimer);
  Timer->setInterval(1000);

  ApplicationEvents = new TApplicationEvents(this);
  ApplicationEvents->setObjectName(QStringLiteral("ApplicationEvents"));

  TrayIcon = new QSystemTrayIcon(this);
  TrayIcon->setObjectName(QStringLiteral("TrayIcon"));
  TrayIcon->setIcon(QApplication::windowIcon());
  TrayIcon->setToolTip(QString::fromLatin1(kApplicationTitle));
  TrayIcon->setContextMenu(PopupMenuTray);
  TrayIcon->setVisible(true);
  TrayBinding = new TTrayBinding(TrayIcon, PopupMenuTray, this);
  Notifications = new TDesktopNotifications(this);

  BindEvents();
  Timer->start();
  Guard([this] { FormCreate(); });
}

TForm1::~TForm1() = default;

void TForm1::BindEvents() {
  // Every event reaches its handler through the guard.
  const auto on = [this](auto* sender, auto signal, void (TForm1::*handler)()) {
    connect(sender, signal, this, [this, handler] { Guard([this, handler] { (this->*handler)(); }); });
  };
  on(Timer, &QTimer::timeout, &TForm1::TimerTimer);
  on(ButtonSetTimeNew, &QPushButton::clicked, &TForm1::ButtonSetTimeNewClick);
  on(ButtonSaveToIni, &QPushButton::clicked, &TForm1::ButtonSaveToIniClick);
  on(ButtonSetFrequencyNew, &QPushButton::clicked, &TForm1::ButtonSetFrequencyNewClick);
  on(ButtonLoadFromIni, &QPushButton::clicked, &TForm1::ButtonLoadFromIniClick);
  on(ButtonTestSoundNew, &QPushButton::clicked, &TForm1::ButtonTestSoundNewClick);
  on(MenuEntryExit, &QAction::triggered, &TForm1::MenuEntryExitClick);
  on(MenuEntryHelp, &QAction::triggered, &TForm1::MenuEntryHelpClick);
  on(MenuEntryAbout, &QAction::triggered, &TForm1::MenuEntryAboutClick);
  on(Activate, &QAction::triggered, &TForm1::ActivateClick);
  on(Deactivate, &QAction::triggered, &TForm1::DeactivateClick);
  on(Exit1, &QAction::triggered, &TForm1::Exit1Click);
  // Hiding from inside the state change itself confuses window managers, so
  // the minimize handler runs once the change has been delivered.
  connect(ApplicationEvents, &TApplicationEvents::Minimize, this,
          [this] { Guard([this] { ApplicationEventsMinimize(); }); }, Qt::QueuedConnection);
  connect(TrayBinding, &TTrayBinding::Clicked, this, [this] { Guard([this] { TrayIconClick(); }); });
  connect(qApp, &QGuiApplication::commitDataRequest, this,
          [this](QSessionManager& manager) { CommitData(manager); }, Qt::DirectConnection);
}

// ---- Countdown -------------------------------------------------------------

void TForm1::SetLabelCaption(QLabel* label, const QString& caption) {
  label->setText(caption);
  // Sizing means laying the text out; while the window is hidden in the tray
  // that waits until it is shown again.
  if (isVisible()) FitLabel(label);
}

void TForm1::FitLabel(QLabel* label) {
  // Labels size themselves to their text and keep their left edge.
  label->resize(label->sizeHint().width(), label->height());
}

void TForm1::showEvent(QShowEvent* event) {
  for (QLabel* label : {LabelTimeleft, LabelTimer, LabelFrequency, LabelFreq}) FitLabel(label);
  QMainWindow::showEvent(event);
}

void TForm1::UpdateTimerLabels(int32_t timer) {
  TimeLeft = timer;
  SetLabelCaption(LabelTimer, Decimal(timer) + QStringLiteral(" s"));
  EditTime->setText(Decimal(timer));
}

void TForm1::UpdateFrequencyLabels(int32_t frequency) {
  SetLabelCaption(LabelFreq, Decimal(frequency) + QStringLiteral(" Hz"));
  EditFrequency->setText(Decimal(frequency));
}

void TForm1::TimerTimer() {
  TimeLeft = Plus(TimeLeft, -1);
  SetLabelCaption(LabelTimer, Decimal(TimeLeft) + QStringLiteral(" s"));
  if (TimeLeft == 0) {
    PlayTone(CurrentFrequency);
    TimeLeft = Plus(StrToInt(TextOf(EditTime)), 1);
    WarningShown = false;
    SetTrayImage(NormalIcon.get());
  } else if (!WarningShown && TimeLeft <= 5) {
    WarningShown = true;
    SetTrayImage(WarningIcon.get());
    if (CheckBoxWarning->isChecked())
      Notifications->ShowWarning(TrayIcon, QString::fromLatin1(kBalloonText), kBalloonTimeoutMs);
  }
}

void TForm1::SetTrayImage(const QIcon* icon) {
  TrayIcon->setIcon(icon ? *icon : QIcon());
  TrayBinding->IconChanged();
}

void TForm1::ButtonSetTimeNewClick() { UpdateTimerLabels(StrToInt(TextOf(EditTime))); }

void TForm1::ButtonSetFrequencyNewClick() {
  const int32_t f = StrToInt(TextOf(EditFrequency));
  CurrentFrequency = f;
  UpdateFrequencyLabels(f);
}

void TForm1::ButtonTestSoundNewClick() { PlayTone(CurrentFrequency); }

void TForm1::ActivateClick() {
  Activate->setChecked(true);
  Deactivate->setChecked(false);
  if (!Timer->isActive()) Timer->start();
}

void TForm1::DeactivateClick() {
  Activate->setChecked(false);
  Deactivate->setChecked(true);
  Timer->stop();
}

// ---- Settings file ---------------------------------------------------------

void TForm1::LoadSettingsFromIniFile() {
  IniFileName = kIniFileLiteral;
  const std::string timer = ReadIniString(IniFileName, kIniSectionSettings, kIniKeyTimer);
  const std::string frequency = ReadIniString(IniFileName, kIniSectionSettings, kIniKeyFrequency);
  const std::string warning = ReadIniString(IniFileName, kIniSectionSettings, kIniKeyWarning);
  const std::string minimized = ReadIniString(IniFileName, kIniSectionSettings, kIniKeyMinimized);
  const std::string startSound = ReadIniString(IniFileName, kIniSectionSettings, kIniKeyStartSound);

  UpdateTimerLabels(StrToInt(timer));
  UpdateFrequencyLabels(StrToInt(frequency));
  CheckBoxWarning->setChecked(StrToBool(warning));
  CheckBoxStartMinimized->setChecked(StrToBool(minimized));
  CheckBoxStartSound->setChecked(StrToBool(startSound));
  CurrentFrequency = StrToInt(frequency);
}

void TForm1::ButtonLoadFromIniClick() { LoadSettingsFromIniFile(); }

void TForm1::ButtonSaveToIniClick() {
  IniFileName = kIniFileLiteral;
  WriteIniString(IniFileName, kIniSectionSettings, kIniKeyTimer, TextOf(EditTime));
  WriteIniString(IniFileName, kIniSectionSettings, kIniKeyFrequency, TextOf(EditFrequency));
  WriteIniString(IniFileName, kIniSectionSettings, kIniKeyWarning, BoolToStr(CheckBoxWarning->isChecked()));
  WriteIniString(IniFileName, kIniSectionSettings, kIniKeyMinimized, BoolToStr(CheckBoxStartMinimized->isChecked()));
  WriteIniString(IniFileName, kIniSectionSettings, kIniKeyStartSound, BoolToStr(CheckBoxStartSound->isChecked()));
}

// ---- Creation --------------------------------------------------------------

void TForm1::FormCreate() {
  WarningShown = false;
  NormalIcon = std::make_unique<QIcon>();
  LoadIconFromFile(*NormalIcon, QStringLiteral("KWEL.ico"));
  WarningIcon = std::make_unique<QIcon>();
  LoadIconFromFile(*WarningIcon, QStringLiteral("KWELwarning.ico"));
  LoadSettingsFromIniFile();
  if (CheckBoxStartMinimized->isChecked()) {
    hide();
    // Only noted, not handed to the native window: a window created iconic
    // can come back iconic when the tray brings it up, and hide again.
    overrideWindowState(windowState() | Qt::WindowMinimized);
    TrayIcon->setVisible(true);
  }
  UpdateTimerLabels(TimeLeft);
  UpdateFrequencyLabels(CurrentFrequency);
  if (CheckBoxStartSound->isChecked()) PlayTone(CurrentFrequency);
}

void TForm1::ShowAtStart() {
  if (!(windowState() & Qt::WindowMinimized)) {
    show();
  } else if (!HasTray()) {
    // Nowhere to hide into: stay reachable as a minimized window.
    overrideWindowState(windowState() & ~Qt::WindowMinimized);
    showMinimized();
  }
}

// ---- Tray and minimizing ---------------------------------------------------

bool TForm1::HasTray() {
  return QSystemTrayIcon::isSystemTrayAvailable() || TTrayBinding::OwnItemShown();
}

void TForm1::ApplicationEventsMinimize() {
  // Without a notification area, hiding would leave no way back.
  if (!HasTray()) return;
  hide();
  setWindowState(windowState() | Qt::WindowMinimized);
  TrayIcon->setVisible(true);
}

void TForm1::TrayIconClick() {
  setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
}

// ---- Menus, boxes, ending --------------------------------------------------

void TForm1::MenuEntryHelpClick() { ShowPlainMessage(QString::fromLatin1(kHelpText)); }

void TForm1::MenuEntryAboutClick() { ShowPlainMessage(AboutText()); }

void TForm1::MenuEntryExitClick() { QCoreApplication::exit(0); }

void TForm1::Exit1Click() { QCoreApplication::exit(0); }

void TForm1::FormCloseQuery(bool& canClose) {
  canClose = Confirm(QString::fromLatin1(kCloseQuestion));
}

void TForm1::FormClose(TCloseAction& action) { action = TCloseAction::caFree; }

void TForm1::closeEvent(QCloseEvent* event) {
  if (sessionEnding_) {
    // The session already asked and was told yes: end without asking again.
    event->accept();
    QCoreApplication::exit(0);
    return;
  }
  bool canClose = true;
  TCloseAction action = TCloseAction::caHide;
  Guard([&] {
    FormCloseQuery(canClose);
    if (canClose) FormClose(action);
  });
  if (!canClose || action == TCloseAction::caNone) {
    event->ignore();
    return;
  }
  event->accept();
  QCoreApplication::exit(0);
}

bool TForm1::QueryEndSession() {
  bool canClose = true;
  Guard([&] { FormCloseQuery(canClose); });
  return canClose;
}

void TForm1::CommitData(QSessionManager& manager) {
  if (!manager.allowsInteraction()) return;
  const bool agreed = QueryEndSession();
  manager.release();
  if (agreed)
    sessionEnding_ = true;
  else
    manager.cancel();
}

}  // namespace kwel::ui
