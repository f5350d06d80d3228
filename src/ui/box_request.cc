// Only the archive component's header-only request types are used here, so this library does not
// link the archive component.
#include "ui/box_request.h"

#include "archive/user_interface.h"

namespace atualiza::ui {
namespace {

// A password request gets no icon; the final return covers values outside the listed kinds.
BoxIcon IconOf(archive::ZipDialogKind kind) {
  switch (kind) {
    case archive::ZipDialogKind::kWarning:
      return BoxIcon::kWarning;
    case archive::ZipDialogKind::kError:
      return BoxIcon::kError;
    case archive::ZipDialogKind::kInformation:
      return BoxIcon::kInformation;
    case archive::ZipDialogKind::kQuestion:
      return BoxIcon::kQuestion;
    case archive::ZipDialogKind::kPassword:
      return BoxIcon::kNone;
  }
  return BoxIcon::kNone;
}

}  // namespace

BoxRequest OkBoxRequest(const std::string& text, BoxIcon icon) {
  BoxRequest request;
  request.caption = kApplicationTitle;
  request.text = text;
  request.icon = icon;
  request.buttons = {{"OK", kBoxOk}};
  // Escape and the close button answer OK, since the box offers no other choice.
  request.escape_result = kBoxOk;
  return request;
}

BoxRequest CreateFolderRequest() {
  BoxRequest question;
  question.caption = kApplicationTitle;
  question.text = kCreateFolderQuestion;
  question.icon = BoxIcon::kQuestion;
  question.buttons = {{"&Yes", kBoxYes}, {"&No", kBoxNo}};
  // Escape and the close button both answer No.
  question.escape_result = kBoxNo;
  return question;
}

BoxRequest ArchiveBoxRequest(const archive::ZipDialogRequest& request) {
  BoxRequest box;
  box.caption = request.title;
  box.text = request.text;
  box.icon = IconOf(request.kind);
  for (const archive::ZipDialogButton& button : request.buttons) {
    box.buttons.push_back({button.caption, button.modal_result});
    // Any button whose result is mrCancel makes Escape stand for Cancel.
    if (button.modal_result == archive::mrCancel) box.escape_result = archive::mrCancel;
  }
  // This applies only when there is no Cancel button: a lone button, such as a single OK, becomes
  // Escape's answer. With Yes and No and no Cancel, Escape stays unset and a button must be used.
  if (!box.escape_result && box.buttons.size() == 1) box.escape_result = box.buttons[0].result;
  box.password_field = request.kind == archive::ZipDialogKind::kPassword;
  box.edit_text = request.edit_text;
  return box;
}

}  // namespace atualiza::ui
