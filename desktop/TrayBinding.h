// The tray icon on every kind of notification area, without ever waiting on
// the desktop.
//
// Where the desktop's notification area is a StatusNotifierItem host (its
// org.kde.StatusNotifierWatcher owns its name at the start), the icon is an
// item of our own (StatusNotifierItem.h), with the tray menu as a DBusMenu.
// Qt's own tray icon asks that watcher with calls that block the thread
// until it answers (up to 25 s), at its creation and at every question
// whether there is a tray, and it passes on no position with a host's
// request for the menu; our item only ever sends asynchronous calls.
//
// Elsewhere the icon is Qt's (an XEmbed tray, or none yet): Qt then decides
// at once, and for good, that it has no StatusNotifierItem host, and never
// asks the bus again. A StatusNotifierItem host that appears later (its
// watcher takes the name) while Qt's icon has nowhere to show gets the item
// of our own too.
#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>

class QDBusServiceWatcher;
class QMenu;
class QTimer;
class QWidget;

namespace kwel::ui {

class StatusNotifierItem;

class TrayBinding : public QObject {
  Q_OBJECT

 public:
  // The icon whose menu is `menu`; `window` is the main window, where a menu
  // that cannot be placed at the icon opens. Puts up nothing yet (Show).
  TrayBinding(QMenu* menu, QWidget* window, QObject* parent);

  // Qt's tray icon, where the icon is Qt's; null where it is our item.
  QSystemTrayIcon* QtIcon() const { return qtIcon_; }

  void SetIcon(const QIcon& icon);
  void SetToolTip(const QString& text);
  // Puts the icon into the notification area.
  void Show();

  // Whether there is a notification area that shows the icon, so that the
  // window can hide into it. Asks nobody.
  bool HasTray() const;
  // Whether the desktop has yet to answer the item's registration, which
  // HasTray waits for (never long: see Settled).
  bool Pending() const { return pending_; }

  // Opens the tray menu for a host that asks the icon to show it (hosts that
  // read the DBusMenu draw it themselves): on X at (x, y) on the screen where
  // the host gives a position, kept on the screen, and at the pointer where
  // it gives none. On Wayland, where a menu of its own cannot be placed
  // without an input event of ours, the menu's entries open in the main
  // window, at its top left corner; the window comes as the icon's click
  // brings it.
  void ShowMenu(int x, int y);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 Q_SIGNALS:
  // The icon was clicked (left button, released over it).
  void Clicked();
  // HasTray's answer is known: the desktop answered the registration, or
  // did not within a moment.
  void Settled();

 private:
  void CreateQtIcon();
  void CreateOwnItem();
  void OnActivated(QSystemTrayIcon::ActivationReason reason);
  void OnWatcherRegistered();
  void OnWatcherUnregistered();
  void OnBusReconnected();
  void CheckRegistration();
  void EndPending();
  void ShowMenuInWindow();

  QMenu* menu_;
  QPointer<QWidget> window_;
  QSystemTrayIcon* qtIcon_ = nullptr;
  StatusNotifierItem* ownItem_ = nullptr;
  QDBusServiceWatcher* watcher_ = nullptr;
  QTimer* check_ = nullptr;
  QTimer* settle_ = nullptr;
  QIcon icon_;
  QString toolTip_;
  bool shown_ = false;
  bool pending_ = false;
  QMenu* inWindow_ = nullptr;
};

}  // namespace kwel::ui
