#include "win32/uFormKWEL.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/Boxes.h"
#include "win32/AccessKeys.h"
#include "win32/Boxes.h"
#include "win32/Commands.h"
#include "win32/Dpi.h"
#include "win32/IconImage.h"
#include "win32/Layout.h"
#include "win32/Placement.h"
#include "win32/Style.h"
#include "win32/Text.h"

namespace kwel::win32 {
namespace {

constexpr UINT_PTR kTimerId = 1;
// Tries the tray icon again while the notification area refuses it.
constexpr UINT_PTR kTrayRetryTimerId = 2;
constexpr UINT kTrayRetryMs = 1000;
// A shell that is starting (at sign-in, or after it was restarted) may refuse
// the icon for a while; after this many tries the next TaskbarCreated brings it.
constexpr int kTrayRetries = 60;
constexpr UINT kMsgMinimized = WM_APP + 2;  // the window has been minimized
constexpr UINT kMsgDeferred = WM_APP + 3;   // run the oldest deferred work

// Whether other programs play on the output (wParam), from the watcher.
constexpr UINT kMsgOthersPlaying = WM_APP + 4;

constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

using core::Controller;

// An icon image: one HICON at the tray's size, or none (empty).
class Win32Icon final : public core::Icon {
 public:
  ~Win32Icon() override {
    if (handle) DestroyIcon(handle);
  }
  HICON handle = nullptr;
};

// A fully transparent icon: what the tray shows for an empty image.
HICON CreateEmptyIcon(int size) {
  const int bytes = ((size + 15) / 16) * 2 * size;
  std::vector<BYTE> andMask(static_cast<size_t>(bytes), 0xFF),
      xorMask(static_cast<size_t>(bytes), 0);
  return CreateIcon(GetModuleHandleW(nullptr), size, size, 1, 1, andMask.data(), xorMask.data());
}

void CopyInto(wchar_t* dest, size_t capacity, const std::wstring& text) {
  const size_t n = std::min(text.size(), capacity - 1);
  std::memcpy(dest, text.data(), n * sizeof(wchar_t));
  dest[n] = L'\0';
}

}  // namespace

// ---- Building the window ------------------------------------------------------

TForm1::TForm1(HINSTANCE instance, int showCommand)
    : Controller(*this, core::DefaultTonePlayer()), instance_(instance), showCommand_(showCommand) {
  appIconLarge_ =
      static_cast<HICON>(LoadImageW(instance, L"MAINICON", IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                    GetSystemMetrics(SM_CYICON), 0));
  appIconSmall_ = static_cast<HICON>(LoadImageW(instance, L"MAINICON", IMAGE_ICON,
                                                GetSystemMetrics(SM_CXSMICON),
                                                GetSystemMetrics(SM_CYSMICON), 0));
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance;
  wc.hIcon = appIconLarge_;
  wc.hIconSm = appIconSmall_;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = nullptr;  // WM_ERASEBKGND paints the style's colour
  wc.lpszClassName = kWindowClass;
  RegisterClassExW(&wc);

  taskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");

  CreateMenus();

  // The window where it was designed; its size follows once its DPI is known.
  Form1 = CreateWindowExW(0, kWindowClass, kWindowCaption, kWindowStyle, kDesignLeft, kDesignTop,
                          kClientWidth, kClientHeight, nullptr, MainMenu, instance, this);
  dpi_ = DpiOf(Form1);
  CreateComponents();
  Layout();

  // The tray icon is there for the program's whole life; the timer runs from
  // here on; then the creation handler.
  trayRetriesLeft_ = kTrayRetries;
  AddTrayIcon();
  SetTimerEnabled(true);
  FormCreate();
}

TForm1::~TForm1() {
  outputActivity_.reset();
  RemoveTrayIcon();
  if (Form1) DestroyWindow(Form1);
  for (HFONT f : {formFont_, labelFont_})
    if (f) DeleteObject(f);
  if (emptyIcon_) DestroyIcon(emptyIcon_);
}

// The menus of the design (Layout.h), with their access keys.
void TForm1::CreateMenus() {
  const auto fill = [](HMENU menu, std::span<const MenuRow> rows) {
    std::vector<std::wstring> captions;
    for (const MenuRow& row : rows) captions.push_back(row.caption);
    const std::vector<std::wstring> marked = WithAccessKeys(captions);
    for (size_t i = 0; i < rows.size(); ++i) {
      AppendMenuW(menu, MF_STRING, rows[i].id, marked[i].c_str());
      if (rows[i].checked) CheckMenuItem(menu, rows[i].id, MF_BYCOMMAND | MF_CHECKED);
    }
  };
  MainMenu = CreateMenu();
  std::vector<std::wstring> top;
  for (const MenuDesign& menu : kMainMenu) top.push_back(menu.caption);
  top = WithAccessKeys(top);
  for (size_t i = 0; i < std::size(kMainMenu); ++i) {
    HMENU popup = CreatePopupMenu();
    fill(popup, kMainMenu[i].rows);
    AppendMenuW(MainMenu, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), top[i].c_str());
  }
  PopupMenuTray = CreatePopupMenu();
  fill(PopupMenuTray, kTrayMenu);
}

