// The window's dialogs: the plain and error boxes, the directory chooser, the archive
// component's dialogs and hooks, and the window's fonts. Every modal window a test opens is
// answered by a ModalDriver with a bounded wait.
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/error_text.h"
#include "archive/errors.h"
#include "archive/message_table.h"
#include "archive/user_interface.h"
#include "platform/files.h"
#include "support/sandbox.h"
#include "ui/qt/archive_dialogs.h"
#include "ui/qt/folder_dialog.h"
#include "ui/qt/fonts.h"
#include "ui/qt/message_boxes.h"

namespace {

using atualiza::testing::Sandbox;
namespace archive = atualiza::archive;
namespace platform = atualiza::platform;
namespace ui = atualiza::ui;

// Answers the modal windows that the code under test opens, one step per window, in order. A
// step waits for a modal widget of its type at the top of the modal stack and acts on it; the
// next poll is scheduled before the step acts, so a step whose action opens a nested modal
// window (and blocks in its event loop) is followed by the next step inside that loop. A step
// not met within the time limit, or a modal window still open that long after the last step, is
// a failure: the driver then closes every modal dialog, so the code under test returns, and
// keeps the failure for the test to report.
class ModalDriver {
 public:
  // Registers one step, in order, and returns the driver so steps can be chained. The match is a
  // qobject_cast, so a step for a base class also meets its subclasses: a Then<QDialog> step is
  // met by a QMessageBox as well. The class name is kept only for the failure message.
  template <typename Window>
  ModalDriver& Then(std::function<void(Window*)> act) {
    steps_.push_back({[](QWidget* top) { return qobject_cast<Window*>(top) != nullptr; },
                      [act = std::move(act)](QWidget* top) { act(qobject_cast<Window*>(top)); },
                      Window::staticMetaObject.className()});
    return *this;
  }

  // Starts answering; call just before the code that opens the first window.
  void Start() {
    // Both the first deadline and the first poll start here. The timer fires only once an event
    // loop runs, which in these tests is the modal loop the code under test enters.
    deadline_ = Clock::now() + kStepTime;
    Schedule();
  }

  // Empty when every step ran.
  QString Failure() const {
    // A recorded failure takes precedence. A timed-out step clears the queue, so its message is
    // the one reported rather than a count of steps left.
    if (!failure_.isEmpty()) return failure_;
    if (!steps_.empty()) return QString("%1 step(s) never ran").arg(steps_.size());
    return {};
  }

 private:
  using Clock = std::chrono::steady_clock;
  // The limit applies to each step separately: it is reset whenever a step is met, so a chain of
  // four windows may take up to forty seconds in all.
  static constexpr std::chrono::seconds kStepTime{10};

  // The step's test, its action and the class name it waits for, the last used only in messages.
  struct Step {
    std::function<bool(QWidget*)> matches;
    std::function<void(QWidget*)> act;
    const char* expected;
  };

  void Schedule() {
    // The timer is tied to context_, a member, so Qt drops a pending poll when the driver is
    // destroyed and the captured this is never used afterwards.
    QTimer::singleShot(10, &context_, [this] { Poll(); });
  }

  void Poll() {
    // Only the top of the modal stack is looked at, so a step cannot act on a window that sits
    // under a nested modal one.
    QWidget* top = QApplication::activeModalWidget();
    if (closing_) {
      // In closing mode each poll rejects the top dialog. Polling continues as long as any modal
      // widget remains, so nested dialogs are rejected one per poll until the stack is empty.
      if (auto* dialog = qobject_cast<QDialog*>(top)) dialog->done(QDialog::Rejected);
      if (top != nullptr) Schedule();
      return;
    }
    if (steps_.empty()) {
      // Every step ran; a modal window still open after the time limit was left by the code
      // under test.
      if (top == nullptr) return;
      // After the last step, leftover modal windows get the same time limit, counted from when the
      // last step was met.
      if (Clock::now() > deadline_) {
        failure_ = QString("%1 stayed open").arg(top->metaObject()->className());
        closing_ = true;
      }
      Schedule();
      return;
    }
    // The step is popped and the next poll scheduled before it acts. For example, a FolderDialog
    // step that clicks OK makes the dialog open a QMessageBox and block in its exec. The poll
    // already queued then runs inside that nested loop and meets the next step.
    if (top != nullptr && steps_.front().matches(top)) {
      Step step = std::move(steps_.front());
      steps_.pop_front();
      // Each met step restarts the clock for the step after it.
      deadline_ = Clock::now() + kStepTime;
      Schedule();
      step.act(top);
      return;
    }
    // A step that is not met in time records both what it waited for and what was actually on top
    // ("none" when no modal widget is open).
    if (Clock::now() > deadline_) {
      failure_ = QString("no %1 appeared (top modal widget: %2)")
                     .arg(steps_.front().expected,
                          top != nullptr ? top->metaObject()->className() : "none");
      // Clearing the queue keeps the remaining steps from being tried against the windows that
      // will now be rejected.
      steps_.clear();
      closing_ = true;
    }
    Schedule();
  }

