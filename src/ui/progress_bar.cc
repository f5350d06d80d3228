#include "ui/progress_bar.h"

#include <algorithm>

#include "ui/drawing.h"

namespace atualiza::ui {

int RatioPercent(std::int64_t part, std::int64_t whole) {
  if (whole == 0) return 0;
  return static_cast<int>(part * 100 / whole);
}

int ScalePercent(int percent, int size) {
  return static_cast<int>(std::int64_t{size} * percent / 100);
}

TPxProgressBar::TPxProgressBar() {
  SetBounds(0, 0, 200, 16);
  SetColor(clBlack);
  bevel_.SetInnerStyle(bsNone);
  bevel_.SetInnerSpace(0);
  bevel_.SetOuterStyle(bsLowered);
  bevel_.SetOuterOutline(osNone);
  bevel_.OnChange = [this](TPxPersistent*) { RequestRepaint(); };
  bitmap_.OnChange = [this](Picture*) { BitmapChanged(); };
}

int TPxProgressBar::PercentDone() const {
  return RatioPercent(std::int64_t{position_} - min_value_, std::int64_t{max_value_} - min_value_);
}

void TPxProgressBar::SetPosition(int value) {
  value = std::clamp(value, min_value_, max_value_);
  if (value == position_) return;
  position_ = value;
  RequestRepaint();
  NotifyChange();
}

void TPxProgressBar::SetMinValue(int value) {
  if (value == min_value_ || value >= max_value_) return;
  min_value_ = value;
  if (value > position_) {
    SetPosition(value);
  } else {
    RequestRepaint();
  }
}

void TPxProgressBar::SetMaxValue(int value) {
  if (value == max_value_ || value <= min_value_) return;
  max_value_ = value;
  if (value < position_) {
    SetPosition(value);
  } else {
    RequestRepaint();
  }
}

void TPxProgressBar::StepForward() {
  // Added in 64 bits so that a position near the integer limits is held, not wrapped.
  const std::int64_t next =
      std::clamp<std::int64_t>(std::int64_t{position_} + step_, min_value_, max_value_);
  SetPosition(static_cast<int>(next));
}

void TPxProgressBar::SetStartColor(TColor value) {
  if (value == start_color_) return;
  start_color_ = value;
  FillChanged();
}

void TPxProgressBar::SetEndColor(TColor value) {
  if (value == end_color_) return;
  end_color_ = value;
  FillChanged();
}

void TPxProgressBar::SetFillType(TPxProgressBarFill value) {
  if (value == fill_type_) return;
  fill_type_ = value;
  FillChanged();
}

void TPxProgressBar::SetSmooth(bool value) {
  if (value == smooth_) return;
  smooth_ = value;
  RequestRepaint();
}

void TPxProgressBar::SetOrientation(TPxOrientation value) {
  if (value == orientation_) return;
  orientation_ = value;
  fill_image_outdated_ = true;
  // A stored design holds the bounds the bar has in its stored orientation.
  if (!Loading()) SetBounds(Left(), Top(), Height(), Width());
  RequestRepaint();
}

void TPxProgressBar::SystemColorsChanged() { fill_image_outdated_ = true; }

void TPxProgressBar::NotifyChange() {
  if (OnChange) OnChange(this);
}

void TPxProgressBar::FillChanged() {
  fill_image_outdated_ = true;
  RequestRepaint();
}

void TPxProgressBar::BitmapChanged() {
  // Only a picture that is shown outdates the fill image. A rebuild that something else asked
  // for stays due.
  if (fill_type_ == pfBitmap) fill_image_outdated_ = true;
  RequestRepaint();
}

void TPxProgressBar::Paint() {
  TPxGraphicImageControl::Paint();
  Rect inner = ClientRect();
  bevel_.PaintBevel(Canvas(), inner);
  inner_rect_ = inner;
  BuildFillImage(inner);
  if (orientation_ == voHorizontal) {
    PaintHorizontalBlocks(inner);
  } else {
    PaintVerticalBlocks(inner);
  }
}

void TPxProgressBar::BuildFillImage(const Rect& inner) {
  const int width = std::max(inner.Width(), 0);
  const int height = std::max(inner.Height(), 0);
  if (!fill_image_outdated_ && fill_image_.Width() == width && fill_image_.Height() == height) {
    return;
  }
  fill_image_ = PixelBuffer(width, height);
  const Rect all{0, 0, width, height};
  if (fill_type_ == pfGradient) {
    // Horizontal bars start at the left, vertical ones at the bottom.
    if (orientation_ == voHorizontal) {
      FillGradient(fill_image_, all, start_color_, end_color_, GradientDirection::kAlongX, 1);
    } else {
      FillGradient(fill_image_, all, end_color_, start_color_, GradientDirection::kAlongY, 1);
    }
  } else if (fill_type_ == pfBitmap && !bitmap_.Empty()) {
    TileBitmap(fill_image_, all, bitmap_.Image());
  } else {
    fill_image_.FillRect(all, ColorToPixel(clHighlight));
  }
  fill_image_outdated_ = false;
}

// Blocks are (h / 3) * 2 - 2 pixels wide with 2-pixel gaps, one pixel inside the inner rectangle
// on every side; each block whose left edge lies before the extent is drawn whole (cut only at
// the inner rectangle's last column but one). A smooth bar is a single block from one pixel
// inside to the extent. The fill image is copied at the block's column and from its first row.
void TPxProgressBar::PaintHorizontalBlocks(const Rect& inner) {
  const int extent = ScalePercent(PercentDone(), std::max(inner.Width(), 0));
  const int pitch = (inner.Height() / 3) * 2;
  Rect block{inner.left + 1, inner.top + 1, inner.left + pitch - 1, inner.bottom - 1};
  if (smooth_) {
    block.right = inner.left + extent;
  } else if (block.Width() <= 0) {
    return;  // too low for blocks with gaps
  }
  while (block.left < inner.left + extent) {
    if (block.right >= inner.right) block.right = inner.right - 1;
    const int source_left = block.left - inner.left;
    Canvas().CopyRect(block.left, block.top, fill_image_,
                      {source_left, 0, source_left + block.Width(), block.Height()});
    const int advance = block.Width() + 2;
    block.left += advance;
    block.right += advance;
  }
}

// The same from the bottom up, with the pitch taken from the inner width. Segmented blocks lie
// between one pixel above the bottom and one pixel below the top; a smooth bar reaches from the
// extent down to the inner rectangle's bottom. The fill image is copied from its first column
// and one row above the block's own, so its top row shows in the topmost row a block can have.
void TPxProgressBar::PaintVerticalBlocks(const Rect& inner) {
  const int extent = ScalePercent(PercentDone(), std::max(inner.Height(), 0));
  const int pitch = (inner.Width() / 3) * 2;
  Rect block{inner.left + 1, inner.bottom - pitch + 1, inner.right - 1, inner.bottom - 1};
  if (smooth_) {
    block.top = inner.bottom - extent;
    block.bottom = inner.bottom;
  } else if (block.Height() <= 0) {
    return;  // too narrow for blocks with gaps
  }
  while (block.bottom > inner.bottom - extent) {
    if (block.top <= inner.top) block.top = inner.top + 1;
    const int source_top = block.top - inner.top - 1;
    Canvas().CopyRect(block.left, block.top, fill_image_,
                      {0, source_top, block.Width(), source_top + block.Height()});
    const int advance = block.Height() + 2;
    block.top -= advance;
    block.bottom -= advance;
  }
}

}  // namespace atualiza::ui
