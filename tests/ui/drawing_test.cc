// The drawing layer under the controls: colours and the system colour table, pixel buffers,
// bevel rings and frames, change notification, gradients and tiles.
#include "ui/drawing.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ui/bevel.h"
#include "ui/colors.h"
#include "ui/persistent.h"
#include "ui/pixel_buffer.h"

namespace atualiza::ui {
namespace {

// A fill value that no drawing call in these tests uses, so any pixel still holding it was not
// drawn over.
constexpr std::uint32_t kUntouched = 0x123456;

// Each test starts and ends with the default system colours.
class DrawingTest : public ::testing::Test {
 protected:
  // The colour table is shared between tests; resetting it on both sides keeps one test's
  // SetSystemColor calls from reaching the next.
  void SetUp() override { ResetSystemColors(); }
  void TearDown() override { ResetSystemColors(); }
};

// Renders `buffer` as one string per row, each pixel the letter `legend` gives it ('?' for any
// other value), so expected pictures can be written out.
std::vector<std::string> Render(const PixelBuffer& buffer,
                                const std::vector<std::pair<char, std::uint32_t>>& legend) {
  std::vector<std::string> rows;
  for (int y = 0; y < buffer.Height(); ++y) {
    std::string row;
    for (int x = 0; x < buffer.Width(); ++x) {
      // A pixel that matches no legend entry shows '?'; the loop does not stop at a match, so when
      // two entries share a value the later one wins.
      char letter = '?';
      for (const auto& [symbol, pixel] : legend) {
        if (buffer.Pixel(x, y) == pixel) letter = symbol;
      }
      row += letter;
    }
    rows.push_back(row);
  }
  return rows;
}

TEST_F(DrawingTest, PlainColoursKeepTheirBytesAndSystemColoursComeFromTheTable) {
  // Pixels are 0xRRGGBB. The case with 0x1F in the high byte shows that a colour's low byte
  // becomes the pixel's red byte.
  EXPECT_EQ(ColorToPixel(clNavy), 0x000080u);
  EXPECT_EQ(ColorToPixel(clAqua), 0x00FFFFu);
  EXPECT_EQ(ColorToPixel(RgbColor(1, 2, 3)), 0x010203u);
  // A high byte that is not a system colour mark is ignored.
  EXPECT_EQ(ColorToPixel(0x1F000080), 0x800000u);

  EXPECT_TRUE(IsSystemColor(clBtnFace));
  // A system colour holds 0xFF in its high byte and its table index below it, so clBtnFace stands
  // for entry 0x0F.
  EXPECT_EQ(static_cast<std::uint32_t>(clBtnFace), 0xFF00000Fu);
  EXPECT_EQ(ColorToPixel(clBtnFace), 0xF0F0F0u);
  EXPECT_EQ(ColorToPixel(clBtnShadow), 0xA0A0A0u);
  EXPECT_EQ(ColorToPixel(clBtnHighlight), 0xFFFFFFu);
  EXPECT_EQ(ColorToPixel(clHighlight), 0x0078D7u);
  EXPECT_EQ(ColorToPixel(clWindowText), 0x000000u);

  SetSystemColor(kColorBtnFace, clRed);
  EXPECT_EQ(ColorToPixel(clBtnFace), 0xFF0000u);
  // A system colour given as the new value is resolved when stored.
  SetSystemColor(kColorBtnShadow, clBtnFace);
  SetSystemColor(kColorBtnFace, clBlue);
  EXPECT_EQ(ColorToPixel(clBtnShadow), 0xFF0000u);
  // Indexes outside the table: ignored when set, black when read.
  SetSystemColor(200, clWhite);
  EXPECT_EQ(ColorToPixel(SystemColorValue(200)), 0u);
  // ResetSystemColors undoes every SetSystemColor above, so BtnFace is back to its default.
  ResetSystemColors();
  EXPECT_EQ(ColorToPixel(clBtnFace), 0xF0F0F0u);
}

TEST_F(DrawingTest, SystemColourListenersHearEveryBroadcastUntilRemoved) {
  std::vector<std::string> heard;
  // Listeners are called in the order they were added, and each Add returns the id that Remove
  // takes later.
  const int first = AddSystemColorsListener([&] { heard.push_back("first"); });
  int second = 0;
  // A listener that removes another one during the broadcast: the removed one is not called.
  second = AddSystemColorsListener([&] { heard.push_back("second"); });
  const int remover = AddSystemColorsListener([&] { RemoveSystemColorsListener(first); });
  const int fourth = AddSystemColorsListener([&] { heard.push_back("fourth"); });

  SetSystemColor(kColorHighlight, clRed);  // changing the table alone broadcasts nothing
  EXPECT_TRUE(heard.empty());
  NotifySystemColorsChanged();
  // On the first broadcast, first has already run by the time remover drops it. From the second
  // broadcast on it is gone, and remover asks again to remove an id that is no longer there.
  EXPECT_EQ(heard, (std::vector<std::string>{"first", "second", "fourth"}));
  NotifySystemColorsChanged();
  EXPECT_EQ(heard, (std::vector<std::string>{"first", "second", "fourth", "second", "fourth"}));
  // Removing the remaining listeners keeps these lambdas, which capture this test's locals, from
  // running after it returns.
  RemoveSystemColorsListener(second);
  RemoveSystemColorsListener(remover);
  RemoveSystemColorsListener(fourth);
}

TEST_F(DrawingTest, PixelBufferClipsEveryOperation) {
  PixelBuffer buffer(4, 3, kUntouched);
  const std::vector<std::pair<char, std::uint32_t>> legend = {
      {'.', kUntouched}, {'a', 0xA}, {'b', 0xB}, {'c', 0xC}};
  // Rect is left, top, right, bottom, with right and bottom excluded: {-5,2,2,9} clips to columns
  // 0 and 1 of row 2, the "aa" at the bottom left.
  buffer.FillRect({-5, 2, 2, 9}, 0xA);
  // The line runs from x 2 to 10 on row 0 and clips to columns 2 and 3; the vertical line drawn
  // next paints over column 3.
  buffer.HorizontalLine(10, 2, 0, 0xB);  // reversed ends, right end outside
  // Column 3 from row 1 up to row -4 clips to rows 0 and 1; both ends count, so row 1 gets c as
  // well.
  buffer.VerticalLine(3, 1, -4, 0xC);
  // Both points lie just outside the 4x3 buffer and change nothing.
  buffer.SetPixel(4, 0, 0xA);
  buffer.SetPixel(-1, 1, 0xA);
  EXPECT_EQ(Render(buffer, legend), (std::vector<std::string>{"..bc", "...c", "aa.."}));
  // Reading outside the buffer gives 0 rather than failing.
  EXPECT_EQ(buffer.Pixel(-1, 0), 0u);

  PixelBuffer source(3, 2, 0xB);
  source.SetPixel(0, 0, 0xC);
  // Source area partly outside the source, target partly outside the buffer.
  PixelBuffer target(4, 3, kUntouched);
  // Destination (-1,1) pairs with source corner (-1,0), so source pixel (0,0), the c, lands at
  // (0,1). Source column -1 and rows past 1 have nothing to copy, and target column 3 stays
  // untouched.
  target.CopyRect(-1, 1, source, {-1, 0, 3, 5});
  EXPECT_EQ(Render(target, legend), (std::vector<std::string>{"....", "cbb.", "bbb."}));

  // Overlapping areas of one buffer.
  PixelBuffer row(5, 1, kUntouched);
  row.SetPixel(0, 0, 0xA);
  row.SetPixel(1, 0, 0xB);
  row.SetPixel(2, 0, 0xC);
  // Copying columns 0 to 2 one place right within the same row gives "aabc": each source pixel was
  // read before the copy wrote over it.
  row.CopyRect(1, 0, row, {0, 0, 3, 1});
  EXPECT_EQ(Render(row, legend), (std::vector<std::string>{"aabc."}));

  buffer.Resize(2, 4);
  EXPECT_EQ(Render(buffer, legend), (std::vector<std::string>{"..", "..", "aa", "??"}));
  EXPECT_EQ(buffer.Pixel(0, 3), 0u);
}

TEST_F(DrawingTest, ChangedAreaOfTwoBuffers) {
  struct Change {
    int x, y;
  };
  struct Case {
    const char* name;
    std::vector<Change> changes;
    Rect expected;
  };
  // ChangedArea gives the bounding box of the pixels that differ, with right and bottom one past
  // the last: a single pixel at (3,2) gives {3,2,4,3}, and no change gives the empty Rect{}.
  const Case cases[] = {
      {"none", {}, Rect{}},
      {"one pixel", {{3, 2}}, Rect{3, 2, 4, 3}},
      {"corners", {{0, 0}, {9, 4}}, Rect{0, 0, 10, 5}},
      {"one column", {{6, 1}, {6, 3}}, Rect{6, 1, 7, 4}},
      {"right edge", {{9, 2}, {8, 2}}, Rect{8, 2, 10, 3}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const PixelBuffer a(10, 5, 0x123456);
    // b starts as a copy of a, so only the listed pixels differ.
    PixelBuffer b = a;
    for (const Change& change : test.changes) b.SetPixel(change.x, change.y, 0xFFFFFF);
    EXPECT_EQ(ChangedArea(a, b), test.expected);
  }
}

TEST_F(DrawingTest, RingsTakeTheTopColourOnTheLeftAndTopAndTheBottomColourElsewhere) {
  PixelBuffer buffer(8, 7, kUntouched);
  Rect rect{1, 1, 7, 6};
  // Each ring shrinks the rectangle by one on every side, so two rings turn {1,1,7,6} into
  // {3,3,5,4}. The top-right and bottom-left corner pixels of each ring take the bottom colour.
  DrawBevelRing(buffer, rect, clRed, clBlue, 2);
  EXPECT_EQ(rect, (Rect{3, 3, 5, 4}));
  EXPECT_EQ(Render(buffer, {{'.', kUntouched}, {'T', 0xFF0000}, {'B', 0x0000FF}}),
            (std::vector<std::string>{
                "........",
                ".TTTTTB.",
                ".TTTTBB.",
                ".TT..BB.",
                ".TBBBBB.",
                ".BBBBBB.",
                "........",
            }));

  Rect unchanged{1, 1, 7, 6};
  // A count of 0 leaves the rectangle as given.
  DrawBevelRing(buffer, unchanged, clRed, clBlue, 0);
  EXPECT_EQ(unchanged, (Rect{1, 1, 7, 6}));
}

TEST_F(DrawingTest, RingsStopAtAnEmptyRectangleAndNeverDrawOutsideIt) {
  struct Case {
    Rect rect;
    // The count is 64-bit so that cases can pass 3 * INT_MAX, which no int can hold.
    std::int64_t count;
  };
  const Case cases[] = {
      {{2, 2, 3, 8}, 1},              // one column wide
      {{2, 2, 8, 3}, 3},              // one row high
      {{2, 2, 8, 8}, 4},              // more rings than fit
      {{2, 2, 8, 8}, INT_MAX},        // the largest bevel width
      {{5, 5, 5, 5}, 2},              // empty from the start
      {{2, 2, 8, 8}, 3LL * INT_MAX},  // several maximal widths added up
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rect.Width()) + "x" + std::to_string(c.rect.Height()) + " " +
                 std::to_string(c.count));
    PixelBuffer buffer(10, 10, kUntouched);
    Rect rect = c.rect;
    // Whatever the count, the rectangle must end empty, must stay within its starting bounds, and
    // the rings must have covered it.
    DrawBevelRing(buffer, rect, clRed, clBlue, c.count);
    EXPECT_TRUE(rect.Empty());
    EXPECT_GE(rect.left, c.rect.left);
    EXPECT_LE(rect.right, c.rect.right);
    EXPECT_GE(rect.top, c.rect.top);
    EXPECT_LE(rect.bottom, c.rect.bottom);
    for (int y = 0; y < 10; ++y) {
      for (int x = 0; x < 10; ++x) {
        const bool inside =
            x >= c.rect.left && x < c.rect.right && y >= c.rect.top && y < c.rect.bottom;
        // A pixel must be drawn exactly when it lies inside the starting rectangle: the rings
        // cover all of it and nothing outside it.
        EXPECT_EQ(buffer.Pixel(x, y) == kUntouched, !inside) << x << "," << y;
      }
    }
  }
}

// A bevel that draws all nine steps, each ring in a colour of its own.
TPxBevel& FullBevel(TPxBevel& bevel) {
  // Every width and space is 1, so each step draws one ring, and grey levels 1 to 7 tell the rings
  // apart.
  bevel.SetBorderWidth(1);
  bevel.SetBorderColor(RgbColor(1, 1, 1));
  bevel.SetOuterStyle(bsRaised);
  bevel.SetOuterShadow(RgbColor(2, 2, 2));
  bevel.SetOuterHighlight(RgbColor(3, 3, 3));
  bevel.SetOuterWidth(1);
  bevel.SetOuterSpace(1);
  bevel.SetOuterColor(RgbColor(4, 4, 4));
  bevel.SetInnerStyle(bsLowered);
  bevel.SetInnerShadow(RgbColor(5, 5, 5));
  bevel.SetInnerHighlight(RgbColor(6, 6, 6));
  bevel.SetInnerWidth(1);
  bevel.SetInnerSpace(1);
  bevel.SetInnerColor(RgbColor(7, 7, 7));
  return bevel;
}

TEST_F(DrawingTest, BevelDrawsItsRingsFromTheEdgeInwardsInTheirOrder) {
  struct Case {
    TPxBevelOutlineStyle outer_outline;
    TPxBevelOutlineStyle inner_outline;
    // Colour of the left column's rings from the edge inwards, and of the right column's
    // (0 stands for an outline, which is black).
    std::vector<int> left;
    std::vector<int> right;
  };
  // The raised outer bevel puts highlight 3 on the left and top and shadow 2 on the right and
  // bottom; the lowered inner bevel swaps its pair to 5 and 6. osOuter puts an outline before its
  // bevel and osInner after it, while osNone leaves it out, giving 5 rings instead of 7.
  const Case cases[] = {
      {osOuter, osInner, {1, 0, 3, 4, 5, 0, 7}, {1, 0, 2, 4, 6, 0, 7}},
      {osInner, osOuter, {1, 3, 0, 4, 0, 5, 7}, {1, 2, 0, 4, 0, 6, 7}},
      {osNone, osNone, {1, 3, 4, 5, 7}, {1, 2, 4, 6, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.outer_outline} << " " << int{c.inner_outline});
    TPxBevel bevel;
    FullBevel(bevel);
    bevel.SetOuterOutline(c.outer_outline);
    bevel.SetInnerOutline(c.inner_outline);
    PixelBuffer buffer(20, 20, kUntouched);
    Rect rect{0, 0, 20, 20};
    bevel.PaintBevel(buffer, rect);
    const int rings = static_cast<int>(c.left.size());
    // PaintBevel shrinks rect by one for each ring it draws, so rect comes back inset by the ring
    // count.
    EXPECT_EQ(rect, (Rect{rings, rings, 20 - rings, 20 - rings}));
    for (int i = 0; i < rings; ++i) {
      const auto grey = [](int v) { return ColorToPixel(RgbColor(v, v, v)); };
      EXPECT_EQ(buffer.Pixel(i, 10), grey(c.left[i])) << "left ring " << i;
      EXPECT_EQ(buffer.Pixel(10, i), grey(c.left[i])) << "top ring " << i;
      EXPECT_EQ(buffer.Pixel(19 - i, 10), grey(c.right[i])) << "right ring " << i;
      EXPECT_EQ(buffer.Pixel(10, 19 - i), grey(c.right[i])) << "bottom ring " << i;
    }
    // The first pixel inside the last ring keeps its fill, so PaintBevel paints no interior.
    EXPECT_EQ(buffer.Pixel(rings, rings), kUntouched);
  }

  TPxBevel hidden;
  FullBevel(hidden);
  // An invisible bevel draws no ring and leaves rect as given, as the two checks below show.
  hidden.SetVisible(false);
  PixelBuffer buffer(20, 20, kUntouched);
  Rect rect{0, 0, 20, 20};
  hidden.PaintBevel(buffer, rect);
  EXPECT_EQ(rect, (Rect{0, 0, 20, 20}));
  EXPECT_EQ(buffer, PixelBuffer(20, 20, kUntouched));
}

TEST_F(DrawingTest, NewBevelHasTheDocumentedDefaults) {
  // Each default lies within the range the setters clamp to: border width and outer space at their
  // minimum 0, both widths at their minimum 1, and inner space at 1.
  const TPxBevel bevel;
  EXPECT_EQ(bevel.BorderWidth(), 0);
  EXPECT_EQ(bevel.BorderColor(), clBtnFace);
  EXPECT_EQ(bevel.OuterOutline(), osOuter);
  EXPECT_EQ(bevel.OuterStyle(), bsRaised);
  EXPECT_EQ(bevel.OuterShadow(), clBtnShadow);
  EXPECT_EQ(bevel.OuterHighlight(), clBtnHighlight);
  EXPECT_EQ(bevel.OuterWidth(), 1);
  EXPECT_EQ(bevel.OuterSpace(), 0);
  EXPECT_EQ(bevel.OuterColor(), clBtnFace);
  EXPECT_EQ(bevel.InnerOutline(), osNone);
  EXPECT_EQ(bevel.InnerStyle(), bsLowered);
  EXPECT_EQ(bevel.InnerShadow(), clBtnShadow);
  EXPECT_EQ(bevel.InnerHighlight(), clBtnHighlight);
  EXPECT_EQ(bevel.InnerWidth(), 1);
  EXPECT_EQ(bevel.InnerSpace(), 1);
  EXPECT_EQ(bevel.InnerColor(), clBtnFace);
  EXPECT_TRUE(bevel.Visible());
}

TEST_F(DrawingTest, BevelSettersNotifyOnlyEffectiveChanges) {
  struct Setter {
    const char* name;
    std::function<void(TPxBevel&)> set;
  };
  const Setter setters[] = {
      {"BorderWidth", [](TPxBevel& b) { b.SetBorderWidth(3); }},
      {"BorderColor", [](TPxBevel& b) { b.SetBorderColor(clRed); }},
      {"OuterOutline", [](TPxBevel& b) { b.SetOuterOutline(osInner); }},
      {"OuterStyle", [](TPxBevel& b) { b.SetOuterStyle(bsNone); }},
      {"OuterShadow", [](TPxBevel& b) { b.SetOuterShadow(clRed); }},
      {"OuterHighlight", [](TPxBevel& b) { b.SetOuterHighlight(clRed); }},
      {"OuterWidth", [](TPxBevel& b) { b.SetOuterWidth(2); }},
      {"OuterSpace", [](TPxBevel& b) { b.SetOuterSpace(2); }},
      {"OuterColor", [](TPxBevel& b) { b.SetOuterColor(clRed); }},
      {"InnerOutline", [](TPxBevel& b) { b.SetInnerOutline(osOuter); }},
      {"InnerStyle", [](TPxBevel& b) { b.SetInnerStyle(bsRaised); }},
      {"InnerShadow", [](TPxBevel& b) { b.SetInnerShadow(clRed); }},
      {"InnerHighlight", [](TPxBevel& b) { b.SetInnerHighlight(clRed); }},
      {"InnerWidth", [](TPxBevel& b) { b.SetInnerWidth(2); }},
      {"InnerSpace", [](TPxBevel& b) { b.SetInnerSpace(2); }},
      {"InnerColor", [](TPxBevel& b) { b.SetInnerColor(clRed); }},
      {"Visible", [](TPxBevel& b) { b.SetVisible(false); }},
  };
  for (const Setter& setter : setters) {
    SCOPED_TRACE(setter.name);
    TPxBevel bevel;
    int notified = 0;
    bevel.OnChange = [&](TPxPersistent* sender) {
      EXPECT_EQ(sender, &bevel);
      ++notified;
    };
    // Each setter's value differs from the default, so the first call notifies once and the
    // second, which changes nothing, adds no notification.
    setter.set(bevel);
    EXPECT_EQ(notified, 1);
    setter.set(bevel);
    EXPECT_EQ(notified, 1);
  }

  // Widths and spaces stay within their ranges.
  TPxBevel bevel;
  // Values below range are clamped rather than rejected: border width and both spaces to 0, the
  // two bevel widths to 1.
  bevel.SetBorderWidth(-3);
  bevel.SetOuterWidth(0);
  bevel.SetInnerWidth(-1);
  bevel.SetOuterSpace(-7);
  bevel.SetInnerSpace(-1);
  EXPECT_EQ(bevel.BorderWidth(), 0);
  EXPECT_EQ(bevel.OuterWidth(), 1);
  EXPECT_EQ(bevel.InnerWidth(), 1);
  EXPECT_EQ(bevel.OuterSpace(), 0);
  EXPECT_EQ(bevel.InnerSpace(), 0);
}

TEST_F(DrawingTest, AssigningABevelCopiesEveryValueWithOneNotification) {
  TPxBevel source;
  FullBevel(source);
  source.SetOuterOutline(osInner);
  source.SetInnerOutline(osOuter);
  source.SetVisible(false);
  TPxBevel target;
  int notified = 0;
  target.OnChange = [&](TPxPersistent*) { ++notified; };
  // Assign sends one OnChange for all the values it copies and leaves the change count back at 0.
  target.Assign(source);
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(target.ChangeCount(), 0);

  // Every value arrived: both draw the same frame once made visible.
  source.SetVisible(true);
  target.SetVisible(true);
  PixelBuffer from_source(20, 20, kUntouched);
  PixelBuffer from_target(20, 20, kUntouched);
  Rect source_rect{0, 0, 20, 20};
  Rect target_rect{0, 0, 20, 20};
  source.PaintBevel(from_source, source_rect);
  target.PaintBevel(from_target, target_rect);
  EXPECT_EQ(from_target, from_source);
  EXPECT_EQ(target_rect, source_rect);
  // The full bevel with these outlines draws seven one-pixel rings, so both 20x20 rectangles are
  // inset by 7 on each side.
  EXPECT_EQ(target_rect, (Rect{7, 7, 13, 13}));

  TPxPersistent other;
  try {
    // A plain TPxPersistent is refused with invalid_argument, and the message names both classes.
    target.Assign(other);
    FAIL() << "assigning a plain persistent object to a bevel succeeded";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "Cannot assign a TPxPersistent to a TPxBevel");
  }
}

