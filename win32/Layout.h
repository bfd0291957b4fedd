// The main window's design: its controls with their names, kinds, places
// (client pixels at 96 dots per inch), texts, hints and fonts, and its menus.
// The window is built from these tables, and the tests' window reader names
// what it finds by them.
#pragma once

#include <span>
#include <string_view>

namespace kwel::win32 {

inline constexpr const wchar_t* kWindowClass = L"TForm1";
inline constexpr const wchar_t* kWindowCaption = L"KWEL - Brelltone";
inline constexpr int kDesignLeft = 700, kDesignTop = 400;
inline constexpr int kClientWidth = 360, kClientHeight = 170;

// The window's font (Tahoma, 8 point) and the labels' font, as pixel heights.
inline constexpr const wchar_t* kFontFace = L"Tahoma";
inline constexpr int kFormFontHeight = -11;
inline constexpr int kLabelFontHeight = -16;

enum class ControlKind { Label, Edit, CheckBox, Button };

struct ControlDesign {
  const wchar_t* name;
  ControlKind kind;
  int id;
  int left, top, width, height;
  const wchar_t* text;
  const wchar_t* hint;  // nullptr: none
};

// Focusable controls first, in tab order; then the labels.
inline constexpr ControlDesign kControls[] = {
    {L"EditTime", ControlKind::Edit, 101, 8, 13, 49, 21, L"Time", nullptr},
    {L"CheckBoxWarning", ControlKind::CheckBox, 102, 278, 15, 64, 17, L"Warning",
     L"Windows Balloon Tip 5 seconds before sound will be played"},
    {L"CheckBoxStartMinimized", ControlKind::CheckBox, 103, 169, 78, 97, 17, L"Start minimized",
     nullptr},
    {L"EditFrequency", ControlKind::Edit, 104, 8, 44, 49, 21, L"Freq", nullptr},
    {L"CheckBoxStartSound", ControlKind::CheckBox, 105, 278, 46, 97, 17, L"Startsound",
     L"Plays sound on application start"},
    {L"ButtonSetTimeNew", ControlKind::Button, 106, 63, 11, 90, 25, L"Set Time", nullptr},
    {L"ButtonSaveToIni", ControlKind::Button, 107, 169, 11, 90, 25, L"Save to ini", nullptr},
    {L"ButtonSetFrequencyNew", ControlKind::Button, 108, 63, 42, 90, 25, L"Set Frequency", nullptr},
    {L"ButtonLoadFromIni", ControlKind::Button, 109, 169, 42, 90, 25, L"Load ini", nullptr},
    {L"ButtonTestSoundNew", ControlKind::Button, 110, 63, 73, 90, 25, L"Test Sound", nullptr},
    {L"LabelTimeleft", ControlKind::Label, 111, 8, 121, 64, 19, L"Timeleft:", nullptr},
    {L"LabelTimer", ControlKind::Label, 112, 78, 121, 42, 19, L"Timer", nullptr},
    {L"LabelFrequency", ControlKind::Label, 113, 194, 121, 78, 19, L"Frequency:", nullptr},
    {L"LabelFreq", ControlKind::Label, 114, 278, 121, 31, 19, L"Freq", nullptr},
};

// The menus, as ui/uFormKWEL.ui has them (a test compares the two): each row
// a command with its name, its caption before the access keys are chosen
// (WithAccessKeys), its WM_COMMAND id, and whether it carries a check mark,
// and which it starts with. Commands.h binds every id to its handler.
struct MenuRow {
  const wchar_t* name;
  const wchar_t* caption;
  unsigned id;
  bool checkable = false;
  bool checked = false;
};

// A menu of the menu bar: its name, caption and rows.
struct MenuDesign {
  const wchar_t* name;
  const wchar_t* caption;
  std::span<const MenuRow> rows;
};

inline constexpr MenuRow kFileMenu[] = {
    {L"MenuEntryExit", L"Exit", 201},
};
inline constexpr MenuRow kHelpMenu[] = {
    {L"MenuEntryHelp", L"Help", 202},
    {L"MenuEntryAbout", L"About", 203},
};
// The menu bar, MainMenu.
inline constexpr MenuDesign kMainMenu[] = {
    {L"File1", L"File", kFileMenu},
    {L"Help1", L"Help", kHelpMenu},
};
// The tray icon's menu, PopupMenuTray.
inline constexpr MenuRow kTrayMenu[] = {
    {L"Activate", L"Activate", 211, true, true},
    {L"Deactivate", L"Deactivate", 212, true, false},
    {L"Exit1", L"Exit", 213},
};

// Every row of every menu, the menu bar's first.
template <typename Visit>
constexpr void ForEachMenuRow(Visit visit) {
  for (const MenuDesign& menu : kMainMenu)
    for (const MenuRow& row : menu.rows) visit(row);
  for (const MenuRow& row : kTrayMenu) visit(row);
}

// The id of the menu row or control the design names so; 0 when it names none.
constexpr unsigned CommandId(std::wstring_view name) {
  unsigned id = 0;
  ForEachMenuRow([&](const MenuRow& row) {
    if (name == row.name) id = row.id;
  });
  for (const ControlDesign& c : kControls)
    if (name == c.name) id = static_cast<unsigned>(c.id);
  return id;
}

// The tray icon's number and its callback message.
inline constexpr unsigned kTrayIconId = 1;
inline constexpr unsigned kTrayCallbackMessage = 0x8000 + 1;  // WM_APP + 1

}  // namespace kwel::win32
