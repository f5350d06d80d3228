// The progress bar: the updater's bar pixel by pixel, the setter rules and the repaints they
// request, the other modes (vertical, smooth, plain and picture fills) and when the fill image is
// rebuilt.
#include "ui/progress_bar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ui/bevel.h"
#include "ui/colors.h"
#include "ui/graphic_control.h"
#include "ui/picture.h"
#include "ui/pixel_buffer.h"

namespace atualiza::ui {
namespace {

constexpr std::uint32_t kBlack = 0x000000;
constexpr std::uint32_t kShadow = 0xA0A0A0;     // default button shadow
constexpr std::uint32_t kHighlight = 0xFFFFFF;  // default button highlight
constexpr std::uint32_t kSelection = 0x0078D7;  // default highlight (selection) colour

int Red(std::uint32_t pixel) { return static_cast<int>((pixel >> 16) & 0xFF); }
int Green(std::uint32_t pixel) { return static_cast<int>((pixel >> 8) & 0xFF); }
int Blue(std::uint32_t pixel) { return static_cast<int>(pixel & 0xFF); }

// Whether `actual` is what a gradient channel from `from` to `to` over n pixels has at offset i:
// the exact value rounded to the nearest integer; where the exact value is a half, either
// neighbour (the bar adds the steps up band by band).
bool ChannelMatches(int actual, int from, int to, int i, int n) {
  const double exact = from + static_cast<double>(to - from) * i / n;
  if (std::abs(exact - std::floor(exact) - 0.5) < 1e-6) {
    return actual == std::floor(exact) || actual == std::ceil(exact);
  }
  return actual == std::nearbyint(exact);
}

bool GradientMatches(std::uint32_t pixel, TColor from, TColor to, int i, int n) {
  return ChannelMatches(Red(pixel), RedOf(from), RedOf(to), i, n) &&
         ChannelMatches(Green(pixel), GreenOf(from), GreenOf(to), i, n) &&
         ChannelMatches(Blue(pixel), BlueOf(from), BlueOf(to), i, n);
}

std::string Hex(std::uint32_t pixel) {
  char text[16];
  std::snprintf(text, sizeof text, "%06X", pixel);
  return text;
}

// Checks every pixel of `area` against `expected` (which answers whether the pixel is right),
// reporting how many differ and the first one.
::testing::AssertionResult AreaMatches(
    const PixelBuffer& buffer, const Rect& area,
    const std::function<bool(int x, int y, std::uint32_t pixel)>& expected) {
  int wrong = 0;
  std::string first;
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x) {
      if (expected(x, y, buffer.Pixel(x, y))) continue;
      if (wrong++ == 0) {
        first =
            "(" + std::to_string(x) + ", " + std::to_string(y) + ") is " + Hex(buffer.Pixel(x, y));
      }
    }
  }
  if (wrong == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << wrong << " pixels differ, the first " << first;
}

class ProgressBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSystemColors();
    bar_.SetRepaintHook([this] {
      ++repaints_;
      events_.push_back("repaint");
    });
    bar_.OnChange = [this](TPxGraphicControl* sender) {
      EXPECT_EQ(sender, &bar_);
      ++changes_;
      events_.push_back("change " + std::to_string(bar_.Position()));
    };
  }
  void TearDown() override { ResetSystemColors(); }

  // The bar as the updater's window designs it: 484 x 16, Step 2, Position 0, one lowered ring.
  void DesignAsUpdater() {
    bar_.BeginLoading();
    bar_.SetBounds(0, 201, 484, 16);
    bar_.SetStep(2);
    bar_.SetPosition(0);
    TPxBevel& bevel = bar_.Bevel();
    bevel.SetInnerShadow(clBtnShadow);
    bevel.SetInnerHighlight(clBtnHighlight);
    bevel.SetInnerWidth(1);
    bevel.SetInnerStyle(bsNone);
    bevel.SetInnerSpace(0);
    bevel.SetInnerColor(clBtnFace);
    bevel.SetOuterShadow(clBtnShadow);
    bevel.SetOuterHighlight(clBtnHighlight);
    bevel.SetOuterStyle(bsLowered);
    bevel.SetOuterOutline(osNone);
    bar_.Loaded();
    ResetCounts();
  }

  void ResetCounts() {
    repaints_ = 0;
    changes_ = 0;
    events_.clear();
  }

  const PixelBuffer& PaintAt(int position) {
    bar_.SetPosition(position);
    bar_.Paint();
    return bar_.Buffer();
  }

  TPxProgressBar bar_;
  int repaints_ = 0;
  int changes_ = 0;
  std::vector<std::string> events_;
};

