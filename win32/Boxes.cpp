/*
 * Shows a modal message box whose controls are created in code, not read from a dialog resource.
 * ShowBox hands a BoxState and an empty template to DialogBoxIndirectParamW. On WM_INITDIALOG,
 * BoxProc stores that state in DWLP_USER and has BuildBox measure the text, create the controls
 * and size the window around them. A button press or Esc arrives as WM_COMMAND, and the value
 * given to EndDialog there comes back to ShowBox as the answer. Both steps take the buttons from
 * core::ButtonsOf for the same kind, so an index means the same button in each.
 */
#include "win32/Boxes.h"

#include <algorithm>
#include <string>
#include <vector>

#include "win32/Dpi.h"
#include "win32/Style.h"
#include "win32/Text.h"

namespace kwel::win32 {
namespace {

// Lives on ShowBox's stack, which outlasts the dialog because the modal call returns only after it
// has ended. BuildBox creates the font and WM_DESTROY deletes it.
struct BoxState {
  const core::BoxRequest* request;
  HFONT font = nullptr;
};

// The first button is the default one (Enter) and has IDOK; Esc and the
// close button (IDCANCEL) answer as the last one.
constexpr int kFirstButtonId = IDOK;
constexpr int kOtherButtonIds = 1100;

// The second button gets 1101, the third 1102, clear of IDCANCEL and of kBoxTextId and kBoxIconId.
int ButtonId(size_t index) {
  return index == 0 ? kFirstButtonId : kOtherButtonIds + static_cast<int>(index);
}

// Null means no icon, and BuildBox then leaves out both the icon and the gap beside it.
LPCWSTR SystemIcon(core::BoxKind kind) {
  switch (core::IconOf(kind)) {
    case core::BoxIcon::Error: return IDI_ERROR;
    case core::BoxIcon::Question: return IDI_QUESTION;
    case core::BoxIcon::None: break;
  }
  return nullptr;
}

// Lays the box out like the system's message box: icon at the left, the text
// beside it, the buttons centred below.
void BuildBox(HWND dlg, BoxState& state) {
  const core::BoxRequest& r = *state.request;
  const UINT dpi = DpiOf(dlg);
  const auto s = [dpi](int v) { return Scale(v, dpi); };
  state.font = CreateMessageFont(dpi);

  const std::wstring text = Widen(r.text);
  HDC dc = GetDC(dlg);
  // The text is measured with the font the label will use; the old font must go back into the DC
  // before its release.
  HGDIOBJ old = SelectObject(dc, state.font);
  // Lines wrap only when longer than half the screen is wide.
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  // At 96 DPI a work area 1920 wide allows max(420, 960) = 960 pixels. DT_CALCRECT draws nothing
  // and sets the rectangle to the size the text needs.
  RECT textRect{0, 0, std::max<int>(s(420), (work.right - work.left) / 2), 0};
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &textRect,
            DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(dlg, dc);

  const int margin = s(12), gap = s(12);
  const LPCWSTR iconName = SystemIcon(r.kind);
  const int iconSize = iconName ? s(32) : 0;
  const int textW = std::max<int>(textRect.right, s(60));
  const int textH = std::max<int>(textRect.bottom, tm.tmHeight);
  const int bodyH = std::max(iconSize, textH);

  const std::vector<core::BoxButton> buttons = core::ButtonsOf(r.kind);
  const int buttonW = s(75), buttonH = s(23), buttonGap = s(6);
  // Relies on at least one button, since size() - 1 is unsigned. Two buttons at 96 DPI take 2 * 75
  // + 6 = 156.
  const int buttonsW =
      static_cast<int>(buttons.size()) * buttonW + static_cast<int>(buttons.size() - 1) * buttonGap;

  // The wider of the two rows decides: with an icon, text 200 wide and two buttons at 96 DPI,
  // max(12 + 32 + 12 + 200 + 12, 12 + 156 + 12) = 268.
  const int clientW = std::max(margin + iconSize + (iconName ? gap : 0) + textW + margin,
                               margin + buttonsW + margin);
  const int clientH = margin + bodyH + s(16) + buttonH + margin;

  if (iconName) {
    HWND icon = CreateWindowExW(
        0, L"STATIC", nullptr, WS_CHILD | WS_VISIBLE | SS_ICON, margin, margin, iconSize, iconSize,
        dlg, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kBoxIconId)), nullptr, nullptr);
    // LR_SHARED leaves the icon with the system, so nothing here destroys it.
    HICON image = static_cast<HICON>(
        LoadImageW(nullptr, iconName, IMAGE_ICON, iconSize, iconSize, LR_SHARED));
    SendMessageW(icon, STM_SETICON, reinterpret_cast<WPARAM>(image), 0);
  }
  const int textX = margin + iconSize + (iconName ? gap : 0);
  // Text lower than the icon is centred against it: 16 high beside 32 starts at 12 + 8 = 20.
  const int textY = margin + (bodyH - textH) / 2;
  HWND label =
      CreateWindowExW(0, L"STATIC", text.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX,
                      textX, textY, textW, textH, dlg,
                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(kBoxTextId)), nullptr, nullptr);
  // The control only borrows the font, so BoxState has to keep it for as long as the box is up.
  SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(state.font), FALSE);

  int x = (clientW - buttonsW) / 2;
  const int y = clientH - margin - buttonH;
  HWND first = nullptr;
  for (size_t i = 0; i < buttons.size(); ++i) {
    const DWORD style =
        WS_CHILD | WS_VISIBLE | WS_TABSTOP | (i == 0 ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
    HWND b = CreateWindowExW(
        0, L"BUTTON", Widen(buttons[i].caption).c_str(), style, x, y, buttonW, buttonH, dlg,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(ButtonId(i))), nullptr, nullptr);
    SendMessageW(b, WM_SETFONT, reinterpret_cast<WPARAM>(state.font), FALSE);
    if (!first) first = b;
    x += buttonW + buttonGap;
  }

  // Centred on the screen (the primary monitor's work area).
  const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(dlg, GWL_STYLE));
  const DWORD exStyle = static_cast<DWORD>(GetWindowLongPtrW(dlg, GWL_EXSTYLE));
  RECT outer{0, 0, clientW, clientH};
  AdjustRectForDpi(outer, style, false, exStyle, dpi);
  // Adding the frame moves left and top below zero, so the outer size is the difference of the
  // edges, not right and bottom alone.
  const int w = outer.right - outer.left, h = outer.bottom - outer.top;
  SetWindowPos(dlg, HWND_TOP, work.left + (work.right - work.left - w) / 2,
               work.top + (work.bottom - work.top - h) / 2, w, h, SWP_NOACTIVATE);
  SendMessageW(dlg, DM_SETDEFID, kFirstButtonId, 0);
  SetFocus(first);
}