  // Owns the pending timers; it is never used for anything else.
  QObject context_;
  std::deque<Step> steps_;
  Clock::time_point deadline_;
  QString failure_;
  bool closing_ = false;
};

// Item texts in row order, which is the order the dialog sorted them in.
QStringList Texts(const QListWidget* list) {
  QStringList texts;
  for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
  return texts;
}

// Row of the first item whose text matches exactly, or -1 when none does.
int Row(const QListWidget* list, const QString& text) {
  for (int i = 0; i < list->count(); ++i) {
    if (list->item(i)->text() == text) return i;
  }
  return -1;
}

// The push buttons of `window` from left to right, by their captions.
QStringList ButtonCaptions(QWidget* window) {
  // findChildren searches the whole subtree, including buttons inside button boxes. Hidden buttons
  // are dropped because a message box can keep buttons it does not show.
  QList<QPushButton*> buttons = window->findChildren<QPushButton*>();
  buttons.removeIf([](QPushButton* b) { return !b->isVisible(); });
  // Buttons are sorted by their left edge in the window's coordinates. std::sort is not stable, so
  // the order among buttons at the same x is unspecified.
  std::sort(buttons.begin(), buttons.end(), [window](QPushButton* a, QPushButton* b) {
    return a->mapTo(window, QPoint(0, 0)).x() < b->mapTo(window, QPoint(0, 0)).x();
  });
  QStringList captions;
  for (QPushButton* button : buttons) captions << button->text();
  return captions;
}

// Hidden buttons are included. With no match this returns nullptr, and Press then does nothing.
QPushButton* Button(QWidget* window, const QString& caption) {
  for (QPushButton* button : window->findChildren<QPushButton*>()) {
    if (button->text() == caption) return button;
  }
  return nullptr;
}

// Presses `caption`, or Escape for "<Esc>".
void Press(QWidget* window, const QString& caption) {
  // "<Esc>" is a marker, not a caption: Escape is sent to the window itself so that the dialog's
  // own escape handling decides the outcome.
  if (caption == "<Esc>") {
    QTest::keyClick(window, Qt::Key_Escape);
  } else if (QPushButton* button = Button(window, caption)) {
    button->click();
  }
}

// Activates an item of a list the way a user does, by a double click.
void DoubleClick(QListWidget* list, int row) {
  // The single click makes the item current first, as a user's first click would, and the double
  // click then activates it.
  QRect rect = list->visualItemRect(list->item(row));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, rect.center());
}

// A QMessageBox as a test sees it.
struct SeenBox {
  QString caption;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QStringList buttons;
};

// Taken while the box is still open, because pressing a button closes it.
SeenBox See(QMessageBox* box) {
  return {box->windowTitle(), box->text(), box->icon(), ButtonCaptions(box)};
}

// Used to check that ChooseFolder hands back an untouched start path on Cancel, but a chosen path
// without a trailing separator.
std::string Separated(const std::string& folder) { return folder + "/"; }

// The request the archive component makes for a password (title, prompt, buttons OK, Cancel and
// CancelAll).
archive::ZipDialogRequest PasswordRequest() {
  // Temporarily swaps in a show_dialog hook that copies the request and answers mrCancel, so no
  // window opens. It then asks for a password and restores the hooks it found.
  archive::ZipDialogRequest captured;
  archive::ZipUserInterface previous = archive::ArchiveUserInterface();
  archive::ZipUserInterface capture = previous;
  capture.show_dialog = [&](archive::ZipDialogRequest& request) {
    captured = request;
    return archive::mrCancel;
  };
  archive::SetArchiveUserInterface(capture);
  std::string ignored;
  archive::ZipPasswordDialog(ignored);
  archive::SetArchiveUserInterface(previous);
  return captured;
}

}  // namespace

// Each slot runs between init and cleanup, so each one gets a fresh sandbox and freshly installed
// archive hooks.
class DialogsTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void plainAndErrorBoxes_data();
  void plainAndErrorBoxes();
  void uncaughtErrorBox_data();
  void uncaughtErrorBox();

  void folderDialogShowsTheFolderAndCancelReturnsTheStart();
  void folderDialogNavigatesAndReturnsWithoutSeparator();
  void folderDialogDriveRootHasNoParentEntry();
  void folderDialogCreatesATypedFolder_data();
  void folderDialogCreatesATypedFolder();
  void folderDialogAnsweredNoStaysOpen_data();
  void folderDialogAnsweredNoStaysOpen();
  void folderDialogCreationFailureStaysOpen();

  void archiveDialog_data();
  void archiveDialog();
  void archivePasswordDialog_data();
  void archivePasswordDialog();
  void archiveDialogsThroughThePresenter();
  void archiveCursorPumpTitleAndWindow();

  void windowFonts();

 private:
  // Optional so that init can build a new sandbox and cleanup can remove it for every test
  // function and data row.
  std::optional<Sandbox> sandbox_;
};