// The updater's bar: blocks 6 x 12 at x = 2 + 8k, y = 2.
bool InUpdaterBlock(int x, int y, int blocks) {
  return y >= 2 && y <= 13 && x >= 2 && (x - 2) % 8 < 6 && (x - 2) / 8 < blocks;
}

// The navy-to-aqua gradient laid over the updater bar's inner width of 482, seen at x.
bool UpdaterGradientAt(int x, std::uint32_t pixel) {
  return GradientMatches(pixel, clNavy, clAqua, x - 1, 482);
}

TEST_F(ProgressBarTest, UpdaterBarShowsWholeBlocksUpToTheExtent) {
  DesignAsUpdater();
  struct Case {
    int position;
    int blocks;
  };
  // Extent = 482 * p / 100; a block is drawn whole once its left edge lies before 1 + extent.
  const Case cases[] = {{0, 0},   {1, 1},   {2, 1},    {3, 2}, {25, 15},
                        {50, 30}, {99, 60}, {100, 60}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("position " + std::to_string(c.position));
    const PixelBuffer& buffer = PaintAt(c.position);
    ASSERT_EQ(buffer.Width(), 484);
    ASSERT_EQ(buffer.Height(), 16);
    EXPECT_TRUE(AreaMatches(buffer, {1, 1, 483, 15}, [&](int x, int y, std::uint32_t pixel) {
      return InUpdaterBlock(x, y, c.blocks) ? UpdaterGradientAt(x, pixel) : pixel == kBlack;
    }));
  }
  // The last block of a full bar covers x = 474 to 479.
  const PixelBuffer& full = PaintAt(100);
  EXPECT_NE(full.Pixel(474, 2), kBlack);
  EXPECT_NE(full.Pixel(479, 13), kBlack);
  EXPECT_EQ(full.Pixel(480, 2), kBlack);
  EXPECT_EQ(full.Pixel(482, 2), kBlack);
}

TEST_F(ProgressBarTest, UpdaterGradientColourDependsOnlyOnX) {
  DesignAsUpdater();
  // Worked out by hand: column c of 482 has green 255c/482 and blue 128 + 127c/482.
  struct Spot {
    int x;
    std::uint32_t pixel;
  };
  const Spot spots[] = {{2, 0x000180}, {234, 0x007BBD}, {479, 0x00FDFE}};
  std::vector<std::uint32_t> first_block_at_full;
  for (int position : {100, 1, 50, 100}) {
    const PixelBuffer& buffer = PaintAt(position);
    for (const Spot& spot : spots) {
      if (!InUpdaterBlock(spot.x, 2, position == 100 ? 60 : position == 50 ? 30 : 1)) continue;
      for (int y = 2; y <= 13; ++y) {
        EXPECT_EQ(Hex(buffer.Pixel(spot.x, y)), Hex(spot.pixel))
            << "x " << spot.x << " y " << y << " position " << position;
      }
    }
  }
}

TEST_F(ProgressBarTest, UpdaterFrameIsOneLoweredRing) {
  DesignAsUpdater();
  for (int position : {0, 100}) {
    const PixelBuffer& buffer = PaintAt(position);
    EXPECT_TRUE(AreaMatches(buffer, {0, 0, 484, 16}, [](int x, int y, std::uint32_t pixel) {
      const bool bottom_or_right = y == 15 || x == 483;
      const bool top_or_left = y == 0 || x == 0;
      if (bottom_or_right) return pixel == kHighlight;  // bottom-left and top-right included
      if (top_or_left) return pixel == kShadow;
      return true;
    }));
  }
  EXPECT_EQ(bar_.InnerRect(), (Rect{1, 1, 483, 15}));

  // The frame's colours are looked up at every paint.
  SetSystemColor(kColorBtnShadow, clRed);
  bar_.Paint();
  EXPECT_EQ(bar_.Buffer().Pixel(0, 5), 0xFF0000u);
  EXPECT_EQ(bar_.Buffer().Pixel(100, 0), 0xFF0000u);
  EXPECT_EQ(bar_.Buffer().Pixel(0, 15), kHighlight);
}

