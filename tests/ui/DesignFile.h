// The form description ui/uFormKWEL.ui as the tests read it: the one place
// the window's title, control geometry, texts, fonts and tab order are set.
#pragma once

#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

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

struct Design {
  QString formClass;  // the window's class, <class>
  QString windowTitle;
  QRect windowGeometry;
  double windowPointSize = 0;
  QString windowFontFamily;
  QSize clientSize;                      // the fixed size of the client area
  std::vector<DesignedWidget> controls;  // the widgets inside the client area
  QStringList tabOrder;
};

// Reads the form description the build uses; fails the test when it cannot.
const Design& FormDesign();

// The pixel height a point size of the description stands for at 96 dpi.
int PixelsOf(double pointSize);

}  // namespace kwel::ui::testing
