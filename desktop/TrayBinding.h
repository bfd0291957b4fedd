// Keeps the tray icon working on every kind of notification area: it brings
// up the tray menu for hosts that ask the icon to show its own menu
// (StatusNotifierItem's ContextMenu), and shows the icon as an item of its
// own when a StatusNotifierItem host appears after the program started and
// Qt's icon has nowhere to show (see StatusNotifierItem.h).
#pragma once

#include <QObject>
#include <QSystemTrayIcon>

class QDBusServiceWatcher;
class QMenu;
class QTimer;

namespace kwel::ui {

class TStatusNotifierItem;

class TTrayBinding : public QObject {
  Q_OBJECT

 public:
  // Watches `icon`, whose context menu is `menu`, and the desktop's
  // StatusNotifierWatcher.
  TTrayBinding(QSystemTrayIcon* icon, QMenu* menu, QObject* parent);

  // The tray icon's image changed; the item of our own shows it too.
  void IconChanged();

  // Whether an icon of this process is registered with the desktop's
  // StatusNotifierWatcher now.
  static bool RegisteredWithWatcher();

  // Whether the item of our own is up, so that there is a tray to hide into
  // although Qt sees none.
  static bool OwnItemShown();

 Q_SIGNALS:
  // The icon was clicked (left button, released over it).
  void Clicked();

 private:
  void Bind(QSystemTrayIcon* icon);
  void OnActivated(QSystemTrayIcon::ActivationReason reason);
  void CheckRegistration();
  void ShowMenu(int x, int y);

  QSystemTrayIcon* icon_;
  QMenu* menu_;
  QDBusServiceWatcher* watcher_ = nullptr;
  QTimer* check_ = nullptr;
  TStatusNotifierItem* ownItem_ = nullptr;
};

}  // namespace kwel::ui
