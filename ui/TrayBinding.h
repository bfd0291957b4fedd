// Keeps the tray icon working on every kind of notification area: it brings
// up the tray menu for hosts that ask the icon to show its own menu
// (StatusNotifierItem's ContextMenu), and puts the icon up again when a
// StatusNotifierItem host appears after the program started, or starts anew,
// and the icon is not registered with it.
#pragma once

#include <QObject>
#include <QSystemTrayIcon>

class QDBusServiceWatcher;
class QMenu;
class QTimer;

namespace kwel::ui {

class TTrayBinding : public QObject {
  Q_OBJECT

 public:
  // Watches `icon`, whose context menu is `menu`, and replaces it when needed.
  TTrayBinding(QSystemTrayIcon* icon, QMenu* menu, QObject* parent);

  QSystemTrayIcon* Icon() const { return icon_; }

  // Whether an icon of this process is registered with the desktop's
  // StatusNotifierWatcher now.
  static bool RegisteredWithWatcher();

 Q_SIGNALS:
  // The icon was clicked (left button, released over it).
  void Clicked();
  // The icon was replaced by `icon`; the old one is gone.
  void IconReplaced(QSystemTrayIcon* icon);

 private:
  void Bind(QSystemTrayIcon* icon);
  void OnActivated(QSystemTrayIcon::ActivationReason reason);
  void CheckRegistration();
  void Recreate();

  QSystemTrayIcon* icon_;
  QMenu* menu_;
  QDBusServiceWatcher* watcher_ = nullptr;
  QTimer* check_ = nullptr;
};

}  // namespace kwel::ui