INT_PTR CALLBACK BoxProc(HWND dlg, UINT message, WPARAM wParam, LPARAM lParam) {
  // Null until WM_INITDIALOG has stored it; messages sent while the window is being created arrive
  // earlier, hence the check in WM_DESTROY.
  auto* state = reinterpret_cast<BoxState*>(GetWindowLongPtrW(dlg, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG:
      SetWindowLongPtrW(dlg, DWLP_USER, lParam);
      state = reinterpret_cast<BoxState*>(lParam);
      SetWindowTextW(dlg, Widen(state->request->title).c_str());
      // The program's icon for the box's window, where a desktop shows one.
      SendMessageW(dlg, WM_SETICON, ICON_SMALL,
                   reinterpret_cast<LPARAM>(LoadImageW(GetModuleHandleW(nullptr), L"MAINICON",
                                                       IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                       GetSystemMetrics(SM_CYSMICON), LR_SHARED)));
      BuildBox(dlg, *state);
      SetForegroundWindow(dlg);
      return FALSE;  // the focus is set
    case WM_COMMAND: {
      const std::vector<core::BoxButton> buttons = core::ButtonsOf(state->request->kind);
      const int id = LOWORD(wParam);
      // With a single button, back() is also the first, so Esc then gives the same answer as
      // Enter.
      if (id == IDCANCEL) {
        EndDialog(dlg, static_cast<INT_PTR>(buttons.back().answer));
        return TRUE;
      }
      for (size_t i = 0; i < buttons.size(); ++i) {
        if (id == ButtonId(i)) {
          EndDialog(dlg, static_cast<INT_PTR>(buttons[i].answer));
          return TRUE;
        }
      }
      break;
    }
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      // For these messages a dialog procedure returns the brush itself as its result; without a
      // style, FALSE leaves the default colours.
      if (CurrentStyle())
        return static_cast<INT_PTR>(ControlColors(message, reinterpret_cast<HDC>(wParam)));
      break;
    case WM_DESTROY:
      if (state && state->font) DeleteObject(state->font);
      break;
  }
  return FALSE;
}

// An empty dialog template: the box makes its controls itself.
std::vector<WORD> EmptyTemplate() {
  // DLGTEMPLATE is 18 bytes, so this is 9 + 3 = 12 WORDs; the three trailing zeros are the menu,
  // class and title entries.
  std::vector<WORD> t(sizeof(DLGTEMPLATE) / sizeof(WORD) + 3, 0);
  auto* header = reinterpret_cast<DLGTEMPLATE*>(t.data());
  header->style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  header->dwExtendedStyle = WS_EX_DLGMODALFRAME;
  header->cdit = 0;
  // A provisional size in dialog units, which BuildBox replaces through SetWindowPos.
  header->cx = 100;
  header->cy = 50;
  // Then: no menu, the standard dialog class, an empty title (set later).
  return t;
}

}  // namespace

core::BoxAnswer ShowBox(HWND owner, const core::BoxRequest& request) {
  BoxState state{&request};
  std::vector<WORD> tmpl = EmptyTemplate();
  const INT_PTR result = DialogBoxIndirectParamW(GetModuleHandleW(nullptr),
                                                 reinterpret_cast<LPCDLGTEMPLATEW>(tmpl.data()),
                                                 owner, BoxProc, reinterpret_cast<LPARAM>(&state));
  // A box that could not be made (or a program ending meanwhile) answers as
  // Esc does.
  if (result == -1) return core::ButtonsOf(request.kind).back().answer;
  // Undoes the cast BoxProc made when it passed the button's answer to EndDialog.
  return static_cast<core::BoxAnswer>(result);
}

}  // namespace kwel::win32
