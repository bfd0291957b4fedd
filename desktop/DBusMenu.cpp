/*
 * Publishes a QMenu over D-Bus and turns a host's clicks back into QAction triggers. Calls arrive
 * at the adaptor, which limits list sizes and passes them on to the menu object; that object reads
 * the live QActions and builds each answer afresh. Two tables tie actions to entry numbers, and a
 * third remembers which properties were last reported, so that a later change can name those that
 * vanished. In the other direction an event filter on each watched menu raises signals, which the
 * adaptor repeats on the bus. The constructor has to register the D-Bus types and number the
 * entries before Export makes the object reachable.
 */
#include "desktop/DBusMenu.h"

#include <QAction>
#include <QActionEvent>
#include <QActionGroup>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMetaType>
#include <QGuiApplication>
#include <QMenu>
#include <QTimer>

#include <algorithm>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "desktop/SessionBus.h"

namespace kwel::ui {

QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuLayout& layout) {
  out.beginStructure();
  out << layout.id << layout.properties;
  // The element type is given explicitly so that an entry without children still writes a
  // correctly typed empty array. Each child is wrapped in a variant, and writing that variant
  // comes back to this operator, so the whole tree goes out by recursion.
  out.beginArray(qMetaTypeId<QDBusVariant>());
  for (const DBusMenuLayout& child : layout.children)
    out << QDBusVariant(QVariant::fromValue(child));
  out.endArray();
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuLayout& layout) {
  in.beginStructure();
  in >> layout.id >> layout.properties;
  // The target may already hold children, and the loop below only appends.
  layout.children.clear();
  in.beginArray();
  while (!in.atEnd()) {
    QDBusVariant child;
    in >> child;
    // The variant holds a still packed structure; the cast unpacks it with this same operator, one
    // level deeper for each generation of children.
    layout.children.append(qdbus_cast<DBusMenuLayout>(child.variant()));
  }
  in.endArray();
  in.endStructure();
  return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuItem& item) {
  out.beginStructure();
  // The order written here is the D-Bus signature, and the reading operator has to take the fields
  // in the same order.
  out << item.id << item.properties;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuItem& item) {
  in.beginStructure();
  in >> item.id >> item.properties;
  in.endStructure();
  return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuItemKeys& keys) {
  out.beginStructure();
  out << keys.id << keys.names;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuItemKeys& keys) {
  in.beginStructure();
  in >> keys.id >> keys.names;
  in.endStructure();
  return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuEvent& event) {
  out.beginStructure();
  out << event.id << event.eventId << event.data << event.timestamp;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuEvent& event) {
  in.beginStructure();
  in >> event.id >> event.eventId >> event.data >> event.timestamp;
  in.endStructure();
  return in;
}

// Works in one pass, looking one character ahead at each "&". For example "&Save_as && go" becomes
// "_Save__as & go". A single "&" at the very end has no follower and becomes "_".
QString DBusMenuLabel(const QString& caption) {
  QString label;
  label.reserve(caption.size() + 1);
  for (qsizetype i = 0; i < caption.size(); ++i) {
    const QChar c = caption[i];
    if (c == QLatin1Char('&')) {
      if (i + 1 < caption.size() && caption[i + 1] == QLatin1Char('&')) {
        label += QLatin1Char('&');
        // Skips the second "&" of the pair, which would otherwise be read as an access key mark.
        ++i;
      } else {
        label += QLatin1Char('_');
      }
    } else if (c == QLatin1Char('_')) {
      label += QStringLiteral("__");
    } else {
      label += c;
    }
  }
  return label;
}

namespace {

// An empty list of names asks for everything. Names the entry does not have are passed over, so
// asking for "enabled" on an enabled entry yields nothing and the host assumes the default.
QVariantMap Filtered(const QVariantMap& all, const QStringList& names) {
  if (names.isEmpty()) return all;
  QVariantMap result;
  for (const QString& name : names)
    if (all.contains(name)) result.insert(name, all.value(name));
  return result;
}

// A call that listed this many things or more gives its memory back after it.
constexpr qsizetype kLargeCall = 256;

}  // namespace

