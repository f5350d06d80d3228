/*
 * Every mutator replaces the image and then notifies the owner through Changed. A self-assignment
 * skips the copy but still notifies.
 */
#include "ui/picture.h"

#include <utility>

namespace atualiza::ui {

void Picture::Assign(const Picture& source) {
  if (&source != this) image_ = source.image_;
  Changed();
}

void Picture::SetImage(PixelBuffer image) {
  image_ = std::move(image);
  Changed();
}

void Picture::Clear() {
  image_ = PixelBuffer();
  Changed();
}

void Picture::Changed() {
  if (OnChange) OnChange(this);
}

}  // namespace atualiza::ui
