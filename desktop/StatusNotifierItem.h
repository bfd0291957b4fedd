// A StatusNotifierItem of the program's own on the session bus: the tray icon
// wherever the desktop's notification area is a StatusNotifierItem host
// (see TrayBinding.h for why not Qt's). It shows the tray icon's image and
// tooltip and carries the tray menu as a DBusMenu, so that a host can draw
// the menu itself at its icon; a click on it, or a host's request that the
// icon show its menu, comes back as a signal.
#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QString>

class QMenu;

namespace kwel::ui {

// One image of an item's icon: ARGB32, in network byte order.
struct SniPixmap {
  int width = 0;
  int height = 0;
  QByteArray argb;
};
using SniPixmaps = QList<SniPixmap>;

struct SniToolTip {
  QString iconName;
  SniPixmaps images;
  QString title;
  QString text;
};

class DBusMenu;

class StatusNotifierItem : public QObject {
  Q_OBJECT

 public:
  // An item whose menu is `menu` (none where null).
  explicit StatusNotifierItem(QMenu* menu = nullptr, QObject* parent = nullptr);
  ~StatusNotifierItem() override;

  // Puts the item and its menu on the bus and asks the watcher to register
  // it, without waiting for the answer (Registered reports it); false when
  // the bus refused the item.
  bool Register();
  // Whether the watcher has answered the latest registration with success.
  bool IsRegistered() const { return registered_; }
  // Forgets a registration whose watcher has gone.
  void WatcherGone();
  // Forgets the item's place on a lost connection to the bus: the next
  // Register puts it on the new one.
  void BusReconnected();

  // The object path of the item's DBusMenu.
  QDBusObjectPath MenuPath() const;

  void SetIcon(const QIcon& icon);
  void SetToolTip(const QString& text);

  SniPixmaps pixmaps() const { return pixmaps_; }
  QString toolTip() const { return toolTip_; }

 Q_SIGNALS:
  void Activated(int x, int y);
  void ContextMenuRequested(int x, int y);
  void NewIcon();
  void NewToolTip();
  // The watcher answered a registration: `ok` whether it took the item.
  void Registered(bool ok);

 private:
  QString service_;
  SniPixmaps pixmaps_;
  QString toolTip_;
  DBusMenu* menu_ = nullptr;
  bool onBus_ = false;
  bool registered_ = false;
  quint64 registration_ = 0;
};

// The org.kde.StatusNotifierItem interface of the item.
class StatusNotifierItemAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
  Q_PROPERTY(QString Category READ Category)
  Q_PROPERTY(QString Id READ Id)
  Q_PROPERTY(QString Title READ Title)
  Q_PROPERTY(QString Status READ Status)
  Q_PROPERTY(int WindowId READ WindowId)
  Q_PROPERTY(QString IconName READ IconName)
  Q_PROPERTY(kwel::ui::SniPixmaps IconPixmap READ IconPixmap)
  Q_PROPERTY(QString OverlayIconName READ IconName)
  Q_PROPERTY(kwel::ui::SniPixmaps OverlayIconPixmap READ NoPixmaps)
  Q_PROPERTY(QString AttentionIconName READ IconName)
  Q_PROPERTY(kwel::ui::SniPixmaps AttentionIconPixmap READ NoPixmaps)
  Q_PROPERTY(QString AttentionMovieName READ IconName)
  Q_PROPERTY(QString IconThemePath READ IconName)
  Q_PROPERTY(kwel::ui::SniToolTip ToolTip READ ToolTip)
  Q_PROPERTY(bool ItemIsMenu READ ItemIsMenu)
  Q_PROPERTY(QDBusObjectPath Menu READ Menu)

 public:
  explicit StatusNotifierItemAdaptor(StatusNotifierItem* item);

  QString Category() const { return QStringLiteral("ApplicationStatus"); }
  QString Id() const { return QStringLiteral("KWEL"); }
  QString Title() const { return QStringLiteral("KWEL"); }
  QString Status() const { return QStringLiteral("Active"); }
  int WindowId() const { return 0; }
  QString IconName() const { return QString(); }
  SniPixmaps IconPixmap() const { return item_->pixmaps(); }
  SniPixmaps NoPixmaps() const { return {}; }
  SniToolTip ToolTip() const;
  bool ItemIsMenu() const { return false; }
  QDBusObjectPath Menu() const { return item_->MenuPath(); }

 public Q_SLOTS:
  void Activate(int x, int y) { Q_EMIT item_->Activated(x, y); }
  void ContextMenu(int x, int y) { Q_EMIT item_->ContextMenuRequested(x, y); }
  void SecondaryActivate(int, int) {}
  void Scroll(int, const QString&) {}

 Q_SIGNALS:
  void NewIcon();
  void NewToolTip();
  void NewStatus(const QString& status);

 private:
  StatusNotifierItem* item_;
};

}  // namespace kwel::ui

Q_DECLARE_METATYPE(kwel::ui::SniPixmap)
Q_DECLARE_METATYPE(kwel::ui::SniToolTip)
