// The progress bar: a frame (TPxBevel) and, inside it, the part of a fill that corresponds to
// Position within MinValue..MaxValue, as a row of separated blocks or as one smooth bar, growing
// from the left (horizontal) or from the bottom (vertical).
//
// The full fill (plain colour, gradient or tiled picture) for the area inside the frame is kept
// in a fill image that is rebuilt only when it is outdated (a fill colour, the fill type, the
// orientation, the picture or the system colours changed) or the area's size changed; a paint
// copies the visible blocks out of it at the same coordinates, so the gradient is laid out over
// the whole bar and the bar uncovers it.
#pragma once

#include <cstdint>
#include <functional>

#include "ui/bevel.h"
#include "ui/colors.h"
#include "ui/graphic_control.h"
#include "ui/picture.h"
#include "ui/pixel_buffer.h"

namespace atualiza::ui {

enum TPxOrientation : std::uint8_t { voVertical = 0, voHorizontal = 1 };
enum TPxProgressBarFill : std::uint8_t { pfPlain = 0, pfGradient = 1, pfBitmap = 2 };

// part * 100 / whole truncated towards zero; 0 when whole is 0.
int RatioPercent(std::int64_t part, std::int64_t whole);
// size * percent / 100 truncated towards zero: the pixels that `percent` of `size` covers.
int ScalePercent(int percent, int size);

class TPxProgressBar : public TPxGraphicImageControl {
 public:
  // 200 x 16 at (0, 0), black background, range 0 to 100 at position 100 (full), step 10,
  // navy-to-aqua gradient in blocks, horizontal, a single lowered one-pixel frame.
  TPxProgressBar();

  // Frame, range, fill, blocks; see the file comment.
  void Paint() override;

  TPxBevel& Bevel() { return bevel_; }
  const TPxBevel& Bevel() const { return bevel_; }
  // Copies the values of `bevel` (one notification, one repaint).
  void SetBevel(const TPxBevel& bevel) { bevel_.Assign(bevel); }

  int MinValue() const { return min_value_; }
  int MaxValue() const { return max_value_; }
  int Position() const { return position_; }
  int Step() const { return step_; }
  // Ignored unless `value` differs and lies below MaxValue; a minimum above Position moves the
  // position up to it.
  void SetMinValue(int value);
  // Ignored unless `value` differs and lies above MinValue; a maximum below Position moves the
  // position down to it.
  void SetMaxValue(int value);
  // Held within MinValue..MaxValue; an effective change repaints and then calls OnChange.
  void SetPosition(int value);
  // Stored only: the amount StepForward adds.
  void SetStep(int value) { step_ = value; }
  // Position := Position + Step, held within the range (it never wraps).
  void StepForward();

  TColor StartColor() const { return start_color_; }
  TColor EndColor() const { return end_color_; }
  TPxProgressBarFill FillType() const { return fill_type_; }
  void SetStartColor(TColor value);
  void SetEndColor(TColor value);
  void SetFillType(TPxProgressBarFill value);

  // The tile of pfBitmap. Changing it in place (SetImage, Clear) acts like SetBitmap.
  Picture& Bitmap() { return bitmap_; }
  const Picture& Bitmap() const { return bitmap_; }
  void SetBitmap(const Picture& picture) { bitmap_.Assign(picture); }

  bool Smooth() const { return smooth_; }
  void SetSmooth(bool value);

  TPxOrientation Orientation() const { return orientation_; }
  // Swaps the bar's width and height (unless loading), so a bar lying flat stands up.
  void SetOrientation(TPxOrientation value);

  // Whole percent of the range that Position has passed.
  int PercentDone() const;

  // Whether the next paint rebuilds the fill image whatever its size.
  bool FillImageOutdated() const { return fill_image_outdated_; }
  // The area inside the frame at the last paint.
  Rect InnerRect() const { return inner_rect_; }

  void SystemColorsChanged() override;

  // Called after every effective change of Position.
  TNotifyEvent OnChange;

 protected:
  virtual void NotifyChange();

 private:
  void FillChanged();
  void BitmapChanged();
  void BuildFillImage(const Rect& inner);
  void PaintHorizontalBlocks(const Rect& inner);
  void PaintVerticalBlocks(const Rect& inner);

  TPxBevel bevel_;
  Picture bitmap_;
  PixelBuffer fill_image_;
  bool fill_image_outdated_ = false;
  Rect inner_rect_;
  int min_value_ = 0;
  int max_value_ = 100;
  int position_ = 100;
  int step_ = 10;
  TColor start_color_ = clNavy;
  TColor end_color_ = clAqua;
  TPxProgressBarFill fill_type_ = pfGradient;
  bool smooth_ = false;
  TPxOrientation orientation_ = voHorizontal;
};

}  // namespace atualiza::ui
