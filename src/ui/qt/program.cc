#include "ui/qt/program.h"

#include <QApplication>
#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "app/connection_settings.h"
#include "app/error_text.h"
#include "ui/qt/fonts.h"
#include "ui/qt/main_window.h"
#include "ui/qt/message_boxes.h"

namespace atualiza::ui {

int RunProgram(int argc, char** argv) {
  QApplication application(argc, argv);
  // The title of every message box; the window's own caption is set by the window.
  QApplication::setApplicationName(QString::fromUtf8(kApplicationTitle));
  EnsureWindowFonts();

  app::ConnectionSettings settings;
  try {
    settings = app::EffectiveConnectionSettings();
  } catch (const std::exception& error) {
    // A wrong override must not send the run to the production server instead.
    ShowErrorMessage(nullptr, app::ErrorBoxText(error));
    return 2;
  }

  // The application object has taken Qt's own options out of argc/argv; the rest are the
  // updater's.
  std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);

  Tfp window(std::move(arguments));
  window.updater().SetConnectionSettings(settings);
  window.show();
  return QApplication::exec();
}

}  // namespace atualiza::ui
