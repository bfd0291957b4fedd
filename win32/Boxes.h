// The message boxes on Win32: one small modal dialog of our own, so that the
// titles and button texts are the ones given (German "Bestätigen", "OK",
// "Abbrechen", "S&chließen") whatever language Windows is in.
#pragma once

#include <windows.h>

#include "core/Boxes.h"

namespace kwel::win32 {

// Shows the box modally, centred on the screen, over `owner` (may be null or
// hidden). Its loop keeps dispatching the owner's messages (timer ticks
// included). Enter answers the default button (OK); Esc and the close
// button answer Cancel, or OK where OK is the only button.
core::BoxAnswer ShowBox(HWND owner, const core::BoxRequest& request);

// Control numbers inside a box, for the tests' window reader.
inline constexpr int kBoxTextId = 1001;
inline constexpr int kBoxIconId = 1002;

}  // namespace kwel::win32