DBusMenu::DBusMenu(QMenu* menu, QObject* parent) : QObject(parent), menu_(menu) {
  // Qt's D-Bus layer can only marshal custom types it has been told of, in signals as well as in
  // calls.
  qDBusRegisterMetaType<DBusMenuLayout>();
  qDBusRegisterMetaType<DBusMenuItem>();
  qDBusRegisterMetaType<DBusMenuItems>();
  qDBusRegisterMetaType<DBusMenuItemKeys>();
  qDBusRegisterMetaType<DBusMenuItemKeysList>();
  qDBusRegisterMetaType<DBusMenuEvent>();
  qDBusRegisterMetaType<DBusMenuEvents>();
  qDBusRegisterMetaType<QList<int>>();
  changes_ = new QTimer(this);
  changes_->setSingleShot(true);
  // An interval of zero fires when control is back in the event loop, so several changes made by
  // one piece of code are gathered first.
  changes_->setInterval(0);
  connect(changes_, &QTimer::timeout, this, &DBusMenu::SendChanges);
  trim_ = new QTimer(this);
  trim_->setSingleShot(true);
  // Once a flood of large calls has paused.
  trim_->setInterval(500);
  connect(trim_, &QTimer::timeout, this, [] {
#if defined(__GLIBC__)
    // Freed memory stays with the allocator otherwise, in every thread's arena.
    malloc_trim(0);
#endif
  });
  // The adaptor attaches itself as a child of this object, which owns it; Export then finds it
  // there.
  new DBusMenuAdaptor(this);
  if (menu_) Watch(menu_);
}

// Starting a running timer begins its wait anew: large calls at 0, 300 and 600 ms lead to a single
// trim at about 1100 ms.
void DBusMenu::GiveBackMemory() { trim_->start(); }

void DBusMenu::RefuseCall(const QString& why) {
  // Once an error reply is sent, Qt ignores what the called slot returns, so callers may return
  // any empty value afterwards.
  if (calledFromDBus()) sendErrorReply(QDBusError::LimitsExceeded, why);
}

bool DBusMenu::Export(const QString& path) {
  QDBusConnection bus = TSessionBus::Connection();
  // Only adaptors are exported, which keeps this object's own members off the bus.
  return bus.isConnected() && bus.registerObject(path, this, QDBusConnection::ExportAdaptors);
}

// Numbers entries depth first: a menu of File (Open, Quit) and Help gives File 1, Open 2, Quit 3,
// Help 4. Watching a menu again is harmless, since Qt keeps one installation of a filter per
// object.
void DBusMenu::Watch(QMenu* menu) {
  menu->installEventFilter(this);
  for (QAction* action : menu->actions()) {
    IdOf(action);
    if (QMenu* sub = action->menu()) Watch(sub);
  }
}

// Both tables are filled together, one for each direction of lookup. Number 0 is not handed out
// here, as the menu itself has no QAction.
int DBusMenu::IdOf(QAction* action) {
  auto found = ids_.constFind(action);
  if (found != ids_.constEnd()) return found.value();
  const int id = nextId_++;
  ids_.insert(action, id);
  actions_.insert(id, action);
  return id;
}

// Null for 0, for an unknown number and for an action since deleted, so callers must test for 0
// separately.
QAction* DBusMenu::ActionOf(int id) const { return actions_.value(id).data(); }

QMenu* DBusMenu::MenuOf(int id) const {
  if (id == 0) return menu_.data();
  QAction* action = ActionOf(id);
  return action ? action->menu() : nullptr;
}

// A null action stands for the menu itself. Besides building the map, this records its keys in
// shownKeys_, which SendChanges compares with later.
QVariantMap DBusMenu::AllProperties(QAction* action) {
  QVariantMap properties;
  if (!action) {
    properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    return properties;
  }
  // Only what differs from the protocol's defaults (a visible, enabled,
  // standard entry), as hosts expect.
  if (action->isSeparator()) {
    properties.insert(QStringLiteral("type"), QStringLiteral("separator"));
  } else {
    properties.insert(QStringLiteral("label"), DBusMenuLabel(action->text()));
    if (action->isCheckable()) {
      const QActionGroup* group = action->actionGroup();
      // A group that excludes nothing leaves its entries independent of each other, so they are
      // check marks and not radio buttons.
      const bool radio = group && group->exclusionPolicy() != QActionGroup::ExclusionPolicy::None;
      properties.insert(QStringLiteral("toggle-type"),
                        radio ? QStringLiteral("radio") : QStringLiteral("checkmark"));
      properties.insert(QStringLiteral("toggle-state"), action->isChecked() ? 1 : 0);
    }
    if (action->menu())
      properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
  }
  if (!action->isEnabled()) properties.insert(QStringLiteral("enabled"), false);
  if (!action->isVisible()) properties.insert(QStringLiteral("visible"), false);
  // Records the full set of keys, even when the caller then filters the answer by name.
  shownKeys_.insert(action, properties.keys());
  return properties;
}

