// The form description ui/uFormKWEL.ui as the tests read it: the one place
// the window's title, control geometry, texts, fonts and tab order are set.
#pragma once

#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <map>
#include <vector>

namespace kwel::ui::testing {

struct DesignedWidget {
  QString name;
  QString className;
  QRect geometry;
  QString text;
  QString toolTip;
  double pointSize = 0;  // 0 when the description sets no font of its own
  QString fontFamily;    // empty when the description sets no font of its own
  QSize maximumSize;
};

// A menu's command, <action>.
struct DesignedAction {
  QString name;
  QString text;
  bool checkable = false;
  bool checked = false;
};

// A QMenu: its title and its actions' names in order.
struct DesignedMenu {
  QString name;
  QString title;
  QStringList actions;
};

struct Design {
  QString formClass;  // the window's class, <class>
  QString windowTitle;
  QRect windowGeometry;
  double windowPointSize = 0;
  QString windowFontFamily;
  QSize clientSize;                      // the fixed size of the client area
  std::vector<DesignedWidget> controls;  // the widgets inside the client area
  QStringList tabOrder;
  std::vector<DesignedMenu> menus;  // every QMenu, the tray's popup menu among them
  QStringList menuBar;              // the names of the menu bar's menus, in order
  std::map<QString, DesignedAction> actions;

  const DesignedMenu* Menu(const QString& name) const;
};

// Reads the form description the build uses; fails the test when it cannot.
const Design& FormDesign();

// The pixel height a point size of the description stands for at 96 dpi.
int PixelsOf(double pointSize);

}  // namespace kwel::ui::testing
