/*
 * Turns a BoxRequest into a box and returns the result tied to the button the user pressed.
 * PresentBox runs whichever presenter BoxPresenters holds. The default, ShowBoxModally, shows a
 * QMessageBox, or the PasswordBox dialog when the request asks for a password field; that dialog
 * writes the typed text back into the request's edit_text. The plain, error and exception helpers
 * build their request with OkBoxRequest and go through the same presenter, so a replaced presenter
 * sees every box.
 */
#include "ui/qt/message_boxes.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/error_text.h"

namespace atualiza::ui {
namespace {

QString Text(const std::string& text) { return QString::fromStdString(text); }

// A value outside the listed enumerators falls through to no icon.
QMessageBox::Icon MessageBoxIcon(BoxIcon icon) {
  switch (icon) {
    case BoxIcon::kNone:
      return QMessageBox::NoIcon;
    case BoxIcon::kInformation:
      return QMessageBox::Information;
    case BoxIcon::kWarning:
      return QMessageBox::Warning;
    case BoxIcon::kError:
      return QMessageBox::Critical;
    case BoxIcon::kQuestion:
      return QMessageBox::Question;
  }
  return QMessageBox::NoIcon;
}

int ShowMessageBox(QWidget* parent, const BoxRequest& request) {
  QMessageBox box(parent);
  box.setWindowTitle(Text(request.caption));
  box.setTextFormat(Qt::PlainText);
  box.setText(Text(request.text));
  box.setIcon(MessageBoxIcon(request.icon));
  // One role for every button: the box then lays them out in the order they were added, where
  // distinct roles would let the platform's button order rearrange them.
  std::vector<std::pair<QAbstractButton*, int>> results;
  for (const BoxButton& button : request.buttons) {
    QPushButton* added = box.addButton(Text(button.caption), QMessageBox::ActionRole);
    results.emplace_back(added, button.result);
    // The first button is the default, so Enter answers with the first button's result.
    if (results.size() == 1) box.setDefaultButton(added);
    // When several buttons share the escape result, the last of them ends up as the escape button.
    if (request.escape_result == button.result) box.setEscapeButton(added);
  }
  box.exec();
  // The clicked button is looked up among those added. A request with no buttons gets the box's
  // own OK button, which is not in the list, so the loop finds nothing.
  for (const auto& [button, result] : results) {
    if (button == box.clickedButton()) return result;
  }
  // With no match, the answer is the escape result, or 0 when the request names none.
  return request.escape_result.value_or(0);
}

// A box with a password field: the text above the field, the buttons below in the request's
// order. Escape and the close button count only when the request names their result.
class PasswordBox : public QDialog {
 public:
  PasswordBox(QWidget* parent, const BoxRequest& request)
      : QDialog(parent), escape_result_(request.escape_result) {
    setWindowTitle(Text(request.caption));
    auto* layout = new QVBoxLayout(this);
    auto* prompt = new QLabel(Text(request.text), this);
    prompt->setTextFormat(Qt::PlainText);
    prompt->setWordWrap(true);
    layout->addWidget(prompt);
    field_ = new QLineEdit(Text(request.edit_text), this);
    field_->setObjectName("passwordField");
    field_->setEchoMode(QLineEdit::Password);
    prompt->setBuddy(field_);
    layout->addWidget(field_);
    auto* row = new QHBoxLayout;
    row->addStretch();
    for (const BoxButton& button : request.buttons) {
      auto* push = new QPushButton(Text(button.caption), this);
      // Compares addresses, not captions, so only the first element becomes the default even when
      // captions repeat.
      if (&button == &request.buttons.front()) push->setDefault(true);
      const int result = button.result;
      connect(push, &QPushButton::clicked, this, [this, result] {
        result_ = result;
        accept();
      });
      row->addWidget(push);
    }
    layout->addLayout(row);
    field_->setFocus();
  }

  int result() const { return result_; }
  std::string typed() const { return field_->text().toStdString(); }

  // Escape and the close button both come here. Without an escape result it returns without
  // closing, so only a button ends the dialog.
  void reject() override {
    if (!escape_result_) return;
    result_ = *escape_result_;
    QDialog::reject();
  }

 private:
  std::optional<int> escape_result_;
  QLineEdit* field_ = nullptr;
  int result_ = 0;
};

int ShowPasswordBox(QWidget* parent, BoxRequest& request) {
  PasswordBox box(parent, request);
  box.exec();
  // The typed text is written back whichever button ended the dialog, the escape answer included.
  request.edit_text = box.typed();
  return box.result();
}

}  // namespace

Replaceable<int(QWidget*, BoxRequest&)>& BoxPresenters() {
  // Created on the first call, holding ShowBoxModally until a presenter replaces it.
  static Replaceable<int(QWidget*, BoxRequest&)> presenters(ShowBoxModally);
  return presenters;
}

BoxPresenter SetBoxPresenter(BoxPresenter presenter) {
  return BoxPresenters().Replace(std::move(presenter));
}

int PresentBox(QWidget* parent, BoxRequest& request) {
  return BoxPresenters().Current()(parent, request);
}

int ShowBoxModally(QWidget* parent, BoxRequest& request) {
  return request.password_field ? ShowPasswordBox(parent, request)
                                : ShowMessageBox(parent, request);
}

void ShowPlainMessage(QWidget* parent, const std::string& text) {
  BoxRequest request = OkBoxRequest(text, BoxIcon::kNone);
  PresentBox(parent, request);
}

void ShowErrorMessage(QWidget* parent, const std::string& text) {
  BoxRequest request = OkBoxRequest(text, BoxIcon::kError);
  PresentBox(parent, request);
}

void ShowExceptionMessage(QWidget* parent, const std::exception& error) {
  // A silent abort shows no box at all.
  if (app::IsSilentAbort(error)) return;
  ShowErrorMessage(parent, app::ErrorBoxText(error));
}

}  // namespace atualiza::ui
