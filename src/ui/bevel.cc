/*
 * Draws a bevel frame as one-pixel rings, each on the edge of a rectangle that then shrinks by one
 * pixel per side, and keeps the bevel's settings. PaintBevel walks the settings from the outside
 * in, with one DrawBevelRing call per part, so each part starts where the previous one left the
 * rectangle. The setters clamp widths and spaces and pass every value through Store, which
 * notifies only for a new value.
 */
#include "ui/bevel.h"

#include <algorithm>

namespace atualiza::ui {
namespace {

// Moves one pair of opposite edges `n` pixels towards each other; edges that would cross meet
// in the middle instead.
void ShrinkAxis(int& low, int& high, std::int64_t n) {
  // Computed in 64 bits so that adding a count near the int32 limit to an edge cannot overflow
  // before the crossing test.
  const std::int64_t new_low = std::int64_t{low} + n;
  const std::int64_t new_high = std::int64_t{high} - n;
  if (new_low <= new_high) {
    low = static_cast<int>(new_low);
    high = static_cast<int>(new_high);
  } else {
    // Crossing edges meet at the old midpoint, truncated: low 0, high 3 and n 2 give new_low 2
    // above new_high 1, so both become 1.
    low = high = static_cast<int>((std::int64_t{low} + high) / 2);
  }
}

void Shrink(Rect& rect, std::int64_t n) {
  ShrinkAxis(rect.left, rect.right, n);
  ShrinkAxis(rect.top, rect.bottom, n);
}

}  // namespace

void DrawBevelRing(PixelBuffer& canvas, Rect& rect, TColor top_color, TColor bottom_color,
                   std::int64_t count) {
  if (count <= 0) return;
  const std::uint32_t top_pixel = ColorToPixel(top_color);
  const std::uint32_t bottom_pixel = ColorToPixel(bottom_color);
  std::int64_t drawn = 0;
  for (; drawn < count && !rect.Empty(); ++drawn) {
    const int right = rect.right - 1;
    const int bottom = rect.bottom - 1;
    canvas.VerticalLine(rect.left, bottom, rect.top, top_pixel);
    // A one-pixel-wide rectangle has no top row beyond its left column, and a one-pixel-high one
    // has no right column above its bottom row, so those strokes are skipped.
    if (right - 1 >= rect.left) canvas.HorizontalLine(rect.left, right - 1, rect.top, top_pixel);
    if (bottom - 1 >= rect.top) canvas.VerticalLine(right, rect.top, bottom - 1, bottom_pixel);
    canvas.HorizontalLine(right, rect.left, bottom, bottom_pixel);
    Shrink(rect, 1);
  }
  // Rings left undrawn because the rectangle emptied still shrink it, so it moves by the full
  // count: a 4x4 rectangle with count 5 empties after two rings, and the other three collapse each
  // axis to its middle.
  Shrink(rect, count - drawn);
}

void TPxBevel::PaintBevel(PixelBuffer& canvas, Rect& rect) const {
  if (!visible_) return;
  constexpr TColor kOutline = clBlack;
  // bsLowered puts the shadow at the top and left, and bsRaised puts it at the bottom and right;
  // bsNone draws nothing and takes no space.
  auto styled = [&](TPxBevelStyle style, TColor shadow, TColor highlight, TPxBevelWidth width) {
    if (style == bsLowered) DrawBevelRing(canvas, rect, shadow, highlight, width);
    if (style == bsRaised) DrawBevelRing(canvas, rect, highlight, shadow, width);
  };
  if (border_width_ > 0) DrawBevelRing(canvas, rect, border_color_, border_color_, border_width_);
  // Each call shrinks rect, so these calls run from the edge inwards. With the defaults, a
  // 0,0,100,50 rectangle loses the outline, the raised ring, the lowered ring and the inner space,
  // and ends as 4,4,96,46.
  if (outer_outline_ == osOuter) DrawBevelRing(canvas, rect, kOutline, kOutline, 1);
  styled(outer_style_, outer_shadow_, outer_highlight_, outer_width_);
  if (outer_outline_ == osInner) DrawBevelRing(canvas, rect, kOutline, kOutline, 1);
  DrawBevelRing(canvas, rect, outer_color_, outer_color_, outer_space_);
  if (inner_outline_ == osOuter) DrawBevelRing(canvas, rect, kOutline, kOutline, 1);
  styled(inner_style_, inner_shadow_, inner_highlight_, inner_width_);
  if (inner_outline_ == osInner) DrawBevelRing(canvas, rect, kOutline, kOutline, 1);
  DrawBevelRing(canvas, rect, inner_color_, inner_color_, inner_space_);
}

void TPxBevel::Assign(const TPxPersistent& source) {
  const auto* bevel = dynamic_cast<const TPxBevel*>(&source);
  if (bevel == nullptr) {
    TPxPersistent::Assign(source);
    return;
  }
  // Copied through the setters so each value keeps its own rule; the notifications they raise
  // are held back until EndChange.
  BeginChange();
  SetBorderWidth(bevel->border_width_);
  SetBorderColor(bevel->border_color_);
  SetOuterOutline(bevel->outer_outline_);
  SetOuterStyle(bevel->outer_style_);
  SetOuterShadow(bevel->outer_shadow_);
  SetOuterHighlight(bevel->outer_highlight_);
  SetOuterWidth(bevel->outer_width_);
  SetOuterSpace(bevel->outer_space_);
  SetOuterColor(bevel->outer_color_);
  SetInnerOutline(bevel->inner_outline_);
  SetInnerStyle(bevel->inner_style_);
  SetInnerShadow(bevel->inner_shadow_);
  SetInnerHighlight(bevel->inner_highlight_);
  SetInnerWidth(bevel->inner_width_);
  SetInnerSpace(bevel->inner_space_);
  SetInnerColor(bevel->inner_color_);
  SetVisible(bevel->visible_);
  EndChange();
}

template <typename T>
void TPxBevel::Store(T& field, T value) {
  if (field == value) return;
  field = value;
  NotifyChanged();
}

// The value is clamped before Store compares it, so a negative value on a zero width stores
// nothing and notifies nothing.
void TPxBevel::SetBorderWidth(TPxBorderWidth value) { Store(border_width_, std::max(value, 0)); }
void TPxBevel::SetBorderColor(TColor value) { Store(border_color_, value); }
void TPxBevel::SetOuterOutline(TPxBevelOutlineStyle value) { Store(outer_outline_, value); }
void TPxBevel::SetOuterStyle(TPxBevelStyle value) { Store(outer_style_, value); }
void TPxBevel::SetOuterShadow(TColor value) { Store(outer_shadow_, value); }
void TPxBevel::SetOuterHighlight(TColor value) { Store(outer_highlight_, value); }
void TPxBevel::SetOuterWidth(TPxBevelWidth value) { Store(outer_width_, std::max(value, 1)); }
void TPxBevel::SetOuterSpace(TPxBevelSpace value) { Store(outer_space_, std::max(value, 0)); }
void TPxBevel::SetOuterColor(TColor value) { Store(outer_color_, value); }
void TPxBevel::SetInnerOutline(TPxBevelOutlineStyle value) { Store(inner_outline_, value); }
void TPxBevel::SetInnerStyle(TPxBevelStyle value) { Store(inner_style_, value); }
void TPxBevel::SetInnerShadow(TColor value) { Store(inner_shadow_, value); }
void TPxBevel::SetInnerHighlight(TColor value) { Store(inner_highlight_, value); }
void TPxBevel::SetInnerWidth(TPxBevelWidth value) { Store(inner_width_, std::max(value, 1)); }
void TPxBevel::SetInnerSpace(TPxBevelSpace value) { Store(inner_space_, std::max(value, 0)); }
void TPxBevel::SetInnerColor(TColor value) { Store(inner_color_, value); }
void TPxBevel::SetVisible(bool value) { Store(visible_, value); }

}  // namespace atualiza::ui