// Depth 0 gives the entry alone and 1 adds its direct children. A negative depth moves away from 0
// at each level, so -1 descends to the last submenu.
DBusMenuLayout DBusMenu::LayoutOf(int id, QMenu* menu, int depth, const QStringList& names) {
  DBusMenuLayout layout;
  layout.id = id;
  layout.properties = Filtered(AllProperties(ActionOf(id)), names);
  if (menu && depth != 0) {
    for (QAction* action : menu->actions())
      layout.children.append(LayoutOf(IdOf(action), action->menu(), depth - 1, names));
  }
  return layout;
}

DBusMenuLayout DBusMenu::Layout(int parentId, int depth, const QStringList& names) {
  // An unknown entry is answered with its own number and no children, not with an error.
  if (parentId != 0 && !ActionOf(parentId)) return LayoutOf(parentId, nullptr, 0, names);
  return LayoutOf(parentId, MenuOf(parentId), depth, names);
}

QVariantMap DBusMenu::Properties(int id, const QStringList& names) {
  // Without this test an unknown entry would reach AllProperties as a null action and be described
  // as the menu itself.
  if (id != 0 && !ActionOf(id)) return {};
  return Filtered(AllProperties(ActionOf(id)), names);
}

DBusMenuItems DBusMenu::GroupProperties(const QList<int>& ids, const QStringList& names) {
  QList<int> wanted;
  if (ids.isEmpty()) {
    wanted.append(0);
    wanted.append(actions_.keys());
    // Hash keys come in no particular order; sorting gives a stable answer with the menu itself
    // first.
    std::sort(wanted.begin(), wanted.end());
  } else {
    QSet<int> seen;
    for (int id : ids) {
      // With 99 unknown, a request for 3, 0, 3, 99 leaves 3, 0.
      if ((id != 0 && !ActionOf(id)) || seen.contains(id)) continue;
      seen.insert(id);
      wanted.append(id);
    }
  }
  DBusMenuItems items;
  for (int id : wanted)
    if (id == 0 || ActionOf(id)) items.append(DBusMenuItem{id, Properties(id, names)});
  return items;
}

bool DBusMenu::Event(int id, const QString& eventId) {
  QAction* action = ActionOf(id);
  if (id != 0 && !action) return false;
  // Other events, and a click on the menu itself, are accepted without effect; false is kept for
  // entries that do not exist.
  if (eventId != QLatin1String("clicked") || !action) return true;
  // The host draws from its own copy, which may be behind the entry's present state.
  if (!action->isEnabled() || !action->isVisible() || action->isSeparator() || action->menu())
    return true;
  // After the reply has gone out: the entry may end the program.
  QPointer<QAction> target(action);
  // The queued call is dropped if this object goes first, and the guarded pointer covers an action
  // deleted in the meantime.
  QMetaObject::invokeMethod(
      this,
      [target] {
        if (target) target->trigger();
      },
      Qt::QueuedConnection);
  return true;
}

QList<int> DBusMenu::Events(const QList<DBusMenuEvent>& events) {
  QList<int> errors;
  QSet<int> clicked;
  for (const DBusMenuEvent& event : events) {
    const bool click = event.eventId == QLatin1String("clicked");
    // Without this a repeated click would switch a check mark on and straight off again. Clicks on
    // 5, 5 and an unknown 9 trigger entry 5 once and return 9.
    if (click && clicked.contains(event.id)) continue;
    if (click) clicked.insert(event.id);
    if (!Event(event.id, event.eventId) && !errors.contains(event.id)) errors.append(event.id);
  }
  return errors;
}

void DBusMenu::SendChanges() {
  DBusMenuItems updated;
  DBusMenuItemKeysList removed;
  // Takes the list and empties it at once, so that a change made while the signal is handled is
  // queued for the next round.
  const QList<QPointer<QAction>> changed = std::exchange(changed_, {});
  for (const QPointer<QAction>& action : changed) {
    if (!action || !ids_.contains(action.data())) continue;
    // Must be read before AllProperties, which overwrites the remembered keys.
    const QStringList before = shownKeys_.value(action.data());
    const QVariantMap now = AllProperties(action.data());
    QStringList gone;
    // Default values are not sent, so an entry that is enabled again loses its "enabled" key;
    // naming it as removed tells the host to return to the default.
    for (const QString& key : before)
      if (!now.contains(key)) gone.append(key);
    const int id = ids_.value(action.data());
    updated.append(DBusMenuItem{id, now});
    if (!gone.isEmpty()) removed.append(DBusMenuItemKeys{id, gone});
  }
  // Every removal comes with an update of the same entry, so testing one list is enough.
  if (!updated.isEmpty()) Q_EMIT ItemsPropertiesUpdated(updated, removed);
}

