/*
 * A modal folder picker. ShowFolder is the one place that changes current_ and refills the lists,
 * the labels and the drive choice; the constructor, Enter and ChooseDrive all go through it.
 * accept resolves the typed name against current_, offers to create a missing folder, and only
 * then stores chosen_. ChooseFolder runs whichever chooser is installed, and SetFolderChooser can
 * swap it for another function.
 */
#include "ui/qt/folder_dialog.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStorageInfo>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/directory.h"
#include "platform/files.h"
#include "ui/qt/message_boxes.h"
#include "ui/replaceable.h"

namespace atualiza::ui {
namespace {

const QString kRoot = QStringLiteral("/");
const QString kUp = QStringLiteral("..");

QString Folder(const std::string& path) { return QDir::cleanPath(QString::fromStdString(path)); }

bool IsFolder(const QString& path) { return platform::FolderExists(path.toStdString()); }

// This avoids a double slash at the root: Child("/", "usr") is "/usr", and Child("/usr", "lib") is
// "/usr/lib".
QString Child(const QString& folder, const QString& name) {
  return folder == kRoot ? kRoot + name : folder + '/' + name;
}

// An empty parent part falls back to the root, so Parent never returns an empty string.
QString Parent(const QString& folder) {
  QString parent = Folder(platform::FolderPart(folder.toStdString()));
  return parent.isEmpty() ? kRoot : parent;
}

// Whether `folder` is `mount` or lies inside it.
bool Inside(const QString& folder, const QString& mount) {
  // The root holds every folder. Appending '/' to other mounts keeps "/media/usb" from matching
  // "/media/usb2".
  if (mount == kRoot) return true;
  return folder == mount || folder.startsWith(mount + '/');
}

// Sorting is case-insensitive, with a case-sensitive tie-break so that "a" and "A" still get a
// fixed, strict order.
bool NameOrder(const QString& a, const QString& b) {
  int order = a.compare(b, Qt::CaseInsensitive);
  return order != 0 ? order < 0 : a < b;
}

std::string RunFolderDialog(QWidget* parent, const std::string& start) {
  FolderDialog dialog(parent, start);
  // A cancelled dialog returns the start path unchanged.
  return dialog.exec() == QDialog::Accepted ? dialog.chosen_folder() : start;
}

// This function-local static is created on first use and holds RunFolderDialog until
// SetFolderChooser replaces it.
Replaceable<std::string(QWidget*, const std::string&)>& Choosers() {
  static Replaceable<std::string(QWidget*, const std::string&)> choosers(RunFolderDialog);
  return choosers;
}

}  // namespace

FolderDialog::FolderDialog(QWidget* parent, const std::string& start) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Select Directory"));
  setModal(true);

  name_field_ = new QLineEdit(this);
  name_field_->setObjectName("directoryName");
  auto* name_label = new QLabel(QStringLiteral("Directory &Name:"), this);
  name_label->setBuddy(name_field_);

  current_label_ = new QLabel(this);
  current_label_->setObjectName("currentFolder");
  current_label_->setTextFormat(Qt::PlainText);

  directories_ = new QListWidget(this);
  directories_->setObjectName("directories");
  directories_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  directories_->installEventFilter(this);
  auto* directories_label = new QLabel(QStringLiteral("&Directories:"), this);
  directories_label->setBuddy(directories_);

  // The files are there to show what a folder holds; they cannot be picked or edited.
  files_ = new QListWidget(this);
  files_->setObjectName("files");
  files_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  files_->setSelectionMode(QAbstractItemView::NoSelection);
  files_->setFocusPolicy(Qt::NoFocus);
  auto* files_label = new QLabel(QStringLiteral("&Files: (*.*)"), this);
  files_label->setBuddy(files_);

  drives_ = new QComboBox(this);
  drives_->setObjectName("drives");
  // Each combo item keeps its mount path as item data, which ShowDrive and ChooseDrive read back.
  for (const QString& mount : MountPoints()) drives_->addItem(mount, mount);
  auto* drives_label = new QLabel(QStringLiteral("D&rives:"), this);
  drives_label->setBuddy(drives_);

  ok_button_ = new QPushButton(QStringLiteral("OK"), this);
  ok_button_->setObjectName("ok");
  ok_button_->setDefault(true);
  cancel_button_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_button_->setObjectName("cancel");
  help_button_ = new QPushButton(QStringLiteral("&Help"), this);
  help_button_->setObjectName("help");
  help_button_->setProperty("helpTopic", kFolderDialogHelpTopic);
  // Only OK is the default button, so pressing Enter in the name field accepts the dialog.
  help_button_->setAutoDefault(false);
  cancel_button_->setAutoDefault(false);

  auto* grid = new QGridLayout(this);
  grid->addWidget(name_label, 0, 0, 1, 2);
  grid->addWidget(name_field_, 1, 0, 1, 2);
  grid->addWidget(current_label_, 2, 0, 1, 2);
  grid->addWidget(directories_label, 3, 0);
  grid->addWidget(files_label, 3, 1);
  grid->addWidget(directories_, 4, 0);
  grid->addWidget(files_, 4, 1);
  grid->addWidget(drives_label, 5, 0);
  grid->addWidget(drives_, 6, 0);
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(ok_button_);
  buttons->addWidget(cancel_button_);
  buttons->addWidget(help_button_);
  buttons->addStretch();
  grid->addLayout(buttons, 1, 2, 6, 1);

