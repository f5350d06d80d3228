#include "ui/qt/progress_bar_widget.h"

#include <QImage>
#include <QPaintEvent>
#include <QPainter>

namespace atualiza::ui {

ProgressBarWidget::ProgressBarWidget(QWidget* parent) : QWidget(parent) {
  // The bar covers its whole rectangle at every paint: nothing needs erasing below it.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setGeometry(bar_.Left(), bar_.Top(), bar_.Width(), bar_.Height());
  bar_.SetRepaintHook([this] { RepaintChanges(); });
  bar_.SetBoundsHook([this] { FollowBar(); });
}

ProgressBarWidget::~ProgressBarWidget() {
  bar_.SetRepaintHook(nullptr);
  bar_.SetBoundsHook(nullptr);
}

QSize ProgressBarWidget::sizeHint() const { return {bar_.Width(), bar_.Height()}; }

void ProgressBarWidget::RepaintChanges() {
  if (!isVisible()) return;
  // Composed now, and only the pixels that differ from the screen are copied, at once: a step of
  // the position usually changes one block, or nothing at all.
  bar_.Paint();
  const PixelBuffer& buffer = bar_.Buffer();
  const bool comparable = on_screen_valid_ && on_screen_.Width() == buffer.Width() &&
                          on_screen_.Height() == buffer.Height();
  QRect changed = rect();
  if (comparable) {
    const Rect area = ChangedArea(on_screen_, buffer);
    if (area.Empty()) return;
    changed = QRect(area.left, area.top, area.Width(), area.Height());
  }
  composed_ = true;
  repaint(changed);
  composed_ = false;
}

void ProgressBarWidget::paintEvent(QPaintEvent* event) {
  if (!composed_) bar_.Paint();
  const PixelBuffer& buffer = bar_.Buffer();
  if (buffer.Empty()) return;
  const QImage image(reinterpret_cast<const uchar*>(buffer.Data()), buffer.Width(), buffer.Height(),
                     buffer.Stride(), QImage::Format_RGB32);
  QPainter painter(this);
  painter.drawImage(0, 0, image);
  ++paint_count_;
  // What the screen now shows: the whole buffer after a full paint or a paint of the changes;
  // after a partial expose the rest is not known.
  on_screen_valid_ = composed_ || event->rect().contains(rect());
  if (on_screen_valid_) on_screen_ = buffer;
}

void ProgressBarWidget::moveEvent(QMoveEvent*) { FollowGeometry(); }

void ProgressBarWidget::resizeEvent(QResizeEvent*) {
  on_screen_valid_ = false;
  FollowGeometry();
}

void ProgressBarWidget::hideEvent(QHideEvent*) { on_screen_valid_ = false; }

void ProgressBarWidget::enterEvent(QEnterEvent*) { bar_.MouseEntered(); }

void ProgressBarWidget::leaveEvent(QEvent*) { bar_.MouseLeft(); }

void ProgressBarWidget::FollowBar() {
  const QRect bounds(bar_.Left(), bar_.Top(), bar_.Width(), bar_.Height());
  if (geometry() == bounds) return;
  setGeometry(bounds);
  updateGeometry();
}

void ProgressBarWidget::FollowGeometry() {
  const QRect area = geometry();
  bar_.SetBounds(area.x(), area.y(), area.width(), area.height());
}

}  // namespace atualiza::ui