TEST_F(ProgressBarTest, NewBarShowsFullWithTheLastBlockCutInsideTheFrame) {
  TPxProgressBar bar;
  EXPECT_EQ(bar.Version(), "1.4.5");
  EXPECT_EQ(bar.BoundsRect(), (Rect{0, 0, 200, 16}));
  EXPECT_EQ(bar.Color(), clBlack);
  EXPECT_EQ(bar.MinValue(), 0);
  EXPECT_EQ(bar.MaxValue(), 100);
  EXPECT_EQ(bar.Position(), 100);
  EXPECT_EQ(bar.Step(), 10);
  EXPECT_EQ(bar.StartColor(), clNavy);
  EXPECT_EQ(bar.EndColor(), clAqua);
  EXPECT_EQ(bar.FillType(), pfGradient);
  EXPECT_FALSE(bar.Smooth());
  EXPECT_EQ(bar.Orientation(), voHorizontal);
  EXPECT_TRUE(bar.Bitmap().Empty());
  EXPECT_FALSE(bar.FillImageOutdated());
  EXPECT_EQ(bar.Bevel().InnerStyle(), bsNone);
  EXPECT_EQ(bar.Bevel().InnerSpace(), 0);
  EXPECT_EQ(bar.Bevel().OuterStyle(), bsLowered);
  EXPECT_EQ(bar.Bevel().OuterOutline(), osNone);

  bar.Paint();
  // Inner 198 x 14: 25 blocks, the last from x = 194 cut at x = 197, one pixel before the
  // inner rectangle's last column.
  EXPECT_TRUE(AreaMatches(bar.Buffer(), {1, 1, 199, 15}, [](int x, int y, std::uint32_t pixel) {
    const bool in_block = y >= 2 && y <= 13 && x >= 2 && x <= 197 && (x - 2) % 8 < 6;
    return in_block ? GradientMatches(pixel, clNavy, clAqua, x - 1, 198) : pixel == kBlack;
  }));
}

