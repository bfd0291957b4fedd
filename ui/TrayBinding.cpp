#include "ui/TrayBinding.h"

#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QMenu>
#include <QTimer>

#include <unistd.h>

namespace kwel::ui {
namespace {

constexpr const char* kWatcherService = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// How long a host that has just appeared is given to take the icon by itself
// (Qt registers it as soon as it learns of the host, where it does).
constexpr int kSettleMs = 700;

}  // namespace

TTrayBinding::TTrayBinding(QSystemTrayIcon* icon, QMenu* menu, QObject* parent)
    : QObject(parent), icon_(icon), menu_(menu) {
  Bind(icon_);
  check_ = new QTimer(this);
  check_->setSingleShot(true);
  check_->setInterval(kSettleMs);
  connect(check_, &QTimer::timeout, this, &TTrayBinding::CheckRegistration);
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected()) {
    watcher_ = new QDBusServiceWatcher(QString::fromLatin1(kWatcherService), bus,
                                       QDBusServiceWatcher::WatchForRegistration, this);
    connect(watcher_, &QDBusServiceWatcher::serviceRegistered, check_,
            qOverload<>(&QTimer::start));
  }
}

void TTrayBinding::Bind(QSystemTrayIcon* icon) {
  connect(icon, &QSystemTrayIcon::activated, this, &TTrayBinding::OnActivated);
}

void TTrayBinding::OnActivated(QSystemTrayIcon::ActivationReason reason) {
  if (reason == QSystemTrayIcon::Trigger) {
    Q_EMIT Clicked();
  } else if (reason == QSystemTrayIcon::Context && menu_ && !menu_->isVisible()) {
    // An XEmbed tray has opened the menu already at the click; a host that
    // calls ContextMenu expects the icon to show it, where the pointer is.
    menu_->popup(QCursor::pos());
  }
}

bool TTrayBinding::RegisteredWithWatcher() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()) return false;
  QDBusMessage get = QDBusMessage::createMethodCall(
      QString::fromLatin1(kWatcherService), QString::fromLatin1(kWatcherPath),
      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  get << QString::fromLatin1(kWatcherService) << QStringLiteral("RegisteredStatusNotifierItems");
  const QDBusReply<QDBusVariant> reply = bus.call(get, QDBus::Block, 2000);
  if (!reply.isValid()) return false;
  const auto self = static_cast<uint>(getpid());
  // Each entry is "<bus name>/<object path>", or a bare bus name.
  for (const QString& item : reply.value().variant().toStringList()) {
    const QString service = item.section(QLatin1Char('/'), 0, 0);
    const QDBusReply<uint> pid = bus.interface()->servicePid(service);
    if (pid.isValid() && pid.value() == self) return true;
  }
  return false;
}

void TTrayBinding::CheckRegistration() {
  if (!RegisteredWithWatcher()) Recreate();
}

void TTrayBinding::Recreate() {
  // A new icon asks the desktop afresh which kind of notification area it
  // has, and registers with the host that is there now.
  QSystemTrayIcon* old = icon_;
  auto* fresh = new QSystemTrayIcon(old->icon(), old->parent());
  fresh->setObjectName(old->objectName());
  fresh->setToolTip(old->toolTip());
  fresh->setContextMenu(menu_);
  Bind(fresh);
  old->disconnect(this);
  old->setContextMenu(nullptr);
  old->hide();
  icon_ = fresh;
  fresh->setVisible(true);
  Q_EMIT IconReplaced(fresh);
  old->deleteLater();
}

}  // namespace kwel::ui
