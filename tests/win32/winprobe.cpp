// winprobe: reads and prods the windows of the Wine prefix it runs in, for
// the end-to-end tests of KWEL.exe. Output is one JSON object per line.
//
//   winprobe windows          every top-level window and its controls
//   winprobe send HWND MSG [WPARAM [LPARAM]]
//                               SendMessageTimeoutW (60 s); prints the result
//   winprobe post HWND MSG [WPARAM [LPARAM]]
//   winprobe watch HWND SECONDS
//                               how long the window's thread stays away from
//                               its message loop: has it paint one pixel
//                               again and again for SECONDS; prints
//                               {"started":true} at once, a line for each
//                               wait of 100 ms or more, and at the end the
//                               longest wait and how many paints there were
//   winprobe broadcast NAME   posts the registered message NAME to every
//                               top-level window (e.g. TaskbarCreated)
//   winprobe textwidth FACE HEIGHT TEXT
//                               the width in pixels of TEXT in that font
//   winprobe extents HWND FACE HEIGHT LABELHEIGHT
//                               each control of the window with the size of its
//                               text in the font it is given: FACE at HEIGHT
//                               pixels, static controls at LABELHEIGHT (a font
//                               handle means nothing outside its own process);
//                               and the widths of "0" and of a space in it
//   winprobe shortcut FILE.lnk
//                               a shortcut's target, arguments, "Start in"
//                               folder and show command (IShellLink)
//   winprobe traydelete HWND ID
//                               removes that window's tray icon, as a shell
//                               that forgot it would
//   winprobe trayadd HWND ID    adds a plain icon under that window's id, so
//                               that the shell refuses the window's own
//
// Numbers may be decimal or 0x hexadecimal; messages may also be named:
// WM_CLOSE, WM_QUERYENDSESSION, WM_ENDSESSION, WM_SYSCOMMAND, or the name of
// a registered message (TaskbarCreated).
#include <windows.h>
// After <windows.h>, which they need.
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "win32/Layout.h"

namespace {

std::string Utf8(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}

std::string Json(const std::wstring& w) {
  std::string out = "\"";
  for (unsigned char c : Utf8(w)) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The window's text; a window whose thread does not answer within the time
// (busy playing a tone, say) gives null.
std::string TextOf(HWND w) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(w, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 1000, &length))
    return "null";
  std::wstring text(length + 1, L'\0');
  DWORD_PTR got = 0;
  if (!SendMessageTimeoutW(w, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(text.data()),
                           SMTO_ABORTIFHUNG, 1000, &got))
    return "null";
  text.resize(got);
  return Json(text);
}

std::wstring ClassOf(HWND w) {
  wchar_t name[256] = {};
  GetClassNameW(w, name, 256);
  return name;
}

std::string Rect(const RECT& r) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "[%ld,%ld,%ld,%ld]", r.left, r.top, r.right - r.left,
                r.bottom - r.top);
  return buf;
}

const wchar_t* DesignName(int id) {
  for (const auto& c : kwel::win32::kControls)
    if (c.id == id) return c.name;
  return nullptr;
}

void PrintControl(HWND parent, HWND w) {
  RECT r{};
  GetWindowRect(w, &r);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  const int id = GetDlgCtrlID(w);
  const std::wstring cls = ClassOf(w);
  const LONG style = GetWindowLongW(w, GWL_STYLE);
  std::string check = "null";
  if (_wcsicmp(cls.c_str(), L"Button") == 0) {
    DWORD_PTR state = 0;
    if (SendMessageTimeoutW(w, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 1000, &state))
      check = std::to_string(state);
  }
  const wchar_t* name = DesignName(id);
  std::printf(
      "  {\"control\":%s,\"id\":%d,\"class\":%s,\"text\":%s,\"rect\":%s,"
      "\"visible\":%s,\"enabled\":%s,\"tabstop\":%s,\"check\":%s,\"style\":%ld}\n",
      name ? Json(name).c_str() : "null", id, Json(cls).c_str(), TextOf(w).c_str(), Rect(r).c_str(),
      IsWindowVisible(w) ? "true" : "false", IsWindowEnabled(w) ? "true" : "false",
      (style & WS_TABSTOP) ? "true" : "false", check.c_str(), static_cast<long>(style));
}

