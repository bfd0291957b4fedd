/*
 * Publishes a tray icon as a D-Bus object and asks the desktop's watcher to take it. The item
 * holds the icon images and the tooltip; the adaptor made in its constructor serves them as
 * properties and passes the change signals on to the bus. Register puts the menu, the object and
 * the service name on a connection once, then sends the watcher a call whose answer comes later
 * through Registered. After WatcherGone or BusReconnected, Register has to be called again.
 */
#include "desktop/StatusNotifierItem.h"

#include "desktop/DBusMenu.h"
#include "desktop/SessionBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QImage>
#include <QtEndian>

#include <unistd.h>

namespace kwel::ui {

// The order of the fields makes the D-Bus signature (iiay), so the reading operator has to take
// them in the same order.
QDBusArgument& operator<<(QDBusArgument& out, const SniPixmap& pixmap) {
  out.beginStructure();
  out << pixmap.width << pixmap.height << pixmap.argb;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, SniPixmap& pixmap) {
  in.beginStructure();
  in >> pixmap.width >> pixmap.height >> pixmap.argb;
  in.endStructure();
  return in;
}

// Goes out as (sa(iiay)ss), with the images between the icon name and the two texts.
QDBusArgument& operator<<(QDBusArgument& out, const SniToolTip& tip) {
  out.beginStructure();
  out << tip.iconName << tip.images << tip.title << tip.text;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, SniToolTip& tip) {
  in.beginStructure();
  in >> tip.iconName >> tip.images >> tip.title >> tip.text;
  in.endStructure();
  return in;
}

namespace {

constexpr const char* kWatcherService = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/StatusNotifierItem/Menu";
// Hosts without a menu of the item have one path for it.
constexpr const char* kNoMenuPath = "/NO_DBUSMENU";

// An icon without images gives an empty list, since null images are left out.
SniPixmaps PixmapsOf(const QIcon& icon) {
  SniPixmaps result;
  for (int size : {16, 22, 24, 32, 48}) {
    const QImage image = icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
    if (image.isNull()) continue;
    // The image's own size is sent, as QIcon may return a smaller one than asked for.
    SniPixmap pixmap{image.width(), image.height(), QByteArray()};
    // Four bytes a pixel and no padding between rows: 22 by 22 takes 1936 bytes.
    pixmap.argb.resize(static_cast<qsizetype>(image.width()) * image.height() * 4);
    auto* to = reinterpret_cast<uchar*>(pixmap.argb.data());
    for (int y = 0; y < image.height(); ++y) {
      const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
      // A pixel 0xAARRGGBB becomes the bytes AA RR GG BB whatever the machine's byte order; the
      // target pointer runs on across rows.
      for (int x = 0; x < image.width(); ++x, to += 4) qToBigEndian<quint32>(line[x], to);
    }
    result.append(pixmap);
  }
  return result;
}

}  // namespace

StatusNotifierItem::StatusNotifierItem(QMenu* menu, QObject* parent) : QObject(parent) {
  // The image type comes before the list and the tooltip that contain it, because Qt derives their
  // signatures from it.
  qDBusRegisterMetaType<SniPixmap>();
  qDBusRegisterMetaType<SniPixmaps>();
  qDBusRegisterMetaType<SniToolTip>();
  if (menu) menu_ = new DBusMenu(menu, this);
  // The item owns the adaptor as its child, which is also how ExportAdaptors finds it.
  new StatusNotifierItemAdaptor(this);
}

StatusNotifierItem::~StatusNotifierItem() {
  if (!onBus_) return;
  QDBusConnection bus = TSessionBus::Connection();
  bus.unregisterObject(QString::fromLatin1(kItemPath));
  if (menu_) bus.unregisterObject(QString::fromLatin1(kMenuPath));
  bus.unregisterService(service_);
}

QDBusObjectPath StatusNotifierItem::MenuPath() const {
  return QDBusObjectPath(QString::fromLatin1(menu_ ? kMenuPath : kNoMenuPath));
}

bool StatusNotifierItem::Register() {
  QDBusConnection bus = TSessionBus::Connection();
  if (!bus.isConnected()) return false;
  // A repeated call on the same connection skips this block and only asks the watcher again.
  if (!onBus_) {
    service_ = QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(getpid());
    if (menu_ && !menu_->Export(QString::fromLatin1(kMenuPath))) return false;
    if (!bus.registerObject(QString::fromLatin1(kItemPath), this,
                            QDBusConnection::ExportAdaptors) ||
        !bus.registerService(service_))
      return false;
    onBus_ = true;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QString::fromLatin1(kWatcherService), QString::fromLatin1(kWatcherPath),
      QString::fromLatin1(kWatcherService), QStringLiteral("RegisterStatusNotifierItem"));
  call << service_;
  // Only the answer to the latest registration counts; a watcher that never
  // answers leaves the item unregistered, and nothing waits for it.
  const quint64 registration = ++registration_;
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, registration](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            // If calls 1 and 2 are both under way, the answer to 1 finds the counter at 2 and
            // changes nothing.
            if (registration != registration_) return;
            registered_ = !w->isError();
            Q_EMIT Registered(registered_);
          });
  return true;
}

void StatusNotifierItem::WatcherGone() {
  // An answer still on its way now carries an old number, so it cannot mark the item registered
  // again.
  ++registration_;
  registered_ = false;
}

void StatusNotifierItem::BusReconnected() {
  WatcherGone();
  onBus_ = false;
}

void StatusNotifierItem::SetIcon(const QIcon& icon) {
  // Stored before the signal, which carries no image: a host that hears it reads IconPixmap anew.
  pixmaps_ = PixmapsOf(icon);
  Q_EMIT NewIcon();
}

void StatusNotifierItem::SetToolTip(const QString& text) {
  toolTip_ = text;
  Q_EMIT NewToolTip();
}

StatusNotifierItemAdaptor::StatusNotifierItemAdaptor(StatusNotifierItem* item)
    : QDBusAbstractAdaptor(item), item_(item) {
  // The two signals are connected by hand below; automatic relaying would send each of them twice.
  setAutoRelaySignals(false);
  connect(item, &StatusNotifierItem::NewIcon, this, &StatusNotifierItemAdaptor::NewIcon);
  connect(item, &StatusNotifierItem::NewToolTip, this, &StatusNotifierItemAdaptor::NewToolTip);
}

SniToolTip StatusNotifierItemAdaptor::ToolTip() const {
  return SniToolTip{QString(), SniPixmaps(), item_->toolTip(), QString()};
}

}  // namespace kwel::ui