TEST_F(DrawingTest, ChangeNotificationsWaitForTheOutermostEndChange) {
  TPxBevel bevel;
  int notified = 0;
  bevel.OnChange = [&](TPxPersistent*) { ++notified; };
  // BeginChange nests: notification waits until the outermost EndChange brings the count back to
  // 0, and then comes once for every change inside.
  bevel.BeginChange();
  bevel.BeginChange();
  bevel.SetBorderWidth(2);
  bevel.SetBorderColor(clRed);
  bevel.EndChange();
  EXPECT_EQ(notified, 0);
  bevel.EndChange();
  EXPECT_EQ(notified, 1);
  // An unmatched EndChange leaves the count at 0 and notifies.
  bevel.EndChange();
  EXPECT_EQ(bevel.ChangeCount(), 0);
  EXPECT_EQ(notified, 2);
  // After the unmatched EndChange, each setter notifies at once again.
  bevel.SetBorderWidth(4);
  EXPECT_EQ(notified, 3);
}

// One channel's values along a gradient, read from the first row or column.
std::vector<int> Channel(const PixelBuffer& buffer, bool along_x, int shift) {
  std::vector<int> values;
  // Takes the first row for along_x and the first column otherwise; with 0xRRGGBB pixels, shift 16
  // reads red, 8 green and 0 blue.
  const int n = along_x ? buffer.Width() : buffer.Height();
  for (int i = 0; i < n; ++i) {
    values.push_back(
        static_cast<int>(((along_x ? buffer.Pixel(i, 0) : buffer.Pixel(0, i)) >> shift) & 0xFF));
  }
  return values;
}

