#include "ui/qt/progress_bar_widget.h"

#include <QImage>
#include <QPainter>

namespace atualiza::ui {

ProgressBarWidget::ProgressBarWidget(QWidget* parent) : QWidget(parent) {
  // The bar covers its whole rectangle at every paint: nothing needs erasing below it.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setGeometry(bar_.Left(), bar_.Top(), bar_.Width(), bar_.Height());
  bar_.SetRepaintHook([this] { repaint(); });
  bar_.SetBoundsHook([this] { FollowBar(); });
}

ProgressBarWidget::~ProgressBarWidget() {
  bar_.SetRepaintHook(nullptr);
  bar_.SetBoundsHook(nullptr);
}

QSize ProgressBarWidget::sizeHint() const { return {bar_.Width(), bar_.Height()}; }

void ProgressBarWidget::paintEvent(QPaintEvent*) {
  bar_.Paint();
  const PixelBuffer& buffer = bar_.Buffer();
  if (buffer.Empty()) return;
  const QImage image(reinterpret_cast<const uchar*>(buffer.Data()), buffer.Width(), buffer.Height(),
                     buffer.Stride(), QImage::Format_RGB32);
  QPainter painter(this);
  painter.drawImage(0, 0, image);
}

void ProgressBarWidget::moveEvent(QMoveEvent*) { FollowGeometry(); }

void ProgressBarWidget::resizeEvent(QResizeEvent*) { FollowGeometry(); }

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
