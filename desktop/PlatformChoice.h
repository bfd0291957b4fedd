// Which of Qt's window-system plugins the program runs on.
#pragma once

namespace kwel::ui {

// In a Wayland session that also offers an X display (XWayland), runs on X,
// with Wayland as the fallback: the window's designed place, hiding it into
// the tray when it is minimized, and the XEmbed tray all need X. A platform
// the user chose with QT_QPA_PLATFORM is left as it is. Call before the
// application object is made.
void PreferX11WhereAvailable();

}  // namespace kwel::ui
