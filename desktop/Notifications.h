// The balloon of the tray icon, shown as a desktop notification
// (org.freedesktop.Notifications on the session bus) wherever a notification
// server runs or can be started there, and as Qt's own balloon only where
// none can.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>

class QSystemTrayIcon;

namespace kwel::ui {

class DesktopNotifications : public QObject {
  Q_OBJECT

 public:
  explicit DesktopNotifications(QObject* parent = nullptr);

  // Whether a notification server is on the session bus, or the bus can
  // start one on the first call.
  static bool ServerAvailable();

  // Shows `text` with no title as a warning that goes away after
  // `timeoutMs`. With a notification server this is one Notify call, sent
  // without waiting for the answer, that replaces the previous warning if
  // it is still shown. Without one, Qt's tray icon (where the icon is Qt's)
  // shows its own balloon where its tray can (XEmbed); nothing is shown
  // otherwise.
  void ShowWarning(QSystemTrayIcon* trayIcon, const QString& text, int timeoutMs);

 private:
  uint32_t lastId_ = 0;
};

}  // namespace kwel::ui
