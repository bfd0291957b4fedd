#include "desktop/TrayBinding.h"

#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include "desktop/SessionBus.h"
#include "desktop/StatusNotifierItem.h"

namespace kwel::ui {
namespace {

constexpr const char* kWatcherService = "org.kde.StatusNotifierWatcher";
// How long a host that has just appeared is given to take Qt's icon into an
// X tray of its own before the item of our own registers with it.
constexpr int kSettleMs = 700;
// How long the desktop is given to answer a registration before HasTray
// says what it knows then (a registration answered later still counts).
constexpr int kAnswerMs = 1000;
// On Wayland a menu of its own needs an input event of ours to sit on (the
// compositor places it by the window it comes from, and only at an event):
// a host's request carries none, and without one Qt makes it a window.
bool PlacesPopupsByWindowOnly() {
  return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

// Whether a StatusNotifierWatcher owns its name; the bus itself answers who
// owns a name, not the watcher.
bool WatcherOwned(QDBusConnection& bus) {
  QDBusConnectionInterface* daemon = bus.interface();
  return daemon && daemon->isServiceRegistered(QString::fromLatin1(kWatcherService)).value();
}

}  // namespace

TrayBinding::TrayBinding(QMenu* menu, QWidget* window, QObject* parent)
    : QObject(parent), menu_(menu), window_(window) {
  check_ = new QTimer(this);
  check_->setSingleShot(true);
  check_->setInterval(kSettleMs);
  connect(check_, &QTimer::timeout, this, &TrayBinding::CheckRegistration);
  settle_ = new QTimer(this);
  settle_->setSingleShot(true);
  settle_->setInterval(kAnswerMs);
  connect(settle_, &QTimer::timeout, this, &TrayBinding::EndPending);

  bool watcherOwned = false;
  QDBusConnection bus = TSessionBus::Connection();
  if (bus.isConnected()) {
    watcher_ = new QDBusServiceWatcher(
        QString::fromLatin1(kWatcherService), bus,
        QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration,
        this);
    connect(watcher_, &QDBusServiceWatcher::serviceRegistered, this,
            &TrayBinding::OnWatcherRegistered);
    connect(watcher_, &QDBusServiceWatcher::serviceUnregistered, this,
            &TrayBinding::OnWatcherUnregistered);
    connect(&TSessionBus::Instance(), &TSessionBus::Reconnected, this,
            &TrayBinding::OnBusReconnected);
    watcherOwned = WatcherOwned(bus);
  }
  if (watcherOwned)
    CreateOwnItem();
  else
    CreateQtIcon();
}

void TrayBinding::CreateQtIcon() {
  qtIcon_ = new QSystemTrayIcon(this);
  qtIcon_->setObjectName(QStringLiteral("TrayIcon"));
  qtIcon_->setContextMenu(menu_);
  connect(qtIcon_, &QSystemTrayIcon::activated, this, &TrayBinding::OnActivated);
}

void TrayBinding::CreateOwnItem() {
  ownItem_ = new StatusNotifierItem(menu_, this);
  ownItem_->SetIcon(icon_);
  ownItem_->SetToolTip(toolTip_);
  connect(ownItem_, &StatusNotifierItem::Activated, this, [this] { Q_EMIT Clicked(); });
  connect(ownItem_, &StatusNotifierItem::ContextMenuRequested, this, &TrayBinding::ShowMenu);
  connect(ownItem_, &StatusNotifierItem::Registered, this, &TrayBinding::EndPending);
  if (shown_) CheckRegistration();
}

void TrayBinding::SetIcon(const QIcon& icon) {
  icon_ = icon;
  if (qtIcon_) qtIcon_->setIcon(icon);
  if (ownItem_) ownItem_->SetIcon(icon);
}

void TrayBinding::SetToolTip(const QString& text) {
  toolTip_ = text;
  if (qtIcon_) qtIcon_->setToolTip(text);
  if (ownItem_) ownItem_->SetToolTip(text);
}

void TrayBinding::Show() {
  if (qtIcon_) qtIcon_->setVisible(true);
  if (shown_) return;
  shown_ = true;
  if (ownItem_) CheckRegistration();
}

bool TrayBinding::HasTray() const {
  // Qt has settled for an X tray or none when its icon was made, so asking
  // it asks no one on the bus.
  return (ownItem_ && ownItem_->IsRegistered()) ||
         (qtIcon_ && QSystemTrayIcon::isSystemTrayAvailable());
}

void TrayBinding::OnActivated(QSystemTrayIcon::ActivationReason reason) {
  if (reason == QSystemTrayIcon::Trigger) {
    Q_EMIT Clicked();
  } else if (reason == QSystemTrayIcon::Context && menu_ && !menu_->isVisible()) {
    // An X tray has opened the menu already at the click.
    ShowMenu(0, 0);
  }
}

void TrayBinding::OnWatcherRegistered() { check_->start(); }

void TrayBinding::OnBusReconnected() {
  QDBusConnection bus = TSessionBus::Connection();
  if (watcher_) watcher_->setConnection(bus);
  if (ownItem_) ownItem_->BusReconnected();
  // The host is still there as a rule: the item registers with it again at
  // once. Otherwise it does when a host comes.
  if (WatcherOwned(bus)) CheckRegistration();
}

void TrayBinding::OnWatcherUnregistered() {
  check_->stop();
  if (ownItem_) ownItem_->WatcherGone();
}

void TrayBinding::CheckRegistration() {
  if (!shown_) return;
  if (!ownItem_) {
    // Qt's icon is in an X tray that came with the host: nothing to do.
    if (qtIcon_ && QSystemTrayIcon::isSystemTrayAvailable()) return;
    CreateOwnItem();
    return;
  }
  // The first registration, or one with a host that started anew.
  if (ownItem_->Register() && !pending_) {
    pending_ = true;
    settle_->start();
  }
}

void TrayBinding::EndPending() {
  if (!pending_) return;
  pending_ = false;
  settle_->stop();
  Q_EMIT Settled();
}

void TrayBinding::ShowMenu(int x, int y) {
  if (!menu_ || menu_->isVisible()) return;
  if (PlacesPopupsByWindowOnly()) {
    ShowMenuInWindow();
    return;
  }
  QPoint at = x || y ? QPoint(x, y) : QCursor::pos();
  QScreen* screen = QGuiApplication::screenAt(at);
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (screen) {
    const QRect area = screen->geometry();
    at = QPoint(qBound(area.left(), at.x(), area.right()),
                qBound(area.top(), at.y(), area.bottom()));
  }
  menu_->popup(at);
}

void TrayBinding::ShowMenuInWindow() {
  QWidget* window = window_.data();
  if (!window) return;
  if (!inWindow_) {
    // The tray menu's own entries, in a menu that is part of the window.
    inWindow_ = new QMenu(window);
    inWindow_->setObjectName(QStringLiteral("TrayMenuInWindow"));
    inWindow_->setWindowFlags(Qt::Widget);
    inWindow_->addActions(menu_->actions());
    inWindow_->hide();
    connect(inWindow_, &QMenu::triggered, inWindow_, &QWidget::hide);
    qApp->installEventFilter(this);
  }
  // The window comes as the icon's click brings it.
  if (!window->isVisible() || window->isMinimized()) Q_EMIT Clicked();
  inWindow_->adjustSize();
  inWindow_->move(0, 0);
  inWindow_->show();
  inWindow_->raise();
  inWindow_->setFocus(Qt::PopupFocusReason);
}

bool TrayBinding::eventFilter(QObject* watched, QEvent* event) {
  // The menu in the window closes as a menu does: at a click beside it, and
  // when the window goes away.
  if (inWindow_ && inWindow_->isVisible()) {
    if (event->type() == QEvent::MouseButtonPress) {
      auto* target = qobject_cast<QWidget*>(watched);
      if (target && target->window() == window_.data() && target != inWindow_ &&
          !inWindow_->isAncestorOf(target))
        inWindow_->hide();
    } else if (event->type() == QEvent::Hide && watched == window_.data()) {
      inWindow_->hide();
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace kwel::ui
