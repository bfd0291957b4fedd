// A QMenu on the session bus as com.canonical.dbusmenu, the menu protocol of
// StatusNotifierItem hosts: a host that reads it draws the menu itself, at
// its icon, and sends back the entry the user chose ("clicked"), which then
// triggers the entry's action as a click in the menu would.
//
// Entries carry their label (access keys as "_", the host's mark for them),
// their check state where they can be checked, and whether they are enabled
// and visible where they are not. Entry 0 is the menu itself; the entries
// below it are numbered from 1 in the order the menu first shows them.
//
// Any program on the bus may call the menu, so a call costs what the menu
// is, not what the caller asks: unknown and repeated entries and property
// names are left out of an answer, a click is a person's act (one per entry
// in a call), changes are sent as one signal per turn of the event loop, and
// a call that lists more than a menu could ever need (kMaxListed entries or
// events, kMaxNames property names) is answered with an error. The memory a
// large call took is given back to the system once it is done.
#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusContext>
#include <QDBusVariant>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QVariantMap>

class QAction;
class QMenu;
class QTimer;

namespace kwel::ui {

// The most entries (ids, events) and property names one call may list.
inline constexpr qsizetype kMaxListed = 1024;
inline constexpr qsizetype kMaxNames = 64;

// One entry and the entries below it: (ia{sv}av), each child in a variant.
struct DBusMenuLayout {
  int id = 0;
  QVariantMap properties;
  QList<DBusMenuLayout> children;
};

// One entry's properties: (ia{sv}).
struct DBusMenuItem {
  int id = 0;
  QVariantMap properties;
};
using DBusMenuItems = QList<DBusMenuItem>;

// Properties an entry no longer has: (ias).
struct DBusMenuItemKeys {
  int id = 0;
  QStringList names;
};
using DBusMenuItemKeysList = QList<DBusMenuItemKeys>;

// One event of EventGroup: (isvu).
struct DBusMenuEvent {
  int id = 0;
  QString eventId;
  QDBusVariant data;
  uint timestamp = 0;
};
using DBusMenuEvents = QList<DBusMenuEvent>;

// (The interface's signatures spell the lists out: Qt's D-Bus layer knows a
// type by the name it is written with.)

// The text a DBusMenu host shows for a Qt caption: "&" marks the access key
// in Qt, "_" in DBusMenu; a literal "_" is doubled, "&&" is a literal "&".
QString DBusMenuLabel(const QString& caption);

// (Qt gives the context of a call to an adaptor's slot to the adaptor's
// object: the menu.)
class DBusMenu : public QObject, protected QDBusContext {
  Q_OBJECT

 public:
  explicit DBusMenu(QMenu* menu, QObject* parent = nullptr);

  // Puts the menu on the session bus at `path`; false when the bus refused.
  bool Export(const QString& path);

  uint Revision() const { return revision_; }
  DBusMenuLayout Layout(int parentId, int depth, const QStringList& names);
  QVariantMap Properties(int id, const QStringList& names);
  // The entries of `ids` (all entries, where empty) that exist, each once,
  // in the order first listed.
  DBusMenuItems GroupProperties(const QList<int>& ids, const QStringList& names);
  // A host's event on entry `id`; false where there is no such entry.
  bool Event(int id, const QString& eventId);
  // The events of one EventGroup call: a click on an entry counts once.
  // Returns the entries that do not exist, each once.
  QList<int> Events(const QList<DBusMenuEvent>& events);

  // Gives back to the system, once the current event has returned, the memory
  // that a large call has freed.
  void GiveBackMemory();
  // Answers the call being handled with a LimitsExceeded error saying `why`
  // (nothing where the menu is not being called over the bus).
  void RefuseCall(const QString& why);

 Q_SIGNALS:
  void LayoutUpdated(uint revision, int parent);
  void ItemsPropertiesUpdated(const QList<kwel::ui::DBusMenuItem>& updated,
                              const QList<kwel::ui::DBusMenuItemKeys>& removed);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QAction* ActionOf(int id) const;
  int IdOf(QAction* action);
  QMenu* MenuOf(int id) const;
  QVariantMap AllProperties(QAction* action);
  DBusMenuLayout LayoutOf(int id, QMenu* menu, int depth, const QStringList& names);
  void Watch(QMenu* menu);
  void SendChanges();

  QPointer<QMenu> menu_;
  QHash<QAction*, int> ids_;
  QHash<int, QPointer<QAction>> actions_;
  QHash<QAction*, QStringList> shownKeys_;
  uint revision_ = 1;
  int nextId_ = 1;
  // Entries changed since the last ItemsPropertiesUpdated, sent by changes_.
  QList<QPointer<QAction>> changed_;
  QTimer* changes_ = nullptr;
  QTimer* trim_ = nullptr;
};

// The com.canonical.dbusmenu interface of a DBusMenu.
class DBusMenuAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
  Q_PROPERTY(uint Version READ Version)
  Q_PROPERTY(QString TextDirection READ TextDirection)
  Q_PROPERTY(QString Status READ Status)
  Q_PROPERTY(QStringList IconThemePath READ IconThemePath)

 public:
  explicit DBusMenuAdaptor(DBusMenu* menu);

  uint Version() const { return 3; }
  QString TextDirection() const;
  QString Status() const { return QStringLiteral("normal"); }
  QStringList IconThemePath() const { return {}; }

 public Q_SLOTS:
  uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                 kwel::ui::DBusMenuLayout& layout);
  QList<kwel::ui::DBusMenuItem> GetGroupProperties(const QList<int>& ids,
                                                   const QStringList& propertyNames);
  QDBusVariant GetProperty(int id, const QString& name);
  void Event(int id, const QString& eventId, const QDBusVariant& data, uint timestamp);
  QList<int> EventGroup(const QList<kwel::ui::DBusMenuEvent>& events);
  bool AboutToShow(int id);
  QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors);

 Q_SIGNALS:
  void ItemsPropertiesUpdated(const QList<kwel::ui::DBusMenuItem>& updatedProps,
                              const QList<kwel::ui::DBusMenuItemKeys>& removedProps);
  void LayoutUpdated(uint revision, int parent);
  void ItemActivationRequested(int id, uint timestamp);

 private:
  // True (and the call answered with an error) where `count` is over `most`.
  bool TooMany(qsizetype count, qsizetype most, const char* what);

  DBusMenu* menu_;
};

}  // namespace kwel::ui

Q_DECLARE_METATYPE(kwel::ui::DBusMenuLayout)
Q_DECLARE_METATYPE(kwel::ui::DBusMenuItem)
Q_DECLARE_METATYPE(kwel::ui::DBusMenuItemKeys)
Q_DECLARE_METATYPE(kwel::ui::DBusMenuEvent)