TEST_F(ProgressBarTest, SettersKeepTheRangeAndNotifyOnlyEffectiveChanges) {
  DesignAsUpdater();
  struct Step {
    const char* what;
    std::function<void(TPxProgressBar&)> action;
    int position;
    int min_value;
    int max_value;
    int repaints;  // requested by this step
    int changes;   // OnChange calls of this step
  };
  const Step steps[] = {
      {"Position 150", [](TPxProgressBar& b) { b.SetPosition(150); }, 100, 0, 100, 1, 1},
      {"Position 100 again", [](TPxProgressBar& b) { b.SetPosition(100); }, 100, 0, 100, 0, 0},
      {"Position -5", [](TPxProgressBar& b) { b.SetPosition(-5); }, 0, 0, 100, 1, 1},
      {"Position 98", [](TPxProgressBar& b) { b.SetPosition(98); }, 98, 0, 100, 1, 1},
      {"StepForward to the end", [](TPxProgressBar& b) { b.StepForward(); }, 100, 0, 100, 1, 1},
      {"StepForward at the end", [](TPxProgressBar& b) { b.StepForward(); }, 100, 0, 100, 0, 0},
      {"MaxValue 0", [](TPxProgressBar& b) { b.SetMaxValue(0); }, 100, 0, 100, 0, 0},
      {"MaxValue -3", [](TPxProgressBar& b) { b.SetMaxValue(-3); }, 100, 0, 100, 0, 0},
      {"MaxValue unchanged", [](TPxProgressBar& b) { b.SetMaxValue(100); }, 100, 0, 100, 0, 0},
      {"Position 80", [](TPxProgressBar& b) { b.SetPosition(80); }, 80, 0, 100, 1, 1},
      {"MaxValue below position", [](TPxProgressBar& b) { b.SetMaxValue(50); }, 50, 0, 50, 1, 1},
      {"MaxValue above position", [](TPxProgressBar& b) { b.SetMaxValue(200); }, 50, 0, 200, 1, 0},
      {"MinValue at maximum", [](TPxProgressBar& b) { b.SetMinValue(200); }, 50, 0, 200, 0, 0},
      {"MinValue unchanged", [](TPxProgressBar& b) { b.SetMinValue(0); }, 50, 0, 200, 0, 0},
      {"MinValue above position", [](TPxProgressBar& b) { b.SetMinValue(60); }, 60, 60, 200, 1, 1},
      {"MinValue below position", [](TPxProgressBar& b) { b.SetMinValue(10); }, 60, 10, 200, 1, 0},
      {"Step -30", [](TPxProgressBar& b) { b.SetStep(-30); }, 60, 10, 200, 0, 0},
      {"StepForward down", [](TPxProgressBar& b) { b.StepForward(); }, 30, 10, 200, 1, 1},
      {"StepForward to the start", [](TPxProgressBar& b) { b.StepForward(); }, 10, 10, 200, 1, 1},
      {"StepForward at the start", [](TPxProgressBar& b) { b.StepForward(); }, 10, 10, 200, 0, 0},
      {"MaxValue 100", [](TPxProgressBar& b) { b.SetMaxValue(100); }, 10, 10, 100, 1, 0},
      {"MinValue 0", [](TPxProgressBar& b) { b.SetMinValue(0); }, 10, 0, 100, 1, 0},
      {"Position 5", [](TPxProgressBar& b) { b.SetPosition(5); }, 5, 0, 100, 1, 1},
      {"MinValue 100 = MaxValue", [](TPxProgressBar& b) { b.SetMinValue(100); }, 5, 0, 100, 0, 0},
      {"MinValue 10 over 5", [](TPxProgressBar& b) { b.SetMinValue(10); }, 10, 10, 100, 1, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    ResetCounts();
    step.action(bar_);
    EXPECT_EQ(bar_.Position(), step.position);
    EXPECT_EQ(bar_.MinValue(), step.min_value);
    EXPECT_EQ(bar_.MaxValue(), step.max_value);
    EXPECT_EQ(repaints_, step.repaints);
    EXPECT_EQ(changes_, step.changes);
  }

  // The bar is repainted before OnChange hears of the new position.
  ResetCounts();
  bar_.SetPosition(42);
  EXPECT_EQ(events_, (std::vector<std::string>{"repaint", "change 42"}));
}

TEST_F(ProgressBarTest, RangeAtTheIntegerLimitsNeitherOverflowsNorWraps) {
  bar_.SetMinValue(INT_MIN);
  bar_.SetMaxValue(INT_MAX);
  bar_.SetPosition(0);
  EXPECT_EQ(bar_.PercentDone(), 50);
  bar_.SetStep(INT_MAX);
  bar_.StepForward();
  EXPECT_EQ(bar_.Position(), INT_MAX);
  EXPECT_EQ(bar_.PercentDone(), 100);
  bar_.StepForward();
  EXPECT_EQ(bar_.Position(), INT_MAX);
  bar_.SetStep(INT_MIN);
  bar_.StepForward();
  EXPECT_EQ(bar_.Position(), -1);
  bar_.StepForward();
  EXPECT_EQ(bar_.Position(), INT_MIN);
  EXPECT_EQ(bar_.PercentDone(), 0);
}

TEST(ProgressBarPercentTest, PercentsAreExactIntegerQuotients) {
  EXPECT_EQ(RatioPercent(0, 0), 0);
  EXPECT_EQ(RatioPercent(1, 3), 33);
  EXPECT_EQ(RatioPercent(2, 3), 66);
  EXPECT_EQ(RatioPercent(40, 500), 8);
  EXPECT_EQ(RatioPercent(4294967295LL, 4294967295LL), 100);
  // Products that binary fractions would take just below the whole number (0.29 * 100 is
  // 28.999...) still give it.
  EXPECT_EQ(ScalePercent(29, 100), 29);
  EXPECT_EQ(ScalePercent(58, 50), 29);
  EXPECT_EQ(ScalePercent(58, 800), 464);
  EXPECT_EQ(ScalePercent(1, 482), 4);
  EXPECT_EQ(ScalePercent(50, 482), 241);
  EXPECT_EQ(ScalePercent(100, 482), 482);
  EXPECT_EQ(ScalePercent(100, INT_MAX), INT_MAX);
}

TEST_F(ProgressBarTest, RepaintIsRequestedOnlyForEffectiveChanges) {
  DesignAsUpdater();
  Picture tile;
  tile.SetImage(PixelBuffer(2, 2, 0x112233));
  TPxBevel thicker;
  thicker.Assign(bar_.Bevel());
  thicker.SetOuterWidth(2);
  thicker.SetBorderWidth(1);
  thicker.SetInnerColor(clRed);
  struct Case {
    const char* what;
    std::function<void(TPxProgressBar&)> action;
    int repaints;
  };
  const Case cases[] = {
      {"StartColor", [](TPxProgressBar& b) { b.SetStartColor(clRed); }, 1},
      {"StartColor again", [](TPxProgressBar& b) { b.SetStartColor(clRed); }, 0},
      {"EndColor", [](TPxProgressBar& b) { b.SetEndColor(clRed); }, 1},
      {"EndColor again", [](TPxProgressBar& b) { b.SetEndColor(clRed); }, 0},
      {"FillType", [](TPxProgressBar& b) { b.SetFillType(pfPlain); }, 1},
      {"FillType again", [](TPxProgressBar& b) { b.SetFillType(pfPlain); }, 0},
      {"Smooth", [](TPxProgressBar& b) { b.SetSmooth(true); }, 1},
      {"Smooth again", [](TPxProgressBar& b) { b.SetSmooth(true); }, 0},
      {"Orientation", [](TPxProgressBar& b) { b.SetOrientation(voVertical); }, 1},
      {"Orientation again", [](TPxProgressBar& b) { b.SetOrientation(voVertical); }, 0},
      {"Color", [](TPxProgressBar& b) { b.SetColor(clRed); }, 1},
      {"Color again", [](TPxProgressBar& b) { b.SetColor(clRed); }, 0},
      {"Step", [](TPxProgressBar& b) { b.SetStep(7); }, 0},
      {"one bevel value", [](TPxProgressBar& b) { b.Bevel().SetOuterShadow(clRed); }, 1},
      {"the same bevel value", [](TPxProgressBar& b) { b.Bevel().SetOuterShadow(clRed); }, 0},
      {"a bevel with three other values", [&](TPxProgressBar& b) { b.SetBevel(thicker); }, 1},
      {"picture assigned", [&](TPxProgressBar& b) { b.SetBitmap(tile); }, 1},
      {"picture changed in place", [](TPxProgressBar& b) { b.Bitmap().Clear(); }, 1},
      {"system colours", [](TPxProgressBar&) { NotifySystemColorsChanged(); }, 0},
      {"bounds", [](TPxProgressBar& b) { b.SetBounds(3, 4, 100, 30); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetCounts();
    c.action(bar_);
    EXPECT_EQ(repaints_, c.repaints);
    EXPECT_EQ(changes_, 0);
  }
  EXPECT_EQ(bar_.Bevel().OuterWidth(), 2);
  EXPECT_EQ(bar_.Bevel().BorderWidth(), 1);
  EXPECT_EQ(bar_.Bevel().InnerColor(), clRed);
}

TEST_F(ProgressBarTest, HiddenBarsAndBarsBeingLoadedRequestNoRepaint) {
  DesignAsUpdater();
  bar_.SetVisible(false);
  bar_.SetPosition(30);
  bar_.SetStartColor(clRed);
  EXPECT_EQ(repaints_, 0);
  EXPECT_EQ(changes_, 1);
  bar_.SetVisible(true);
  EXPECT_EQ(repaints_, 1);

  ResetCounts();
  int bounds_changes = 0;
  bar_.SetBoundsHook([&] { ++bounds_changes; });
  bar_.BeginLoading();
  EXPECT_TRUE(bar_.Loading());
  bar_.SetPosition(70);
  bar_.SetOrientation(voVertical);
  bar_.SetSmooth(true);
  bar_.Bevel().SetBorderWidth(2);
  EXPECT_EQ(repaints_, 0);
  // A design stores the bounds of its own orientation: loading does not swap them.
  EXPECT_EQ(bar_.BoundsRect(), (Rect{0, 201, 484, 217}));
  EXPECT_EQ(bounds_changes, 0);
  bar_.Loaded();
  EXPECT_FALSE(bar_.Loading());
  EXPECT_EQ(repaints_, 1);
  EXPECT_EQ(bar_.Position(), 70);

  // Without a hook nothing reaches a screen, and nothing fails.
  bar_.SetRepaintHook(nullptr);
  bar_.SetPosition(10);
  EXPECT_EQ(repaints_, 1);
}

TEST_F(ProgressBarTest, VerticalBarStandsUpAndGrowsFromTheBottom) {
  int bounds_changes = 0;
  bar_.SetBounds(5, 7, 200, 16);
  bar_.SetBoundsHook([&] { ++bounds_changes; });
  bar_.SetOrientation(voVertical);
  EXPECT_EQ(bar_.BoundsRect(), (Rect{5, 7, 21, 207}));
  EXPECT_EQ(bounds_changes, 1);
  EXPECT_TRUE(bar_.FillImageOutdated());

  // Inner 14 x 198 at (1, 1); pitch 8; blocks 12 x 6 from rows 192..197 upwards; the topmost
  // possible block is cut to rows 2..5. The gradient runs from EndColor in the fill image's top
  // row, which shows in row 2.
  struct Case {
    int position;
    int blocks;
  };
  const Case cases[] = {{0, 0}, {1, 0}, {5, 1}, {50, 13}, {100, 25}};
  for (const Case& c : cases) {
    SCOPED_TRACE("position " + std::to_string(c.position));
    const PixelBuffer& buffer = PaintAt(c.position);
    ASSERT_EQ(buffer.Width(), 16);
    ASSERT_EQ(buffer.Height(), 200);
    EXPECT_TRUE(AreaMatches(buffer, {1, 1, 15, 199}, [&](int x, int y, std::uint32_t pixel) {
      const bool in_block =
          x >= 2 && x <= 13 && y >= 2 && y <= 197 && (197 - y) % 8 < 6 && (197 - y) / 8 < c.blocks;
      return in_block ? GradientMatches(pixel, clAqua, clNavy, y - 2, 198) : pixel == kBlack;
    }));
  }
  EXPECT_EQ(bar_.Buffer().Pixel(2, 2), 0x00FFFFu);
  EXPECT_EQ(bar_.Buffer().Pixel(13, 2), 0x00FFFFu);
  // Frame: shadow on the left and top, highlight on the right and bottom.
  EXPECT_EQ(bar_.Buffer().Pixel(0, 100), kShadow);
  EXPECT_EQ(bar_.Buffer().Pixel(8, 0), kShadow);
  EXPECT_EQ(bar_.Buffer().Pixel(15, 100), kHighlight);
  EXPECT_EQ(bar_.Buffer().Pixel(0, 199), kHighlight);

  // And back: it lies flat again with the gradient along X.
  bar_.SetOrientation(voHorizontal);
  EXPECT_EQ(bar_.BoundsRect(), (Rect{5, 7, 205, 23}));
  bar_.Paint();
  EXPECT_TRUE(GradientMatches(bar_.Buffer().Pixel(2, 2), clNavy, clAqua, 1, 198));
}

TEST_F(ProgressBarTest, SmoothBarIsOneBlockFromInsideTheFrameToTheExtent) {
  DesignAsUpdater();
  bar_.SetSmooth(true);
  struct Case {
    int position;
    int last_x;  // last column covered; 1 for none
  };
  // Extent 4 at 1 %; at 100 % the bar stops one pixel before the inner rectangle's last column.
  const Case cases[] = {{0, 1}, {1, 4}, {50, 241}, {100, 481}};
  for (const Case& c : cases) {
    SCOPED_TRACE("position " + std::to_string(c.position));
    EXPECT_TRUE(
        AreaMatches(PaintAt(c.position), {1, 1, 483, 15}, [&](int x, int y, std::uint32_t pixel) {
          const bool covered = x >= 2 && x <= c.last_x && y >= 2 && y <= 13;
          return covered ? UpdaterGradientAt(x, pixel) : pixel == kBlack;
        }));
  }
}

TEST_F(ProgressBarTest, SmoothVerticalBarReachesTheInnerBottomRow) {
  bar_.SetOrientation(voVertical);
  bar_.SetSmooth(true);
  struct Case {
    int position;
    int top_y;  // first row covered; 199 for none
  };
  const Case cases[] = {{0, 199}, {1, 198}, {50, 100}, {100, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE("position " + std::to_string(c.position));
    EXPECT_TRUE(
        AreaMatches(PaintAt(c.position), {1, 1, 15, 199}, [&](int x, int y, std::uint32_t pixel) {
          const bool covered = x >= 2 && x <= 13 && y >= c.top_y && y <= 198;
          return covered ? GradientMatches(pixel, clAqua, clNavy, y - 2, 198) : pixel == kBlack;
        }));
  }
}

TEST_F(ProgressBarTest, PlainFillAndEmptyPictureUseTheHighlightColour) {
  DesignAsUpdater();
  for (TPxProgressBarFill fill : {pfPlain, pfBitmap}) {
    SCOPED_TRACE(static_cast<int>(fill));
    bar_.SetFillType(fill);
    bar_.SetStartColor(clRed);  // not used by either
    EXPECT_TRUE(AreaMatches(PaintAt(50), {1, 1, 483, 15}, [](int x, int y, std::uint32_t pixel) {
      return pixel == (InUpdaterBlock(x, y, 30) ? kSelection : kBlack);
    }));
    bar_.SetStartColor(clNavy);
  }
}

// A 3 x 2 tile of six different colours.
PixelBuffer SixColourTile() {
  PixelBuffer tile(3, 2);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) tile.SetPixel(x, y, 0x100000u * (y + 1) + 0x10u * (x + 1));
  }
  return tile;
}

TEST_F(ProgressBarTest, AssignedPictureIsTiledOverTheBar) {
  DesignAsUpdater();
  bar_.SetFillType(pfBitmap);
  bar_.SetSmooth(true);
  bar_.SetPosition(100);
  bar_.Paint();
  EXPECT_EQ(bar_.Buffer().Pixel(2, 2), kSelection);

  Picture picture;
  picture.SetImage(SixColourTile());
  ResetCounts();
  bar_.SetBitmap(picture);
  EXPECT_EQ(repaints_, 1);
  EXPECT_TRUE(bar_.FillImageOutdated());
  bar_.Paint();
  // The fill image is laid from the inner rectangle's left edge and one row above the bar.
  const PixelBuffer tile = SixColourTile();
  EXPECT_TRUE(AreaMatches(bar_.Buffer(), {1, 1, 483, 15}, [&](int x, int y, std::uint32_t pixel) {
    const bool covered = x >= 2 && x <= 481 && y >= 2 && y <= 13;
    return pixel == (covered ? tile.Pixel((x - 1) % 3, (y - 2) % 2) : kBlack);
  }));

  // Standing up, the image is laid one pixel inside the inner rectangle on both axes.
  bar_.SetOrientation(voVertical);
  bar_.Paint();
  EXPECT_TRUE(AreaMatches(bar_.Buffer(), {1, 1, 15, 483}, [&](int x, int y, std::uint32_t pixel) {
    const bool covered = x >= 2 && x <= 13 && y >= 2 && y <= 482;
    return pixel == (covered ? tile.Pixel((x - 2) % 3, (y - 2) % 2) : kBlack);
  }));

  // Emptying the picture falls back to the plain fill.
  bar_.Bitmap().Clear();
  bar_.Paint();
  EXPECT_EQ(bar_.Buffer().Pixel(5, 400), kSelection);
}

// The fill image is observed through the system colour table: after the highlight colour is
// changed without telling anyone, a reused image still shows the old colour and a rebuilt one
// the new colour.
class FillImageTest : public ProgressBarTest {
 protected:
  static constexpr std::uint32_t kChanged = 0x010203;

  void SetUp() override {
    ProgressBarTest::SetUp();
    DesignAsUpdater();
    bar_.SetFillType(pfPlain);
    PaintAt(50);
    SetSystemColor(kColorHighlight, RgbColor(1, 2, 3));
  }

  // How many pixels of the last paint show the old and the new highlight colour.
  std::pair<int, int> Shown() {
    bar_.Paint();
    int old_colour = 0;
    int new_colour = 0;
    const PixelBuffer& buffer = bar_.Buffer();
    for (int y = 0; y < buffer.Height(); ++y) {
      for (int x = 0; x < buffer.Width(); ++x) {
        old_colour += buffer.Pixel(x, y) == kSelection;
        new_colour += buffer.Pixel(x, y) == kChanged;
      }
    }
    return {old_colour, new_colour};
  }
};

TEST_F(FillImageTest, PositionRangeSmoothAndFrameColoursReuseIt) {
  const PixelBuffer tile = SixColourTile();
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"Position", [&] { bar_.SetPosition(100); }},
      {"MaxValue", [&] { bar_.SetMaxValue(400); }},
      {"MinValue", [&] { bar_.SetMinValue(-50); }},
      {"Smooth", [&] { bar_.SetSmooth(true); }},
      {"frame colour", [&] { bar_.Bevel().SetOuterShadow(clRed); }},
      {"Color", [&] { bar_.SetColor(clWhite); }},
      {"a move", [&] { bar_.SetBounds(9, 9, 484, 16); }},
      {"the picture of a plain fill", [&] { bar_.Bitmap().SetImage(tile); }},
  };
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    change();
    EXPECT_FALSE(bar_.FillImageOutdated());
    const auto [old_colour, new_colour] = Shown();
    EXPECT_GT(old_colour, 0);
    EXPECT_EQ(new_colour, 0);
  }
}

