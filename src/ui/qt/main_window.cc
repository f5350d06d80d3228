#include "ui/qt/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QTimer>

#include "app/progress_bar_design.h"
#include "ui/qt/archive_dialogs.h"
#include "ui/qt/folder_dialog.h"
#include "ui/qt/fonts.h"
#include "ui/qt/message_boxes.h"
#include "ui/qt/program_icon.h"
#include "ui/qt/progress_bar_widget.h"

namespace atualiza::ui {
namespace {

constexpr char kCaption[] = "Varnel - Sistema de atualização ";

// Heights of the controls stacked on the bottom edge, from the bottom up.
constexpr int kStatusBarHeight = 19;
constexpr int kProgressBarHeight = 16;
constexpr int kLogHeight = 150;
constexpr int kPanelWidth = 50;

QFont DesignFont(const char* family) {
  QFont font(family);
  font.setPixelSize(11);  // height -11: 8 points at 96 dots per inch
  font.setStyleHint(QFont::AnyStyle);
  return font;
}

}  // namespace

void ClientArea::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int w = width();
  int bottom = height();
  // Found by name: the controls' order from the bottom edge is the design's.
  if (auto* status = findChild<QWidget*>("StatusBar1", Qt::FindDirectChildrenOnly)) {
    bottom -= kStatusBarHeight;
    status->setGeometry(0, bottom, w, kStatusBarHeight);
  }
  if (auto* bar = findChild<QWidget*>("PxProgressBar1", Qt::FindDirectChildrenOnly)) {
    bottom -= kProgressBarHeight;
    bar->setGeometry(0, bottom, w, kProgressBarHeight);
  }
  if (auto* log = findChild<QWidget*>("memo", Qt::FindDirectChildrenOnly)) {
    bottom -= kLogHeight;
    log->setGeometry(0, bottom, w, kLogHeight);
  }
}

Tfp::Tfp(std::vector<std::string> arguments, std::string folder)
    : QMainWindow(nullptr, Qt::Window | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                               Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                               Qt::WindowCloseButtonHint) {
  setObjectName("fp");
  setWindowTitle(QString::fromUtf8(kCaption));
  EnsureWindowFonts();
  setWindowIcon(ProgramIcon());
  setFont(DesignFont("Tahoma"));
  CreateMenu();
  CreateControls();
  updater_ = std::make_unique<app::Updater>(*this, std::move(arguments), std::move(folder));

  const int menu_height = menuBar()->sizeHint().height();
  resize(ClientArea::kWidth, ClientArea::kHeight + menu_height);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(0, 0), size());
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}

Tfp::~Tfp() {
  // The components go first, while the archive component's hooks still reach this window; then
  // the hooks go back to the defaults, and the pointer to what it was.
  updater_.reset();
  archive::SetArchiveUserInterface({});
  if (busy_cursor_shown_) QApplication::restoreOverrideCursor();
}

void Tfp::CreateMenu() {
  sistema1_ = menuBar()->addMenu(QStringLiteral("Sistema"));
  sistema1_->setObjectName("Sistema1");
  sistemas1_ = sistema1_->addAction(QStringLiteral("Lista de executaveis"));
  sistemas1_->setObjectName("Sistemas1");
  encerra1_ = sistema1_->addAction(QStringLiteral("Encerra"));
  encerra1_->setObjectName("Encerra1");
  connect(sistemas1_, &QAction::triggered, this, [this] { updater_->Sistemas1Click(); });
  connect(encerra1_, &QAction::triggered, this, [this] { updater_->Encerra1Click(); });
}

