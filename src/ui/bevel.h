// The frame of a control: up to nine sets of one-pixel rings drawn from the control's edge
// inwards (border, outlines, raised or lowered bevels, spaces), each described by a property.
#pragma once

#include <cstdint>
#include <string>

#include "ui/colors.h"
#include "ui/persistent.h"
#include "ui/pixel_buffer.h"

namespace atualiza::ui {

enum TPxBevelStyle : std::uint8_t { bsNone = 0, bsLowered = 1, bsRaised = 2 };
enum TPxBevelOutlineStyle : std::uint8_t { osOuter = 0, osInner = 1, osNone = 2 };

// Counts of rings. Widths and spaces are limited to these ranges when set.
using TPxBorderWidth = std::int32_t;  // 0 to 2147483647
using TPxBevelSpace = std::int32_t;   // 0 to 2147483647
using TPxBevelWidth = std::int32_t;   // 1 to 2147483647

// Draws `count` rings from the edge of `rect` inwards and shrinks `rect` by `count` on every
// side. Each ring has its left column and top row (without the top right pixel) in `top_color`
// and its right column and bottom row (with the top right and bottom left pixels) in
// `bottom_color`. Once the rectangle holds no pixel nothing more is drawn; a rectangle shrunk
// past nothing collapses to an empty one at its middle.
void DrawBevelRing(PixelBuffer& canvas, Rect& rect, TColor top_color, TColor bottom_color,
                   std::int64_t count);

class TPxBevel : public TPxPersistent {
 public:
  TPxBevel() = default;

  std::string ClassName() const override { return "TPxBevel"; }

  // From another bevel: all values at once, with a single change notification.
  void Assign(const TPxPersistent& source) override;

  // Draws the frame on `canvas` inside `rect` and shrinks `rect` to the area inside it. A bevel
  // that is not Visible draws nothing and leaves `rect` as it is.
  void PaintBevel(PixelBuffer& canvas, Rect& rect) const;

  TPxBorderWidth BorderWidth() const { return border_width_; }
  TColor BorderColor() const { return border_color_; }
  TPxBevelOutlineStyle OuterOutline() const { return outer_outline_; }
  TPxBevelStyle OuterStyle() const { return outer_style_; }
  TColor OuterShadow() const { return outer_shadow_; }
  TColor OuterHighlight() const { return outer_highlight_; }
  TPxBevelWidth OuterWidth() const { return outer_width_; }
  TPxBevelSpace OuterSpace() const { return outer_space_; }
  TColor OuterColor() const { return outer_color_; }
  TPxBevelOutlineStyle InnerOutline() const { return inner_outline_; }
  TPxBevelStyle InnerStyle() const { return inner_style_; }
  TColor InnerShadow() const { return inner_shadow_; }
  TColor InnerHighlight() const { return inner_highlight_; }
  TPxBevelWidth InnerWidth() const { return inner_width_; }
  TPxBevelSpace InnerSpace() const { return inner_space_; }
  TColor InnerColor() const { return inner_color_; }
  bool Visible() const { return visible_; }

  // Each setter notifies only when the stored value changes.
  void SetBorderWidth(TPxBorderWidth value);
  void SetBorderColor(TColor value);
  void SetOuterOutline(TPxBevelOutlineStyle value);
  void SetOuterStyle(TPxBevelStyle value);
  void SetOuterShadow(TColor value);
  void SetOuterHighlight(TColor value);
  void SetOuterWidth(TPxBevelWidth value);
  void SetOuterSpace(TPxBevelSpace value);
  void SetOuterColor(TColor value);
  void SetInnerOutline(TPxBevelOutlineStyle value);
  void SetInnerStyle(TPxBevelStyle value);
  void SetInnerShadow(TColor value);
  void SetInnerHighlight(TColor value);
  void SetInnerWidth(TPxBevelWidth value);
  void SetInnerSpace(TPxBevelSpace value);
  void SetInnerColor(TColor value);
  void SetVisible(bool value);

 private:
  template <typename T>
  void Store(T& field, T value);

  TPxBorderWidth border_width_ = 0;
  TColor border_color_ = clBtnFace;
  TPxBevelOutlineStyle outer_outline_ = osOuter;
  TPxBevelStyle outer_style_ = bsRaised;
  TColor outer_shadow_ = clBtnShadow;
  TColor outer_highlight_ = clBtnHighlight;
  TPxBevelWidth outer_width_ = 1;
  TPxBevelSpace outer_space_ = 0;
  TColor outer_color_ = clBtnFace;
  TPxBevelOutlineStyle inner_outline_ = osNone;
  TPxBevelStyle inner_style_ = bsLowered;
  TColor inner_shadow_ = clBtnShadow;
  TColor inner_highlight_ = clBtnHighlight;
  TPxBevelWidth inner_width_ = 1;
  TPxBevelSpace inner_space_ = 1;
  TColor inner_color_ = clBtnFace;
  bool visible_ = true;
};

}  // namespace atualiza::ui
