/*
 * Turns the design's 96-dpi places and the measured caption widths into pixel rectangles in two
 * passes. The first scales each control and grows it to its caption; the second goes from left to
 * right and pushes controls along. The caption ends noted in the first pass decide who pushes in
 * the second and how wide the client area gets.
 */
#include "win32/Placement.h"

#include <algorithm>
#include <cstddef>
#include <numeric>

namespace kwel::win32 {

Placement PlaceControls(std::span<const ControlDesign> design, std::span<const Measured> measured,
                        unsigned dpi) {
  const auto s = [dpi](int v) { return ScaleTo(v, dpi); };
  const std::size_t n = design.size();
  Placement out;
  out.rects.resize(n);
  std::vector<int> textEnd(n, 0);  // where a fixed caption ends; 0: none
  for (std::size_t i = 0; i < n; ++i) {
    const ControlDesign& c = design[i];
    Rect& r = out.rects[i];
    r = {s(c.left), s(c.top), s(c.left) + s(c.width), s(c.top) + s(c.height)};
    const int caption = measured[i].captionWidth;
    switch (c.kind) {
      case ControlKind::Label:
        r.right = r.left + caption;
        if (!measured[i].valueLabel) textEnd[i] = r.right;
        break;
      case ControlKind::CheckBox:
      case ControlKind::Button:
        r.right = std::max(r.right, r.left + caption);
        textEnd[i] = r.left + caption;
        break;
      case ControlKind::Edit: break;
    }
  }
  // Left to right: a control keeps its designed gap to the one before it on
  // its row, if that one has a fixed caption.
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // By designed left edge, so a control's predecessor has its final place before the control is
  // compared with it, and shifts add up along a row.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return design[a].left < design[b].left; });
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t b = order[i];
    const ControlDesign& db = design[b];
    const ControlDesign* before = nullptr;
    std::size_t beforeIndex = 0;
    for (std::size_t j = 0; j < i; ++j) {
      const ControlDesign& da = design[order[j]];
      const bool sameRow = da.top < db.top + db.height && db.top < da.top + da.height;
      if (sameRow && da.left + da.width <= db.left &&
          (!before || da.left + da.width > before->left + before->width)) {
        before = &da;
        beforeIndex = order[j];
      }
    }
    if (!before || textEnd[beforeIndex] == 0) continue;
    Rect& rb = out.rects[b];
    // At 96 dpi, LabelTimeleft (8 + 64 = 72) and LabelTimer (78) are 6 apart; a 70 pixel caption
    // ends at 78, so LabelTimer moves to 84.
    const int left =
        out.rects[beforeIndex].right + s(db.left) - (s(before->left) + s(before->width));
    if (left > rb.left) {
      const int shift = left - rb.left;
      // Zero has to stay zero: it marks an edit or value label, which pushes nothing.
      if (textEnd[b]) textEnd[b] += shift;
      rb.left += shift;
      rb.right += shift;
    }
  }
  out.clientWidth = s(kClientWidth);
  // Caption ends count, not right edges: CheckBoxStartSound is designed to reach 278 + 97 = 375,
  // beyond the 360 of the client area.
  for (std::size_t i = 0; i < n; ++i) out.clientWidth = std::max(out.clientWidth, textEnd[i]);
  return out;
}

}  // namespace kwel::win32
