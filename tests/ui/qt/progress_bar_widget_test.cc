// The progress bar widget on an offscreen screen: what it shows is the bar's own buffer, pixel
// for pixel, setters repaint it before they return, and its geometry and the bar's bounds follow
// each other.
#include "ui/qt/progress_bar_widget.h"

#include <QEvent>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QScreen>
#include <QtTest>

#include "ui/bevel.h"
#include "ui/colors.h"
#include "ui/progress_bar.h"

namespace atualiza::ui {
namespace {

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  int count = 0;
  QRect last_rect;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      ++count;
      last_rect = static_cast<QPaintEvent*>(event)->rect();
    }
    return false;
  }
};

// The bar as the updater's window designs it.
void DesignAsUpdater(TPxProgressBar& bar) {
  bar.BeginLoading();
  bar.SetStep(2);
  bar.SetPosition(0);
  TPxBevel& bevel = bar.Bevel();
  bevel.SetInnerStyle(bsNone);
  bevel.SetInnerSpace(0);
  bevel.SetOuterStyle(bsLowered);
  bevel.SetOuterOutline(osNone);
  bar.Loaded();
}

// The number of pixels where the widget on screen differs from the bar's buffer, in red, green
// and blue. The screen is read back from the window's backing store, without painting anything.
int DifferingPixels(ProgressBarWidget& widget) {
  QWidget* top = widget.window();
  const QPoint at = widget.mapTo(top, QPoint(0, 0));
  const QImage shown =
      top->screen()
          ->grabWindow(top->winId(), at.x(), at.y(), widget.width(), widget.height())
          .toImage()
          .convertToFormat(QImage::Format_RGB32);
  const PixelBuffer& buffer = widget.Bar().Buffer();
  if (shown.width() != buffer.Width() || shown.height() != buffer.Height()) return -1;
  int differing = 0;
  for (int y = 0; y < buffer.Height(); ++y) {
    for (int x = 0; x < buffer.Width(); ++x) {
      differing += (shown.pixel(x, y) & 0xFFFFFFu) != buffer.Pixel(x, y);
    }
  }
  return differing;
}

}  // namespace

class ProgressBarWidgetTest : public QObject {
  Q_OBJECT

 private slots:
  void ShowsTheBarsBufferPixelForPixel() {
    QWidget window;
    window.resize(500, 60);
    ProgressBarWidget widget(&window);
    DesignAsUpdater(widget.Bar());
    widget.setGeometry(0, 20, 484, 16);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(widget.Bar().BoundsRect(), (Rect{0, 20, 484, 36}));

    for (int position : {0, 1, 50, 100}) {
      widget.Bar().SetPosition(position);
      QCOMPARE(DifferingPixels(widget), 0);
    }
    // What was compared is the real bar: frame, a block of the gradient, the black background.
    const PixelBuffer& buffer = widget.Bar().Buffer();
    QCOMPARE(buffer.Pixel(0, 5), ColorToPixel(clBtnShadow));
    QCOMPARE(buffer.Pixel(483, 5), ColorToPixel(clBtnHighlight));
    QCOMPARE(buffer.Pixel(2, 2), 0x000180u);
    QCOMPARE(buffer.Pixel(481, 5), 0u);
  }

  void SettersRepaintBeforeTheyReturn() {
    QWidget window;
    window.resize(300, 40);
    ProgressBarWidget widget(&window);
    DesignAsUpdater(widget.Bar());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(widget.testAttribute(Qt::WA_OpaquePaintEvent));
    PaintCounter paints(&widget);

    // No event loop runs between the calls: each paint happens inside the setter.
    widget.Bar().SetPosition(30);
    QCOMPARE(paints.count, 1);
    // 30 % to 32 % of the inner width of 198 moves the extent from 59 to 63 pixels, which draws
    // no new block: no pixel changes, so nothing is copied.
    widget.Bar().StepForward();
    QCOMPARE(widget.Bar().Position(), 32);
    QCOMPARE(paints.count, 1);
    widget.Bar().SetStep(5);  // stored only
    QCOMPARE(paints.count, 1);
    // 37 % reaches 73 pixels: the block at x = 66 appears, and only its pixels are copied.
    widget.Bar().StepForward();
    QCOMPARE(paints.count, 2);
    QCOMPARE(paints.last_rect, QRect(66, 2, 6, 12));
    widget.Bar().SetPosition(37);  // already there
    QCOMPARE(paints.count, 2);
    // The screen shows the bar as it is.
    QCOMPARE(DifferingPixels(widget), 0);
    const int before_colour = paints.count;
    QCOMPARE(before_colour, 2);
    widget.Bar().SetStartColor(clRed);
    QCOMPARE(paints.count, before_colour + 1);
    // The last paint shows the bar as it is now: its first block starts one step from red
    // towards aqua over the inner width of 198.
    QCOMPARE(widget.Bar().Buffer().Pixel(2, 2), 0xFE0101u);

    widget.hide();
    widget.Bar().SetPosition(60);
    QCOMPARE(paints.count, before_colour + 1);
  }

  void GeometryAndBoundsFollowEachOther() {
    QWidget window;
    window.resize(400, 400);
    ProgressBarWidget widget(&window);
    QCOMPARE(widget.geometry(), QRect(0, 0, 200, 16));
    QCOMPARE(widget.sizeHint(), QSize(200, 16));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    widget.setGeometry(10, 30, 250, 20);
    QCOMPARE(widget.Bar().BoundsRect(), (Rect{10, 30, 260, 50}));

    // Standing the bar up swaps its size and the widget's.
    widget.Bar().SetOrientation(voVertical);
    QCOMPARE(widget.geometry(), QRect(10, 30, 20, 250));
    QCOMPARE(widget.sizeHint(), QSize(20, 250));
    QCOMPARE(DifferingPixels(widget), 0);

    widget.Bar().SetBounds(5, 6, 30, 120);
    QCOMPARE(widget.geometry(), QRect(5, 6, 30, 120));
  }
};

}  // namespace atualiza::ui

QTEST_MAIN(atualiza::ui::ProgressBarWidgetTest)
#include "progress_bar_widget_test.moc"