TEST_F(FillImageTest, FillSizeAndSystemColourChangesRebuildIt) {
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"a resize", [&] { bar_.SetWidth(300); }},
      {"a thicker frame", [&] { bar_.Bevel().SetOuterWidth(2); }},
      {"StartColor", [&] { bar_.SetStartColor(clRed); }},
      {"EndColor", [&] { bar_.SetEndColor(clRed); }},
      {"FillType", [&] { bar_.SetFillType(pfBitmap); }},
      {"Orientation", [&] { bar_.SetOrientation(voVertical); }},
      {"system colours", [] { NotifySystemColorsChanged(); }},
  };
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    SetUp();  // fresh state: image built, table changed behind the bar's back
    change();
    const auto [old_colour, new_colour] = Shown();
    EXPECT_EQ(old_colour, 0);
    EXPECT_GT(new_colour, 0);
    EXPECT_FALSE(bar_.FillImageOutdated());
    TearDown();
  }
}

TEST_F(FillImageTest, PictureChangesRebuildOnlyAShownPicture) {
  // A rebuild that is due survives a change of a picture that is not shown.
  bar_.SetVisible(false);
  bar_.SetStartColor(clRed);
  bar_.Bitmap().SetImage(SixColourTile());
  EXPECT_TRUE(bar_.FillImageOutdated());
  bar_.SetVisible(true);
  EXPECT_EQ(Shown(), (std::pair<int, int>{0, 30 * 6 * 12}));  // the blocks of the 50 % bar

  bar_.SetFillType(pfBitmap);
  bar_.Paint();
  bar_.Bitmap().SetImage(PixelBuffer(1, 1, 0x445566));
  EXPECT_TRUE(bar_.FillImageOutdated());
  bar_.Paint();
  EXPECT_EQ(bar_.Buffer().Pixel(2, 2), 0x445566u);
}