void TForm1::CreateComponents() {
  tooltip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                             WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                             CW_USEDEFAULT, CW_USEDEFAULT, Form1, nullptr, instance_, nullptr);
  // Controls are made in tab order, which is also their order for the Tab key.
  for (size_t i = 0; i < std::size(kControls); ++i) {
    const ControlDesign& c = kControls[i];
    const wchar_t* cls = L"STATIC";
    DWORD style = WS_CHILD | WS_VISIBLE;
    DWORD exStyle = 0;
    switch (c.kind) {
      case ControlKind::Label: style |= SS_LEFT | SS_NOPREFIX; break;
      case ControlKind::Edit:
        cls = L"EDIT";
        style |= WS_TABSTOP | ES_AUTOHSCROLL | ES_LEFT;
        exStyle = WS_EX_CLIENTEDGE;
        break;
      case ControlKind::CheckBox:
        cls = L"BUTTON";
        style |= WS_TABSTOP | BS_AUTOCHECKBOX;
        break;
      case ControlKind::Button:
        cls = L"BUTTON";
        style |= WS_TABSTOP | BS_PUSHBUTTON;
        break;
    }
    HWND h =
        CreateWindowExW(exStyle, cls, c.text, style, 0, 0, 1, 1, Form1,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), instance_, nullptr);
    Controls[i] = h;
    if (c.hint && tooltip_) {
      TOOLINFOW ti{};
      ti.cbSize = sizeof ti;
      ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
      ti.hwnd = Form1;
      ti.uId = reinterpret_cast<UINT_PTR>(h);
      ti.lpszText = const_cast<wchar_t*>(c.hint);
      SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
    }
  }
}

