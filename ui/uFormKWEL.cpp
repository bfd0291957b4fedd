#include "ui/uFormKWEL.h"

#include <QApplication>
#include <QCloseEvent>
#include <QShowEvent>
#include <QTimer>

#include <string_view>
#include <utility>

#include "tone/OutputActivity.h"
#include "ui/ApplicationEvents.h"
#include "ui/Boxes.h"
#include "ui/DesktopIntegration.h"
#include "ui/Icons.h"
#include "ui/LookAndFeel.h"

namespace kwel::ui {

using core::Controller;

namespace {

// The menus' commands: the form description's actions, by name, and the
// handler each runs. The design tests check that every action is here.
constexpr TForm1::MenuCommand kMenuCommands[] = {
    {"MenuEntryExit", &TForm1::MenuEntryExitClick},
    {"MenuEntryHelp", &TForm1::MenuEntryHelpClick},
    {"MenuEntryAbout", &TForm1::MenuEntryAboutClick},
    {"Activate", &TForm1::ActivateClick},
    {"Deactivate", &TForm1::DeactivateClick},
    {"Exit1", &TForm1::Exit1Click},
};

constexpr bool EachActionOnce() {
  for (const auto& a : kMenuCommands) {
    int same = 0;
    for (const auto& b : kMenuCommands) same += std::string_view(a.action) == b.action;
    if (same != 1) return false;
  }
  return true;
}
static_assert(EachActionOnce(), "an action bound twice");

}  // namespace

std::span<const TForm1::MenuCommand> TForm1::MenuCommands() { return kMenuCommands; }

TForm1::TForm1(QWidget* parent) : QMainWindow(parent), core_(*this, core::DefaultTonePlayer()) {
  setupUi(this);
  ApplyDesignFontHeights(this);
  AssignAccessKeys(MainMenu);
  AssignAccessKeys(PopupMenuTray);

  // A small utility window: fixed size (the client area's, as designed, and
  // the menu bar), no maximize button, where designed.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  const QSize client = ClientArea->maximumSize();
  setFixedSize(client.width(), client.height() + MainMenu->sizeHint().height());
  move(700, 400);

  Timer = new QTimer(this);
  Timer->setObjectName(QStringLiteral("Timer"));
  Timer->setTimerType(Qt::PreciseTimer);
  Timer->setInterval(1000);

  ApplicationEvents = new ApplicationEventFilter(this);
  ApplicationEvents->setObjectName(QStringLiteral("ApplicationEvents"));

  TrayBinding = DesktopTray::Create(PopupMenuTray, this, this);
  TrayIcon = TrayBinding->QtIcon();
  TrayBinding->SetIcon(QApplication::windowIcon());
  TrayBinding->SetToolTip(QString::fromLatin1(core::kApplicationTitle));
  TrayBinding->Show();

  BindEvents();
  Timer->start();
  FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::BindEvents() {
  // Every component's event and the handler it runs, as the form description
  // binds them by name; each handler hands its event to the controller.
  const auto on = [this](auto* sender, auto signal, void (TForm1::*handler)(),
                         Qt::ConnectionType type = Qt::AutoConnection) {
    connect(sender, signal, this, handler, type);
  };
  on(Timer, &QTimer::timeout, &TForm1::TimerTimer);
  on(ButtonSetTimeNew, &QPushButton::clicked, &TForm1::ButtonSetTimeNewClick);
  on(ButtonSaveToIni, &QPushButton::clicked, &TForm1::ButtonSaveToIniClick);
  on(ButtonSetFrequencyNew, &QPushButton::clicked, &TForm1::ButtonSetFrequencyNewClick);
  on(ButtonLoadFromIni, &QPushButton::clicked, &TForm1::ButtonLoadFromIniClick);
  on(ButtonTestSoundNew, &QPushButton::clicked, &TForm1::ButtonTestSoundNewClick);
  for (const MenuCommand& command : kMenuCommands)
    on(findChild<QAction*>(QLatin1String(command.action)), &QAction::triggered, command.handler);
  // Hiding from inside the state change itself confuses window managers, so
  // the minimize handler runs once the change has been delivered.
  on(ApplicationEvents, &ApplicationEventFilter::Minimize, &TForm1::ApplicationEventsMinimize,
     Qt::QueuedConnection);
  on(TrayBinding, &DesktopTray::Clicked, &TForm1::TrayIconClick);
  // FormCreate comes from the constructor; a close request goes from
  // closeEvent to the controller (Controller::CloseRequest), which asks its
  // own FormCloseQuery and runs its FormClose.
}

// ---- Handlers: each event goes to the controller ------------------------------

void TForm1::UpdateFrequencyLabels(int32_t frequency) { core_.UpdateFrequencyLabels(frequency); }
void TForm1::UpdateTimerLabels(int32_t timer) { core_.UpdateTimerLabels(timer); }
void TForm1::LoadSettingsFromIniFile() { core_.LoadSettingsFromIniFile(); }

void TForm1::TimerTimer() { core_.Dispatch(&Controller::TimerTimer); }
void TForm1::FormCreate() { core_.Dispatch(&Controller::FormCreate); }
void TForm1::ApplicationEventsMinimize() { core_.Dispatch(&Controller::ApplicationEventsMinimize); }
void TForm1::MenuEntryExitClick() { core_.Dispatch(&Controller::MenuEntryExitClick); }
void TForm1::MenuEntryAboutClick() { core_.Dispatch(&Controller::MenuEntryAboutClick); }
void TForm1::MenuEntryHelpClick() { core_.Dispatch(&Controller::MenuEntryHelpClick); }
void TForm1::FormClose(TCloseAction& action) { core_.FormClose(action); }
void TForm1::TrayIconClick() { core_.Dispatch(&Controller::TrayIconClick); }
void TForm1::ActivateClick() { core_.Dispatch(&Controller::ActivateClick); }
void TForm1::DeactivateClick() { core_.Dispatch(&Controller::DeactivateClick); }
void TForm1::Exit1Click() { core_.Dispatch(&Controller::Exit1Click); }
void TForm1::FormCloseQuery(bool& canClose) { core_.FormCloseQuery(canClose); }
void TForm1::ButtonSetTimeNewClick() { core_.Dispatch(&Controller::ButtonSetTimeNewClick); }
void TForm1::ButtonTestSoundNewClick() { core_.Dispatch(&Controller::ButtonTestSoundNewClick); }
void TForm1::ButtonLoadFromIniClick() { core_.Dispatch(&Controller::ButtonLoadFromIniClick); }
void TForm1::ButtonSaveToIniClick() { core_.Dispatch(&Controller::ButtonSaveToIniClick); }
void TForm1::ButtonSetFrequencyNewClick() {
  core_.Dispatch(&Controller::ButtonSetFrequencyNewClick);
}

void TForm1::ShowAtStart() {
  // Staying hidden in the tray needs a tray: where the desktop has yet to
  // answer the icon's registration, the window stays hidden until it has,
  // or a moment has passed. A window to be shown is shown at once.
  if (CheckBoxStartMinimized->isChecked() && TrayBinding->Pending()) {
    connect(TrayBinding, &DesktopTray::Settled, this, [this] { core_.ShowAtStart(); },
            Qt::SingleShotConnection);
    return;
  }
  core_.ShowAtStart();
}

void TForm1::closeEvent(QCloseEvent* event) { event->setAccepted(core_.CloseRequest()); }

// ---- Controls ---------------------------------------------------------------------

// The core's controls are the widgets of the same name (core::NameOf); the
// design tests check that the form description has each, of its class.

// The search through the window's children is made once per control, not
// on every tick that sets the time label.
template <typename Widget, typename Control>
Widget* TForm1::Named(Control control) const {
  const char* name = core::NameOf(control);
  auto found = named_.find(name);
  if (found == named_.end())
    found = named_.emplace(name, findChild<Widget*>(QLatin1String(name))).first;
  return static_cast<Widget*>(found->second);
}

QLineEdit* TForm1::EditOf(core::EditBox box) const { return Named<QLineEdit>(box); }

QLabel* TForm1::LabelOf(core::Label label) const { return Named<QLabel>(label); }

QCheckBox* TForm1::CheckBoxOf(core::CheckBox box) const { return Named<QCheckBox>(box); }

QAction* TForm1::MenuItemOf(core::MenuItem item) const { return Named<QAction>(item); }

std::string TForm1::Text(core::EditBox box) const { return EditOf(box)->text().toStdString(); }

void TForm1::SetText(core::EditBox box, const std::string& text) {
  EditOf(box)->setText(QString::fromStdString(text));
}

void TForm1::SetCaption(core::Label label, const std::string& caption) {
  QLabel* shown = LabelOf(label);
  shown->setText(QString::fromStdString(caption));
  // Sizing means laying the text out; while the window is hidden in the tray
  // that waits until it is shown again.
  if (isVisible()) FitLabel(shown);
}

void TForm1::FitLabel(QLabel* label) {
  // Labels size themselves to their text and keep their left edge.
  label->resize(label->sizeHint().width(), label->height());
}

void TForm1::showEvent(QShowEvent* event) {
  for (QLabel* label : {LabelTimeleft, LabelTimer, LabelFrequency, LabelFreq}) FitLabel(label);
  QMainWindow::showEvent(event);
}

bool TForm1::Checked(core::CheckBox box) const { return CheckBoxOf(box)->isChecked(); }

void TForm1::SetChecked(core::CheckBox box, bool checked) { CheckBoxOf(box)->setChecked(checked); }

void TForm1::SetMenuChecked(core::MenuItem item, bool checked) {
  MenuItemOf(item)->setChecked(checked);
}

void TForm1::SetTimerEnabled(bool enabled) {
  if (!enabled)
    Timer->stop();
  else if (!Timer->isActive())
    Timer->start();
}

// ---- Tray icon --------------------------------------------------------------------

std::unique_ptr<core::Icon> TForm1::NewIcon() { return std::make_unique<QtIcon>(); }

void TForm1::DecodeIcon(core::Icon& icon, const std::string& bytes) {
  static_cast<QtIcon&>(icon).image = DecodeIconFile(bytes);
}

// The tray is never left without an image: without one of its own (an icon
// file that failed to load or holds no image) it shows the application's.
void TForm1::SetTrayImage(const core::Icon* icon) {
  const QIcon image = ImageOf(icon);
  TrayBinding->SetIcon(image.isNull() ? QApplication::windowIcon() : image);
}

void TForm1::ShowBalloon(const std::string& text) {
  TrayBinding->ShowWarning(QString::fromStdString(text), core::kBalloonTimeoutMs);
}

bool TForm1::HasTray() const { return TrayBinding->HasTray(); }

bool TForm1::TrayAvailable() const { return HasTray(); }

void TForm1::ShowTrayIcon() { TrayBinding->Show(); }

// ---- Boxes, window, sound, ending -------------------------------------------------

core::BoxAnswer TForm1::ShowBox(const core::BoxRequest& request) { return ui::ShowBox(request); }

void TForm1::Defer(std::function<void()> work) {
  // A queued call, run from the event loop once the current event is done;
  // dropped when the window goes first.
  QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void TForm1::HideWindow() { hide(); }

void TForm1::ShowWindow() { show(); }

void TForm1::ShowWindowMinimized() { showMinimized(); }

void TForm1::SetWindowMinimized(bool minimized) {
  const Qt::WindowStates state =
      minimized ? windowState() | Qt::WindowMinimized : windowState() & ~Qt::WindowMinimized;
  // Before the window was first shown the state is only noted, not handed to
  // a native window: a window created iconic can come back iconic when the
  // tray brings it up, and hide again.
  if (testAttribute(Qt::WA_WState_Created))
    setWindowState(state);
  else
    overrideWindowState(state);
}

void TForm1::BringToFront() {
  raise();
  activateWindow();
}

void TForm1::Terminate() { QCoreApplication::exit(0); }

void TForm1::WatchOutput(bool on) {
  if (!on) {
    outputActivity_.reset();
  } else if (!outputActivity_) {
    // Reports come on the watcher's thread; the controller hears them here.
    outputActivity_ = WatchOutputActivity([this](bool playing) {
      QMetaObject::invokeMethod(
          this, [this, playing] { core_.OthersPlaying(playing); }, Qt::QueuedConnection);
    });
  }
}

}  // namespace kwel::ui
