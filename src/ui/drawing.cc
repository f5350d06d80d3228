/*
 * Paints two kinds of fill into a pixel buffer. FillGradient steps a colour across a rectangle in
 * bands, and TileBitmap repeats a picture over it.
 */
#include "ui/drawing.h"

#include <algorithm>
#include <cmath>

namespace atualiza::ui {
namespace {

int Channel(double value) {
  // Clamping keeps accumulated rounding drift inside a byte.
  return static_cast<int>(std::clamp(std::nearbyint(value), 0.0, 255.0));
}

}  // namespace

void FillGradient(PixelBuffer& canvas, const Rect& rect, TColor from, TColor to,
                  GradientDirection direction, int band_size) {
  // Resolved first, because the low byte of a system colour is a table index, not red.
  const TColor start = ResolveColor(from);
  const TColor end = ResolveColor(to);
  const bool along_x = direction == GradientDirection::kAlongX;
  const std::int64_t s = std::max(band_size, 1);
  const std::int64_t n = std::max<std::int64_t>(along_x ? rect.Width() : rect.Height(), 1);
  double red = RedOf(start);
  double green = GreenOf(start);
  double blue = BlueOf(start);
  // This is the step per band. Red from 0 to 100 over a width of 10 with bands of 2 steps by 20,
  // giving bands of 0, 20, 40, 60 and 80; the pass where i equals n starts at the far edge.
  const double red_step = static_cast<double>(RedOf(end) - RedOf(start)) / n * s;
  const double green_step = static_cast<double>(GreenOf(end) - GreenOf(start)) / n * s;
  const double blue_step = static_cast<double>(BlueOf(end) - BlueOf(start)) / n * s;
  for (std::int64_t i = 0; i <= n; i += s) {
    const std::uint32_t pixel = ColorToPixel(RgbColor(Channel(red), Channel(green), Channel(blue)));
    Rect band = rect;
    if (along_x) {
      band.left = static_cast<int>(rect.left + i);
      band.right = static_cast<int>(std::min<std::int64_t>(rect.left + i + s, rect.right));
    } else {
      band.top = static_cast<int>(rect.top + i);
      band.bottom = static_cast<int>(std::min<std::int64_t>(rect.top + i + s, rect.bottom));
    }
    canvas.FillRect(band, pixel);
    red += red_step;
    green += green_step;
    blue += blue_step;
  }
}

void TileBitmap(PixelBuffer& canvas, const Rect& rect, const PixelBuffer& tile) {
  if (tile.Empty()) return;
  for (std::int64_t x = rect.left; x < rect.right; x += tile.Width()) {
    for (std::int64_t y = rect.top; y < rect.bottom; y += tile.Height()) {
      // The copy is cut to what remains of rect: a 16-wide tile over 40 columns lands at 0, 16 and
      // 32, and the last copy is 8 wide.
      const Rect part{0, 0, static_cast<int>(std::min<std::int64_t>(tile.Width(), rect.right - x)),
                      static_cast<int>(std::min<std::int64_t>(tile.Height(), rect.bottom - y))};
      canvas.CopyRect(static_cast<int>(x), static_cast<int>(y), tile, part);
    }
  }
}

}  // namespace atualiza::ui