// Sizes and places the window, its controls and fonts for the current DPI.
void TForm1::Layout() {
  const auto s = [this](int v) { return Scale(v, dpi_); };
  for (HFONT f : {formFont_, labelFont_})
    if (f) DeleteObject(f);
  const auto font = [&](int height) {
    return CreateFontW(s(height), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_DONTCARE, kFontFace);
  };
  formFont_ = font(kFormFontHeight);
  labelFont_ = font(kLabelFontHeight);
  for (const ControlDesign& c : kControls)
    SendMessageW(GetDlgItem(Form1, c.id), WM_SETFONT,
                 reinterpret_cast<WPARAM>(c.kind == ControlKind::Label ? labelFont_ : formFont_),
                 FALSE);
  const int clientWidth = PlaceControls();
  if (tooltip_) SendMessageW(tooltip_, WM_SETFONT, reinterpret_cast<WPARAM>(formFont_), FALSE);

  RECT outer{0, 0, clientWidth, s(kClientHeight)};
  AdjustRectForDpi(outer, kWindowStyle, true, 0, dpi_);
  outerSize_ = {outer.right - outer.left, outer.bottom - outer.top};
  SetWindowPos(Form1, nullptr, 0, 0, outerSize_.cx, outerSize_.cy,
               SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
  // A menu bar that wraps would take client room: make the client area exact.
  RECT client{};
  GetClientRect(Form1, &client);
  if (client.bottom != s(kClientHeight) || client.right != clientWidth) {
    outerSize_.cx += clientWidth - client.right;
    outerSize_.cy += s(kClientHeight) - client.bottom;
    SetWindowPos(Form1, nullptr, 0, 0, outerSize_.cx, outerSize_.cy,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
  }
  InvalidateRect(Form1, nullptr, TRUE);
}

// Places the controls by the layout rule (Placement.h), with their captions
// measured in the fonts in use; returns the client area's width.
int TForm1::PlaceControls() {
  std::vector<Measured> measured;
  for (size_t i = 0; i < std::size(kControls); ++i) {
    const ControlDesign& c = kControls[i];
    Measured m;
    switch (c.kind) {
      case ControlKind::Label:
        m.captionWidth = TextWidth(Controls[i], labelFont_);
        m.valueLabel = IsValueLabel(c);
        break;
      case ControlKind::CheckBox:
      case ControlKind::Button: m.captionWidth = CaptionWidth(Controls[i], c.kind); break;
      case ControlKind::Edit: break;
    }
    measured.push_back(m);
  }
  const Placement placed = win32::PlaceControls(kControls, measured, dpi_);
  for (size_t i = 0; i < std::size(kControls); ++i) {
    const Rect& r = placed.rects[i];
    SetWindowPos(Controls[i], nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
  return placed.clientWidth;
}

// A label whose text the program changes: one of the core's labels.
bool TForm1::IsValueLabel(const ControlDesign& design) const {
  for (core::Label label : {core::Label::LabelTimer, core::Label::LabelFreq})
    if (Narrow(design.name) == core::NameOf(label)) return true;
  return false;
}

HWND TForm1::Control(std::string_view name) const {
  for (size_t i = 0; i < std::size(kControls); ++i) {
    const std::wstring_view designed = kControls[i].name;
    if (std::equal(designed.begin(), designed.end(), name.begin(), name.end(),
                   [](wchar_t w, char c) { return w == static_cast<unsigned char>(c); }))
      return Controls[i];
  }
  return nullptr;
}

// The width of a control's text in a font.
int TForm1::TextWidth(HWND control, HFONT font) const {
  const int length = GetWindowTextLengthW(control);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  text.resize(static_cast<size_t>(std::max(GetWindowTextW(control, text.data(), length + 1), 0)));
  HDC dc = GetDC(control);
  HGDIOBJ old = SelectObject(dc, font);
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  return size.cx;
}

// The width a check box or a button needs to show its whole caption: the
// size the control itself asks for, and where it cannot say, its text with
// the check mark or the frame around it.
int TForm1::CaptionWidth(HWND control, ControlKind kind) const {
  const int text = TextWidth(control, formFont_);
  SIZE ideal{0, 0};
  const bool asked = SendMessageW(control, BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&ideal)) &&
                     ideal.cx > text;
  const int edge = GetSystemMetrics(SM_CXEDGE);
  if (kind == ControlKind::CheckBox)
    return asked ? ideal.cx : text + GetSystemMetrics(SM_CXMENUCHECK) + 2 * edge;
  // Room for the frame as well: not every system counts it in a button's
  // ideal size.
  return (asked ? ideal.cx : text + 2) + 2 * edge;
}

// A label is as wide as its text and keeps its left edge and height.
void TForm1::FitLabel(HWND label) {
  RECT r{};
  GetWindowRect(label, &r);
  SetWindowPos(label, nullptr, 0, 0, TextWidth(label, labelFont_), r.bottom - r.top,
               SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
  InvalidateRect(label, nullptr, TRUE);
}

// ---- Handlers -----------------------------------------------------------------

void TForm1::UpdateFrequencyLabels(int32_t frequency) {
  Controller.UpdateFrequencyLabels(frequency);
}
void TForm1::UpdateTimerLabels(int32_t timer) { Controller.UpdateTimerLabels(timer); }
void TForm1::LoadSettingsFromIniFile() { Controller.LoadSettingsFromIniFile(); }

void TForm1::TimerTimer() { Controller.Dispatch(&Controller::TimerTimer); }
void TForm1::FormCreate() { Controller.Dispatch(&Controller::FormCreate); }
void TForm1::ApplicationEventsMinimize() {
  Controller.Dispatch(&Controller::ApplicationEventsMinimize);
}
void TForm1::MenuEntryExitClick() { Controller.Dispatch(&Controller::MenuEntryExitClick); }
void TForm1::MenuEntryAboutClick() { Controller.Dispatch(&Controller::MenuEntryAboutClick); }
void TForm1::MenuEntryHelpClick() { Controller.Dispatch(&Controller::MenuEntryHelpClick); }
void TForm1::FormClose(TCloseAction& action) { Controller.FormClose(action); }
void TForm1::TrayIconClick() { Controller.Dispatch(&Controller::TrayIconClick); }
void TForm1::ActivateClick() { Controller.Dispatch(&Controller::ActivateClick); }
void TForm1::DeactivateClick() { Controller.Dispatch(&Controller::DeactivateClick); }
void TForm1::Exit1Click() { Controller.Dispatch(&Controller::Exit1Click); }
void TForm1::FormCloseQuery(bool& canClose) { Controller.FormCloseQuery(canClose); }
void TForm1::ButtonSetTimeNewClick() { Controller.Dispatch(&Controller::ButtonSetTimeNewClick); }
void TForm1::ButtonTestSoundNewClick() {
  Controller.Dispatch(&Controller::ButtonTestSoundNewClick);
}
void TForm1::ButtonLoadFromIniClick() { Controller.Dispatch(&Controller::ButtonLoadFromIniClick); }
void TForm1::ButtonSaveToIniClick() { Controller.Dispatch(&Controller::ButtonSaveToIniClick); }
void TForm1::ButtonSetFrequencyNewClick() {
  Controller.Dispatch(&Controller::ButtonSetFrequencyNewClick);
}

// ---- Messages -----------------------------------------------------------------

LRESULT CALLBACK TForm1::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* form = static_cast<TForm1*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    form->Form1 = window;
  }
  auto* form = reinterpret_cast<TForm1*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!form) return DefWindowProcW(window, message, wParam, lParam);
  // No exception may unwind through the system's frames.
  try {
    return form->OnMessage(message, wParam, lParam);
  } catch (...) {
    return DefWindowProcW(window, message, wParam, lParam);
  }
}

LRESULT TForm1::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == taskbarCreated_ && taskbarCreated_ != 0) {
    // The notification area was made anew (the shell restarted).
    trayAdded_ = false;
    trayRetriesLeft_ = kTrayRetries;
    AddTrayIcon();
    return 0;
  }
  switch (message) {
    case WM_TIMER:
      if (wParam == kTimerId) TimerTimer();
      if (wParam == kTrayRetryTimerId) AddTrayIcon();
      return 0;
    case WM_COMMAND:
      // A menu command (no sender) or a button's click: the command table
      // (Commands.h) names its handler.
      if (lParam == 0 || HIWORD(wParam) == BN_CLICKED) {
        for (const CommandBinding& command : kCommands) {
          if (command.id != LOWORD(wParam)) continue;
          (this->*command.handler)();
          break;
        }
      }
      return 0;
    case kTrayCallbackMessage: TrayNotify(static_cast<UINT>(LOWORD(lParam))); return 0;
    case WM_SIZE:
      if (wParam == SIZE_MINIMIZED) {
        if (keepNextMinimize_) {
          keepNextMinimize_ = false;
        } else {
          // Hiding from inside the state change confuses some shells: the
          // minimize handler runs once the change is done.
          PostMessageW(Form1, kMsgMinimized, 0, 0);
        }
      }
      return 0;
    case kMsgMinimized:
      if (IsIconic(Form1)) ApplicationEventsMinimize();
      return 0;
    case kMsgDeferred:
      if (!deferred_.empty()) {
        std::function<void()> work = std::move(deferred_.front());
        deferred_.pop_front();
        work();
      }
      return 0;
    case kMsgOthersPlaying: Controller.OthersPlaying(wParam != 0); return 0;
    case WM_CLOSE:
      // Close button, Alt+F4, the system menu: the close question.
      Controller.CloseRequest();
      return 0;
    case WM_QUERYENDSESSION:
      return Controller.SessionQuery(core::SessionSave::Ending, true) ? TRUE : FALSE;
    case WM_ENDSESSION:
      if (wParam) {
        Controller.SessionEnds();
        RemoveTrayIcon();
        // Ends at once: static objects are released, no window closes.
        std::exit(0);
      }
      return 0;
    case WM_DPICHANGED: {
      dpi_ = HIWORD(wParam);
      Layout();
      const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(Form1, nullptr, suggested->left, suggested->top, 0, 0,
                   SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOSIZE);
      return 0;
    }
    case WM_GETMINMAXINFO: {
      // Neither resized nor maximized: the size is the designed one.
      if (outerSize_.cx == 0) break;
      auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
      info->ptMinTrackSize = info->ptMaxTrackSize =
          info->ptMaxSize = {outerSize_.cx, outerSize_.cy};
      return 0;
    }
    case WM_ERASEBKGND: {
      RECT r{};
      GetClientRect(Form1, &r);
      FillRect(reinterpret_cast<HDC>(wParam), &r, WindowBrush());
      return 1;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN:
      if (const LRESULT brush = ControlColors(message, reinterpret_cast<HDC>(wParam))) return brush;
      break;
    case WM_DESTROY:
      KillTimer(Form1, kTimerId);
      KillTimer(Form1, kTrayRetryTimerId);
      timerRunning_ = false;
      return 0;
  }
  return DefWindowProcW(Form1, message, wParam, lParam);
}

