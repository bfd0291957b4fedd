// The yardstick for KWEL.exe's start-up under Wine: a bare Win32 program of
// the same shape (a fixed window with a menu and fourteen controls, a tray
// icon, a one-second timer that updates a label), with nothing of KWEL in it.
//
//   bench_bare_win32.exe [--period=N]
//
// With --period=N it also plays KWEL's tone (500 ms, 440 Hz, mono 32-bit
// samples at 44100 Hz) through the multimedia wave-output functions whenever
// its count of N seconds has run out, a tone every N+1 ticks, as KWEL.exe
// does: a wave-out device opened for the tone and closed after it.
#include <windows.h>
// After <windows.h>, which they need.
#include <mmsystem.h>
#include <shellapi.h>

#include <cmath>
#include <cstdint>
#include <cwchar>

namespace {

HWND g_label = nullptr;
int g_count = 0;
int g_period = 0;

void PlayTone() {
  constexpr int kRate = 44100;
  static int32_t samples[kRate / 2];
  static bool made = false;
  if (!made) {
    const double step = 2.0 * 3.14159265358979323846 * 440.0 / kRate;
    for (int i = 0; i < kRate / 2; ++i)
      samples[i] = static_cast<int32_t>(std::lrint(std::sin(step * i) * 2147483647.0));
    made = true;
  }
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 1;
  format.nSamplesPerSec = kRate;
  format.wBitsPerSample = 32;
  format.nBlockAlign = 4;
  format.nAvgBytesPerSec = kRate * 4;
  HWAVEOUT out = nullptr;
  if (waveOutOpen(&out, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) return;
  WAVEHDR header{};
  header.lpData = reinterpret_cast<LPSTR>(samples);
  header.dwBufferLength = static_cast<DWORD>(sizeof samples);
  waveOutPrepareHeader(out, &header, sizeof header);
  waveOutWrite(out, &header, sizeof header);
  Sleep(500);
  for (int i = 0; i < 30 && waveOutUnprepareHeader(out, &header, sizeof header) ==
                                WAVERR_STILLPLAYING; ++i)
    Sleep(100);
  waveOutClose(out);
}

LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_TIMER: {
      if (g_period > 0 && g_count == g_period) {
        PlayTone();
        g_count = 0;
      } else {
        ++g_count;
      }
      wchar_t text[32];
      std::swprintf(text, 32, L"%d s", g_count);
      SetWindowTextW(g_label, text);
      return 0;
    }
    case WM_DESTROY: PostQuitMessage(0); return 0;
  }
  return DefWindowProcW(w, m, wp, lp);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR commandLine, int) {
  if (const wchar_t* period = std::wcsstr(commandLine, L"--period="))
    g_period = static_cast<int>(std::wcstol(period + 9, nullptr, 10));
  WNDCLASSW wc{};
  wc.lpfnWndProc = Proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  wc.lpszClassName = L"BareForm";
  RegisterClassW(&wc);
  HMENU menu = CreateMenu(), file = CreatePopupMenu();
  AppendMenuW(file, MF_STRING, 1, L"&Exit");
  AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(file), L"&File");
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  RECT r{0, 0, 360, 170};
  AdjustWindowRect(&r, style, TRUE);
  HWND w = CreateWindowW(L"BareForm", L"Bare Win32", style, 700, 400, r.right - r.left,
                         r.bottom - r.top, nullptr, menu, instance, nullptr);
  HFONT font =
      CreateFontW(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"Tahoma");
  const struct {
    const wchar_t* cls;
    DWORD style;
    int x, y, cx, cy;
  } controls[] = {
      {L"EDIT", WS_BORDER, 8, 13, 49, 21},
      {L"BUTTON", BS_AUTOCHECKBOX, 278, 15, 64, 17},
      {L"BUTTON", BS_AUTOCHECKBOX, 169, 78, 97, 17},
      {L"EDIT", WS_BORDER, 8, 44, 49, 21},
      {L"BUTTON", BS_AUTOCHECKBOX, 278, 46, 97, 17},
      {L"BUTTON", 0, 63, 11, 90, 25},
      {L"BUTTON", 0, 169, 11, 90, 25},
      {L"BUTTON", 0, 63, 42, 90, 25},
      {L"BUTTON", 0, 169, 42, 90, 25},
      {L"BUTTON", 0, 63, 73, 90, 25},
      {L"STATIC", 0, 8, 121, 64, 19},
      {L"STATIC", 0, 78, 121, 42, 19},
      {L"STATIC", 0, 194, 121, 78, 19},
      {L"STATIC", 0, 278, 121, 31, 19},
  };
  for (const auto& c : controls) {
    HWND h = CreateWindowW(c.cls, L"Text", WS_CHILD | WS_VISIBLE | c.style, c.x, c.y, c.cx, c.cy, w,
                           nullptr, instance, nullptr);
    SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    g_label = h;
  }
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = w;
  nid.uID = 1;
  nid.uFlags = NIF_ICON | NIF_TIP;
  nid.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  std::wcscpy(nid.szTip, L"Bare");
  Shell_NotifyIconW(NIM_ADD, &nid);
  SetTimer(w, 1, 1000, nullptr);
  ShowWindow(w, SW_SHOW);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  Shell_NotifyIconW(NIM_DELETE, &nid);
  return 0;
}