void DialogsTest::init() {
  sandbox_.emplace();
  platform::CreateFolders(*sandbox_ / "alpha/inner");
  platform::CreateFolders(*sandbox_ / "beta");
  platform::CreateFolders(*sandbox_ / ".hidden");
  platform::WriteFileBytes(*sandbox_ / "file1.txt", "1");
  platform::WriteFileBytes(*sandbox_ / "Zeta.dat", "2");
  platform::WriteFileBytes(*sandbox_ / ".dotfile", "3");
  platform::WriteFileBytes(*sandbox_ / "alpha/a.txt", "4");
  // Every test starts with the hooks installed without a window; archiveCursorPumpTitleAndWindow
  // installs its own.
  ui::InstallArchiveUserInterface(nullptr);
}

void DialogsTest::cleanup() {
  // Override cursors stack, so they are popped until none is left in case a test ended with
  // hourglasses still pushed.
  sandbox_.reset();
  while (QApplication::overrideCursor() != nullptr) QApplication::restoreOverrideCursor();
}

// Icons are stored and compared as int. Escape is expected to close both kinds of box.
void DialogsTest::plainAndErrorBoxes_data() {
  QTest::addColumn<bool>("error");
  QTest::addColumn<QString>("answer");
  QTest::addColumn<int>("icon");
  QTest::newRow("plain box answered with OK") << false << "OK" << int(QMessageBox::NoIcon);
  QTest::newRow("plain box closed with Escape") << false << "<Esc>" << int(QMessageBox::NoIcon);
  QTest::newRow("error box answered with OK") << true << "OK" << int(QMessageBox::Critical);
  QTest::newRow("error box closed with Escape") << true << "<Esc>" << int(QMessageBox::Critical);
}

// Both box kinds are expected to show the application title as caption, the text unchanged and a
// single OK button; only the icon differs.
void DialogsTest::plainAndErrorBoxes() {
  QFETCH(bool, error);
  QFETCH(QString, answer);
  QFETCH(int, icon);
  const std::string text = "Erro ao tentar conexão com FTP";
  SeenBox seen;
  ModalDriver driver;
  driver.Then<QMessageBox>([&](QMessageBox* box) {
    seen = See(box);
    Press(box, answer);
  });
  driver.Start();
  if (error) {
    ui::ShowErrorMessage(nullptr, text);
  } else {
    ui::ShowPlainMessage(nullptr, text);
  }
  // The driver's result is checked first; otherwise a box that never appeared would show up only
  // as empty fields in the checks below.
  QVERIFY2(driver.Failure().isEmpty(), qPrintable(driver.Failure()));
  QCOMPARE(seen.caption, QString("RIRurere"));
  QCOMPARE(seen.text, QString::fromStdString(text));
  QCOMPARE(int(seen.icon), icon);
  QCOMPARE(seen.buttons, QStringList{"OK"});
}

// wrapping 0: plain error; 1: error with a nested cause; 2: EAbort; 3: EAbort nested inside
// another error.
void DialogsTest::uncaughtErrorBox_data() {
  QTest::addColumn<int>("wrapping");
  QTest::addColumn<QString>("shown");  // empty: no box
  QTest::newRow("error text gets its full stop") << 0 << "Arquivo não encontrado.";
  QTest::newRow("wrapped error shows the innermost text") << 1 << "Connection refused.";
  QTest::newRow("silent abort shows nothing") << 2 << "";
  QTest::newRow("wrapped silent abort shows nothing") << 3 << "";
}

void DialogsTest::uncaughtErrorBox() {
  QFETCH(int, wrapping);
  QFETCH(QString, shown);
  std::vector<ui::BoxRequest> boxes;
  // The presenter records each box request and answers OK, so no window opens and no ModalDriver
  // is needed.
  ui::ScopedBoxPresenter presenter([&](QWidget*, ui::BoxRequest& request) {
    boxes.push_back(request);
    return ui::kBoxOk;
  });
  try {
    // Case 0 expects a full stop to be appended ("Arquivo não encontrado" becomes "Arquivo não
    // encontrado."). Case 1 expects the innermost text, which already ends in one, to be shown
    // without a second.
    switch (wrapping) {
      case 0:
        throw std::runtime_error("Arquivo não encontrado");
      case 1:
        try {
          throw std::runtime_error("Connection refused.");
        } catch (...) {
          // throw_with_nested always throws, so no case falls through to the next.
          std::throw_with_nested(std::runtime_error("Erro ao tentar conexão"));
        }
      case 2:
        throw atualiza::app::EAbort();
      default:
        try {
          throw atualiza::app::EAbort();
        } catch (...) {
          std::throw_with_nested(std::runtime_error("outer"));
        }
    }
  } catch (const std::exception& error) {
    // Cases 2 and 3 expect no box at all, whether the abort is thrown directly or nested.
    ui::ShowExceptionMessage(nullptr, error);
  }
  if (shown.isEmpty()) {
    QVERIFY(boxes.empty());
    return;
  }
  // Exactly one box, even for the nested error: the outer text is not shown separately.
  QCOMPARE(boxes.size(), std::size_t{1});
  QCOMPARE(QString::fromStdString(boxes[0].text), shown);
  QCOMPARE(boxes[0].caption, std::string("RIRurere"));
  QVERIFY(boxes[0].icon == ui::BoxIcon::kError);
  QCOMPARE(boxes[0].buttons.size(), std::size_t{1});
  QCOMPARE(boxes[0].buttons[0].caption, std::string("OK"));
}

