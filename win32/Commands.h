// The window's commands, beside its layout (Layout.h): which handler of
// TForm1 each button and menu row runs. The window procedure looks every
// WM_COMMAND up here; nothing else binds a command.
#pragma once

#include <iterator>

#include "win32/Layout.h"
#include "win32/uFormKWEL.h"

namespace kwel::win32 {

struct CommandBinding {
  unsigned id;  // a control's or a menu row's id (Layout.h)
  void (TForm1::*handler)();
};

inline constexpr CommandBinding kCommands[] = {
    {CommandId(L"ButtonSetTimeNew"), &TForm1::ButtonSetTimeNewClick},
    {CommandId(L"ButtonSaveToIni"), &TForm1::ButtonSaveToIniClick},
    {CommandId(L"ButtonSetFrequencyNew"), &TForm1::ButtonSetFrequencyNewClick},
    {CommandId(L"ButtonLoadFromIni"), &TForm1::ButtonLoadFromIniClick},
    {CommandId(L"ButtonTestSoundNew"), &TForm1::ButtonTestSoundNewClick},
    {CommandId(L"MenuEntryExit"), &TForm1::MenuEntryExitClick},
    {CommandId(L"MenuEntryHelp"), &TForm1::MenuEntryHelpClick},
    {CommandId(L"MenuEntryAbout"), &TForm1::MenuEntryAboutClick},
    {CommandId(L"Activate"), &TForm1::ActivateClick},
    {CommandId(L"Deactivate"), &TForm1::DeactivateClick},
    {CommandId(L"Exit1"), &TForm1::Exit1Click},
};

constexpr int TimesBound(unsigned id) {
  int bound = 0;
  for (const CommandBinding& b : kCommands) bound += b.id == id;
  return bound;
}

// Every button of the design and every menu row runs one handler, nothing
// else has one, and no two share an id.
constexpr bool EveryCommandBoundOnce() {
  int commands = 0;
  for (const ControlDesign& c : kControls) {
    if (c.kind != ControlKind::Button) continue;
    ++commands;
    if (TimesBound(static_cast<unsigned>(c.id)) != 1) return false;
  }
  bool menusBound = true;
  ForEachMenuRow([&](const MenuRow& row) {
    ++commands;
    menusBound = menusBound && TimesBound(row.id) == 1;
  });
  return menusBound && commands == static_cast<int>(std::size(kCommands));
}
static_assert(EveryCommandBoundOnce(),
              "win32/Commands.h: a button or menu row of win32/Layout.h without its handler, one "
              "bound twice, two with one id, or a binding of a name the design lacks");

}  // namespace kwel::win32
