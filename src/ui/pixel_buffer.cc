/*
 * Every operation clips against width_ and height_ before it touches pixels_, which holds width_ *
 * height_ values row by row, so out-of-range calls do nothing or read 0. The line methods reduce
 * to one-row or one-column FillRect calls, and CopyRect clips in 64 bits and copies from a
 * snapshot when source and target are the same buffer.
 */
#include "ui/pixel_buffer.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

namespace atualiza::ui {
namespace {

// Computed in size_t, so y * width cannot overflow int. Callers check the coordinates first.
std::size_t Index(int x, int y, int width) {
  return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
         static_cast<std::size_t>(x);
}

}  // namespace

// Member order matters here: pixels_ is sized from the already clamped width_ and height_. For
// example, (-3, 5) gives a 0 x 5 buffer with no pixels.
PixelBuffer::PixelBuffer(int width, int height, std::uint32_t pixel)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      pixels_(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_), pixel) {}

void PixelBuffer::Resize(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (width == width_ && height == height_) return;
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) *
                                    static_cast<std::size_t>(height));
  // Only the overlap of the old and new sizes is copied, row by row. For example, resizing 4x3 to
  // 2x5 copies two pixels of each of three rows, and the rest stays 0 from the value-initialised
  // vector.
  const int keep_width = std::min(width, width_);
  const int keep_height = std::min(height, height_);
  for (int y = 0; y < keep_height; ++y) {
    std::copy_n(pixels_.begin() + static_cast<std::ptrdiff_t>(Index(0, y, width_)), keep_width,
                pixels.begin() + static_cast<std::ptrdiff_t>(Index(0, y, width)));
  }
  pixels_ = std::move(pixels);
  width_ = width;
  height_ = height;
}

std::uint32_t PixelBuffer::Pixel(int x, int y) const {
  return Contains(x, y) ? pixels_[Index(x, y, width_)] : 0;
}

void PixelBuffer::SetPixel(int x, int y, std::uint32_t pixel) {
  if (Contains(x, y)) pixels_[Index(x, y, width_)] = pixel;
}

void PixelBuffer::FillRect(const Rect& rect, std::uint32_t pixel) {
  const int left = std::max(rect.left, 0);
  const int top = std::max(rect.top, 0);
  const int right = std::min(rect.right, width_);
  const int bottom = std::min(rect.bottom, height_);
  // An empty or fully clipped width returns here; an empty height only skips the loop, because top
  // >= bottom.
  if (left >= right) return;
  for (int y = top; y < bottom; ++y) {
    std::fill_n(pixels_.begin() + static_cast<std::ptrdiff_t>(Index(left, y, width_)), right - left,
                pixel);
  }
}

void PixelBuffer::HorizontalLine(int x1, int x2, int y, std::uint32_t pixel) {
  if (x1 > x2) std::swap(x1, x2);
  // The end is limited to the buffer before one is added to it, so it cannot overflow.
  if (y < 0 || y >= height_ || x2 < 0 || x1 >= width_) return;
  // For example, x1 = -5 and x2 = 500 on a 100-wide buffer fill columns 0 to 99.
  FillRect({std::max(x1, 0), y, std::min(x2, width_ - 1) + 1, y + 1}, pixel);
}

void PixelBuffer::VerticalLine(int x, int y1, int y2, std::uint32_t pixel) {
  if (y1 > y2) std::swap(y1, y2);
  if (x < 0 || x >= width_ || y2 < 0 || y1 >= height_) return;
  FillRect({x, std::max(y1, 0), x + 1, std::min(y2, height_ - 1) + 1}, pixel);
}

void PixelBuffer::CopyRect(int x, int y, const PixelBuffer& source, const Rect& source_rect) {
  // Clip the source area to the source buffer, moving the target corner along with it, then
  // clip the result to this buffer. 64-bit arithmetic keeps far-off coordinates from wrapping.
  long long src_left = source_rect.left;
  long long src_top = source_rect.top;
  long long src_right = std::min<long long>(source_rect.right, source.width_);
  long long src_bottom = std::min<long long>(source_rect.bottom, source.height_);
  long long dst_x = x;
  long long dst_y = y;
  // A negative source corner shifts the target by the same amount, and a negative target corner
  // shifts the source, so the two stay aligned. For example, source_rect.left = -3 with x = 10
  // copies source column 0 to target column 13.
  if (src_left < 0) {
    dst_x -= src_left;
    src_left = 0;
  }
  if (src_top < 0) {
    dst_y -= src_top;
    src_top = 0;
  }
  if (dst_x < 0) {
    src_left -= dst_x;
    dst_x = 0;
  }
  if (dst_y < 0) {
    src_top -= dst_y;
    dst_y = 0;
  }
  src_right = std::min<long long>(src_right, src_left + (width_ - dst_x));
  src_bottom = std::min<long long>(src_bottom, src_top + (height_ - dst_y));
  if (src_left >= src_right || src_top >= src_bottom) return;
  if (&source == this) {
    // Overlapping areas of one buffer: copy out of a snapshot.
    const PixelBuffer snapshot = source;
    CopyRect(x, y, snapshot, source_rect);
    return;
  }
  // After clipping, src_left < src_right <= source.width_ and dst_x < width_ hold, so the casts
  // back to int are exact.
  const int count = static_cast<int>(src_right - src_left);
  for (long long row = 0; row < src_bottom - src_top; ++row) {
    const std::uint32_t* from =
        source.pixels_.data() +
        Index(static_cast<int>(src_left), static_cast<int>(src_top + row), source.width_);
    std::uint32_t* to =
        pixels_.data() + Index(static_cast<int>(dst_x), static_cast<int>(dst_y + row), width_);
    std::copy_n(from, count, to);
  }
}

// Both buffers are read with a's width and height, so b must have the same size. top and bottom
// come from the first and last differing rows; left and right are the extreme differing columns
// over those rows.
Rect ChangedArea(const PixelBuffer& a, const PixelBuffer& b) {
  int left = a.Width(), right = -1, top = a.Height(), bottom = -1;
  for (int y = 0; y < a.Height(); ++y) {
    const std::uint32_t* row_a = a.Data() + Index(0, y, a.Width());
    const std::uint32_t* row_b = b.Data() + Index(0, y, b.Width());
    // Each pixel is 4 bytes, so this compares a whole row at once; only a row that differs is
    // scanned pixel by pixel.
    if (std::memcmp(row_a, row_b, static_cast<std::size_t>(a.Width()) * 4) == 0) continue;
    top = std::min(top, y);
    bottom = y;
    for (int x = 0; x < a.Width(); ++x) {
      if (row_a[x] != row_b[x]) {
        left = std::min(left, x);
        right = std::max(right, x);
      }
    }
  }
  // bottom stays -1 when no row differs, which gives an empty Rect. Otherwise the edges become
  // exclusive: a single change at (3, 7) gives {3, 7, 4, 8}.
  return bottom < 0 ? Rect{} : Rect{left, top, right + 1, bottom + 1};
}

}  // namespace atualiza::ui
