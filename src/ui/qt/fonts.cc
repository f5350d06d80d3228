#include "ui/qt/fonts.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QString>

namespace atualiza::ui {
namespace {

const QString kWindowFamily = QStringLiteral("Tahoma");
const QString kLogFamily = QStringLiteral("Courier New");
const QString kLogSubstitute = QStringLiteral("Liberation Mono");

// Wine's Tahoma (regular and bold): fontconfig does not list these folders, so the family is
// unknown by name although the files are installed.
constexpr const char* kTahomaFiles[] = {
    "/usr/share/wine/fonts/tahoma.ttf",
    "/usr/share/wine/fonts/tahomabd.ttf",
};

bool KnowsFamily(const QString& family) {
  return QFontDatabase::families().contains(family, Qt::CaseInsensitive);
}

}  // namespace

void EnsureWindowFonts() {
  if (!KnowsFamily(kWindowFamily)) {
    for (const char* file : kTahomaFiles) {
      if (QFile::exists(QString::fromUtf8(file))) {
        QFontDatabase::addApplicationFont(QString::fromUtf8(file));
      }
    }
  }
  // A substitution is consulted only for a family the system does not have, and it must be in
  // place before the first font of that family is resolved (resolved fonts are cached), so it is
  // decided from the family lists rather than from a resolved font.
  if (!KnowsFamily(kLogFamily) && KnowsFamily(kLogSubstitute) &&
      !QFont::substitutes(kLogFamily).contains(kLogSubstitute, Qt::CaseInsensitive)) {
    QFont::insertSubstitution(kLogFamily, kLogSubstitute);
  }
}

}  // namespace atualiza::ui
