#include "desktop/SessionBus.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

namespace kwel::ui {
namespace {

// libdbus's own message on a connection that has gone.
constexpr const char* kLocalPath = "/org/freedesktop/DBus/Local";
constexpr const char* kLocalInterface = "org.freedesktop.DBus.Local";
constexpr int kRetryMs = 1000;

}  // namespace

TSessionBus& TSessionBus::Instance() {
  static QPointer<TSessionBus> keeper;
  if (!keeper) keeper = new TSessionBus;
  return *keeper;
}

QDBusConnection TSessionBus::Connection() {
  // Once the application has gone (its objects are being destroyed), Qt's own.
  if (!QCoreApplication::instance()) return QDBusConnection::sessionBus();
  TSessionBus& keeper = Instance();
  keeper.Check();
  return keeper.bus_;
}

TSessionBus::TSessionBus()
    : QObject(QCoreApplication::instance()), bus_(QDBusConnection::sessionBus()) {
  Watch();
}

void TSessionBus::Watch() {
  // Only a connection that was up is kept up: without a bus at the start
  // there is nothing to go back to.
  if (!bus_.isConnected()) return;
  wasUp_ = true;
  bus_.connect(QString(), QString::fromLatin1(kLocalPath), QString::fromLatin1(kLocalInterface),
               QStringLiteral("Disconnected"), this, SLOT(OnDisconnected()));
}

void TSessionBus::OnDisconnected() { Check(); }

void TSessionBus::Check() {
  if (!wasUp_ || bus_.isConnected()) return;
  if (!lost_) {
    lost_ = true;
    qWarning("KWEL: lost its connection to the session bus; connecting again");
  }
  Connect();
}

void TSessionBus::Connect() {
  const QString name = QStringLiteral("kwel-session-bus-%1").arg(++made_);
  QDBusConnection next = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
  if (!next.isConnected()) {
    QDBusConnection::disconnectFromBus(name);
    if (!retrying_) {
      retrying_ = true;
      QTimer::singleShot(kRetryMs, this, [this] {
        retrying_ = false;
        Check();
      });
    }
    return;
  }
  if (!name_.isEmpty()) QDBusConnection::disconnectFromBus(name_);
  name_ = name;
  bus_ = next;
  lost_ = false;
  Watch();
  Q_EMIT Reconnected();
}

}  // namespace kwel::ui
