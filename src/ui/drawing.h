// Fills the progress bar builds its fill image with: a banded two-colour gradient and a tiled
// picture.
#pragma once

#include <cstdint>

#include "ui/colors.h"
#include "ui/pixel_buffer.h"

namespace atualiza::ui {

enum class GradientDirection : std::uint8_t { kAlongX, kAlongY };

// Fills `rect` with bands of `band_size` pixels (at least 1) running across the direction. With
// n the rectangle's size along the direction (at least 1), the band at offset i gets, for each
// of red, green and blue, from + (to - from) * i / n, accumulated band by band in double
// precision and rounded to the nearest integer, halves to even. The last band inside the
// rectangle is therefore one step short of `to`. Nothing outside `rect` is touched.
void FillGradient(PixelBuffer& canvas, const Rect& rect, TColor from, TColor to,
                  GradientDirection direction, int band_size);

// Covers `rect` with copies of `tile`, the first at its top left corner, column by column; the
// copies at the right and bottom edges are cut off. An empty tile draws nothing.
void TileBitmap(PixelBuffer& canvas, const Rect& rect, const PixelBuffer& tile);

}  // namespace atualiza::ui
