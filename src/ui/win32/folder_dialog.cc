#include "ui/win32/folder_dialog.h"

#include <exception>

#include "platform/files.h"
#include "ui/replaceable.h"
#include "ui/win32/message_boxes.h"
#include "ui/win32/windows_api.h"

namespace atualiza::ui {
namespace {

using platform::win32::NarrowPath;
using platform::win32::Widen;

bool IsAbsolute(const std::string& path) {
  return (path.size() >= 3 && path[1] == ':' && (path[2] == '/' || path[2] == '\\')) ||
         (path.size() >= 2 && (path[0] == '/' || path[0] == '\\') &&
          (path[1] == '/' || path[1] == '\\'));
}

// `path` with "/" for "\" and without a trailing separator, except after a drive ("C:/").
std::string Clean(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  while (path.size() > 1 && path.back() == '/' && !(path.size() == 3 && path[1] == ':')) {
    path.pop_back();
  }
  if (path.size() == 2 && path[1] == ':') path += '/';
  return path;
}

// The chooser's state, shared with its callback.
struct Browse {
  HWND parent;
  std::wstring start;
  std::string selected;  // the folder selected in the tree
  std::string chosen;    // the folder confirmed, typed or selected
};

int CALLBACK BrowseCallback(HWND dialog, UINT message, LPARAM lparam, LPARAM data) {
  auto* browse = reinterpret_cast<Browse*>(data);
  switch (message) {
    case BFFM_INITIALIZED:
      ::SetWindowTextW(dialog, L"Select Directory");
      ::SendMessageW(dialog, BFFM_SETSELECTIONW, TRUE,
                     reinterpret_cast<LPARAM>(browse->start.c_str()));
      break;
    case BFFM_SELCHANGED: {
      wchar_t path[MAX_PATH];
      if (::SHGetPathFromIDListW(reinterpret_cast<PCIDLIST_ABSOLUTE>(lparam), path)) {
        browse->selected = Clean(NarrowPath(path));
      }
      break;
    }
    case BFFM_VALIDATEFAILEDW: {
      // A typed name that is no folder: relative names are taken inside the selected folder, and
      // a folder that does not exist is created when the user agrees. Non-zero keeps the chooser
      // open.
      std::string typed = NarrowPath(reinterpret_cast<const wchar_t*>(lparam));
      std::string folder = Clean(IsAbsolute(typed) || browse->selected.empty()
                                     ? typed
                                     : Clean(browse->selected + "/" + typed));
      if (!platform::FolderExists(folder)) {
        BoxRequest question = CreateFolderRequest();
        if (PresentBox(dialog, question) != kBoxYes) return 1;
        try {
          platform::CreateFolders(folder);
        } catch (const std::exception& error) {
          ShowExceptionMessage(dialog, error);
          return 1;
        }
      }
      browse->chosen = folder;
      return 0;
    }
  }
  return 0;
}

std::string RunFolderBrowser(HWND parent, const std::string& start) {
  // The browser with an edit field needs COM on this thread, in a single-threaded apartment.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  Browse browse{parent, Widen(StartFolder(start)), {}, {}};
  BROWSEINFOW info{};
  info.hwndOwner = parent;
  info.lpszTitle = L"Directory Name:";
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE | BIF_EDITBOX | BIF_VALIDATE;
  info.lpfn = BrowseCallback;
  info.lParam = reinterpret_cast<LPARAM>(&browse);
  std::string result = start;
  if (PIDLIST_ABSOLUTE list = ::SHBrowseForFolderW(&info)) {
    wchar_t path[MAX_PATH];
    if (!browse.chosen.empty()) {
      result = browse.chosen;
    } else if (::SHGetPathFromIDListW(list, path)) {
      result = Clean(NarrowPath(path));
    }
    ::CoTaskMemFree(list);
  }
  if (SUCCEEDED(com)) ::CoUninitialize();
  return result;
}

Replaceable<std::string(HWND, const std::string&)>& Choosers() {
  static Replaceable<std::string(HWND, const std::string&)> choosers(RunFolderBrowser);
  return choosers;
}

}  // namespace

std::string StartFolder(const std::string& start) {
  std::string folder = Clean(start.empty() ? platform::CurrentDirectory() : start);
  if (!IsAbsolute(folder)) folder = Clean(platform::CurrentDirectory() + "/" + folder);
  while (!platform::FolderExists(folder)) {
    std::string parent = Clean(platform::FolderPart(folder));
    if (parent.empty() || parent == folder) break;
    folder = parent;
  }
  return folder;
}

std::string ChooseFolder(HWND parent, const std::string& start) {
  return Choosers().Current()(parent, start);
}

FolderChooser SetFolderChooser(FolderChooser chooser) {
  return Choosers().Replace(std::move(chooser));
}

}  // namespace atualiza::ui