// The start path has a trailing separator, and Cancel must return it exactly as given.
void DialogsTest::folderDialogShowsTheFolderAndCancelReturnsTheStart() {
  const std::string start = Separated(sandbox_->path());
  struct {
    QString title, name, current_drive;
    QStringList directories, files, labels, drives;
    bool file_selected = true, file_editor = true, help_opened_window = true;
    QVariant help_topic;
    QList<QList<QVariant>> help_signals;
  } seen;
  ModalDriver driver;
  driver.Then<ui::FolderDialog>([&](ui::FolderDialog* dialog) {
    seen.title = dialog->windowTitle();
    seen.name = dialog->name_field()->text();
    seen.directories = Texts(dialog->directories());
    seen.files = Texts(dialog->files());
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
      if (label->buddy() != nullptr)
        seen.labels << label->text() + "->" + label->buddy()->objectName();
    }
    for (int i = 0; i < dialog->drives()->count(); ++i)
      seen.drives << dialog->drives()->itemText(i);
    seen.current_drive = dialog->drives()->currentText();
    // The files list takes neither a selection nor an edit.
    QListWidget* files = dialog->files();
    // The double click and F2 on a file must neither select it nor open an editor; both are read
    // back just below.
    DoubleClick(files, 0);
    QTest::keyClick(files, Qt::Key_F2);
    seen.file_selected = !files->selectedItems().isEmpty();
    seen.file_editor = files->findChild<QLineEdit*>() != nullptr;
    // Help: bound to its topic, shows nothing.
    seen.help_topic = dialog->help_button()->property("helpTopic");
    // The spy records helpRequested emissions while the real Help button is clicked.
    QSignalSpy help(dialog, &ui::FolderDialog::helpRequested);
    QTest::mouseClick(dialog->help_button(), Qt::LeftButton);
    // Gives any window opened by Help time to become the active modal widget before it is looked
    // for.
    QTest::qWait(50);
    seen.help_opened_window = QApplication::activeModalWidget() != dialog;
    seen.help_signals = help;
    QTest::mouseClick(dialog->cancel_button(), Qt::LeftButton);
  });
  driver.Start();
  // Blocks in the dialog's event loop until the step clicks Cancel.
  std::string chosen = ui::ChooseFolder(nullptr, start);
  QVERIFY2(driver.Failure().isEmpty(), qPrintable(driver.Failure()));

  QCOMPARE(chosen, start);
  QCOMPARE(seen.title, QString("Select Directory"));
  QCOMPARE(seen.name, QString::fromStdString(sandbox_->path()));
  // ".." is listed first, followed by the visible subfolders; .hidden is omitted.
  QCOMPARE(seen.directories, (QStringList{"..", "alpha", "beta"}));
  QCOMPARE(seen.files, (QStringList{"file1.txt", "Zeta.dat"}));
  for (const char* label : {"Directory &Name:->directoryName", "D&rives:->drives",
                            "&Directories:->directories", "&Files: (*.*)->files"}) {
    QVERIFY2(seen.labels.contains(label), label);
  }
  QVERIFY(!seen.drives.isEmpty());
  QVERIFY(seen.drives.contains("/"));
  // The drive shown is the mount point that holds the folder.
  QVERIFY(QString::fromStdString(start).startsWith(seen.current_drive));
  QVERIFY(!seen.file_selected);
  QVERIFY(!seen.file_editor);
  QCOMPARE(seen.help_topic, QVariant(1000));
  QCOMPARE(seen.help_signals.size(), 1);
  QCOMPARE(seen.help_signals[0][0].toInt(), 1000);
  QVERIFY(!seen.help_opened_window);
}

// Starts with a trailing separator and expects the chosen path to have none.
void DialogsTest::folderDialogNavigatesAndReturnsWithoutSeparator() {
  const QString root = QString::fromStdString(sandbox_->path());
  struct {
    QString name_in_alpha, name_after_up;
    QStringList folders_in_alpha, files_in_alpha, folders_after_up;
    bool open_after_return = false;
  } seen;
  ModalDriver driver;
  driver.Then<ui::FolderDialog>([&](ui::FolderDialog* dialog) {
    QListWidget* folders = dialog->directories();
    // Enter in the list opens the folder without confirming the dialog.
    folders->setCurrentRow(Row(folders, "alpha"));
    // Return on the current row opens "alpha". The dialog is expected to stay open, which is
    // checked through isVisible.
    QTest::keyClick(folders, Qt::Key_Return);
    seen.open_after_return = dialog->isVisible();
    seen.name_in_alpha = dialog->name_field()->text();
    seen.folders_in_alpha = Texts(folders);
    seen.files_in_alpha = Texts(dialog->files());
    // Going up through ".." must restore the sandbox root and its listing, without a trailing
    // separator in the name field.
    DoubleClick(folders, Row(folders, ".."));
    seen.name_after_up = dialog->name_field()->text();
    seen.folders_after_up = Texts(folders);
    DoubleClick(folders, Row(folders, "beta"));
    // beta is opened by double click before OK, so OK confirms the folder that is currently open.
    QTest::mouseClick(dialog->ok_button(), Qt::LeftButton);
  });
  driver.Start();
  std::string chosen = ui::ChooseFolder(nullptr, Separated(sandbox_->path()));
  QVERIFY2(driver.Failure().isEmpty(), qPrintable(driver.Failure()));

  QVERIFY(seen.open_after_return);
  QCOMPARE(seen.name_in_alpha, root + "/alpha");
  QCOMPARE(seen.folders_in_alpha, (QStringList{"..", "inner"}));
  QCOMPARE(seen.files_in_alpha, QStringList{"a.txt"});
  QCOMPARE(seen.name_after_up, root);
  QCOMPARE(seen.folders_after_up, (QStringList{"..", "alpha", "beta"}));
  QCOMPARE(chosen, sandbox_->path() + "/beta");
}

