// The visual style "Tevo" on Win32: a palette the executable carries as a
// resource (RCDATA named TEVO), painted through the WM_CTLCOLOR* messages.
#pragma once

#include <windows.h>

namespace kwel::win32 {

struct Palette {
  COLORREF window, text, field, fieldText;
  HBRUSH windowBrush, fieldBrush;
};

// Applies the built-in style of that name, matched without regard to case
// (resource names are). False when the executable carries no such style; the
// system's look stays then.
bool ApplyStyle(const wchar_t* name);

// The style in use, or nullptr for the system's look.
const Palette* CurrentStyle();

// Answers a WM_CTLCOLOR* message with the style's colours; 0 when no style
// is applied (the caller then leaves it to DefWindowProc).
LRESULT ControlColors(UINT message, HDC dc);

// The window background: the style's colour, else the button face.
HBRUSH WindowBrush();

}  // namespace kwel::win32
