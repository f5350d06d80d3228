// Puts a TPxProgressBar on screen: the widget owns the bar, keeps the bar's bounds equal to its
// own geometry (in both directions: a resized widget resizes the bar, and a bar that changes its
// own bounds, as a change of Orientation does, moves the widget), and paints the bar's buffer in
// one copy. A repaint the bar requests is carried out at once (QWidget::repaint), because the bar
// is moved from inside long blocking work during which no events are processed; only the pixels
// that differ from what the screen shows are copied, so a step of the position costs one block.
#pragma once

#include <QWidget>

#include "ui/progress_bar.h"

namespace atualiza::ui {

class ProgressBarWidget : public QWidget {
  Q_OBJECT

 public:
  explicit ProgressBarWidget(QWidget* parent = nullptr);
  ~ProgressBarWidget() override;

  TPxProgressBar& Bar() { return bar_; }
  const TPxProgressBar& Bar() const { return bar_; }

  QSize sizeHint() const override;

  // Paints that reached the screen (for tests).
  int PaintCount() const { return paint_count_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void FollowBar();
  void FollowGeometry();
  // The bar's repaint request: paints the pixels that changed, synchronously.
  void RepaintChanges();

  TPxProgressBar bar_;
  // What was last copied to the screen, to find what a repaint has to change.
  PixelBuffer on_screen_;
  bool on_screen_valid_ = false;
  bool composed_ = false;  // the buffer is already composed for the paint under way
  int paint_count_ = 0;
};

}  // namespace atualiza::ui
