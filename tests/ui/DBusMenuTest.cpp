/*
 * Drives a DBusMenu built over the form's tray menu by calling its methods directly, as a menu
 * host would over D-Bus, and compares its answers with the QActions behind it. An entry's id is
 * its action's position plus one; 0 is the root. A click only queues the trigger, so the tests run
 * the event loop before they look at the actions, and a QSignalSpy catches the update signal.
 */
#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QTimer>

#include <algorithm>

#include "FormFixture.h"
#include "desktop/DBusMenu.h"

namespace kwel::ui::testing {
namespace {

TEST(DBusMenuLabel, MarksTheAccessKeyAsHostsDo) {
  // Hosts read an underscore as the access key mark, so a real underscore is doubled and && turns
  // into a plain ampersand. In "&&&Both" the first two characters give "&" and the third marks the
  // B, hence "&_Both".
  const std::pair<const char*, const char*> cases[] = {
      {"&Activate", "_Activate"},    {"E&xit", "E_xit"}, {"Salt && Pepper", "Salt & Pepper"},
      {"snake_case", "snake__case"}, {"plain", "plain"}, {"&&&Both", "&_Both"},
  };
  for (const auto& [caption, label] : cases)
    EXPECT_EQ(DBusMenuLabel(QString::fromUtf8(caption)).toStdString(), label) << caption;
}

class TrayDBusMenu : public FormFixture {
 protected:
  void SetUp() override {
    FormFixture::SetUp();
    CreateWithGoodFiles();
    menu = std::make_unique<DBusMenu>(form->PopupMenuTray);
  }

  // (label, toggle-type, toggle-state or -9 where it has none) of each entry.
  std::vector<std::tuple<std::string, std::string, int>> Entries() {
    std::vector<std::tuple<std::string, std::string, int>> result;
    // Parent 0 is the root, depth -1 asks for all levels, and an empty name list asks for all
    // properties.
    for (const DBusMenuLayout& entry : menu->Layout(0, -1, {}).children) {
      const QVariantMap& p = entry.properties;
      // The -9 stands apart from the real states 0 and 1, so an entry without a toggle-state can't
      // pass for an unchecked one.
      result.emplace_back(p.value(QStringLiteral("label")).toString().toStdString(),
                          p.value(QStringLiteral("toggle-type")).toString().toStdString(),
                          p.value(QStringLiteral("toggle-state"), -9).toInt());
    }
    return result;
  }

  // The entries the tray menu's actions make, as they stand: each label with
  // its access key marked, a check mark where the action has one.
  std::vector<std::tuple<std::string, std::string, int>> OfTheActions() const {
    std::vector<std::tuple<std::string, std::string, int>> result;
    for (QAction* a : form->PopupMenuTray->actions())
      result.emplace_back(DBusMenuLabel(a->text()).toStdString(),
                          a->isCheckable() ? "checkmark" : "",
                          a->isCheckable() ? int(a->isChecked()) : -9);
    return result;
  }

  // The entry id of the tray menu's action of that name (ids count from 1).
  int IdOf(const char* action) const {
    const QList<QAction*> actions = form->PopupMenuTray->actions();
    for (qsizetype i = 0; i < actions.size(); ++i)
      if (actions[i]->objectName() == QLatin1String(action)) return static_cast<int>(i) + 1;
    return -1;
  }

