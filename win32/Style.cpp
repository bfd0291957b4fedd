/*
 * Turns a text resource in the executable into the process-wide palette that paints the window and
 * its controls. ApplyStyle finds and parses the resource, makes the brushes and only then
 * publishes the result in g_palette and g_applied. The painting functions read those two, so until
 * a style has been applied they fall back to the system's look.
 */
#include "win32/Style.h"

#include <cstdlib>
#include <string>
#include <string_view>

namespace kwel::win32 {
namespace {

Palette g_palette{};
bool g_applied = false;

bool ParseColour(std::string_view text, COLORREF& out) {
  if (text.size() != 7 || text[0] != '#') return false;
  char* end = nullptr;
  const std::string digits(text.substr(1));
  // COLORREF keeps red in the low byte, so the parsed number is taken apart and rebuilt: "#102030"
  // parses to 0x102030 and is stored as 0x00302010.
  const unsigned long rgb = std::strtoul(digits.c_str(), &end, 16);
  if (*end != '\0') return false;
  out = RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
  return true;
}

// "key=#rrggbb" lines; ';' starts a comment line. Every key must be there.
bool ParsePalette(std::string_view text, Palette& p) {
  int found = 0;
  while (!text.empty()) {
    const size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    // The last line may lack a newline; npos + 1 would wrap to 0 and parse the same text for ever.
    text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line.empty() || line[0] == ';') continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    const std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    COLORREF* slot = key == "window"      ? &p.window
                     : key == "text"      ? &p.text
                     : key == "field"     ? &p.field
                     : key == "fieldtext" ? &p.fieldText
                                          : nullptr;
    if (!slot || !ParseColour(value, *slot)) return false;
    ++found;
  }
  return found == 4;
}

}  // namespace

bool ApplyStyle(const wchar_t* name) {
  HRSRC res = FindResourceW(nullptr, name, MAKEINTRESOURCEW(10) /* RT_RCDATA */);
  if (!res) return false;
  HGLOBAL data = LoadResource(nullptr, res);
  const void* bytes = data ? LockResource(data) : nullptr;
  if (!bytes) return false;
  // Filled locally, so a malformed resource leaves the palette in use untouched.
  Palette p{};
  if (!ParsePalette({static_cast<const char*>(bytes), SizeofResource(nullptr, res)}, p))
    return false;
  p.windowBrush = CreateSolidBrush(p.window);
  p.fieldBrush = CreateSolidBrush(p.field);
  g_palette = p;
  g_applied = true;
  return true;
}

const Palette* CurrentStyle() { return g_applied ? &g_palette : nullptr; }

LRESULT ControlColors(UINT message, HDC dc) {
  if (!g_applied) return 0;
  if (message == WM_CTLCOLOREDIT) {
    SetTextColor(dc, g_palette.fieldText);
    SetBkColor(dc, g_palette.field);
    // The palette keeps the brush; whoever receives it must not delete it.
    return reinterpret_cast<LRESULT>(g_palette.fieldBrush);
  }
  SetTextColor(dc, g_palette.text);
  SetBkColor(dc, g_palette.window);
  return reinterpret_cast<LRESULT>(g_palette.windowBrush);
}

HBRUSH WindowBrush() { return g_applied ? g_palette.windowBrush : GetSysColorBrush(COLOR_BTNFACE); }

}  // namespace kwel::win32