// ---- Tray icon ----------------------------------------------------------------

void TForm1::AddTrayIcon() {
  TrayIcon.cbSize = sizeof TrayIcon;
  TrayIcon.hWnd = Form1;
  TrayIcon.uID = kTrayIconId;
  TrayIcon.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  TrayIcon.uCallbackMessage = kTrayCallbackMessage;
  TrayIcon.hIcon = trayImage_ ? trayImage_ : appIconSmall_;
  CopyInto(TrayIcon.szTip, std::size(TrayIcon.szTip), Widen(core::kApplicationTitle));
  trayAdded_ = Shell_NotifyIconW(NIM_ADD, &TrayIcon) != FALSE;
  // Refused (a shell still starting, or too busy to answer in time): again
  // in a second, for a while.
  if (!trayAdded_ && trayRetriesLeft_ > 0) {
    --trayRetriesLeft_;
    SetTimer(Form1, kTrayRetryTimerId, kTrayRetryMs, nullptr);
  } else {
    KillTimer(Form1, kTrayRetryTimerId);
  }
}

void TForm1::RemoveTrayIcon() {
  if (!trayAdded_) return;
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = Form1;
  nid.uID = kTrayIconId;
  Shell_NotifyIconW(NIM_DELETE, &nid);
  trayAdded_ = false;
}

