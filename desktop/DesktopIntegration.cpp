// The Qt front end's desktop integration (ui/DesktopIntegration.h) on the
// freedesktop desktops: the platform choice, X session management, the exit
// on termination signals, the StatusNotifierItem-aware tray binding and the
// desktop notifications of this folder.
#include "ui/DesktopIntegration.h"

#include <QSystemTrayIcon>

#include "desktop/Notifications.h"
#include "desktop/PlatformChoice.h"
#include "desktop/Session.h"
#include "desktop/SignalExit.h"
#include "desktop/TrayBinding.h"

namespace kwel::ui {

QByteArray PrepareDesktop() {
  PreferX11WhereAvailable();
  // KWEL joins the desktop session itself (desktop/Session.h), not through Qt.
  return TakeSessionManager();
}

void EndOnDesktopSignals() { EndOnTerminationSignals(); }

DesktopSession::DesktopSession(core::Controller& controller, const QByteArray& address)
    : client_(std::make_unique<TSessionClient>(controller, address)) {}

DesktopSession::~DesktopSession() = default;

DesktopTray::DesktopTray(QSystemTrayIcon* icon, QMenu* menu, QObject* parent)
    : QObject(parent), icon_(icon) {
  auto* binding = new TTrayBinding(icon, menu, this);
  connect(binding, &TTrayBinding::Clicked, this, &DesktopTray::Clicked);
  binding_ = binding;
  notifications_ = new TDesktopNotifications(this);
}

void DesktopTray::IconChanged() { static_cast<TTrayBinding*>(binding_)->IconChanged(); }

void DesktopTray::ShowWarning(const QString& text, int timeoutMs) {
  static_cast<TDesktopNotifications*>(notifications_)->ShowWarning(icon_, text, timeoutMs);
}

bool DesktopTray::Available() {
  return QSystemTrayIcon::isSystemTrayAvailable() || TTrayBinding::OwnItemShown();
}

}  // namespace kwel::ui
