/*
 * Table-driven checks of WithAccessKeys: each row's captions go in as one list, and the result
 * must equal the row's marked captions in the same order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "win32/AccessKeys.h"

namespace kwel::win32 {
namespace {

struct KeysCase {
  const char* name;
  std::vector<std::wstring> captions;
  std::vector<std::wstring> marked;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of the
// object's bytes.
void PrintTo(const KeysCase& c, std::ostream* os) { *os << c.name; }

class AccessKeys : public ::testing::TestWithParam<KeysCase> {};

TEST_P(AccessKeys, FirstLetterNotYetTaken) {
  EXPECT_EQ(WithAccessKeys(GetParam().captions), GetParam().marked);
}

// A letter is taken for the whole list: once "&Exit" has E, "Edit" moves on to d and "Eject" to j.
// Row names become test-name suffixes, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Menus, AccessKeys,
    ::testing::Values(KeysCase{"MainMenu", {L"File", L"Help"}, {L"&File", L"&Help"}},
                      KeysCase{"HelpMenu", {L"Help", L"About"}, {L"&Help", L"&About"}},
                      KeysCase{"TrayMenu",
                               {L"Activate", L"Deactivate", L"Exit"},
                               {L"&Activate", L"&Deactivate", L"&Exit"}},
                      KeysCase{"TakenLetterSkipsAhead",
                               {L"Exit", L"Edit", L"Eject"},
                               {L"&Exit", L"E&dit", L"E&ject"}},
                      KeysCase{"CaseDoesNotMatter", {L"about", L"Apply"}, {L"&about", L"A&pply"}},
                      KeysCase{"AmpersandShowsAsItself", {L"Save & exit"}, {L"&Save && exit"}},
                      KeysCase{"NoLetterOrDigit", {L"ab", L"ba", L"--"}, {L"&ab", L"&ba", L"--"}},
                      KeysCase{"Empty", {}, {}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace kwel::win32
