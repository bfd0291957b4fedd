// The window's layout rule, as arithmetic on sizes: where each control of the
// design (Layout.h) goes at a DPI, given how wide its caption is in the fonts
// in use, which may be wider than the ones the window was designed with
// (another face standing in for Tahoma, or the rounding of a scaled font).
//
// - A label is as wide as its text.
// - A check box or a button grows to the right until its caption fits.
// - A control to the right of a grown one on the same row moves on to keep
//   the designed gap between them, and so each value label starts after its
//   caption. A value label (one whose text the program changes) grows and
//   shrinks with its value and moves nothing.
// - The client area widens if a caption would reach past it.
//
// No Windows in here: the window measures, this places.
#pragma once

#include <span>
#include <vector>

#include "win32/Layout.h"

namespace kwel::win32 {

// A length designed at 96 dots per inch, at `dpi` (rounded as MulDiv rounds).
constexpr int ScaleTo(int value, unsigned dpi) {
  const long long scaled = static_cast<long long>(value) * dpi;
  return static_cast<int>(scaled >= 0 ? (scaled + 48) / 96 : -((-scaled + 48) / 96));
}

// What the window measured of one control, at the DPI in use.
struct Measured {
  int captionWidth = 0;     // labels: the text; check boxes, buttons: what the caption needs
  bool valueLabel = false;  // a label whose text the program changes
};

struct Rect {
  int left, top, right, bottom;
  bool operator==(const Rect&) const = default;
};

struct Placement {
  std::vector<Rect> rects;  // one per control of the design, in its order
  int clientWidth = 0;
};

// `measured` holds one entry per control of `design`, in its order.
Placement PlaceControls(std::span<const ControlDesign> design, std::span<const Measured> measured,
                        unsigned dpi);

}  // namespace kwel::win32
