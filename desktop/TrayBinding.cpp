#include "desktop/TrayBinding.h"

#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QMenu>
#include <QTimer>

#include "desktop/StatusNotifierItem.h"

#include <unistd.h>

namespace kwel::ui {
namespace {

constexpr const char* kWatcherService = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// How long a host that has just appeared is given to take the icon by itself
// (Qt registers it as soon as it learns of the host, where it does).
constexpr int kSettleMs = 700;

bool ownItemShown = false;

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
    connect(watcher_, &QDBusServiceWatcher::serviceRegistered, check_, qOverload<>(&QTimer::start));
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
    ShowMenu(0, 0);
  }
}

void TTrayBinding::ShowMenu(int x, int y) {
  if (!menu_ || menu_->isVisible()) return;
  menu_->popup(x || y ? QPoint(x, y) : QCursor::pos());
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

bool TTrayBinding::OwnItemShown() { return ownItemShown; }

void TTrayBinding::IconChanged() {
  if (ownItem_) ownItem_->SetIcon(icon_->icon());
}

void TTrayBinding::CheckRegistration() {
  if (ownItem_) {
    // The host started anew: the item registers with it again.
    ownItem_->Register();
    return;
  }
  // Qt's icon is in a tray already (XEmbed, or its own item): nothing to do.
  if (QSystemTrayIcon::isSystemTrayAvailable() || RegisteredWithWatcher()) return;
  ownItem_ = new TStatusNotifierItem(this);
  ownItem_->SetIcon(icon_->icon());
  ownItem_->SetToolTip(icon_->toolTip());
  connect(ownItem_, &TStatusNotifierItem::Activated, this, [this] { Q_EMIT Clicked(); });
  connect(ownItem_, &TStatusNotifierItem::ContextMenuRequested, this, &TTrayBinding::ShowMenu);
  ownItemShown = ownItem_->Register();
}

}  // namespace kwel::ui
