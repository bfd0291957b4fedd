// The Qt front end's desktop integration (ui/DesktopIntegration.h) on the
// freedesktop desktops: the platform choice, X session management, the exit
// on termination signals, the StatusNotifierItem-aware tray binding and the
// desktop notifications of this folder.
#include "ui/DesktopIntegration.h"

#include <QSystemTrayIcon>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "desktop/Notifications.h"
#include "desktop/PlatformChoice.h"
#include "desktop/Session.h"
#include "desktop/SignalExit.h"
#include "desktop/TrayBinding.h"

namespace kwel::ui {

QByteArray PrepareDesktop() {
#if defined(__GLIBC__)
  // One allocator arena for every thread, before any thread starts: what a
  // large message from the session bus took on Qt's D-Bus thread then goes
  // back to the system when the menu gives memory back (DBusMenu.h), which
  // malloc_trim does not manage for the arenas of other threads. KWEL's
  // threads allocate little and seldom.
  mallopt(M_ARENA_MAX, 1);
#endif
  PreferX11WhereAvailable();
  // KWEL joins the desktop session itself (desktop/Session.h), not through Qt.
  return TakeSessionManager();
}

void EndOnDesktopSignals() { EndOnTerminationSignals(); }

DesktopSession::DesktopSession(core::Controller& controller, const QByteArray& address)
    : client_(std::make_unique<SessionClient>(controller, address)) {}

DesktopSession::~DesktopSession() = default;

namespace {

// The tray binding (a StatusNotifierItem where a watcher runs, Qt's icon on
// an XEmbed tray) and the desktop's notifications for the balloon.
class FreedesktopTray final : public DesktopTray {
 public:
  FreedesktopTray(QMenu* menu, QWidget* window, QObject* parent)
      : DesktopTray(parent),
        binding_(new TrayBinding(menu, window, this)),
        icon_(binding_->QtIcon()),
        notifications_(new DesktopNotifications(this)) {
    connect(binding_, &TrayBinding::Clicked, this, &DesktopTray::Clicked);
    connect(binding_, &TrayBinding::Settled, this, &DesktopTray::Settled);
  }

  QSystemTrayIcon* QtIcon() const override { return icon_; }
  void SetIcon(const QIcon& icon) override { binding_->SetIcon(icon); }
  void SetToolTip(const QString& text) override { binding_->SetToolTip(text); }
  void Show() override { binding_->Show(); }
  bool HasTray() const override { return binding_->HasTray(); }
  bool Pending() const override { return binding_->Pending(); }
  void ShowWarning(const QString& text, int timeoutMs) override {
    notifications_->ShowWarning(icon_, text, timeoutMs);
  }

 private:
  TrayBinding* binding_;
  // Qt's icon as the binding made it at the start, or null.
  QSystemTrayIcon* icon_;
  DesktopNotifications* notifications_;
};

}  // namespace

DesktopTray* DesktopTray::Create(QMenu* menu, QWidget* window, QObject* parent) {
  return new FreedesktopTray(menu, window, parent);
}

}  // namespace kwel::ui
