// The window's commands, beside its layout (Layout.h): which handler of
// TForm1 each button and menu command runs. The window procedure looks every
// WM_COMMAND up here; nothing else binds a command.
#pragma once

#include <string_view>

#include "win32/Layout.h"
#include "win32/uFormKWEL.h"

namespace kwel::win32 {

// The id of the control the design names so; 0 when it names none.
constexpr unsigned ControlId(std::wstring_view name) {
  for (const ControlDesign& c : kControls)
    if (name == c.name) return static_cast<unsigned>(c.id);
  return 0;
}

struct CommandBinding {
  unsigned id;  // a control's id (Layout.h) or a MenuCommand
  void (TForm1::*handler)();
};

inline constexpr CommandBinding kCommands[] = {
    {ControlId(L"ButtonSetTimeNew"), &TForm1::ButtonSetTimeNewClick},
    {ControlId(L"ButtonSaveToIni"), &TForm1::ButtonSaveToIniClick},
    {ControlId(L"ButtonSetFrequencyNew"), &TForm1::ButtonSetFrequencyNewClick},
    {ControlId(L"ButtonLoadFromIni"), &TForm1::ButtonLoadFromIniClick},
    {ControlId(L"ButtonTestSoundNew"), &TForm1::ButtonTestSoundNewClick},
    {kMenuEntryExit, &TForm1::MenuEntryExitClick},
    {kMenuEntryHelp, &TForm1::MenuEntryHelpClick},
    {kMenuEntryAbout, &TForm1::MenuEntryAboutClick},
    {kActivate, &TForm1::ActivateClick},
    {kDeactivate, &TForm1::DeactivateClick},
    {kExit1, &TForm1::Exit1Click},
};

// Every button of the design runs a handler, and no id runs two.
constexpr bool EveryButtonBoundOnce() {
  for (const ControlDesign& c : kControls) {
    int bound = 0;
    for (const CommandBinding& b : kCommands) bound += b.id == static_cast<unsigned>(c.id);
    if (bound != (c.kind == ControlKind::Button ? 1 : 0)) return false;
  }
  for (const CommandBinding& a : kCommands) {
    int same = 0;
    for (const CommandBinding& b : kCommands) same += a.id == b.id;
    if (a.id == 0 || same != 1) return false;
  }
  return true;
}
static_assert(EveryButtonBoundOnce(), "a button without its handler, or an id bound twice");

}  // namespace kwel::win32