  connect(ok_button_, &QPushButton::clicked, this, &FolderDialog::accept);
  connect(cancel_button_, &QPushButton::clicked, this, &FolderDialog::reject);
  connect(help_button_, &QPushButton::clicked, this,
          [this] { emit helpRequested(kFolderDialogHelpTopic); });
  connect(directories_, &QListWidget::itemActivated, this, &FolderDialog::Enter);
  connect(drives_, &QComboBox::activated, this, &FolderDialog::ChooseDrive);

  // An empty start means the current directory, and a relative start is resolved against it. The
  // path then climbs to the nearest existing folder, or to the root at worst:
  // "/home/x/missing/deeper" shows "/home/x" if that folder exists.
  QString folder = Folder(start.empty() ? platform::CurrentDirectory() : start);
  if (QDir::isRelativePath(folder)) folder = Folder(platform::CurrentDirectory()) + '/' + folder;
  folder = QDir::cleanPath(folder);
  while (!IsFolder(folder) && folder != kRoot) folder = Parent(folder);
  ShowFolder(folder);
  name_field_->setFocus();
}

std::vector<QString> FolderDialog::MountPoints() {
  // The root is always offered. Invalid or not-ready volumes, empty paths and duplicates are left
  // out.
  std::vector<QString> mounts{kRoot};
  for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
    if (!volume.isValid() || !volume.isReady()) continue;
    QString mount = QDir::cleanPath(volume.rootPath());
    if (!mount.isEmpty() && std::find(mounts.begin(), mounts.end(), mount) == mounts.end()) {
      mounts.push_back(mount);
    }
  }
  std::sort(mounts.begin(), mounts.end(), NameOrder);
  return mounts;
}

bool FolderDialog::ShowFolder(const QString& folder) {
  QString clean = QDir::cleanPath(folder);
  // A relative or missing path leaves the dialog unchanged and returns false; ChooseDrive relies
  // on that to restore the drive choice.
  if (QDir::isRelativePath(clean) || !IsFolder(clean)) return false;
  current_ = clean;

  std::vector<QString> folders;
  std::vector<QString> files;
  for (const platform::DirectoryEntry& entry :
       platform::EnumerateDirectory(Child(current_, "*").toStdString())) {
    if (entry.is_hidden) continue;
    (entry.is_folder ? folders : files).push_back(QString::fromStdString(entry.name));
  }
  std::sort(folders.begin(), folders.end(), NameOrder);
  std::sort(files.begin(), files.end(), NameOrder);

  directories_->clear();
  // The first row starts selected, so Enter works at once; below the root that row is "..".
  if (current_ != kRoot) directories_->addItem(kUp);
  for (const QString& name : folders) directories_->addItem(name);
  if (directories_->count() > 0) directories_->setCurrentRow(0);
  files_->clear();
  for (const QString& name : files) files_->addItem(name);

  current_label_->setText(current_);
  // The name field is reset to the shown folder, so accepting without typing picks it.
  name_field_->setText(current_);
  ShowDrive();
  return true;
}

void FolderDialog::ShowDrive() {
  // The drive of a folder is the longest mount point that holds it.
  int best = -1;
  // For example, with the mounts "/" and "/home", the folder "/home/user" selects "/home": both
  // mounts hold it, and "/home" is longer.
  for (int i = 0; i < drives_->count(); ++i) {
    QString mount = drives_->itemData(i).toString();
    if (Inside(current_, mount) &&
        (best < 0 || mount.size() > drives_->itemData(best).toString().size())) {
      best = i;
    }
  }
  if (best >= 0) drives_->setCurrentIndex(best);
}

void FolderDialog::Enter(QListWidgetItem* item) {
  if (item == nullptr) return;
  // A folder that has vanished since it was listed makes ShowFolder return false, and nothing
  // changes.
  ShowFolder(item->text() == kUp ? Parent(current_) : Child(current_, item->text()));
}

void FolderDialog::ChooseDrive(int index) {
  // A mount that cannot be shown puts the combo back on the drive of the folder still on display.
  if (!ShowFolder(drives_->itemData(index).toString())) ShowDrive();
}

QString FolderDialog::Resolve(const QString& typed) const {
  // Relative text is taken inside the shown folder: "sub/../x" typed in "/home" gives "/home/x".
  if (typed.isEmpty()) return current_;
  return QDir::cleanPath(QDir::isRelativePath(typed) ? Child(current_, typed) : typed);
}

void FolderDialog::accept() {
  QString folder = Resolve(name_field_->text());
  // A missing folder is created only after a Yes. A No or a failure keeps the dialog open, with
  // focus back in the name field.
  if (!IsFolder(folder)) {
    BoxRequest question = CreateFolderRequest();
    if (PresentBox(this, question) != kBoxYes) {
      name_field_->setFocus();
      return;
    }
    try {
      platform::CreateFolders(folder.toStdString());
    } catch (const std::exception& error) {
      ShowExceptionMessage(this, error);
      name_field_->setFocus();
      return;
    }
  }
  chosen_ = folder.toStdString();
  QDialog::accept();
}

bool FolderDialog::eventFilter(QObject* watched, QEvent* event) {
  // Enter in the folder list opens the folder; it must not also press the default button.
  if (watched == directories_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      // In an empty list currentItem is null, which Enter ignores; the key is consumed either way.
      Enter(directories_->currentItem());
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

std::string ChooseFolder(QWidget* parent, const std::string& start) {
  return Choosers().Current()(parent, start);
}

FolderChooser SetFolderChooser(FolderChooser chooser) {
  return Choosers().Replace(std::move(chooser));
}

}  // namespace atualiza::ui
