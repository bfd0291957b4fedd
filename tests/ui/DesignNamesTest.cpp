// The core names the controls and menu rows it reads and writes (core::NameOf)
// and both front ends find them by those names: the form description
// ui/uFormKWEL.ui and the Win32 design win32/Layout.h must each have every
// one, of its kind; and the Qt window binds every menu command of the form
// description.
#include <gtest/gtest.h>

#include <QAction>
#include <QString>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "DesignFile.h"
#include "FormFixture.h"
#include "core/Settings.h"
#include "win32/Layout.h"

namespace kwel::ui::testing {
namespace {

namespace w32 = kwel::win32;

struct CoreControl {
  std::string name;
  const char* qtClass;
  w32::ControlKind kind;
};

// Every control the core names: those of the settings, and the labels.
std::vector<CoreControl> CoreControls() {
  std::vector<CoreControl> out;
  for (const core::Setting& s : core::kSettings) {
    switch (s.control.kind) {
      case core::SettingControl::Edit:
        out.push_back({core::NameOf(s.control.edit), "QLineEdit", w32::ControlKind::Edit});
        break;
      case core::SettingControl::Check:
        out.push_back({core::NameOf(s.control.check), "QCheckBox", w32::ControlKind::CheckBox});
        break;
      case core::SettingControl::None: break;
    }
  }
  for (core::Label label : {core::Label::LabelTimer, core::Label::LabelFreq})
    out.push_back({core::NameOf(label), "QLabel", w32::ControlKind::Label});
  return out;
}

TEST(DesignNames, EveryControlOfTheCoreInBothDesigns) {
  for (const CoreControl& c : CoreControls()) {
    SCOPED_TRACE(c.name);
    const DesignedWidget* designed = nullptr;
    for (const DesignedWidget& w : FormDesign().controls)
      if (w.name.toStdString() == c.name) designed = &w;
    ASSERT_NE(designed, nullptr) << "ui/uFormKWEL.ui lacks the control";
    EXPECT_EQ(designed->className.toStdString(), c.qtClass) << "in ui/uFormKWEL.ui";
    const w32::ControlDesign* win32 = nullptr;
    for (const w32::ControlDesign& d : w32::kControls)
      if (QString::fromWCharArray(d.name).toStdString() == c.name) win32 = &d;
    ASSERT_NE(win32, nullptr) << "win32/Layout.h lacks the control";
    EXPECT_EQ(win32->kind, c.kind) << "in win32/Layout.h";
  }
}

TEST(DesignNames, EveryMenuItemOfTheCoreACheckableTrayRowInBoth) {
  for (core::MenuItem item : {core::MenuItem::Activate, core::MenuItem::Deactivate}) {
    const std::string name = core::NameOf(item);
    SCOPED_TRACE(name);
    const DesignedMenu* tray = FormDesign().Menu(QStringLiteral("PopupMenuTray"));
    ASSERT_NE(tray, nullptr);
    EXPECT_TRUE(tray->actions.contains(QString::fromStdString(name)))
        << "the tray menu of ui/uFormKWEL.ui lacks it";
    bool found = false;
    for (const w32::MenuRow& row : w32::kTrayMenu) {
      if (QString::fromWCharArray(row.name).toStdString() != name) continue;
      found = true;
      EXPECT_TRUE(row.checkable);
    }
    EXPECT_TRUE(found) << "the tray menu of win32/Layout.h lacks it";
  }
}

class QtMenuCommands : public FormFixture {};

TEST_F(QtMenuCommands, EveryActionOfTheFormDescriptionBoundOnceToItsHandler) {
  CreateWithGoodFiles();
  std::set<std::string> bound;
  for (const TForm1::MenuCommand& c : TForm1::MenuCommands()) {
    SCOPED_TRACE(c.action);
    EXPECT_TRUE(bound.insert(c.action).second) << "twice in TForm1's menu commands";
    auto* a = form->findChild<QAction*>(QString::fromLatin1(c.action));
    ASSERT_NE(a, nullptr) << "ui/uFormKWEL.ui has no such action";
    // Connected once: the first disconnection finds the connection, the second none.
    EXPECT_TRUE(QObject::disconnect(a, &QAction::triggered, form.get(), c.handler));
    EXPECT_FALSE(QObject::disconnect(a, &QAction::triggered, form.get(), c.handler));
  }
  for (const auto& [name, action] : FormDesign().actions)
    EXPECT_EQ(bound.count(name.toStdString()), 1u)
        << name.toStdString() << " has no handler in TForm1's menu commands (ui/uFormKWEL.cpp)";
}

}  // namespace
}  // namespace kwel::ui::testing