void TForm1::TrayNotify(UINT mouseMessage) {
  switch (mouseMessage) {
    case WM_LBUTTONDBLCLK:
      // A double click is one click: its second release is not counted.
      skipNextTrayUp_ = true;
      break;
    case WM_LBUTTONUP:
      if (skipNextTrayUp_) {
        skipNextTrayUp_ = false;
        break;
      }
      TrayIconClick();
      break;
    case WM_RBUTTONUP: ShowTrayMenu(); break;
  }
}

void TForm1::ShowTrayMenu() {
  POINT at{};
  GetCursorPos(&at);
  // The menu closes again when the user clicks elsewhere only if the program
  // is in the foreground.
  SetForegroundWindow(Form1);
  TrackPopupMenu(PopupMenuTray, TPM_RIGHTBUTTON, at.x, at.y, 0, Form1, nullptr);
  PostMessageW(Form1, WM_NULL, 0, 0);
}

// ---- core::View -------------------------------------------------------------

// The core's controls and menu rows are the design's of the same name
// (core::NameOf); the design tests check that Layout.h has each, of its kind.

HWND TForm1::EditOf(core::EditBox box) const { return Control(core::NameOf(box)); }

HWND TForm1::LabelOf(core::Label label) const { return Control(core::NameOf(label)); }

HWND TForm1::CheckBoxOf(core::CheckBox box) const { return Control(core::NameOf(box)); }

UINT TForm1::MenuCommandOf(core::MenuItem item) { return CommandId(Widen(core::NameOf(item))); }

std::string TForm1::Text(core::EditBox box) const {
  HWND edit = EditOf(box);
  const int length = GetWindowTextLengthW(edit);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const int got = GetWindowTextW(edit, text.data(), length + 1);
  text.resize(static_cast<size_t>(std::max(got, 0)));
  return Narrow(text);
}

void TForm1::SetText(core::EditBox box, const std::string& text) {
  SetWindowTextW(EditOf(box), Widen(text).c_str());
}

void TForm1::SetCaption(core::Label label, const std::string& caption) {
  HWND h = LabelOf(label);
  SetWindowTextW(h, Widen(caption).c_str());
  FitLabel(h);
}

