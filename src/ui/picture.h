// A picture a control owns (the progress bar's tile): an image that may be empty, with a change
// notification the owner listens to.
#pragma once

#include <functional>

#include "ui/pixel_buffer.h"

namespace atualiza::ui {

class Picture {
 public:
  using TNotifyEvent = std::function<void(Picture* sender)>;

  Picture() = default;
  // Owners wire OnChange to themselves, so a picture is copied only through Assign.
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  bool Empty() const { return image_.Empty(); }
  int Width() const { return image_.Width(); }
  int Height() const { return image_.Height(); }
  const PixelBuffer& Image() const { return image_; }

  // Each of these changes the picture and then calls OnChange, even when the new image equals
  // the old one.
  void Assign(const Picture& source);
  void SetImage(PixelBuffer image);
  void Clear();

  TNotifyEvent OnChange;

 private:
  void Changed();

  PixelBuffer image_;
};

}  // namespace atualiza::ui
