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
    : client_(std::make_unique<TSessionClient>(controller, address)) {}

DesktopSession::~DesktopSession() = default;

DesktopTray::DesktopTray(QMenu* menu, QWidget* window, QObject* parent) : QObject(parent) {
  auto* binding = new TTrayBinding(menu, window, this);
  connect(binding, &TTrayBinding::Clicked, this, &DesktopTray::Clicked);
  connect(binding, &TTrayBinding::Settled, this, &DesktopTray::Settled);
  binding_ = binding;
  icon_ = binding->QtIcon();
  notifications_ = new TDesktopNotifications(this);
}

static TTrayBinding* Binding(QObject* binding) { return static_cast<TTrayBinding*>(binding); }

void DesktopTray::SetIcon(const QIcon& icon) { Binding(binding_)->SetIcon(icon); }

void DesktopTray::SetToolTip(const QString& text) { Binding(binding_)->SetToolTip(text); }

void DesktopTray::Show() { Binding(binding_)->Show(); }

bool DesktopTray::HasTray() const { return Binding(binding_)->HasTray(); }

bool DesktopTray::Pending() const { return Binding(binding_)->Pending(); }

void DesktopTray::ShowWarning(const QString& text, int timeoutMs) {
  static_cast<TDesktopNotifications*>(notifications_)->ShowWarning(icon_, text, timeoutMs);
}

}  // namespace kwel::ui
