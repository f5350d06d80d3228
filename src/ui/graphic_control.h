// Base classes of the controls drawn by the program itself.
//
// A control is a rectangle in its parent's client area (Left, Top, Width, Height) without a
// window of its own. It does not draw on the screen itself: whatever shows it (a Qt widget)
// installs a repaint hook, and a repaint request calls that hook, which must paint the control
// at once, before the request returns. A control without a hook paints nothing on screen.
// TPxGraphicImageControl composes every paint in an off-screen buffer, which the screen side
// copies in one piece.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "ui/colors.h"
#include "ui/pixel_buffer.h"

namespace atualiza::ui {

enum TAlign : std::uint8_t { alNone, alTop, alBottom, alLeft, alRight, alClient, alCustom };

class TPxGraphicControl {
 public:
  using TNotifyEvent = std::function<void(TPxGraphicControl* sender)>;

  TPxGraphicControl();
  virtual ~TPxGraphicControl();
  // The control is registered for system colour broadcasts under its address.
  TPxGraphicControl(const TPxGraphicControl&) = delete;
  TPxGraphicControl& operator=(const TPxGraphicControl&) = delete;

  // Informational text, "1.4.5" at creation.
  const std::string& Version() const { return version_; }
  void SetVersion(const std::string& value) { version_ = value; }

  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  // The control's rectangle in its parent's coordinates, and its own (0, 0, Width, Height).
  Rect BoundsRect() const { return {left_, top_, left_ + width_, top_ + height_}; }
  Rect ClientRect() const { return {0, 0, width_, height_}; }
  // Moves and sizes the control (negative sizes count as 0) and calls the bounds hook when
  // anything changed. The screen side repaints a control whose size changed by itself.
  virtual void SetBounds(int left, int top, int width, int height);
  void SetLeft(int value) { SetBounds(value, Top(), Width(), Height()); }
  void SetTop(int value) { SetBounds(Left(), value, Width(), Height()); }
  void SetWidth(int value) { SetBounds(Left(), Top(), value, Height()); }
  void SetHeight(int value) { SetBounds(Left(), Top(), Width(), value); }

  // A hidden control is never painted.
  bool Visible() const { return visible_; }
  void SetVisible(bool value);

  // The background colour; a change repaints.
  TColor Color() const { return color_; }
  void SetColor(TColor value);

  // Consulted by AdjustAutoSize only: this layer does no alignment of its own.
  bool AutoSize() const { return auto_size_; }
  void SetAutoSize(bool value) { auto_size_ = value; }
  TAlign Align() const { return align_; }
  void SetAlign(TAlign value) { align_ = value; }

  // Loading from a stored design: between BeginLoading and Loaded, repaint requests do nothing
  // (and descendants skip what only makes sense for a control on screen). Loaded ends the state
  // and asks for one repaint with all the loaded values.
  void BeginLoading() { loading_ = true; }
  void Loaded();
  bool Loading() const { return loading_; }

  // Installed by the screen side: `repaint` paints the control synchronously; `bounds_changed`
  // follows a change of the bounds made by the control itself (SetBounds). Either may be empty.
  void SetRepaintHook(std::function<void()> repaint) { repaint_hook_ = std::move(repaint); }
  void SetBoundsHook(std::function<void()> bounds_changed) {
    bounds_hook_ = std::move(bounds_changed);
  }

  // Repaints the control now: nothing while loading, for a hidden control or without a hook.
  virtual void RequestRepaint();
  // With AutoSize and an alignment other than alClient and alCustom (and not while loading):
  // applies the present bounds again, repainting if that changed them; otherwise just repaints.
  virtual void AdjustAutoSize();
  // Unless loading: applies the present bounds again, repainting if that changed them.
  virtual void ReapplyBounds();

  // Delivered by the screen side after it has handled the mouse entering or leaving the
  // control, or a change of its font or text; each calls its handler, when one is set.
  virtual void MouseEntered();
  virtual void MouseLeft();
  virtual void FontChanged();
  virtual void TextChanged();

  // The system colours changed (see NotifySystemColorsChanged). Nothing here.
  virtual void SystemColorsChanged() {}

 protected:
  // Handlers of the notifications above; descendants publish the ones they offer.
  TNotifyEvent OnMouseEnter;
  TNotifyEvent OnMouseLeave;
  TNotifyEvent OnFontChange;
  TNotifyEvent OnTextChange;

 private:
  std::string version_ = "1.4.5";
  int left_ = 0;
  int top_ = 0;
  int width_ = 0;
  int height_ = 0;
  bool visible_ = true;
  TColor color_ = clBtnFace;
  bool auto_size_ = false;
  TAlign align_ = alNone;
  bool loading_ = false;
  std::function<void()> repaint_hook_;
  std::function<void()> bounds_hook_;
  int system_colors_listener_ = 0;
};

class TPxGraphicImageControl : public TPxGraphicControl {
 public:
  TPxGraphicImageControl() = default;

  // Composes the control's picture in Buffer(), sized to the control. This base only fills the
  // buffer with the background (PrepareBuffer); descendants paint over it.
  virtual void Paint();

  // The picture of the last Paint, which the screen side copies to the control's place.
  const PixelBuffer& Buffer() const { return buffer_; }

 protected:
  // Fills the whole buffer with Color.
  virtual void PrepareBuffer();
  PixelBuffer& Canvas() { return buffer_; }

 private:
  PixelBuffer buffer_;
};

}  // namespace atualiza::ui
