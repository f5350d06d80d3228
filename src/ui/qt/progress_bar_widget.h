// Puts a TPxProgressBar on screen: the widget owns the bar, keeps the bar's bounds equal to its
// own geometry (in both directions: a resized widget resizes the bar, and a bar that changes its
// own bounds, as a change of Orientation does, moves the widget), and paints the bar's buffer in
// one copy. A repaint the bar requests is carried out at once (QWidget::repaint), because the bar
// is moved from inside long blocking work during which no events are processed.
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

 protected:
  void paintEvent(QPaintEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void FollowBar();
  void FollowGeometry();

  TPxProgressBar bar_;
};

}  // namespace atualiza::ui