TEST_F(ProgressBarTest, BarsTooSmallForBlocksPaintOnlyTheirFrame) {
  struct Case {
    int width;
    int height;
    TPxOrientation orientation;
    bool smooth;
    bool shows_fill;
  };
  const Case cases[] = {
      // An inner height of 2 gives a block pitch of 0, of 5 a pitch of 2 (no room for a gap).
      {484, 4, voHorizontal, false, false}, {484, 7, voHorizontal, false, false},
      {484, 8, voHorizontal, false, true},  {484, 3, voHorizontal, true, false},
      {484, 5, voHorizontal, true, true},   {4, 300, voVertical, false, false},
      {7, 300, voVertical, false, false},   {8, 300, voVertical, false, true},
      {2, 2, voHorizontal, false, false},   {0, 0, voHorizontal, false, false},
      {1, 50, voVertical, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " smooth " << c.smooth);
    TPxProgressBar bar;
    bar.BeginLoading();
    bar.SetOrientation(c.orientation);
    bar.SetBounds(0, 0, c.width, c.height);
    bar.SetSmooth(c.smooth);
    bar.Loaded();
    bar.Paint();
    ASSERT_EQ(bar.Buffer().Width(), c.width);
    ASSERT_EQ(bar.Buffer().Height(), c.height);
    int filled = 0;
    for (int y = 1; y < c.height - 1; ++y) {
      for (int x = 1; x < c.width - 1; ++x) filled += bar.Buffer().Pixel(x, y) != kBlack;
    }
    EXPECT_EQ(filled > 0, c.shows_fill);
  }

  // Inner height 6: blocks 2 wide every 4 pixels, 4 high.
  TPxProgressBar low;
  low.SetBounds(0, 0, 40, 8);
  low.Paint();
  EXPECT_TRUE(AreaMatches(low.Buffer(), {1, 1, 39, 7}, [](int x, int y, std::uint32_t pixel) {
    const bool in_block = y >= 2 && y <= 5 && x >= 2 && x <= 37 && (x - 2) % 4 < 2;
    return (pixel != kBlack) == in_block;
  }));
}

