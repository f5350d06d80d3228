// Apart from message_boxes.cc: this box needs the updater's error texts (app/error_text.h), so
// programs that use only the other boxes link without them.
#include "app/error_text.h"
#include "ui/win32/message_boxes.h"

namespace atualiza::ui {

void ShowExceptionMessage(HWND parent, const std::exception& error) {
  if (app::IsSilentAbort(error)) return;
  ShowErrorMessage(parent, app::ErrorBoxText(error));
}

}  // namespace atualiza::ui