TEST_F(DrawingTest, GradientBandsRoundHalvesToEvenAndStopOneStepShort) {
  struct Case {
    TColor from;
    TColor to;
    int size;
    int band;
    std::vector<int> red;  // per pixel along the gradient
  };
  // The step per pixel is (to - from) / size, so the last value stops one step before to. For 10
  // down to 0 over 4 pixels the step is -2.5, giving 10, 7.5, 5, 2.5, which round to even as 10,
  // 8, 5, 2. With bands of 2 on 0 to 100 over 5 pixels the step is 20, and each band takes the
  // value at its first pixel: 0, 40, 80.
  const Case cases[] = {
      // Steps of exactly one half: 0, 0.5, 1.0, 1.5 round to 0, 0, 1, 2.
      {RgbColor(0, 0, 0), RgbColor(2, 0, 0), 4, 1, {0, 0, 1, 2}},
      // 1.5 rounds up to 2, 4.5 down to 4.
      {RgbColor(0, 0, 0), RgbColor(6, 0, 0), 4, 1, {0, 2, 3, 4}},
      {RgbColor(10, 0, 0), RgbColor(0, 0, 0), 4, 1, {10, 8, 5, 2}},
      {RgbColor(255, 0, 0), RgbColor(0, 0, 0), 1, 1, {255}},
      // Bands of 2: each band one colour, the value advancing by two steps per band.
      {RgbColor(0, 0, 0), RgbColor(100, 0, 0), 5, 2, {0, 0, 40, 40, 80}},
  };
  for (const Case& c : cases) {
    for (const bool along_x : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.size << " band " << c.band << " x " << along_x);
      const int width = along_x ? c.size : 3;
      const int height = along_x ? 3 : c.size;
      // The gradient is drawn into the middle of a larger buffer, which must stay untouched.
      PixelBuffer buffer(width + 2, height + 2, kUntouched);
      FillGradient(buffer, {1, 1, width + 1, height + 1}, c.from, c.to,
                   along_x ? GradientDirection::kAlongX : GradientDirection::kAlongY, c.band);
      // Copying the inner area out lets Channel read the gradient from its own first row or
      // column.
      PixelBuffer inside(width, height);
      inside.CopyRect(0, 0, buffer, {1, 1, width + 1, height + 1});
      EXPECT_EQ(Channel(inside, along_x, 16), c.red);
      for (int y = 0; y < height + 2; ++y) {
        for (int x = 0; x < width + 2; ++x) {
          const bool border = x == 0 || y == 0 || x == width + 1 || y == height + 1;
          // Across the direction every pixel has the colour of its band.
          const std::uint32_t expected = border    ? kUntouched
                                         : along_x ? buffer.Pixel(x, 1)
                                                   : buffer.Pixel(1, y);
          EXPECT_EQ(buffer.Pixel(x, y), expected) << x << "," << y;
        }
      }
    }
  }
}

