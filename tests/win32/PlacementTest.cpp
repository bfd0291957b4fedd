// The Win32 window's layout rule (win32/Placement.h): arithmetic on the
// design's sizes and the measured captions, tested without Windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "win32/Layout.h"
#include "win32/Placement.h"

namespace kwel::win32 {
namespace {

// A row of the design: a caption, its value beside it, then a button.
constexpr ControlDesign kRow[] = {
    {L"Caption", ControlKind::Label, 1, 10, 10, 60, 20, L"", nullptr},
    {L"Value", ControlKind::Label, 2, 80, 10, 40, 20, L"", nullptr},
    {L"Button", ControlKind::Button, 3, 130, 8, 90, 25, L"", nullptr},
    {L"Below", ControlKind::CheckBox, 4, 10, 40, 80, 17, L"", nullptr},
    {L"Edit", ControlKind::Edit, 5, 240, 8, 50, 21, L"", nullptr},
};

std::vector<Measured> Widths(int caption, int value, int button, int below) {
  return {{caption, false}, {value, true}, {button, false}, {below, false}, {0, false}};
}

struct PlaceCase {
  const char* name;
  unsigned dpi;
  std::vector<Measured> measured;
  std::vector<Rect> rects;
  int clientWidth;
};

class Place : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(Place, KeepsTheGapsAndFitsTheCaptions) {
  const PlaceCase& c = GetParam();
  const Placement p = PlaceControls(kRow, c.measured, c.dpi);
  ASSERT_EQ(p.rects.size(), std::size(kRow));
  for (size_t i = 0; i < p.rects.size(); ++i) {
    const Rect& r = p.rects[i];
    const Rect& e = c.rects[i];
    EXPECT_EQ(r, e) << "control " << i << ": " << r.left << "," << r.top << " - " << r.right << ","
                    << r.bottom << " instead of " << e.left << "," << e.top << " - " << e.right
                    << "," << e.bottom;
  }
  EXPECT_EQ(p.clientWidth, c.clientWidth);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, Place,
    ::testing::Values(
        // Every caption as designed: every control where it was designed, a
        // label as wide as its text.
        PlaceCase{"AsDesigned", 96, Widths(60, 30, 80, 70),
                  {{10, 10, 70, 30}, {80, 10, 110, 30}, {130, 8, 220, 33}, {10, 40, 90, 57},
                   {240, 8, 290, 29}},
                  360},
        // A wider caption label pushes its value on, which keeps the gap of 10;
        // the value's width moves nothing after it.
        PlaceCase{"WideCaptionPushesItsValue", 96, Widths(75, 30, 80, 70),
                  {{10, 10, 85, 30}, {95, 10, 125, 30}, {130, 8, 220, 33}, {10, 40, 90, 57},
                   {240, 8, 290, 29}},
                  360},
        PlaceCase{"WideValueMovesNothing", 96, Widths(60, 200, 80, 70),
                  {{10, 10, 70, 30}, {80, 10, 280, 30}, {130, 8, 220, 33}, {10, 40, 90, 57},
                   {240, 8, 290, 29}},
                  360},
        // A button grows to its caption, and what follows on its row keeps the
        // designed gap of 20; the row below stays.
        PlaceCase{"WideButtonGrowsAndPushes", 96, Widths(60, 30, 120, 70),
                  {{10, 10, 70, 30}, {80, 10, 110, 30}, {130, 8, 250, 33}, {10, 40, 90, 57},
                   {270, 8, 320, 29}},
                  360},
        // A caption that would end past the client area widens it.
        PlaceCase{"CaptionPastTheEdgeWidensTheClient", 96, Widths(60, 30, 80, 400),
                  {{10, 10, 70, 30}, {80, 10, 110, 30}, {130, 8, 220, 33}, {10, 40, 410, 57},
                   {240, 8, 290, 29}},
                  410},
        // At 144 dpi every length is half as large again, rounded as MulDiv
        // rounds; captions are measured at that DPI already.
        PlaceCase{"AtOneAndAHalfTimes", 144, Widths(90, 45, 120, 105),
                  {{15, 15, 105, 45}, {120, 15, 165, 45}, {195, 12, 330, 50}, {15, 60, 135, 86},
                   {360, 12, 435, 44}},
                  540}),
    [](const auto& param_info) { return std::string(param_info.param.name); });
// clang-format on

TEST(Place, ScalesAsMulDivRounds) {
  EXPECT_EQ(ScaleTo(17, 144), 26);  // 25.5 rounds up
  EXPECT_EQ(ScaleTo(1, 120), 1);    // 1.25
  EXPECT_EQ(ScaleTo(3, 120), 4);    // 3.75
  EXPECT_EQ(ScaleTo(-11, 144), -17);
  EXPECT_EQ(ScaleTo(360, 96), 360);
}

TEST(Place, TheWindowsDesignAsDesignedAtItsOwnSizes) {
  std::vector<Measured> measured;
  for (const ControlDesign& c : kControls)
    measured.push_back({c.kind == ControlKind::Edit ? 0 : c.width, false});
  const Placement p = PlaceControls(kControls, measured, 96);
  int reach = kClientWidth;
  for (size_t i = 0; i < std::size(kControls); ++i) {
    const ControlDesign& c = kControls[i];
    EXPECT_EQ(p.rects[i], (Rect{c.left, c.top, c.left + c.width, c.top + c.height}))
        << "control " << i;
    if (c.kind != ControlKind::Edit) reach = std::max(reach, c.left + c.width);
  }
  // A caption as wide as its designed control may reach past the client area
  // (a check box designed wider than its text does): it widens.
  EXPECT_EQ(p.clientWidth, reach);
}

}  // namespace
}  // namespace kwel::win32
