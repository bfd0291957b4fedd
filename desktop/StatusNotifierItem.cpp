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

QDBusArgument& operator<<(QDBusArgument& out, const TSniPixmap& pixmap) {
  out.beginStructure();
  out << pixmap.width << pixmap.height << pixmap.argb;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, TSniPixmap& pixmap) {
  in.beginStructure();
  in >> pixmap.width >> pixmap.height >> pixmap.argb;
  in.endStructure();
  return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const TSniToolTip& tip) {
  out.beginStructure();
  out << tip.iconName << tip.images << tip.title << tip.text;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, TSniToolTip& tip) {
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

TSniPixmaps PixmapsOf(const QIcon& icon) {
  TSniPixmaps result;
  for (int size : {16, 22, 24, 32, 48}) {
    const QImage image = icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
    if (image.isNull()) continue;
    TSniPixmap pixmap{image.width(), image.height(), QByteArray()};
    pixmap.argb.resize(static_cast<qsizetype>(image.width()) * image.height() * 4);
    auto* to = reinterpret_cast<uchar*>(pixmap.argb.data());
    for (int y = 0; y < image.height(); ++y) {
      const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
      for (int x = 0; x < image.width(); ++x, to += 4) qToBigEndian<quint32>(line[x], to);
    }
    result.append(pixmap);
  }
  return result;
}

}  // namespace

TStatusNotifierItem::TStatusNotifierItem(QMenu* menu, QObject* parent) : QObject(parent) {
  qDBusRegisterMetaType<TSniPixmap>();
  qDBusRegisterMetaType<TSniPixmaps>();
  qDBusRegisterMetaType<TSniToolTip>();
  if (menu) menu_ = new TDBusMenu(menu, this);
  new TStatusNotifierItemAdaptor(this);
}

TStatusNotifierItem::~TStatusNotifierItem() {
  if (!onBus_) return;
  QDBusConnection bus = TSessionBus::Connection();
  bus.unregisterObject(QString::fromLatin1(kItemPath));
  if (menu_) bus.unregisterObject(QString::fromLatin1(kMenuPath));
  bus.unregisterService(service_);
}

QDBusObjectPath TStatusNotifierItem::MenuPath() const {
  return QDBusObjectPath(QString::fromLatin1(menu_ ? kMenuPath : kNoMenuPath));
}

bool TStatusNotifierItem::Register() {
  QDBusConnection bus = TSessionBus::Connection();
  if (!bus.isConnected()) return false;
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
            if (registration != registration_) return;
            registered_ = !w->isError();
            Q_EMIT Registered(registered_);
          });
  return true;
}

void TStatusNotifierItem::WatcherGone() {
  ++registration_;
  registered_ = false;
}

void TStatusNotifierItem::BusReconnected() {
  WatcherGone();
  onBus_ = false;
}

void TStatusNotifierItem::SetIcon(const QIcon& icon) {
  pixmaps_ = PixmapsOf(icon);
  Q_EMIT NewIcon();
}

void TStatusNotifierItem::SetToolTip(const QString& text) {
  toolTip_ = text;
  Q_EMIT NewToolTip();
}

TStatusNotifierItemAdaptor::TStatusNotifierItemAdaptor(TStatusNotifierItem* item)
    : QDBusAbstractAdaptor(item), item_(item) {
  setAutoRelaySignals(false);
  connect(item, &TStatusNotifierItem::NewIcon, this, &TStatusNotifierItemAdaptor::NewIcon);
  connect(item, &TStatusNotifierItem::NewToolTip, this, &TStatusNotifierItemAdaptor::NewToolTip);
}

TSniToolTip TStatusNotifierItemAdaptor::ToolTip() const {
  return TSniToolTip{QString(), TSniPixmaps(), item_->toolTip(), QString()};
}

}  // namespace kwel::ui
