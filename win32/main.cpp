// The main block of KWEL for Windows.
#include <windows.h>
// After <windows.h>, which it needs.
#include <commctrl.h>

#include "core/Boxes.h"
#include "win32/Boxes.h"
#include "win32/SingleInstance.h"
#include "win32/Style.h"
#include "win32/uFormKWEL.h"

namespace {

constexpr const wchar_t* kStyleName = L"Tevo";
// How long a second start waits for the running KWEL's answer: long enough
// for a tone in progress, short enough that nobody waits on a hung one.
constexpr DWORD kAnswerTimeMs = 5000;

// The message loop, until the application is told to terminate. Tab and the
// arrow keys move between the window's controls.
int RunMessageLoop(HWND mainWindow) {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (IsDialogMessageW(mainWindow, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return static_cast<int>(msg.wParam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
  // One KWEL per working folder: a second start shows the first and ends.
  kwel::win32::SingleInstance single;
  switch (single.Claim(kAnswerTimeMs)) {
    case kwel::win32::SingleInstance::Outcome::First: break;
    case kwel::win32::SingleInstance::Outcome::Shown: return 0;
    case kwel::win32::SingleInstance::Outcome::NoAnswer: return 1;
  }
  // Answered from here on, also while a box of the start is open; before the
  // window exists only such a box comes to the front.
  kwel::win32::TForm1* shown = nullptr;
  single.Listen(instance, [&shown] {
    if (shown) shown->TrayIconClick();
  });
  // 1. The application: common controls (version 6, from the manifest).
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES | ICC_BAR_CLASSES | ICC_WIN95_CLASSES};
  InitCommonControlsEx(&icc);
  // 2. The main window has its own taskbar button: it is an unowned
  //    top-level window. 3. The application title "KWEL" is the caption of
  //    the plain and error boxes and the tray icon's tooltip.
  // 4. The built-in style.
  if (!kwel::win32::ApplyStyle(kStyleName))
    kwel::win32::ShowBox(nullptr, kwel::core::StyleMissingBox("Tevo"));
  // 5. The main window (runs FormCreate).
  kwel::win32::TForm1 form(instance, showCommand);
  shown = &form;
  form.ShowAtStart();
  // 6. The message loop; the window and the tray icon go as the process ends.
  const int code = RunMessageLoop(form.Handle());
  form.RemoveTrayIcon();
  shown = nullptr;
  return code;
}
