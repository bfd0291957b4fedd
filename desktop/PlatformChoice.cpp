/*
 * Sets Qt's platform list to X first and Wayland second, through the environment.
 */
#include "desktop/PlatformChoice.h"

#include <QByteArray>
#include <QtGlobal>

namespace kwel::ui {

void PreferX11WhereAvailable() {
  if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) return;
  if (qEnvironmentVariableIsEmpty("DISPLAY")) return;
  // Either sign of Wayland is enough; with neither, Qt's own choice stands.
  if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
      qgetenv("XDG_SESSION_TYPE") != QByteArrayLiteral("wayland"))
    return;
  qputenv("QT_QPA_PLATFORM", "xcb;wayland");
}

}  // namespace kwel::ui
