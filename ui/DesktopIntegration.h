// What the Qt front end needs of the desktop it runs on, in one place: the
// Qt platform plugin to run on, the tray icon's binding to the notification
// area, the warning notification, the desktop session, and the signals a
// desktop ends programs with. TForm1 and the main block use only this.
//
// Two implementations, one chosen by CMake (KWEL_FREEDESKTOP): the
// freedesktop desktops' (Linux, the BSDs) in desktop/, over D-Bus, libSM and
// POSIX signals; and plain Qt's in ui/PlainDesktop.cpp for any other system.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

class QIcon;
class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace kwel::core {
class Controller;
}

namespace kwel::ui {

// ---- For the main block ------------------------------------------------------

// Call before the application object is made. Chooses the Qt platform plugin
// for this desktop, and takes the desktop session's address out of the
// environment so that Qt does not join the session itself; returns it for
// DesktopSession (empty where there is none or Qt keeps the session).
QByteArray PrepareDesktop();

// Call once the application object exists: the signals the desktop ends
// programs with end the event loop, as File > Exit does.
void EndOnDesktopSignals();

// The program's part in the desktop session at `address` (PrepareDesktop's)
// for as long as it lives: the session's end asks the close question through
// the controller (SessionQuery), and a session that ends ends the program.
class DesktopSession {
 public:
  DesktopSession(core::Controller& controller, const QByteArray& address);
  ~DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

 private:
  std::unique_ptr<QObject> client_;
};

// ---- For the window ----------------------------------------------------------

// The tray icon on the desktop's kind of notification area, and the tray's
// warning balloon. Never waits on the desktop. Each desktop integration has
// its own; TForm1 knows only this interface.
class DesktopTray : public QObject {
  Q_OBJECT

 public:
  // The icon whose context menu is `menu`; `window` is the main window, where
  // a menu that cannot be placed at the icon opens. Puts up nothing yet
  // (Show). Owned by `parent`.
  static DesktopTray* Create(QMenu* menu, QWidget* window, QObject* parent);

  // Qt's tray icon where the icon is Qt's; null where the desktop's tray
  // shows an item of the program's own.
  virtual QSystemTrayIcon* QtIcon() const = 0;

  virtual void SetIcon(const QIcon& icon) = 0;
  virtual void SetToolTip(const QString& text) = 0;
  // Puts the icon into the notification area.
  virtual void Show() = 0;

  // Whether there is a notification area to hide the window into. Asks
  // nobody.
  virtual bool HasTray() const = 0;
  // Whether the desktop has yet to answer the icon's registration, which
  // HasTray waits for (never long: see Settled).
  virtual bool Pending() const = 0;

  // The balloon: `text`, no title, warning kind, gone after `timeoutMs`.
  // Returns at once.
  virtual void ShowWarning(const QString& text, int timeoutMs) = 0;

 Q_SIGNALS:
  // The icon was clicked (left button, released over it; a double click
  // counts once).
  void Clicked();
  // HasTray's answer is known.
  void Settled();

 protected:
  explicit DesktopTray(QObject* parent) : QObject(parent) {}
};

}  // namespace kwel::ui