BOOL CALLBACK OnTopLevel(HWND w, LPARAM) {
  RECT r{}, c{};
  GetWindowRect(w, &r);
  GetClientRect(w, &c);
  POINT origin{0, 0};
  ClientToScreen(w, &origin);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  HWND owner = GetWindow(w, GW_OWNER);
  std::printf(
      "{\"window\":%llu,\"pid\":%lu,\"class\":%s,\"text\":%s,\"rect\":%s,"
      "\"client\":[%ld,%ld,%ld,%ld],\"visible\":%s,\"iconic\":%s,\"enabled\":%s,"
      "\"style\":%ld,\"exstyle\":%ld,\"owner\":%llu,\"menu\":%s}\n",
      static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(w)),
      static_cast<unsigned long>(pid), Json(ClassOf(w)).c_str(), TextOf(w).c_str(), Rect(r).c_str(),
      origin.x, origin.y, c.right, c.bottom, IsWindowVisible(w) ? "true" : "false",
      IsIconic(w) ? "true" : "false", IsWindowEnabled(w) ? "true" : "false",
      static_cast<long>(GetWindowLongW(w, GWL_STYLE)),
      static_cast<long>(GetWindowLongW(w, GWL_EXSTYLE)),
      static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(owner)),
      GetMenu(w) ? "true" : "false");
  // Direct children only: a control's own parts are not the window's controls.
  for (HWND child = GetWindow(w, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    PrintControl(w, child);
  return TRUE;
}

unsigned long long Number(const char* text) { return std::strtoull(text, nullptr, 0); }

std::wstring Wide(const char* text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, w.data(), n);
  w.resize(static_cast<size_t>(n > 0 ? n - 1 : 0));
  return w;
}

// The text as a control draws it: a button's "&" marks its access key and is
// not drawn ("&&" draws one); a static control with SS_NOPREFIX draws it all.
std::wstring DrawnText(const std::wstring& text, bool prefixes) {
  if (!prefixes) return text;
  std::wstring out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'&' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

HFONT Font(const std::wstring& face, int height) {
  return CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH | FF_DONTCARE, face.c_str());
}

// Each control of a window: its text's extent (GetTextExtentPoint32) in its
// font, and the widths of "0" and " " in it.
void PrintExtents(HWND parent, HFONT controlFont, HFONT labelFont) {
  for (HWND w = GetWindow(parent, GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT)) {
    RECT r{};
    GetWindowRect(w, &r);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    const std::wstring cls = ClassOf(w);
    const LONG style = GetWindowLongW(w, GWL_STYLE);
    const bool isStatic = _wcsicmp(cls.c_str(), L"Static") == 0;
    const bool prefixes =
        _wcsicmp(cls.c_str(), L"Button") == 0 || (isStatic && !(style & SS_NOPREFIX));
    // WM_GETTEXT, which an edit control answers with what it holds.
    DWORD_PTR length = 0;
    std::wstring text;
    if (SendMessageTimeoutW(w, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 1000, &length)) {
      text.assign(length + 1, L'\0');
      DWORD_PTR got = 0;
      if (!SendMessageTimeoutW(w, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(text.data()),
                               SMTO_ABORTIFHUNG, 1000, &got))
        got = 0;
      text.resize(got);
    }
    text = DrawnText(text, prefixes);
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, isStatic ? labelFont : controlFont);
    SIZE size{}, zero{}, space{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    GetTextExtentPoint32W(dc, L"0", 1, &zero);
    GetTextExtentPoint32W(dc, L" ", 1, &space);
    wchar_t face[LF_FACESIZE] = {};
    GetTextFaceW(dc, LF_FACESIZE, face);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    const wchar_t* name = DesignName(GetDlgCtrlID(w));
    std::printf(
        "{\"control\":%s,\"class\":%s,\"text\":%s,\"rect\":%s,\"face\":%s,"
        "\"extent\":[%ld,%ld],\"zero\":%ld,\"space\":%ld,\"visible\":%s}\n",
        name ? Json(name).c_str() : "null", Json(cls).c_str(), Json(text).c_str(), Rect(r).c_str(),
        Json(face).c_str(), size.cx, size.cy, zero.cx, space.cx,
        IsWindowVisible(w) ? "true" : "false");
  }
}

UINT Message(const char* text) {
  const struct {
    const char* name;
    UINT value;
  } names[] = {{"WM_CLOSE", WM_CLOSE},
               {"WM_QUERYENDSESSION", WM_QUERYENDSESSION},
               {"WM_ENDSESSION", WM_ENDSESSION},
               {"WM_SYSCOMMAND", WM_SYSCOMMAND}};
  for (const auto& n : names)
    if (std::strcmp(n.name, text) == 0) return n.value;
  if (text[0] >= '0' && text[0] <= '9') return static_cast<UINT>(Number(text));
  // Any other name is a registered message (e.g. TaskbarCreated).
  return RegisterWindowMessageW(Wide(text).c_str());
}

// A shortcut file read through the shell's own IShellLink.
int PrintShortcut(const std::wstring& file) {
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  int rc = 1;
  IShellLinkW* link = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&link)))) {
    IPersistFile* persist = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)))) {
      if (SUCCEEDED(persist->Load(file.c_str(), STGM_READ))) {
        wchar_t target[MAX_PATH] = {}, args[1024] = {}, dir[MAX_PATH] = {};
        int show = 0;
        link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH);
        link->GetArguments(args, 1024);
        link->GetWorkingDirectory(dir, MAX_PATH);
        link->GetShowCmd(&show);
        std::printf("{\"target\":%s,\"arguments\":%s,\"workdir\":%s,\"show\":%d}\n",
                    Json(target).c_str(), Json(args).c_str(), Json(dir).c_str(), show);
        rc = 0;
      }
      persist->Release();
    }
    link->Release();
  }
  CoUninitialize();
  return rc;
}