// The start path here has no separator; the result for the root is expected to be "/" itself.
void DialogsTest::folderDialogDriveRootHasNoParentEntry() {
  QStringList folders;
  QString name;
  ModalDriver driver;
  driver.Then<ui::FolderDialog>([&](ui::FolderDialog* dialog) {
    QComboBox* drives = dialog->drives();
    // The user picks the root drive.
    emit drives->activated(drives->findText("/"));
    folders = Texts(dialog->directories());
    name = dialog->name_field()->text();
    QTest::mouseClick(dialog->ok_button(), Qt::LeftButton);
  });
  driver.Start();
  std::string chosen = ui::ChooseFolder(nullptr, sandbox_->path());
  QVERIFY2(driver.Failure().isEmpty(), qPrintable(driver.Failure()));

  QCOMPARE(name, QString("/"));
  QVERIFY(!folders.contains(".."));
  // Relies on /tmp existing under the root on the machine running the test.
  QVERIFY(folders.contains("tmp"));
  QCOMPARE(chosen, std::string("/"));
}

// "<sandbox>" is replaced by the sandbox root in the test, so the absolute row does not depend on
// where the sandbox lives.
void DialogsTest::folderDialogCreatesATypedFolder_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("expected");  // inside the sandbox
  QTest::newRow("relative nested name") << "novo/pasta/final"
                                        << "novo/pasta/final";
  QTest::newRow("absolute nested name") << "<sandbox>/abs/x/y"
                                        << "abs/x/y";
  QTest::newRow("trailing separator dropped") << "saida/"
                                              << "saida";
  QTest::newRow("name with accents") << "relatório/útil"
                                     << "relatório/útil";
}

void DialogsTest::folderDialogCreatesATypedFolder() {
  QFETCH(QString, typed);
  QFETCH(QString, expected);
  const QString root = QString::fromStdString(sandbox_->path());
  // For example, "<sandbox>/abs/x/y" becomes root + "/abs/x/y", and the expected target is also
  // root + "/abs/x/y".
  typed.replace("<sandbox>", root);
  // For "saida/", the target is root + "/saida": the trailing separator is expected to be dropped.
  const std::string target = (root + "/" + expected).toStdString();
  SeenBox question;
  bool existed_when_asked = true;
  ModalDriver driver;
  driver
      .Then<ui::FolderDialog>([&](ui::FolderDialog* dialog) {
        // Typed, then Enter (the OK button is the default button).
        dialog->name_field()->setText(typed);
        // Enter in the name field confirms through the default OK button. The question box that
        // follows opens inside the dialog's loop and is met by the second step.
        QTest::keyClick(dialog->name_field(), Qt::Key_Return);
      })
      .Then<QMessageBox>([&](QMessageBox* box) {
        question = See(box);
        // Checked while the question is open, to prove the folder is not created before the user
        // answers Yes.
        existed_when_asked = platform::FolderExists(target);
        Press(box, "&Yes");
      });
  driver.Start();
  std::string chosen = ui::ChooseFolder(nullptr, sandbox_->path());
  QVERIFY2(driver.Failure().isEmpty(), qPrintable(driver.Failure()));

  QCOMPARE(question.caption, QString("RIRurere"));
  QCOMPARE(question.text, QString("The specified directory does not exist. Create it?"));
  QCOMPARE(int(question.icon), int(QMessageBox::Question));
  QCOMPARE(question.buttons, (QStringList{"&Yes", "&No"}));
  QVERIFY(!existed_when_asked);
  // Intermediate folders such as novo and novo/pasta must be created along with the last one.
  QCOMPARE(chosen, target);
  QVERIFY(platform::FolderExists(target));
}

void DialogsTest::folderDialogAnsweredNoStaysOpen_data() {
  QTest::addColumn<QString>("answer");
  QTest::newRow("No") << "&No";
  // Escape on the question must act as No: nothing is created and the dialog stays open.
  QTest::newRow("Escape stands for No") << "<Esc>";
}

