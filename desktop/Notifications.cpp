#include "desktop/Notifications.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QSystemTrayIcon>
#include <QVariantMap>

#include "desktop/SessionBus.h"

namespace kwel::ui {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// The icon theme's warning sign, as the platform's warning balloon shows it.
constexpr const char* kWarningIcon = "dialog-warning";
// Normal, not critical: servers keep critical notifications until they are
// clicked away, and the warning has its own time-out.
constexpr uchar kUrgencyNormal = 1;

}  // namespace

DesktopNotifications::DesktopNotifications(QObject* parent) : QObject(parent) {}

bool DesktopNotifications::ServerAvailable() {
  QDBusConnection bus = TSessionBus::Connection();
  if (!bus.isConnected()) return false;
  QDBusConnectionInterface* daemon = bus.interface();
  if (!daemon) return false;
  const QString service = QString::fromLatin1(kService);
  if (daemon->isServiceRegistered(service).value()) return true;
  return daemon->activatableServiceNames().value().contains(service);
}

void DesktopNotifications::ShowWarning(QSystemTrayIcon* trayIcon, const QString& text,
                                       int timeoutMs) {
  if (!ServerAvailable()) {
    // Qt's icon is never a StatusNotifierItem (TrayBinding.h), whose balloon
    // would be a notification too: its balloon is its own, in an X tray.
    if (trayIcon) trayIcon->showMessage(QString(), text, QSystemTrayIcon::Warning, timeoutMs);
    return;
  }
  QDBusMessage call =
      QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                     QString::fromLatin1(kInterface), QStringLiteral("Notify"));
  QVariantMap hints;
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue(kUrgencyNormal));
  hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("org.kwel.KWEL"));
  call << QStringLiteral("KWEL") << lastId_ << QString::fromLatin1(kWarningIcon) << QString()
       << text << QStringList() << hints << static_cast<int32_t>(timeoutMs);
  auto* watcher = new QDBusPendingCallWatcher(TSessionBus::Connection().asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    const QDBusPendingReply<uint32_t> reply = *w;
    if (!reply.isError()) lastId_ = reply.value();
    w->deleteLater();
  });
}

}  // namespace kwel::ui