bool DBusMenu::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::ActionAdded:
    case QEvent::ActionRemoved: {
      auto* menu = qobject_cast<QMenu*>(watched);
      if (menu && event->type() == QEvent::ActionAdded) {
        QAction* added = static_cast<QActionEvent*>(event)->action();
        IdOf(added);
        // A submenu that arrives with its entry needs its own filter and numbers.
        if (QMenu* sub = added->menu()) Watch(sub);
      }
      // Raised before the signal, so that a host reading the layout in response sees the announced
      // revision. Parent 0 names the whole menu, whichever submenu changed.
      ++revision_;
      Q_EMIT LayoutUpdated(revision_, 0);
      break;
    }
    case QEvent::ActionChanged: {
      // Sent with the other changes of this turn of the event loop.
      QAction* action = static_cast<QActionEvent*>(event)->action();
      // An action shown in several menus reports its change through each of them; it is queued
      // once.
      if (!ids_.contains(action) || changed_.contains(action)) break;
      changed_.append(action);
      changes_->start();
      break;
    }
    default: break;
  }
  // The base class returns false, so the menu still handles the event itself.
  return QObject::eventFilter(watched, event);
}

DBusMenuAdaptor::DBusMenuAdaptor(DBusMenu* menu) : QDBusAbstractAdaptor(menu), menu_(menu) {
  // Relaying stays off because the signals are connected by hand below; with both, each would go
  // out twice.
  setAutoRelaySignals(false);
  connect(menu, &DBusMenu::LayoutUpdated, this, &DBusMenuAdaptor::LayoutUpdated);
  connect(menu, &DBusMenu::ItemsPropertiesUpdated, this, &DBusMenuAdaptor::ItemsPropertiesUpdated);
}

QString DBusMenuAdaptor::TextDirection() const {
  return QGuiApplication::layoutDirection() == Qt::RightToLeft ? QStringLiteral("rtl")
                                                               : QStringLiteral("ltr");
}

bool DBusMenuAdaptor::TooMany(qsizetype count, qsizetype most, const char* what) {
  // Tested before the limit, since even a refused list has already been unpacked in memory. With a
  // limit of 1024, 300 entries are served and trimmed after, 1024 still pass, and 1025 are
  // refused.
  if (count >= kLargeCall) menu_->GiveBackMemory();
  if (count <= most) return false;
  menu_->RefuseCall(
      QStringLiteral("more than %1 %2 in one call").arg(most).arg(QLatin1String(what)));
  return true;
}

uint DBusMenuAdaptor::GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                                DBusMenuLayout& layout) {
  if (TooMany(propertyNames.size(), kMaxNames, "property names")) return 0;
  // The reply carries the return value first and this output argument second: revision, then
  // layout.
  layout = menu_->Layout(parentId, recursionDepth, propertyNames);
  return menu_->Revision();
}

QList<DBusMenuItem> DBusMenuAdaptor::GetGroupProperties(const QList<int>& ids,
                                                        const QStringList& propertyNames) {
  // Evaluation stops at the first list that is too long, so a call gets one error reply at most.
  if (TooMany(ids.size(), kMaxListed, "entries") ||
      TooMany(propertyNames.size(), kMaxNames, "property names"))
    return {};
  return menu_->GroupProperties(ids, propertyNames);
}

QDBusVariant DBusMenuAdaptor::GetProperty(int id, const QString& name) {
  return QDBusVariant(menu_->Properties(id, {name}).value(name));
}

void DBusMenuAdaptor::Event(int id, const QString& eventId, const QDBusVariant&, uint) {
  // The method has no result to return, so an unknown entry goes unreported here, unlike in
  // EventGroup.
  menu_->Event(id, eventId);
}

QList<int> DBusMenuAdaptor::EventGroup(const QList<DBusMenuEvent>& events) {
  if (TooMany(events.size(), kMaxListed, "events")) return {};
  return menu_->Events(events);
}

// False tells the host it need not read the layout again before showing: changes are announced by
// signal when they happen.
bool DBusMenuAdaptor::AboutToShow(int) { return false; }

QList<int> DBusMenuAdaptor::AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
  idErrors.clear();
  // The result can be ignored, as the answer is empty either way and an error reply, if due, has
  // been sent.
  TooMany(ids.size(), kMaxListed, "entries");
  return {};
}

}  // namespace kwel::ui