// Three steps: the question box closes and the same FolderDialog is met again at the top of the
// modal stack, with its typed name left as it was.
void DialogsTest::folderDialogAnsweredNoStaysOpen() {
  QFETCH(QString, answer);
  const std::string start = Separated(sandbox_->path());
  const std::string target = *sandbox_ / "nunca/criada";
  QString name_after;
  bool created = true;
  ModalDriver driver;
  driver
      .Then<ui::FolderDialog>([&](ui::FolderDialog* dialog) {
        dialog->name_field()->setText("nunca/criada");
        QTest::mouseClick(dialog->ok_button(), Qt::LeftButton);
      })
      .Then<QMessageBox>([&](QMessageBox* box) { Press(box, answer); })
      .Then<ui::FolderDialog>([&](ui::FolderDialog* dialog) {
        name_after = dialog->name_field()->text();
        // Neither the leaf folder nor its parent may exist after a No.
        created = platform::FolderExists(target) || platform::FolderExists(*sandbox_ / "nunca");
        QTest::mouseClick(dialog->cancel_button(), Qt::LeftButton);
      });
  driver.Start();
  std::string chosen = ui::ChooseFolder(nullptr, start);
  QVERIFY2(driver.Failure().isEmpty(), qPrintable(driver.Failure()));

  QCOMPARE(name_after, QString("nunca/criada"));
  QVERIFY(!created);
  QCOMPARE(chosen, start);
}

// Four steps: question, Yes, a Critical error box naming the blocking path, and the dialog, which
// must still be open.
void DialogsTest::folderDialogCreationFailureStaysOpen() {
  // A file in the way: the folder cannot be made below it.
  platform::WriteFileBytes(*sandbox_ / "bloqueio", "x");
  const std::string start = Separated(sandbox_->path());
  SeenBox failure;
  bool still_open = false;
  ModalDriver driver;
  driver
      .Then<ui::FolderDialog>([&](ui::FolderDialog* dialog) {
        dialog->name_field()->setText("bloqueio/sub");
        QTest::mouseClick(dialog->ok_button(), Qt::LeftButton);
      })
      .Then<QMessageBox>([&](QMessageBox* box) { Press(box, "&Yes"); })
      .Then<QMessageBox>([&](QMessageBox* box) {
        failure = See(box);
        Press(box, "OK");
      })
      .Then<ui::FolderDialog>([&](ui::FolderDialog* dialog) {
        still_open = dialog->isVisible();
        QTest::mouseClick(dialog->cancel_button(), Qt::LeftButton);
      });
  driver.Start();
  // With creation failed and the dialog cancelled, the start path is returned unchanged.
  std::string chosen = ui::ChooseFolder(nullptr, start);
  QVERIFY2(driver.Failure().isEmpty(), qPrintable(driver.Failure()));

  QCOMPARE(failure.caption, QString("RIRurere"));
  QCOMPARE(int(failure.icon), int(QMessageBox::Critical));
  QVERIFY2(failure.text.contains("bloqueio"), qPrintable(failure.text));
  QVERIFY(still_open);
  QCOMPARE(chosen, start);
}

// The button set is passed as bits, so the order in which a row lists its buttons is lost. The
// captions follow a fixed order instead; for example, the error row lists Abort, Retry, Ignore,
// Cancel but expects Cancel first.
void DialogsTest::archiveDialog_data() {
  QTest::addColumn<int>("kind");
  QTest::addColumn<int>("buttons");  // bits of TMsgDlgButtons
  QTest::addColumn<QStringList>("captions");
  QTest::addColumn<QStringList>("presses");  // in order, while the box is open
  QTest::addColumn<int>("icon");
  QTest::addColumn<int>("result");
  auto bits = [](archive::TMsgDlgButtons set) { return int(set.bits()); };
  using archive::mbCancel, archive::mbNo, archive::mbOK, archive::mbYes, archive::mbAbort,
      archive::mbRetry, archive::mbIgnore;
  // A press of No must give mrNo regardless of the other buttons.
  QTest::newRow("warning: the button pressed gives its result")
      << int(archive::ZipDialogKind::kWarning) << bits({mbYes, mbNo, mbCancel})
      << QStringList{"&Yes", "&No", "&Cancel"} << QStringList{"&No"} << int(QMessageBox::Warning)
      << archive::mrNo;
  QTest::newRow("error: Escape stands for Cancel")
      << int(archive::ZipDialogKind::kError) << bits({mbAbort, mbRetry, mbIgnore, mbCancel})
      << QStringList{"&Cancel", "&Abort", "&Retry", "&Ignore"} << QStringList{"<Esc>"}
      << int(QMessageBox::Critical) << archive::mrCancel;
  // With only OK offered, Escape must still close the box and return mrOk.
  QTest::newRow("information: Escape on a single OK")
      << int(archive::ZipDialogKind::kInformation) << bits({mbOK}) << QStringList{"&OK"}
      << QStringList{"<Esc>"} << int(QMessageBox::Information) << archive::mrOk;
  // Without Cancel, Escape must leave the box open, so the second press, &Yes, is what answers it.
  QTest::newRow("question without Cancel: Escape does nothing")
      << int(archive::ZipDialogKind::kQuestion) << bits({mbYes, mbNo}) << QStringList{"&Yes", "&No"}
      << QStringList{"<Esc>", "&Yes"} << int(QMessageBox::Question) << archive::mrYes;
}

