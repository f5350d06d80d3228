/*
 * Implements the base controls: setters that ignore values that change nothing and pass real
 * changes to the hooks the screen side installs, plus a buffered control whose Paint only fills
 * the background.
 */
#include "ui/graphic_control.h"

#include <algorithm>

namespace atualiza::ui {

TPxGraphicControl::TPxGraphicControl() {
  // The listener captures this, so the destructor must remove it before the control goes away.
  system_colors_listener_ = AddSystemColorsListener([this] { SystemColorsChanged(); });
}

TPxGraphicControl::~TPxGraphicControl() { RemoveSystemColorsListener(system_colors_listener_); }

void TPxGraphicControl::SetBounds(int left, int top, int width, int height) {
  // Clamped before the comparison, so SetWidth(-5) on a zero-width control changes nothing and
  // calls no hook.
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (left == left_ && top == top_ && width == width_ && height == height_) return;
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  if (bounds_hook_) bounds_hook_();
}

void TPxGraphicControl::SetVisible(bool value) {
  if (value == visible_) return;
  visible_ = value;
  RequestRepaint();
}

void TPxGraphicControl::SetColor(TColor value) {
  if (value == color_) return;
  color_ = value;
  RequestRepaint();
}

void TPxGraphicControl::Loaded() {
  loading_ = false;
  RequestRepaint();
}

void TPxGraphicControl::RequestRepaint() {
  if (loading_ || !visible_ || !repaint_hook_) return;
  repaint_hook_();
}

void TPxGraphicControl::AdjustAutoSize() {
  const bool sizes_itself = auto_size_ && align_ != alClient && align_ != alCustom;
  if (sizes_itself && !loading_) {
    ReapplyBounds();
  } else {
    RequestRepaint();
  }
}

void TPxGraphicControl::ReapplyBounds() {
  if (loading_) return;
  const Rect before = BoundsRect();
  // With the base SetBounds this call finds nothing changed; only an override that adjusts the
  // bounds makes it repaint.
  SetBounds(left_, top_, width_, height_);
  if (BoundsRect() != before) RequestRepaint();
}

void TPxGraphicControl::MouseEntered() {
  if (OnMouseEnter) OnMouseEnter(this);
}

void TPxGraphicControl::MouseLeft() {
  if (OnMouseLeave) OnMouseLeave(this);
}

void TPxGraphicControl::FontChanged() {
  if (OnFontChange) OnFontChange(this);
}

void TPxGraphicControl::TextChanged() {
  if (OnTextChange) OnTextChange(this);
}

void TPxGraphicImageControl::Paint() {
  // Resized first so the buffer matches the present size before the background is filled.
  buffer_.Resize(Width(), Height());
  PrepareBuffer();
}

void TPxGraphicImageControl::PrepareBuffer() {
  buffer_.FillRect(ClientRect(), ColorToPixel(Color()));
}

}  // namespace atualiza::ui
