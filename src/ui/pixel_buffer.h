// The drawing surface of the controls: a plain block of 32-bit pixels, and the rectangle type
// the drawing code uses.
#pragma once

#include <cstdint>
#include <vector>

namespace atualiza::ui {

// A rectangle whose right and bottom edges lie just outside it: the pixels from left to right - 1
// and from top to bottom - 1.
struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool Empty() const { return right <= left || bottom <= top; }
  bool operator==(const Rect&) const = default;
};

// Width x height pixels, row by row from the top, each 0x00RRGGBB: the layout Qt calls
// QImage::Format_RGB32, so the screen side can wrap the pixels without converting them. Every
// drawing operation is clipped to the buffer; nothing outside it is touched.
class PixelBuffer {
 public:
  PixelBuffer() = default;
  // A buffer of the given size (negative sizes count as 0) filled with `pixel`.
  PixelBuffer(int width, int height, std::uint32_t pixel = 0);

  int Width() const { return width_; }
  int Height() const { return height_; }
  bool Empty() const { return width_ == 0 || height_ == 0; }
  // Bytes from one row to the next.
  int Stride() const { return width_ * 4; }
  const std::uint32_t* Data() const { return pixels_.data(); }

  // Changes the size; the pixels that remain inside keep their values, new ones are black.
  void Resize(int width, int height);

  // The pixel at (x, y); 0 outside the buffer.
  std::uint32_t Pixel(int x, int y) const;
  void SetPixel(int x, int y, std::uint32_t pixel);

  void FillRect(const Rect& rect, std::uint32_t pixel);
  // One-pixel lines; both end points are drawn, in whichever order they are given.
  void HorizontalLine(int x1, int x2, int y, std::uint32_t pixel);
  void VerticalLine(int x, int y1, int y2, std::uint32_t pixel);

  // Copies the area `source_rect` of `source` to this buffer with its top left corner at
  // (x, y), pixel for pixel. Parts outside either buffer are left out.
  void CopyRect(int x, int y, const PixelBuffer& source, const Rect& source_rect);

  bool operator==(const PixelBuffer&) const = default;

 private:
  bool Contains(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }

  int width_ = 0;
  int height_ = 0;
  std::vector<std::uint32_t> pixels_;
};

// The smallest rectangle holding every pixel in which two buffers of one size differ; empty when
// they are equal. The screen side copies only that area after a repaint.
Rect ChangedArea(const PixelBuffer& a, const PixelBuffer& b);

}  // namespace atualiza::ui
