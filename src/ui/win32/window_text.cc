/*
 * Wraps the Win32 calls that read a window's text and class name into wide strings, with a UTF-8
 * form of the text built on the wide one.
 */
#include "ui/win32/window_text.h"

namespace atualiza::ui {

std::wstring WindowText(HWND window) {
  // One slot past the reported length holds the terminating NUL; the resize then keeps only the
  // characters actually copied, so a failed read gives an empty string.
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      ::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

std::string WindowTextUtf8(HWND window) { return platform::win32::Narrow(WindowText(window)); }

std::wstring ClassName(HWND window) {
  wchar_t name[256];
  const int length = ::GetClassNameW(window, name, 256);
  return std::wstring(name, length > 0 ? static_cast<std::size_t>(length) : 0);
}

}  // namespace atualiza::ui
