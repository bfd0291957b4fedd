// The program's own connection to the session bus, kept up.
//
// Another program can make the bus drop a connection (the bus closes one that
// breaks its rules or its limits), and a connection can fail for reasons of
// its own. Qt never connects its default session bus again, so KWEL's tray
// item, its menu and its notifications use this connection instead: when it
// is lost, a new one is made at once and then every second until one is up,
// and Reconnected tells the parts that had put something on the bus to put it
// there again. The loss is said once on stderr.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace kwel::ui {

class TSessionBus : public QObject {
  Q_OBJECT

 public:
  // The program's keeper, made at the first call (on the window's thread).
  static TSessionBus& Instance();
  // The connection to use now; between a loss and the next connection it is
  // the lost one, on which every call fails at once.
  static QDBusConnection Connection();

 Q_SIGNALS:
  // A new connection is up in place of a lost one.
  void Reconnected();

 private Q_SLOTS:
  void OnDisconnected();

 private:
  TSessionBus();
  void Watch();
  void Check();
  void Connect();

  QDBusConnection bus_;
  QString name_;  // of the connection of our own; empty for Qt's default one
  int made_ = 0;
  bool wasUp_ = false;
  bool lost_ = false;
  bool retrying_ = false;
};

}  // namespace kwel::ui
