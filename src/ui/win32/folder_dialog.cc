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

// The chooser's state, shared with its callback and with the browser's window procedure.
struct Browse {
  HWND parent;
  std::wstring start;    // with "\\", which the browser's selection needs
  std::string selected;  // the folder selected in the tree
  std::string chosen;    // the folder confirmed by typing its name
  WNDPROC browser_proc = nullptr;
};

constexpr wchar_t kBrowseProperty[] = L"Atualiza.Browse";

HWND EditField(HWND browser) {
  HWND field = nullptr;
  ::EnumChildWindows(
      browser,
      [](HWND child, LPARAM found) {
        wchar_t name[16];
        if (::GetClassNameW(child, name, 16) > 0 && ::lstrcmpiW(name, L"Edit") == 0) {
          *reinterpret_cast<HWND*>(found) = child;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&field));
  return field;
}

// OK with a name in the edit field other than the selected folder's own: the named folder
// (relative names taken inside the selected folder) is the answer, and one that does not exist
// is created when the user agrees. Answers whether the browser may close. Handled here rather
// than through the browser's validation, which not every system offers.
bool ConfirmTyped(HWND browser, Browse& browse) {
  HWND field = EditField(browser);
  if (field == nullptr) return true;
  wchar_t text[MAX_PATH * 2] = {};
  ::GetWindowTextW(field, text, MAX_PATH * 2);
  const std::string typed = NarrowPath(text);
  if (typed.empty() || typed == platform::NamePart(browse.selected)) return true;
  const std::string folder =
      Clean(IsAbsolute(typed) || browse.selected.empty() ? typed : browse.selected + "/" + typed);
  if (!platform::FolderExists(folder)) {
    BoxRequest question = CreateFolderRequest();
    if (PresentBox(browser, question) != kBoxYes) return false;
    try {
      platform::CreateFolders(folder);
    } catch (const std::exception& error) {
      ShowExceptionMessage(browser, error);
      return false;
    }
  }
  browse.chosen = folder;
  return true;
}

LRESULT CALLBACK BrowserProc(HWND browser, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* browse = static_cast<Browse*>(::GetPropW(browser, kBrowseProperty));
  if (message == WM_COMMAND && LOWORD(wparam) == IDOK && !ConfirmTyped(browser, *browse)) {
    if (HWND field = EditField(browser)) ::SetFocus(field);
    return 0;
  }
  if (message == WM_NCDESTROY) ::RemovePropW(browser, kBrowseProperty);
  return ::CallWindowProcW(browse->browser_proc, browser, message, wparam, lparam);
}

int CALLBACK BrowseCallback(HWND browser, UINT message, LPARAM lparam, LPARAM data) {
  auto* browse = reinterpret_cast<Browse*>(data);
  switch (message) {
    case BFFM_INITIALIZED:
      ::SetWindowTextW(browser, L"Select Directory");
      ::SetPropW(browser, kBrowseProperty, browse);
      browse->browser_proc = reinterpret_cast<WNDPROC>(
          ::SetWindowLongPtrW(browser, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&BrowserProc)));
      ::SendMessageW(browser, BFFM_SETSELECTIONW, TRUE,
                     reinterpret_cast<LPARAM>(browse->start.c_str()));
      break;
    case BFFM_SELCHANGED: {
      wchar_t path[MAX_PATH];
      if (::SHGetPathFromIDListW(reinterpret_cast<PCIDLIST_ABSOLUTE>(lparam), path)) {
        browse->selected = Clean(NarrowPath(path));
      }
      break;
    }
  }
  return 0;
}

std::string RunFolderBrowser(HWND parent, const std::string& start) {
  // The browser with an edit field needs COM on this thread, in a single-threaded apartment.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  std::wstring start_folder = Widen(StartFolder(start));
  for (wchar_t& c : start_folder) {
    if (c == L'/') c = L'\\';
  }
  Browse browse{parent, start_folder, {}, {}};
  BROWSEINFOW info{};
  info.hwndOwner = parent;
  info.lpszTitle = L"Directory Name:";
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE | BIF_EDITBOX;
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
