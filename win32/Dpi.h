// Dots per inch per monitor, through the calls Windows 10 added where they
// exist (looked up at run time, so the program still starts on older
// systems, which scale by the system's DPI).
#pragma once

#include <windows.h>

namespace kwel::win32 {

// The DPI of the window's monitor.
UINT DpiOf(HWND window);

// A length designed at 96 dots per inch, at `dpi`.
inline int Scale(int value, UINT dpi) { return MulDiv(value, static_cast<int>(dpi), 96); }

// AdjustWindowRectEx for that DPI.
void AdjustRectForDpi(RECT& rect, DWORD style, bool menu, DWORD exStyle, UINT dpi);

// The system's message-box font at that DPI.
HFONT CreateMessageFont(UINT dpi);

}  // namespace kwel::win32