void DialogsTest::archiveDialog() {
  QFETCH(int, kind);
  QFETCH(int, buttons);
  QFETCH(QStringList, captions);
  QFETCH(QStringList, presses);
  QFETCH(int, icon);
  QFETCH(int, result);
  // Each row builds its box from a kind and a button set rebuilt from the bits.
  archive::TZipDialogBox dialog("Zip Archiver", "This archive is not a valid Zip archive",
                                static_cast<archive::ZipDialogKind>(kind),
                                archive::TMsgDlgButtons::FromBits(std::uint16_t(buttons)));
  SeenBox seen;
  ModalDriver driver;
  driver.Then<QMessageBox>([&](QMessageBox* box) {
    seen = See(box);
    // The box may be deleted once a press closes it. The QPointer and the visibility check skip
    // later presses instead of sending them to a closed box.
    QPointer<QMessageBox> open(box);
    for (const QString& press : presses) {
      if (open && open->isVisible()) Press(open, press);
    }
  });
  driver.Start();
  // ShowModal blocks until the box closes and returns the result of the button that closed it.
  int answered = dialog.ShowModal();
  QVERIFY2(driver.Failure().isEmpty(), qPrintable(driver.Failure()));

  QCOMPARE(seen.caption, QString("Zip Archiver"));
  QCOMPARE(seen.text, QString("This archive is not a valid Zip archive"));
  QCOMPARE(int(seen.icon), icon);
  // One button per requested button, in the order of their enumeration.
  QCOMPARE(seen.buttons, captions);
  QCOMPARE(answered, result);
}

// The Escape row expects the typed "x" to be written back even though the answer is Cancel. The
// CancelAll row types nothing and expects an empty password with mrAll.
void DialogsTest::archivePasswordDialog_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("press");
  QTest::addColumn<int>("result");
  QTest::addColumn<QString>("password");
  QTest::newRow("typed password confirmed with OK") << "s3gr3do"
                                                    << "&OK" << archive::mrOk << "s3gr3do";
  QTest::newRow("Escape is Cancel") << "x"
                                    << "<Esc>" << archive::mrCancel << "x";
  QTest::newRow("cancel every password request") << ""
                                                 << "CancelAll" << archive::mrAll << "";
}

void DialogsTest::archivePasswordDialog() {
  QFETCH(QString, typed);
  QFETCH(QString, press);
  QFETCH(int, result);
  QFETCH(QString, password);
  struct {
    QString title, initial;
    QStringList buttons;
    bool hidden_echo = false;
    bool icon_shown = true;
  } seen;
  ModalDriver driver;
  // Matches any QDialog. The password box is recognized by its child named "passwordField", not by
  // its class.
  driver.Then<QDialog>([&](QDialog* box) {
    seen.title = box->windowTitle();
    seen.buttons = ButtonCaptions(box);
    auto* field = box->findChild<QLineEdit*>("passwordField");
    // Returning leaves the box open. The driver then reports it as having stayed open once the
    // time limit passes, and rejects it.
    if (field == nullptr) return;  // the missing field shows in the checks below
    seen.initial = field->text();
    seen.hidden_echo = field->echoMode() == QLineEdit::Password;
    // Set back to true by any label carrying a pixmap; the password box is expected to have none.
    seen.icon_shown = false;
    for (QLabel* label : box->findChildren<QLabel*>()) {
      if (!label->pixmap().isNull()) seen.icon_shown = true;
    }
    // The field is cleared first so that the typed text replaces "anterior" instead of being
    // appended to it.
    field->clear();
    QTest::keyClicks(field, typed);
    Press(box, press);
  });
  // The component's password request, with a text already in the field.
  archive::ZipDialogRequest request = PasswordRequest();
  request.edit_text = "anterior";
  driver.Start();
  // show_dialog takes the request by reference; the field's final text comes back in
  // request.edit_text.
  int answered = archive::ArchiveUserInterface().show_dialog(request);
  QVERIFY2(driver.Failure().isEmpty(), qPrintable(driver.Failure()));

  QCOMPARE(seen.title, QString::fromStdString(request.title));
  QCOMPARE(seen.initial, QString("anterior"));
  QVERIFY(seen.hidden_echo);
  QVERIFY(!seen.icon_shown);
  QCOMPARE(seen.buttons, (QStringList{"&OK", "&Cancel", "CancelAll"}));
  QCOMPARE(answered, result);
  QCOMPARE(QString::fromStdString(request.edit_text), password);
}