// The watch: a pixel of the window's client area is made invalid, then the
// watch waits until the window has painted it. A window paints only from its
// message loop, never while its thread waits in a call, even one that
// answers the messages other threads send it meanwhile (as a thread that
// sends a message itself does, and waveOutOpen does so under Wine), so the
// time until the pixel is valid again is the time the thread spent away
// from its loop.
int Watch(HWND window, double seconds) {
  LARGE_INTEGER frequency, start;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  const auto since = [&] {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart - start.QuadPart) /
           static_cast<double>(frequency.QuadPart);
  };
  std::printf("{\"started\":true}\n");
  std::fflush(stdout);
  double longest = 0, longestAt = 0;
  long answered = 0;
  const RECT pixel{0, 0, 1, 1};
  while (since() < seconds) {
    const double asked = since();
    if (!InvalidateRect(window, &pixel, FALSE)) break;
    RECT update;
    while (GetUpdateRect(window, &update, FALSE) && since() < seconds + 30) Sleep(1);
    const double waited = since() - asked;
    ++answered;
    if (waited >= 0.1) {
      std::printf("{\"block_ms\":%.1f,\"at_s\":%.3f}\n", waited * 1000, asked);
      std::fflush(stdout);
    }
    if (waited > longest) longest = waited, longestAt = asked;
    Sleep(2);
  }
  std::printf("{\"longest_ms\":%.1f,\"at_s\":%.3f,\"answered\":%ld}\n", longest * 1000, longestAt,
              answered);
  return answered > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: winprobe windows|send|post|broadcast|traydelete ...\n");
    return 2;
  }
  // Coordinates as they are on the screen, not scaled for an old program.
  SetProcessDPIAware();
  const std::string command = argv[1];
  if (command == "windows") {
    EnumWindows(OnTopLevel, 0);
    return 0;
  }
  if ((command == "send" || command == "post") && argc >= 4) {
    HWND w = reinterpret_cast<HWND>(static_cast<UINT_PTR>(Number(argv[2])));
    const UINT msg = Message(argv[3]);
    const WPARAM wp = argc > 4 ? static_cast<WPARAM>(Number(argv[4])) : 0;
    const LPARAM lp = argc > 5 ? static_cast<LPARAM>(Number(argv[5])) : 0;
    if (command == "post") return PostMessageW(w, msg, wp, lp) ? 0 : 1;
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(w, msg, wp, lp, SMTO_NORMAL, 60000, &result)) {
      std::printf("{\"sent\":false}\n");
      return 1;
    }
    std::printf("{\"sent\":true,\"result\":%llu}\n", static_cast<unsigned long long>(result));
    return 0;
  }
  if (command == "watch" && argc >= 4)
    return Watch(reinterpret_cast<HWND>(static_cast<UINT_PTR>(Number(argv[2]))),
                 std::strtod(argv[3], nullptr));
  if (command == "broadcast" && argc >= 3)
    return PostMessageW(HWND_BROADCAST, Message(argv[2]), 0, 0) ? 0 : 1;
  if (command == "textwidth" && argc >= 5) {
    HFONT font = Font(Wide(argv[2]), static_cast<int>(std::strtol(argv[3], nullptr, 10)));
    HDC dc = GetDC(nullptr);
    SelectObject(dc, font);
    const std::wstring text = Wide(argv[4]);
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    ReleaseDC(nullptr, dc);
    std::printf("{\"width\":%ld}\n", size.cx);
    return 0;
  }
  if (command == "extents" && argc >= 6) {
    const std::wstring face = Wide(argv[3]);
    HFONT controlFont = Font(face, static_cast<int>(std::strtol(argv[4], nullptr, 10)));
    HFONT labelFont = Font(face, static_cast<int>(std::strtol(argv[5], nullptr, 10)));
    PrintExtents(reinterpret_cast<HWND>(static_cast<UINT_PTR>(Number(argv[2]))), controlFont,
                 labelFont);
    DeleteObject(controlFont);
    DeleteObject(labelFont);
    return 0;
  }
  if (command == "shortcut" && argc >= 3) return PrintShortcut(Wide(argv[2]));
  if (command == "trayadd" && argc >= 4) {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = reinterpret_cast<HWND>(static_cast<UINT_PTR>(Number(argv[2])));
    nid.uID = static_cast<UINT>(Number(argv[3]));
    nid.uFlags = NIF_ICON;
    nid.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    return Shell_NotifyIconW(NIM_ADD, &nid) ? 0 : 1;
  }
  if (command == "traydelete" && argc >= 4) {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = reinterpret_cast<HWND>(static_cast<UINT_PTR>(Number(argv[2])));
    nid.uID = static_cast<UINT>(Number(argv[3]));
    return Shell_NotifyIconW(NIM_DELETE, &nid) ? 0 : 1;
  }
  std::fprintf(stderr, "winprobe: unknown command %s\n", command.c_str());
  return 2;
}
