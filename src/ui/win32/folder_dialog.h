// The folder chooser on Windows: the system's folder browser (SHBrowseForFolderW), titled
// "Select Directory", opened on a start folder, with an edit field in which the user may also
// type the name of a folder that does not exist yet (it is then created with its missing parents
// once the user agrees, as the Qt chooser does).
#pragma once

#include <functional>
#include <string>

#include "platform/win32/text.h"
#include "ui/box_request.h"

namespace atualiza::ui {

// The folder the chooser opens on for `start`: `start` itself when it is a folder, else its
// nearest existing parent; the current folder for an empty start. Paths with "/".
std::string StartFolder(const std::string& start);

// Lets the user choose a folder in the modal chooser, opened on `start`; returns the folder
// confirmed with OK ("/" as separator, no trailing one except after a drive, "C:/"), or `start`
// unchanged when the user cancels.
std::string ChooseFolder(HWND parent, const std::string& start);

// What ChooseFolder runs. Tests of the windows that call it install their own to answer without
// a dialog; an empty function puts the real chooser back. Returns the chooser it replaces.
using FolderChooser = std::function<std::string(HWND parent, const std::string& start)>;
FolderChooser SetFolderChooser(FolderChooser chooser);

}  // namespace atualiza::ui