TEST_F(DrawingTest, GradientResolvesSystemColoursAndTreatsEachChannelAlike) {
  // clBtnFace resolves to (0, 40, 200) before stepping. Over four pixels towards (8, 0, 0), red
  // rises by 2, green falls by 10 and blue falls by 50, each channel stepped on its own.
  SetSystemColor(kColorBtnFace, RgbColor(0, 40, 200));
  PixelBuffer buffer(4, 1);
  FillGradient(buffer, {0, 0, 4, 1}, clBtnFace, RgbColor(8, 0, 0), GradientDirection::kAlongX, 1);
  EXPECT_EQ(Channel(buffer, true, 16), (std::vector<int>{0, 2, 4, 6}));
  EXPECT_EQ(Channel(buffer, true, 8), (std::vector<int>{40, 30, 20, 10}));
  EXPECT_EQ(Channel(buffer, true, 0), (std::vector<int>{200, 150, 100, 50}));
}

TEST_F(DrawingTest, TilesCoverTheRectangleFromItsCornerAndAreCutAtItsEdges) {
  PixelBuffer tile(2, 2);
  tile.SetPixel(0, 0, 0xA);
  tile.SetPixel(1, 0, 0xB);
  tile.SetPixel(0, 1, 0xC);
  tile.SetPixel(1, 1, 0xD);
  PixelBuffer buffer(7, 6, kUntouched);
  // The tile's (0,0) sits at the rectangle's corner (1,1), not at the buffer's origin. Five
  // columns and three rows cut the last tile copies after their first column and first row.
  TileBitmap(buffer, {1, 1, 6, 4}, tile);
  EXPECT_EQ(Render(buffer, {{'.', kUntouched}, {'a', 0xA}, {'b', 0xB}, {'c', 0xC}, {'d', 0xD}}),
            (std::vector<std::string>{
                ".......",
                ".ababa.",
                ".cdcdc.",
                ".ababa.",
                ".......",
                ".......",
            }));

  PixelBuffer untouched(3, 3, kUntouched);
  // An empty tile leaves the buffer as it was.
  TileBitmap(untouched, {0, 0, 3, 3}, PixelBuffer());
  EXPECT_EQ(untouched, PixelBuffer(3, 3, kUntouched));
}

}  // namespace
}  // namespace atualiza::ui
