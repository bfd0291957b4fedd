// The Win32 front end builds its window from its own table (win32/Layout.h);
// the form description ui/uFormKWEL.ui is the design both front ends show.
// The two must say the same: window, fonts, every control's name, kind,
// place, text and hint, and the tab order. Checked here, without Windows.
#include <gtest/gtest.h>

#include <QString>

#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "DesignFile.h"
#include "win32/Layout.h"

namespace kwel::ui::testing {
namespace {

namespace w32 = kwel::win32;

// A null pointer in the table becomes a null QString, which Str turns into an empty string. A
// control without a hint thus compares equal to a widget without a tool tip.
QString Wide(const wchar_t* text) { return text ? QString::fromWCharArray(text) : QString(); }

// Comparing as std::string lets a failed check print readable text.
std::string Str(const QString& s) { return s.toStdString(); }

// "left,top widthxheight"
std::string Place(const QRect& r) {
  // QRect(8, 10, 75, 25) gives "8,10 75x25", so one comparison covers all four numbers and a
  // failure shows them together.
  return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) +
         "x" + std::to_string(r.height());
}

// The .ui class of each kind of Win32 control.
QString ClassOf(w32::ControlKind kind) {
  // There is no default case: a kind not listed ends in the empty name below, which matches no
  // widget class.
  switch (kind) {
    case w32::ControlKind::Label: return QStringLiteral("QLabel");
    case w32::ControlKind::Edit: return QStringLiteral("QLineEdit");
    case w32::ControlKind::CheckBox: return QStringLiteral("QCheckBox");
    case w32::ControlKind::Button: return QStringLiteral("QPushButton");
  }
  return {};
}

TEST(Win32Design, WindowAndFontsAsTheFormDescription) {
  const Design& d = FormDesign();
  EXPECT_EQ(Str(Wide(w32::kWindowClass)), Str(d.formClass));
  EXPECT_EQ(Str(Wide(w32::kWindowCaption)), Str(d.windowTitle));
  EXPECT_EQ(w32::kDesignLeft, d.windowGeometry.x());
  EXPECT_EQ(w32::kDesignTop, d.windowGeometry.y());
  EXPECT_EQ(w32::kClientWidth, d.clientSize.width());
  EXPECT_EQ(w32::kClientHeight, d.clientSize.height());
  EXPECT_EQ(Str(Wide(w32::kFontFace)), Str(d.windowFontFamily));
  // Win32 font heights are negative character heights in pixels.
  EXPECT_EQ(w32::kFormFontHeight, -PixelsOf(d.windowPointSize));
  // Win32 has one label font for the whole window, so every label in the form must have the same
  // size and family.
  for (const DesignedWidget& c : d.controls) {
    SCOPED_TRACE(Str(c.name));
    if (c.className == QLatin1String("QLabel")) {
      EXPECT_EQ(w32::kLabelFontHeight, -PixelsOf(c.pointSize));
      EXPECT_EQ(Str(Wide(w32::kFontFace)), Str(c.fontFamily));
    } else {
      // A size of 0 means the description gives the control no font of its own and it takes the
      // window's.
      EXPECT_EQ(c.pointSize, 0.0) << "only the labels have a font of their own on Win32";
    }
  }
}

TEST(Win32Design, EveryControlAsTheFormDescription) {
  const Design& d = FormDesign();
  // Looked up by name, because the two sides need not list the controls in the same order; the
  // order is the tab order test's concern. The pointers reach into d.controls, which stays
  // unchanged here.
  std::map<QString, const DesignedWidget*> designed;
  for (const DesignedWidget& c : d.controls) designed[c.name] = &c;
  std::set<QString> seen;
  for (const w32::ControlDesign& c : w32::kControls) {
    const QString name = Wide(c.name);
    SCOPED_TRACE(Str(name));
    seen.insert(name);
    const auto found = designed.find(name);
    // Must stop the test, as the iterator is dereferenced next.
    ASSERT_NE(found, designed.end()) << "win32/Layout.h has a control the form description lacks";
    const DesignedWidget& u = *found->second;
    EXPECT_EQ(Str(ClassOf(c.kind)), Str(u.className));
    EXPECT_EQ(Place(QRect(c.left, c.top, c.width, c.height)), Place(u.geometry))
        << "left: win32/Layout.h, right: ui/uFormKWEL.ui";
    EXPECT_EQ(Str(Wide(c.text)), Str(u.text));
    EXPECT_EQ(Str(Wide(c.hint)), Str(u.toolTip));
  }
  // The loop above finds controls missing from the form description; this one goes the other way
  // and finds those missing from the table.
  for (const DesignedWidget& c : d.controls)
    EXPECT_TRUE(seen.count(c.name)) << Str(c.name) << " is missing from win32/Layout.h";
}

TEST(Win32Design, TabOrderThenTheLabelsWithOneIdEach) {
  const Design& d = FormDesign();
  QStringList focusable;
  bool labelsBegun = false;
  std::set<int> ids;
  // The table's order is the tab order here: controls that take the focus come first, and labels
  // close the list.
  for (const w32::ControlDesign& c : w32::kControls) {
    SCOPED_TRACE(Str(Wide(c.name)));
    EXPECT_GT(c.id, 0);
    // insert reports false in second when the id is already in the set.
    EXPECT_TRUE(ids.insert(c.id).second) << "id " << c.id << " twice";
    // Menu rows and control ids share WM_COMMAND's number.
    w32::ForEachMenuRow([&](const w32::MenuRow& row) {
      EXPECT_NE(static_cast<unsigned>(c.id), row.id) << Str(Wide(row.name));
    });
    if (c.kind == w32::ControlKind::Label) {
      labelsBegun = true;
    } else {
      EXPECT_FALSE(labelsBegun) << "a focusable control after the labels";
      focusable << Wide(c.name);
    }
  }
  // Joined into one string, a failure shows both orders in full instead of the first difference.
  EXPECT_EQ(Str(focusable.join(QLatin1Char(' '))), Str(d.tabOrder.join(QLatin1Char(' '))));
}

// "name: caption", with "[x]" or "[ ]" for a check mark, one per row.
std::vector<std::string> RowsOf(std::span<const w32::MenuRow> rows) {
  // A checkable, unchecked row named Row1 with the caption Text gives "Row1: Text [ ]"; a row that
  // is not checkable ends after the caption.
  std::vector<std::string> out;
  for (const w32::MenuRow& r : rows)
    out.push_back(Str(Wide(r.name)) + ": " + Str(Wide(r.caption)) +
                  (r.checkable ? (r.checked ? " [x]" : " [ ]") : ""));
  return out;
}

// Gives the same format as the overload above, so the two lists compare directly. A designed menu
// holds just action names; caption and check state come from the form's actions.
std::vector<std::string> RowsOf(const DesignedMenu& menu) {
  std::vector<std::string> out;
  for (const QString& name : menu.actions) {
    const auto found = FormDesign().actions.find(name);
    if (found == FormDesign().actions.end()) {
      // A missing action still yields a row, which keeps the later rows aligned and names the
      // culprit in the failure output.
      out.push_back(Str(name) + ": (no <action> of that name)");
      continue;
    }
    const DesignedAction& a = found->second;
    out.push_back(Str(a.name) + ": " + Str(a.text) +
                  (a.checkable ? (a.checked ? " [x]" : " [ ]") : ""));
  }
  return out;
}

TEST(Win32Design, MenusAsTheFormDescription) {
  const Design& d = FormDesign();
  QStringList bar;
  for (const w32::MenuDesign& menu : w32::kMainMenu) bar << Wide(menu.name);
  EXPECT_EQ(Str(bar.join(QLatin1Char(' '))), Str(d.menuBar.join(QLatin1Char(' '))))
      << "the menu bar: left win32/Layout.h, right ui/uFormKWEL.ui";
  for (const w32::MenuDesign& menu : w32::kMainMenu) {
    SCOPED_TRACE(Str(Wide(menu.name)));
    const DesignedMenu* designed = d.Menu(Wide(menu.name));
    ASSERT_NE(designed, nullptr) << "ui/uFormKWEL.ui lacks the menu";
    EXPECT_EQ(Str(Wide(menu.caption)), Str(designed->title));
    // Comparing the lists covers the number of rows, their order, captions and check marks at
    // once.
    EXPECT_EQ(RowsOf(menu.rows), RowsOf(*designed))
        << "left: win32/Layout.h, right: ui/uFormKWEL.ui";
  }
  // The tray menu is not part of the menu bar, so it is looked up by its own name, and its rows
  // alone are compared.
  const DesignedMenu* tray = d.Menu(QStringLiteral("PopupMenuTray"));
  ASSERT_NE(tray, nullptr);
  EXPECT_EQ(RowsOf(w32::kTrayMenu), RowsOf(*tray))
      << "the tray menu: left win32/Layout.h, right ui/uFormKWEL.ui";
}

TEST(Win32Design, MenuRowsWithOneIdEach) {
  // One set serves all the menus visited, so an id may not repeat across two menus either.
  std::set<unsigned> ids;
  w32::ForEachMenuRow([&](const w32::MenuRow& row) {
    EXPECT_GT(row.id, 0u) << Str(Wide(row.name));
    EXPECT_TRUE(ids.insert(row.id).second) << "id " << row.id << " twice";
  });
}

}  // namespace
}  // namespace kwel::ui::testing
