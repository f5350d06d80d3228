// Small helpers every window source of this layer shares: a window's text and class name as the
// system keeps them.
#pragma once

#include <string>

#include "platform/win32/text.h"

namespace atualiza::ui {

// The window's text (GetWindowTextW), UTF-16.
std::wstring WindowText(HWND window);
// The same, as UTF-8.
std::string WindowTextUtf8(HWND window);
// The name of the window's class.
std::wstring ClassName(HWND window);

}  // namespace atualiza::ui