void DialogsTest::archiveDialogsThroughThePresenter() {
  // Tests of the window answer the archive component's dialogs through the box presenter.
  std::vector<ui::BoxRequest> boxes;
  // The presenter answers each box with its last button and fills in any password field. The
  // warning {Yes, No} thus gives mrNo, and the password request (OK, Cancel, CancelAll) gives
  // mrAll with "digitada" as the password.
  ui::ScopedBoxPresenter presenter([&](QWidget*, ui::BoxRequest& request) {
    boxes.push_back(request);
    if (request.password_field) request.edit_text = "digitada";
    return request.buttons.back().result;
  });
  archive::TZipDialogBox warning("Título", "Sobrescrever?", archive::ZipDialogKind::kWarning,
                                 {archive::mbYes, archive::mbNo});
  QCOMPARE(warning.ShowModal(), archive::mrNo);
  std::string password;
  QCOMPARE(archive::ZipPasswordDialog(password), archive::mrAll);
  QCOMPARE(password, std::string("digitada"));

  QCOMPARE(boxes.size(), std::size_t{2});
  QCOMPARE(boxes[0].caption, std::string("Título"));
  QCOMPARE(boxes[0].text, std::string("Sobrescrever?"));
  QVERIFY(boxes[0].icon == ui::BoxIcon::kWarning);
  QVERIFY(!boxes[0].password_field);
  QCOMPARE(boxes[0].buttons.size(), std::size_t{2});
  QCOMPARE(boxes[0].buttons[0].caption, std::string("&Yes"));
  QCOMPARE(boxes[0].buttons[0].result, archive::mrYes);
  // A warning without a Cancel button must carry no escape result, while the password request maps
  // Escape to mrCancel.
  QVERIFY(!boxes[0].escape_result.has_value());
  QVERIFY(boxes[1].password_field);
  QVERIFY(boxes[1].icon == ui::BoxIcon::kNone);
  QCOMPARE(boxes[1].caption, archive::LoadZipStr(archive::kMsgPasswordTitle));
  QCOMPARE(boxes[1].escape_result, std::optional<int>(archive::mrCancel));
}

void DialogsTest::archiveCursorPumpTitleAndWindow() {
  // A real, exposed window, so that winId gives a native handle to compare with the hook's value.
  auto* window = new QWidget;
  window->show();
  QVERIFY(QTest::qWaitForWindowExposed(window));
  ui::InstallArchiveUserInterface(window);
  const archive::ZipUserInterface& hooks = archive::ArchiveUserInterface();

  // The hooks report the same application title that the boxes above use as caption.
  QCOMPARE(hooks.application_title(), std::string("RIRurere"));
  QVERIFY(hooks.application_window() != 0);
  QCOMPARE(hooks.application_window(), std::intptr_t(window->winId()));

  // The hourglass goes on over whatever cursor was there and comes off again.
  QApplication::setOverrideCursor(Qt::IBeamCursor);
  // The returned token must be handed back to restore_cursor. Restoring has to reveal the IBeam
  // cursor that was there before, and later leave no override when there was none.
  int token = hooks.set_busy_cursor();
  QVERIFY(QApplication::overrideCursor() != nullptr);
  QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  hooks.restore_cursor(token);
  QVERIFY(QApplication::overrideCursor() != nullptr);
  QCOMPARE(QApplication::overrideCursor()->shape(), Qt::IBeamCursor);
  QApplication::restoreOverrideCursor();
  token = hooks.set_busy_cursor();
  QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  hooks.restore_cursor(token);
  QVERIFY(QApplication::overrideCursor() == nullptr);

  // Pending events are dispatched by the pump.
  bool delivered = false;
  // A queued call runs only when events are dispatched, so its having run shows that
  // process_messages pumped the queue.
  QMetaObject::invokeMethod(
      window, [&] { delivered = true; }, Qt::QueuedConnection);
  hooks.process_messages();
  QVERIFY(delivered);

  // After the window is deleted, the hook must report 0 rather than the old handle.
  delete window;
  QCOMPARE(hooks.application_window(), std::intptr_t{0});
}

void DialogsTest::windowFonts() {
  // Called twice; the second call must not register any more font families.
  ui::EnsureWindowFonts();
  const QStringList families = QFontDatabase::families();
  ui::EnsureWindowFonts();
  QCOMPARE(QFontDatabase::families(), families);

  QFont log("Courier New");
  log.setPixelSize(11);
  QFontInfo log_info(log);
  // Whatever family Courier New resolves to must be fixed pitch; on failure, the message names the
  // family actually chosen.
  QVERIFY2(log_info.fixedPitch(), qPrintable(log_info.family()));
  QFontMetrics metrics(log);
  // Eight narrow and eight wide glyphs must span the same width in a monospaced font.
  QCOMPARE(metrics.horizontalAdvance("iiiiiiii"), metrics.horizontalAdvance("MMMMMMMM"));

  // The Tahoma checks depend on Wine's font file and are skipped when it is not installed.
  if (!QFile::exists("/usr/share/wine/fonts/tahoma.ttf")) QSKIP("Wine's Tahoma is not installed");
  QFont window("Tahoma");
  window.setPixelSize(11);
  QCOMPARE(QFontInfo(window).family(), QString("Tahoma"));
  window.setBold(true);
  QFontInfo bold(window);
  // The bold variant must still resolve to Tahoma and report itself as bold.
  QCOMPARE(bold.family(), QString("Tahoma"));
  QVERIFY(bold.bold());
}

QTEST_MAIN(DialogsTest)
#include "dialogs_test.moc"