bool TForm1::Checked(core::CheckBox box) const {
  return SendMessageW(CheckBoxOf(box), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void TForm1::SetChecked(core::CheckBox box, bool checked) {
  SendMessageW(CheckBoxOf(box), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void TForm1::SetMenuChecked(core::MenuItem item, bool checked) {
  CheckMenuItem(PopupMenuTray, MenuCommandOf(item),
                MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED));
}

void TForm1::SetTimerEnabled(bool enabled) {
  if (enabled == timerRunning_) return;
  if (enabled) {
    timerRunning_ = SetTimer(Form1, kTimerId, 1000, nullptr) != 0;
  } else {
    KillTimer(Form1, kTimerId);
    timerRunning_ = false;
    MSG pending;
    while (PeekMessageW(&pending, Form1, WM_TIMER, WM_TIMER, PM_REMOVE)) {
    }
  }
}

std::unique_ptr<core::Icon> TForm1::NewIcon() { return std::make_unique<Win32Icon>(); }

void TForm1::DecodeIcon(core::Icon& icon, const std::string& bytes) {
  auto& target = static_cast<Win32Icon&>(icon);
  if (target.handle) DestroyIcon(target.handle);
  target.handle = IconFromFileBytes(bytes, GetSystemMetrics(SM_CXSMICON));
}

void TForm1::SetTrayImage(const core::Icon* icon) {
  const auto* image = static_cast<const Win32Icon*>(icon);
  if (image && image->handle) {
    trayImage_ = image->handle;
  } else {
    if (!emptyIcon_) emptyIcon_ = CreateEmptyIcon(GetSystemMetrics(SM_CXSMICON));
    trayImage_ = emptyIcon_;
  }
  TrayIcon.uFlags = NIF_ICON;
  TrayIcon.hIcon = trayImage_;
  Shell_NotifyIconW(NIM_MODIFY, &TrayIcon);
}

void TForm1::ShowBalloon(const std::string& text) {
  NOTIFYICONDATAW nid = TrayIcon;
  nid.uFlags = NIF_INFO;
  CopyInto(nid.szInfo, std::size(nid.szInfo), Widen(text));
  nid.szInfoTitle[0] = L'\0';
  nid.dwInfoFlags = NIIF_WARNING;
  nid.uTimeout = core::kBalloonTimeoutMs;
  Shell_NotifyIconW(NIM_MODIFY, &nid);
}

bool TForm1::TrayAvailable() const { return trayAdded_; }

void TForm1::ShowTrayIcon() {
  if (!trayAdded_) AddTrayIcon();
}

core::BoxAnswer TForm1::ShowBox(const core::BoxRequest& request) {
  return win32::ShowBox(Form1, request);
}

void TForm1::Defer(std::function<void()> work) {
  deferred_.push_back(std::move(work));
  PostMessageW(Form1, kMsgDeferred, 0, 0);
}

void TForm1::HideWindow() { ::ShowWindow(Form1, SW_HIDE); }

void TForm1::ShowWindow() {
  if (!shownOnce_) {
    shownOnce_ = true;
    // Started with the request to show minimized (a shortcut set to run
    // minimized): the window goes to the taskbar minimized, not to the tray.
    if (showCommand_ == SW_SHOWMINNOACTIVE || showCommand_ == SW_SHOWMINIMIZED ||
        showCommand_ == SW_MINIMIZE) {
      keepNextMinimize_ = true;
      ::ShowWindow(Form1, SW_SHOWMINNOACTIVE);
      return;
    }
  }
  ::ShowWindow(Form1, IsIconic(Form1) ? SW_RESTORE : (minimized_ ? SW_SHOWNORMAL : SW_SHOW));
  UpdateWindow(Form1);
}

void TForm1::ShowWindowMinimized() {
  shownOnce_ = true;
  keepNextMinimize_ = true;
  ::ShowWindow(Form1, SW_SHOWMINNOACTIVE);
}

void TForm1::SetWindowMinimized(bool minimized) { minimized_ = minimized; }

void TForm1::BringToFront() {
  SetWindowPos(Form1, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetForegroundWindow(Form1);
}

void TForm1::Terminate() { PostQuitMessage(0); }

void TForm1::ShowAtStart() { Controller.ShowAtStart(); }

void TForm1::WatchOutput(bool on) {
  if (!on) {
    outputActivity_.reset();
  } else if (!outputActivity_) {
    // Reports come on the system's threads; the controller hears them here.
    HWND window = Form1;
    outputActivity_ = WatchOutputActivity(
        [window](bool playing) { PostMessageW(window, kMsgOthersPlaying, playing, 0); });
  }
}

}  // namespace kwel::win32