  std::unique_ptr<DBusMenu> menu;
};

using Entry = std::tuple<std::string, std::string, int>;

TEST_F(TrayDBusMenu, CarriesTheTrayMenuWithItsAccessKeysAndCheckMarks) {
  const DBusMenuLayout root = menu->Layout(0, -1, {});
  EXPECT_EQ(root.id, 0);
  EXPECT_EQ(root.properties.value(QStringLiteral("children-display")).toString(),
            QStringLiteral("submenu"));
  const qsizetype rows = form->PopupMenuTray->actions().size();
  ASSERT_EQ(root.children.size(), rows);
  EXPECT_EQ(root.children.front().id, 1);
  EXPECT_EQ(root.children.back().id, rows);
  EXPECT_EQ(Entries(), OfTheActions());
  EXPECT_EQ(Entries().front(), (Entry{"_Activate", "checkmark", 1}));
  EXPECT_EQ(std::get<2>(Entries()[IdOf("Deactivate") - 1]), 0);
  // Asked for the labels only, a host gets the labels only.
  const DBusMenuItems labels =
      menu->GroupProperties({IdOf("Deactivate")}, {QStringLiteral("label")});
  ASSERT_EQ(labels.size(), 1);
  EXPECT_EQ(labels[0].properties.keys(), QStringList{QStringLiteral("label")});
}

TEST_F(TrayDBusMenu, ClickedTriggersTheEntryAfterTheAnswerAndTellsTheHost) {
  QSignalSpy updates(menu.get(), &DBusMenu::ItemsPropertiesUpdated);
  // Deactivate stops the timer, so it has to be running for the later check to prove anything.
  form->Timer->start();
  ASSERT_TRUE(menu->Event(IdOf("Deactivate"), QStringLiteral("clicked")));
  EXPECT_TRUE(form->Activate->isChecked()) << "not before the event loop runs";
  QCoreApplication::processEvents();
  EXPECT_TRUE(form->Deactivate->isChecked());
  EXPECT_FALSE(form->Activate->isChecked());
  EXPECT_FALSE(form->Timer->isActive());
  EXPECT_EQ(Entries(), OfTheActions());
  EXPECT_EQ(Entries().front(), (Entry{"_Activate", "checkmark", 0}));
  EXPECT_EQ(std::get<2>(Entries()[IdOf("Deactivate") - 1]), 1);
  // The signal may have come during processEvents already, and wait() only sees a new one, so the
  // spy's list is looked at first.
  EXPECT_TRUE(!updates.isEmpty() || updates.wait(1000)) << "the host learns of the new check marks";
  // Other events change nothing; an entry that is not there is refused.
  EXPECT_TRUE(menu->Event(IdOf("Activate"), QStringLiteral("hovered")));
  // Gives a trigger queued by mistake the chance to run before the check.
  QCoreApplication::processEvents();
  EXPECT_TRUE(form->Deactivate->isChecked());
  EXPECT_FALSE(menu->Event(42, QStringLiteral("clicked")));
}

TEST_F(TrayDBusMenu, AnswersEachEntryOnceAndOnlyThoseThatExist) {
  // Repeats and ids of no entry: 99 and -5 drop out, the root's 0 stays, and the rest keep the
  // order of their first mention, which leaves 2, 0, 1.
  const DBusMenuItems items = menu->GroupProperties({2, 2, 99, 0, 1, 2, -5, 1}, {});
  std::vector<int> ids;
  for (const DBusMenuItem& item : items) ids.push_back(item.id);
  EXPECT_EQ(ids, (std::vector<int>{2, 0, 1}));
  // Property names that no entry has add nothing.
  const QStringList names{QStringLiteral("label"), QStringLiteral("no-such"),
                          QStringLiteral("label")};
  EXPECT_EQ(menu->GroupProperties({1}, names)[0].properties.keys(),
            QStringList{QStringLiteral("label")});
}

TEST_F(TrayDBusMenu, ClicksOfOneCallCountOncePerEntryAndChangesGoOutAsOneSignal) {
  QSignalSpy updates(menu.get(), &DBusMenu::ItemsPropertiesUpdated);
  int deactivated = 0, activated = 0;
  QObject::connect(form->Deactivate, &QAction::triggered, [&] { ++deactivated; });
  QObject::connect(form->Activate, &QAction::triggered, [&] { ++activated; });
  QList<DBusMenuEvent> events;
  // Makes 3000 events for one call, with Deactivate's id 2 ahead of Activate's id 1. Each entry
  // counts once in that order, so Activate triggers last and its state stands at the end.
  for (int i = 0; i < 1000; ++i) {
    events.append(DBusMenuEvent{2, QStringLiteral("clicked"), {}, 0});
    events.append(DBusMenuEvent{1, QStringLiteral("clicked"), {}, 0});
    events.append(DBusMenuEvent{77, QStringLiteral("clicked"), {}, 0});
  }
  EXPECT_EQ(menu->Events(events), QList<int>{77});
  // wait() runs the event loop, where the queued triggers happen; processEvents then lets a second
  // signal through if one is pending, so that the size check below would catch it.
  ASSERT_TRUE(updates.wait(1000));
  QCoreApplication::processEvents();
  EXPECT_EQ(deactivated, 1);
  EXPECT_EQ(activated, 1);
  // Deactivate, then Activate: the count runs.
  EXPECT_TRUE(form->Activate->isChecked());
  EXPECT_TRUE(form->Timer->isActive());
  ASSERT_EQ(updates.size(), 1);
  const auto updated = updates[0][0].value<QList<DBusMenuItem>>();
  std::vector<int> ids;
  for (const DBusMenuItem& item : updated) ids.push_back(item.id);
  // The order inside the signal is left open, so the ids are sorted. Both are listed even though
  // their check marks end as they began.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace kwel::ui::testing