void Tfp::CreateControls() {
  client_ = new ClientArea(this);
  client_->setObjectName("ClientArea");
  setCentralWidget(client_);

  bit_btn1_ = new QPushButton(QStringLiteral("Atualiza"), client_);
  bit_btn1_->setObjectName("BitBtn1");
  bit_btn1_->setGeometry(192, 8, 100, 35);
  connect(bit_btn1_, &QPushButton::clicked, this, [this] { updater_->BitBtn1Click(); });

  memo_ = new QPlainTextEdit(client_);
  memo_->setObjectName("memo");
  memo_->setReadOnly(true);
  memo_->setFont(DesignFont("Courier New"));
  memo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  memo_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  memo_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  memo_->setGeometry(0, 51, ClientArea::kWidth, kLogHeight);

  progress_bar_ = new ProgressBarWidget(client_);
  progress_bar_->setObjectName("PxProgressBar1");
  app::ApplyProgressBarDesign(progress_bar_->Bar());
  progress_bar_->setGeometry(0, 201, ClientArea::kWidth, kProgressBarHeight);

  status_bar_ = new QStatusBar(client_);
  status_bar_->setObjectName("StatusBar1");
  status_bar_->setSizeGripEnabled(false);
  for (int i = 0; i < 3; ++i) {
    panels_[i] = new QLabel(status_bar_);
    panels_[i]->setObjectName(QStringLiteral("Panel%1").arg(i));
    panels_[i]->setFixedWidth(kPanelWidth);
    panels_[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    status_bar_->addWidget(panels_[i]);
  }
  panels_[0]->setText(QStringLiteral("Versão"));
  status_bar_->setGeometry(0, 217, ClientArea::kWidth, kStatusBarHeight);

  // The button first, then the log; the progress bar and the status bar take no focus.
  setTabOrder(bit_btn1_, memo_);
  bit_btn1_->setFocus();
}

void Tfp::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (shown_) return;
  shown_ = true;
  bit_btn1_->setFocus();
  // After the window is on screen: a box shown by the first-show work has the window below it.
  QTimer::singleShot(0, this, [this] { updater_->FormShow(); });
}

void Tfp::closeEvent(QCloseEvent* event) {
  // Closing in the middle of a handler (a pumped close button during an update run) ends the
  // program only once the handler has returned; nothing is destroyed under it.
  if (updater_->Busy() && !closing_allowed_) {
    event->ignore();
    updater_->RequestTerminate();
    return;
  }
  event->accept();
}

// --- UpdaterHost -----------------------------------------------------------------------------

void Tfp::ClearLog() { memo_->clear(); }

void Tfp::AddLogLine(const std::string& line) {
  memo_->appendPlainText(QString::fromStdString(line));
}

std::vector<std::string> Tfp::LogLines() const {
  std::vector<std::string> lines;
  const QString text = memo_->toPlainText();
  if (text.isEmpty() && memo_->document()->blockCount() <= 1) return lines;
  for (const QString& line : text.split(QChar('\n'))) lines.push_back(line.toStdString());
  return lines;
}

void Tfp::SetButtonEnabled(bool enabled) { bit_btn1_->setEnabled(enabled); }

void Tfp::ShowVersionLabel(const std::string& label) {
  panels_[1]->setText(QString::fromStdString(label));
}

void Tfp::ShowMessage(const std::string& text) { ShowPlainMessage(this, text); }

void Tfp::ShowError(const std::string& text) { ShowErrorMessage(this, text); }

std::string Tfp::ChooseFolder(const std::string& start) { return ui::ChooseFolder(this, start); }

void Tfp::ProcessMessages() {
  ShowBusyCursor();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void Tfp::ShowBusyCursor() {
  const bool wanted = busy_cursor_requests_ > 0;
  if (wanted == busy_cursor_shown_) return;
  if (wanted) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    QApplication::restoreOverrideCursor();
  }
  busy_cursor_shown_ = wanted;
}

TPxProgressBar& Tfp::ProgressBar() { return progress_bar_->Bar(); }

void Tfp::Terminate() {
  ++terminate_count_;
  closing_allowed_ = true;
  close();
}

archive::ZipUserInterface Tfp::ArchiveHooks() {
  archive::ZipUserInterface hooks = ArchiveDialogHooks(QPointer<QWidget>(this));
  // The archive component asks for the hourglass around each of its operations, and an update
  // run makes several in a row for every package. Changing the pointer costs a round of requests
  // to the window system each time, so the change is shown at the next message pump (every
  // block of work pumps) or, for the way back, once the window's loop runs again: the pointer
  // shows the hourglass while work is under way, without flickering between operations.
  hooks.set_busy_cursor = [this] {
    ++busy_cursor_requests_;
    return 0;
  };
  hooks.restore_cursor = [this](int) {
    if (busy_cursor_requests_ > 0) --busy_cursor_requests_;
    if (busy_cursor_requests_ == 0) QTimer::singleShot(0, this, [this] { ShowBusyCursor(); });
  };
  hooks.process_messages = [this] { ProcessMessages(); };
  return hooks;
}

}  // namespace atualiza::ui