TEST_F(ProgressBarTest, FramesWiderThanTheBarLeaveNothingInside) {
  bar_.Bevel().SetBorderWidth(INT_MAX);
  bar_.Bevel().SetOuterWidth(INT_MAX);
  bar_.Bevel().SetOuterSpace(INT_MAX);
  bar_.Bevel().SetInnerSpace(INT_MAX);
  bar_.Paint();
  EXPECT_TRUE(bar_.InnerRect().Empty());
  // Only the border colour (button face) remains: the frame covers everything.
  EXPECT_TRUE(AreaMatches(bar_.Buffer(), bar_.ClientRect(),
                          [](int, int, std::uint32_t pixel) { return pixel == 0xF0F0F0; }));
}

// A control whose width never falls below a minimum that can change later, as a control that
// measures its contents would.
class MinimumWidthControl : public TPxGraphicControl {
 public:
  void SetBounds(int left, int top, int width, int height) override {
    TPxGraphicControl::SetBounds(left, top, std::max(width, minimum_width), height);
  }
  int minimum_width = 0;
};

TEST(GraphicControlTest, AutoSizeAndReapplyBoundsRepaintWhenTheBoundsMove) {
  struct Case {
    const char* what;
    bool auto_size;
    TAlign align;
    bool loading;
    bool reapply;  // ReapplyBounds instead of AdjustAutoSize
    int repaints;
    int width_after;
  };
  const Case cases[] = {
      {"auto-size, no alignment", true, alNone, false, false, 1, 80},
      {"auto-size, aligned to the bottom", true, alBottom, false, false, 1, 80},
      {"auto-size, client alignment", true, alClient, false, false, 1, 50},
      {"auto-size, custom alignment", true, alCustom, false, false, 1, 50},
      {"no auto-size", false, alNone, false, false, 1, 50},
      {"auto-size while loading", true, alNone, true, false, 0, 50},
      {"reapply", false, alNone, false, true, 1, 80},
      {"reapply while loading", false, alNone, true, true, 0, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MinimumWidthControl control;
    int repaints = 0;
    control.SetRepaintHook([&] { ++repaints; });
    control.SetBounds(0, 0, 50, 10);
    control.SetAutoSize(c.auto_size);
    control.SetAlign(c.align);
    control.minimum_width = 80;
    if (c.loading) control.BeginLoading();
    if (c.reapply) {
      control.ReapplyBounds();
    } else {
      control.AdjustAutoSize();
    }
    EXPECT_EQ(repaints, c.repaints);
    EXPECT_EQ(control.Width(), c.width_after);
  }

  // Bounds that stay as they are do not repaint.
  MinimumWidthControl settled;
  int repaints = 0;
  settled.SetRepaintHook([&] { ++repaints; });
  settled.SetAutoSize(true);
  settled.AdjustAutoSize();
  settled.ReapplyBounds();
  EXPECT_EQ(repaints, 0);
}

}  // namespace
}  // namespace atualiza::ui
