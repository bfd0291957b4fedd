// A StatusNotifierItem of the program's own on the session bus, for a host
// that appears while Qt's tray icon has no notification area to show in
// (Qt decides once, at the first icon, whether the desktop has such a host).
// It mirrors the tray icon's image and tooltip; a click on it or a request
// for its menu comes back as the icon's own would.
#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QString>

namespace kwel::ui {

// One image of an item's icon: ARGB32, in network byte order.
struct TSniPixmap {
  int width = 0;
  int height = 0;
  QByteArray argb;
};
using TSniPixmaps = QList<TSniPixmap>;

struct TSniToolTip {
  QString iconName;
  TSniPixmaps images;
  QString title;
  QString text;
};

class TStatusNotifierItem : public QObject {
  Q_OBJECT

 public:
  explicit TStatusNotifierItem(QObject* parent = nullptr);
  ~TStatusNotifierItem() override;

  // Puts the item on the bus and registers it with the watcher; false when
  // the bus refused.
  bool Register();
  bool IsRegistered() const { return registered_; }

  void SetIcon(const QIcon& icon);
  void SetToolTip(const QString& text);

  TSniPixmaps pixmaps() const { return pixmaps_; }
  QString toolTip() const { return toolTip_; }

 Q_SIGNALS:
  void Activated(int x, int y);
  void ContextMenuRequested(int x, int y);
  void NewIcon();
  void NewToolTip();

 private:
  QString service_;
  TSniPixmaps pixmaps_;
  QString toolTip_;
  bool registered_ = false;
};

// The org.kde.StatusNotifierItem interface of the item.
class TStatusNotifierItemAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
  Q_PROPERTY(QString Category READ Category)
  Q_PROPERTY(QString Id READ Id)
  Q_PROPERTY(QString Title READ Title)
  Q_PROPERTY(QString Status READ Status)
  Q_PROPERTY(int WindowId READ WindowId)
  Q_PROPERTY(QString IconName READ IconName)
  Q_PROPERTY(kwel::ui::TSniPixmaps IconPixmap READ IconPixmap)
  Q_PROPERTY(QString OverlayIconName READ IconName)
  Q_PROPERTY(QString AttentionIconName READ IconName)
  Q_PROPERTY(kwel::ui::TSniToolTip ToolTip READ ToolTip)
  Q_PROPERTY(bool ItemIsMenu READ ItemIsMenu)

 public:
  explicit TStatusNotifierItemAdaptor(TStatusNotifierItem* item);

  QString Category() const { return QStringLiteral("ApplicationStatus"); }
  QString Id() const { return QStringLiteral("KWEL"); }
  QString Title() const { return QStringLiteral("KWEL"); }
  QString Status() const { return QStringLiteral("Active"); }
  int WindowId() const { return 0; }
  QString IconName() const { return QString(); }
  TSniPixmaps IconPixmap() const { return item_->pixmaps(); }
  TSniToolTip ToolTip() const;
  bool ItemIsMenu() const { return false; }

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
  TStatusNotifierItem* item_;
};

}  // namespace kwel::ui

Q_DECLARE_METATYPE(kwel::ui::TSniPixmap)
Q_DECLARE_METATYPE(kwel::ui::TSniToolTip)
