// The directory chooser: a modal dialog in which the user picks a folder from the drive list and
// the folder list, or types its name, possibly of a folder that does not exist yet (it is then
// created with its missing parents once the user agrees).
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "ui/box_request.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace atualiza::ui {

// The help topic of the chooser's Help button. The program has no help content for it, so the
// button shows nothing.
inline constexpr int kFolderDialogHelpTopic = 1000;

// The chooser's window. Its children carry object names ("directoryName", "drives",
// "directories", "files", "currentFolder", "ok", "cancel", "help") and are reachable through the
// accessors below; the Help button carries its topic in the property "helpTopic".
class FolderDialog : public QDialog {
  Q_OBJECT

 public:
  // Opens on `start` (a folder with or without its trailing separator); a start that does not
  // exist opens on its nearest existing parent.
  FolderDialog(QWidget* parent, const std::string& start);

  // The folder whose subfolders and files the lists show: an absolute path without a trailing
  // separator, except the root "/".
  const QString& current_folder() const { return current_; }
  // The folder confirmed with OK (empty before).
  const std::string& chosen_folder() const { return chosen_; }
  // The mount points the drive list offers, sorted.
  static std::vector<QString> MountPoints();

  QLineEdit* name_field() const { return name_field_; }
  QComboBox* drives() const { return drives_; }
  QListWidget* directories() const { return directories_; }
  QListWidget* files() const { return files_; }
  QPushButton* ok_button() const { return ok_button_; }
  QPushButton* cancel_button() const { return cancel_button_; }
  QPushButton* help_button() const { return help_button_; }

  // Makes `folder` (absolute) the current folder: the lists, the drive and the name field follow.
  // Returns false, changing nothing, when it is not an existing folder.
  bool ShowFolder(const QString& folder);

  // OK: confirms the folder named by the name field (a relative name is taken inside the current
  // folder). A folder that does not exist is created, with its missing parents, when the user
  // answers Yes to the question; No, or a failure to create it, keeps the dialog open.
  void accept() override;

 signals:
  // The Help button was pressed (nothing else happens: there is no help content).
  void helpRequested(int topic);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Enter(QListWidgetItem* item);
  void ChooseDrive(int index);
  void ShowDrive();
  QString Resolve(const QString& typed) const;

  QString current_;
  std::string chosen_;
  QLineEdit* name_field_ = nullptr;
  QLabel* current_label_ = nullptr;
  QComboBox* drives_ = nullptr;
  QListWidget* directories_ = nullptr;
  QListWidget* files_ = nullptr;
  QPushButton* ok_button_ = nullptr;
  QPushButton* cancel_button_ = nullptr;
  QPushButton* help_button_ = nullptr;
};

// Lets the user choose a folder in the modal chooser, titled "Select Directory", opened on
// `start`; returns the folder confirmed with OK, or `start` unchanged when the user cancels.
// A folder picked in the list has no trailing separator, except the root "/".
std::string ChooseFolder(QWidget* parent, const std::string& start);

// What ChooseFolder runs. Tests of the windows that call it install their own to answer without
// a dialog; an empty function puts the real dialog back. Returns the chooser it replaces.
using FolderChooser = std::function<std::string(QWidget* parent, const std::string& start)>;
FolderChooser SetFolderChooser(FolderChooser chooser);

}  // namespace atualiza::ui
