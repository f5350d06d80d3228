// The updater's main window, offscreen: its design (captions, geometry at 96 dpi, the resize
// rule, menu, status panels, fonts), the first show (engine files, version label, a failure shown
// in the error box), "Encerra", and update runs and inventories driven through the real window
// against a real FTP server from Debian, including menu commands and the close button pumped in
// the middle of a run and a server killed in the middle of a package. Every box the window shows
// is answered by a recording presenter.
#include "ui/qt/main_window.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFontInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/support/update_fixture.h"
#include "app/unit_global.h"
#include "app/updater.h"
#include "ftp/support/real_ftp_server.h"
#include "platform/files.h"
#include "platform/resources.h"
#include "support/sandbox.h"
#include "ui/progress_bar.h"
#include "ui/qt/folder_dialog.h"
#include "ui/qt/message_boxes.h"
#include "ui/qt/progress_bar_widget.h"

namespace {

using atualiza::app::test_support::CopyExecutable;
using atualiza::app::test_support::kUnversioned;
using atualiza::app::test_support::kVersion10;
using atualiza::app::test_support::kVersion11;
using atualiza::app::test_support::ListLine;
using atualiza::app::test_support::NoiseBytes;
using atualiza::app::test_support::ReadText;
using atualiza::app::test_support::SampleProgram;
using atualiza::app::test_support::UpdateServer;
using atualiza::ftp::test_support::RealFtpServer;
using atualiza::testing::Sandbox;
namespace app = atualiza::app;
namespace platform = atualiza::platform;
namespace ui = atualiza::ui;

struct ShownBox {
  std::string caption;
  std::string text;
  ui::BoxIcon icon;
  std::vector<std::string> buttons;
};

// Records every box instead of showing it and answers with its first button.
class BoxRecorder {
 public:
  BoxRecorder()
      : scope_([this](QWidget*, ui::BoxRequest& request) {
          ShownBox box{request.caption, request.text, request.icon, {}};
          for (const ui::BoxButton& button : request.buttons) box.buttons.push_back(button.caption);
          boxes.push_back(box);
          return request.buttons.empty() ? ui::kBoxOk : request.buttons.front().result;
        }) {}
  std::vector<ShownBox> boxes;

 private:
  ui::ScopedBoxPresenter scope_;
};

// Answers the folder chooser without a dialog.
class FolderAnswer {
 public:
  explicit FolderAnswer(std::function<std::string(const std::string&)> answer)
      : previous_(ui::SetFolderChooser(
            [answer](QWidget*, const std::string& start) { return answer(start); })) {}
  ~FolderAnswer() { ui::SetFolderChooser(std::move(previous_)); }

 private:
  ui::FolderChooser previous_;
};

std::vector<std::string> MemoLines(ui::Tfp& window) { return window.LogLines(); }

// A real server holding `list` and one package "prog.zip" (made by zip) with the 1.1 build of
// the sample program and `padding` bytes of incompressible data, so the download takes blocks.
std::unique_ptr<UpdateServer> ServerWithPackage(const std::string& list_name,
                                                const std::vector<std::string>& lines,
                                                std::size_t padding = 0) {
  auto server = std::make_unique<UpdateServer>(RealFtpServer::Kind::kVsftpd);
  server->PutList(list_name, lines);
  server->PutPackage("prog", {{"prog.exe", SampleProgram(kVersion11), ""},
                              {"noise.bin", "", NoiseBytes(padding, 12345)}});
  return server;
}

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

 private:
  // A window for a fresh updater's folder, shown, with the first-show work done.
  std::unique_ptr<ui::Tfp> ShowWindow(const std::string& folder,
                                      std::vector<std::string> arguments = {"prog.exe",
                                                                            "lista.txt"}) {
    auto window = std::make_unique<ui::Tfp>(std::move(arguments), folder);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) return nullptr;
    // The first-show work runs from the message loop once the window is up.
    QTest::qWait(50);
    return window;
  }

  // Presses "Atualiza" and, from the message loop the run pumps, calls `action` once, as soon as
  // a download is under way (its data connection open, its log line shown).
  void ClickDuringTheDownload(ui::Tfp& window, const std::function<void()>& action) {
    bool done = false;
    QTimer poll;
    poll.setInterval(0);
    connect(&poll, &QTimer::timeout, this, [&] {
      if (done || window.updater().NetFTP1().DataChannel() == nullptr ||
          MemoLines(window).empty()) {
        return;
      }
      done = true;
      action();
    });
    poll.start();
    QTest::mouseClick(window.BitBtn1(), Qt::LeftButton);
    poll.stop();
  }

  bool ServerAvailable() {
    const std::string why = RealFtpServer::WhyUnavailable(RealFtpServer::Kind::kVsftpd);
    if (why.empty()) return true;
    qWarning("%s", why.c_str());
    return false;
  }

 private slots:
  void designMatchesTheWindow() {
    Sandbox sandbox;
    BoxRecorder boxes;
    auto window = ShowWindow(sandbox.path());
    QVERIFY(window);
    QCOMPARE(window->windowTitle(), QString::fromUtf8("Varnel - Sistema de atualização "));
    // The program's icon "MAINICON": every image of its group.
    const QList<QSize> icon_sizes = window->windowIcon().availableSizes();
    QCOMPARE(icon_sizes.size(), 4);
    const Qt::WindowFlags flags = window->windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));

    QCOMPARE(window->Client()->size(), QSize(484, 236));
    QCOMPARE(window->BitBtn1()->geometry(), QRect(192, 8, 100, 35));
    QCOMPARE(window->BitBtn1()->text(), QString("Atualiza"));
    QVERIFY(window->BitBtn1()->hasFocus());
    QCOMPARE(window->memo()->geometry(), QRect(0, 51, 484, 150));
    QVERIFY(window->memo()->isReadOnly());
    QCOMPARE(window->memo()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(window->memo()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QVERIFY(window->memo()->toPlainText().isEmpty());
    QCOMPARE(window->PxProgressBar1()->geometry(), QRect(0, 201, 484, 16));
    QCOMPARE(window->StatusBar1()->geometry(), QRect(0, 217, 484, 19));

    const ui::TPxProgressBar& bar = window->PxProgressBar1()->Bar();
    QCOMPARE(bar.Position(), 0);
    QCOMPARE(bar.Step(), 2);
    QCOMPARE(bar.MaxValue(), 100);

    for (int i = 0; i < 3; ++i) QCOMPARE(window->StatusPanel(i)->width(), 50);
    QCOMPARE(window->StatusPanel(0)->text(), QString::fromUtf8("Versão"));
    QCOMPARE(window->StatusPanel(1)->text(), QString("2.0.0.0"));
    QVERIFY(window->StatusPanel(2)->text().isEmpty());

    const QList<QAction*> top = window->menuBar()->actions();
    QCOMPARE(top.size(), 1);
    QCOMPARE(top[0]->text(), QString("Sistema"));
    const QList<QAction*> items = window->Sistema1()->actions();
    QCOMPARE(items.size(), 2);
    QCOMPARE(items[0]->text(), QString("Lista de executaveis"));
    QCOMPARE(items[1]->text(), QString("Encerra"));
    for (QAction* item : items) QVERIFY(item->shortcut().isEmpty());

    // The window's font and the log's fixed-pitch one, at 11 pixels.
    QCOMPARE(QFontInfo(window->font()).family(), QString("Tahoma"));
    QCOMPARE(window->font().pixelSize(), 11);
    QVERIFY(QFontInfo(window->memo()->font()).fixedPitch());
    QCOMPARE(window->memo()->font().pixelSize(), 11);
    QVERIFY(boxes.boxes.empty());
  }

  // A taller and wider window keeps the button at its place and the bottom controls on the
  // bottom edge at their heights, stretched to the new width.
  void resizingKeepsTheBottomControlsOnTheBottomEdge() {
    Sandbox sandbox;
    BoxRecorder boxes;
    auto window = ShowWindow(sandbox.path());
    QVERIFY(window);
    const QSize extra(116, 164);
    window->resize(window->size() + extra);
    QTRY_COMPARE(window->Client()->size(), QSize(600, 400));
    QCOMPARE(window->BitBtn1()->geometry(), QRect(192, 8, 100, 35));
    QCOMPARE(window->StatusBar1()->geometry(), QRect(0, 381, 600, 19));
    QCOMPARE(window->PxProgressBar1()->geometry(), QRect(0, 365, 600, 16));
    QCOMPARE(window->memo()->geometry(), QRect(0, 215, 600, 150));
    QCOMPARE(window->PxProgressBar1()->Bar().Width(), 600);
  }

  // The first show writes both engine files with the resources' bytes; a later start leaves the
  // files there alone, whatever they hold.
  void firstShowWritesTheEngineFilesOnce() {
    Sandbox sandbox;
    BoxRecorder boxes;
    const platform::ResourceSet& resources = platform::ProgramResources();
    const platform::Resource* engine32 = resources.Find("DLLFILE", "ZipEng190DLL");
    const platform::Resource* engine64 = resources.Find("DLLFILE", "ZipEng64DLL");
    QVERIFY(engine32 && engine64);
    {
      auto window = ShowWindow(sandbox.path());
      QVERIFY(window);
      QTRY_VERIFY(platform::FileExists(sandbox / "ZipEng64.so"));
      QVERIFY(ReadText(sandbox / "ZipEng190.so") == engine32->data);
      QVERIFY(ReadText(sandbox / "ZipEng64.so") == engine64->data);
      QVERIFY(window->updater().ZipArchiver1().DLL_Load());
    }
    platform::WriteFileBytes(sandbox / "ZipEng190.so", "not an engine");
    {
      auto window = ShowWindow(sandbox.path());
      QVERIFY(window);
      QCOMPARE(window->StatusPanel(1)->text(), QString("2.0.0.0"));
    }
    QCOMPARE(ReadText(sandbox / "ZipEng190.so"), std::string("not an engine"));
    QVERIFY(ReadText(sandbox / "ZipEng64.so") == engine64->data);
    QVERIFY(boxes.boxes.empty());
  }

  // An engine file that cannot be written: the error box says why, the rest of the first-show
  // work is skipped (no label), and the window is open all the same.
  void engineThatCannotBeWrittenIsShownInTheErrorBox() {
    Sandbox sandbox;
    BoxRecorder boxes;
    // A folder stands where the file would go, so the file cannot be made (even by root).
    std::filesystem::create_directory(sandbox / "ZipEng190.so");
    auto window = ShowWindow(sandbox.path());
    QVERIFY(window);
    QTRY_COMPARE(boxes.boxes.size(), std::size_t{1});
    QCOMPARE(boxes.boxes[0].caption, std::string("RIRurere"));
    QVERIFY(boxes.boxes[0].icon == ui::BoxIcon::kError);
    QVERIFY(boxes.boxes[0].text.find("ZipEng190.so") != std::string::npos);
    QCOMPARE(boxes.boxes[0].buttons.size(), std::size_t{1});
    QVERIFY(window->StatusPanel(1)->text().isEmpty());
    QVERIFY(window->isVisible());
    QVERIFY(window->BitBtn1()->isEnabled());
  }

  void encerraClosesTheWindowAndStartsNothing() {
    Sandbox sandbox;
    BoxRecorder boxes;
    CopyExecutable(SampleProgram(kVersion10), sandbox / "prog.exe");
    auto window = ShowWindow(sandbox.path());
    QVERIFY(window);
    window->Encerra1()->trigger();
    QVERIFY(!window->isVisible());
    QCOMPARE(window->TerminateCount(), 1);
    QTest::qWait(100);
    QVERIFY(!platform::FileExists(sandbox / "prog.exe.ran"));
  }

  // The button runs the update through the window: the log fills, a queued event runs while a
  // download is under way, the program is restarted and the window closes.
  void updateRunThroughTheButton() {
    if (!ServerAvailable()) QSKIP("vsftpd cannot run here");
    Sandbox sandbox;
    BoxRecorder boxes;
    auto server = ServerWithPackage("lista.txt", {ListLine("prog", "1.1.0.0")}, 300000);
    CopyExecutable(SampleProgram(kVersion10), sandbox / "prog.exe");
    const QString previous = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(sandbox.path()));
    auto window = ShowWindow(sandbox.path());
    QVERIFY(window);
    window->updater().SetConnectionSettings(server->Settings());

    bool queued_ran = false;
    bool download_running_then = false;
    int highest_position = 0;
    QTimer::singleShot(0, window.get(), [&] {
      queued_ran = true;
      download_running_then = window->updater().NetFTP1().DataChannel() != nullptr;
    });
    window->PxProgressBar1()->Bar().OnChange = [&](auto*) {
      highest_position = std::max(highest_position, window->PxProgressBar1()->Bar().Position());
    };
    // The hourglass shows while the archive component works, seen from inside the pumps.
    bool hourglass_while_extracting = false;
    QTimer watch;
    watch.setInterval(0);
    connect(&watch, &QTimer::timeout, this, [&] {
      const QCursor* cursor = QApplication::overrideCursor();
      if (window->updater().ZipArchiver1().Busy() && cursor != nullptr &&
          cursor->shape() == Qt::WaitCursor) {
        hourglass_while_extracting = true;
      }
    });
    watch.start();
    QTest::mouseClick(window->BitBtn1(), Qt::LeftButton);
    watch.stop();
    QDir::setCurrent(previous);
    QVERIFY(hourglass_while_extracting);
    QTRY_VERIFY(QApplication::overrideCursor() == nullptr);

    QVERIFY(queued_ran);
    QVERIFY(download_running_then);
    QVERIFY(highest_position >= 8);  // the package arrives in ten blocks of 32 KiB or so
    QCOMPARE(MemoLines(*window),
             (std::vector<std::string>{"Baixando: " + sandbox.path() + "/prog.zip", "Terminado"}));
    QCOMPARE(app::FileVersionLabel(sandbox / "prog.exe"), std::string("1.1.0.0"));
    QVERIFY(!window->isVisible());
    QCOMPARE(window->TerminateCount(), 1);
    QTRY_VERIFY(platform::FileExists(sandbox / "prog.exe.ran"));
    QVERIFY(boxes.boxes.empty());
  }

  // While a download pumps messages, "Lista de executaveis" runs to its end (its lines are in the
  // log, update.txt is saved) and the run goes on below it; the close button is held until the
  // run's handler has returned, and the window then closes.
  void menuAndCloseDuringARun() {
    if (!ServerAvailable()) QSKIP("vsftpd cannot run here");
    Sandbox sandbox;
    BoxRecorder boxes;
    FolderAnswer cancel([](const std::string& start) { return start; });
    auto server = ServerWithPackage("lista.txt", {ListLine("prog", "1.1.0.0")}, 300000);
    CopyExecutable(SampleProgram(kVersion10), sandbox / "prog.exe");
    const QString previous = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(sandbox.path()));
    auto window = ShowWindow(sandbox.path(), {"", "lista.txt"});
    QVERIFY(window);
    window->updater().SetConnectionSettings(server->Settings());

    bool acted = false;
    bool visible_after_close = false;
    ClickDuringTheDownload(*window, [&] {
      acted = true;
      window->Sistemas1()->trigger();
      window->close();
      visible_after_close = window->isVisible();
    });
    QDir::setCurrent(previous);

    QVERIFY(acted);
    QVERIFY(visible_after_close);
    const std::vector<std::string> log = MemoLines(*window);
    QCOMPARE(log.size(), std::size_t{2});
    QCOMPARE(log[0].substr(0, 4), std::string("prog"));
    QCOMPARE(log[0].substr(50), std::string(" 1.0.0.0"));
    QCOMPARE(log[1], std::string("Terminado"));
    QCOMPARE(ReadText(sandbox / "update.txt"), log[0] + "\r\n");
    QVERIFY(!window->isVisible());
    QCOMPARE(window->TerminateCount(), 1);
    QVERIFY(boxes.boxes.empty());
  }

  // The server dies in the middle of the package: the window logs the failed line, the run ends
  // as complete (the calling program is started again), the installed program is the old build
  // whole, and the next run through the window, with a server again, installs the new one.
  void serverKilledDuringTheDownload() {
    if (!ServerAvailable()) QSKIP("vsftpd cannot run here");
    Sandbox sandbox;
    BoxRecorder boxes;
    // Large enough that the server is still sending when it dies: loopback sockets buffer
    // several megabytes between the two ends.
    auto server = ServerWithPackage("lista.txt", {ListLine("prog", "1.1.0.0")}, 24u << 20);
    CopyExecutable(SampleProgram(kVersion10), sandbox / "prog.exe");
    const QString previous = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(sandbox.path()));
    {
      auto window = ShowWindow(sandbox.path());
      QVERIFY(window);
      window->updater().SetConnectionSettings(server->Settings());
      std::size_t sessions = 0;
      bool killed = false;
      ClickDuringTheDownload(*window, [&] {
        killed = true;
        sessions = server->server().Kill();
      });
      QVERIFY(killed);
      QVERIFY(sessions >= 1);
      QCOMPARE(MemoLines(*window),
               (std::vector<std::string>{"Baixando: " + sandbox.path() + "/prog.zip",
                                         "Falha ao baixar o arquivo: prog", "Terminado"}));
      QCOMPARE(app::FileVersionLabel(sandbox / "prog.exe"), std::string("1.0.0.0"));
      QCOMPARE(window->TerminateCount(), 1);
      QVERIFY(boxes.boxes.empty());
    }
    QTRY_VERIFY(platform::FileExists(sandbox / "prog.exe.ran"));
    platform::DeleteFile(sandbox / "prog.exe.ran");

    auto again = ServerWithPackage("lista.txt", {ListLine("prog", "1.1.0.0")}, 1000);
    auto window = ShowWindow(sandbox.path());
    QVERIFY(window);
    window->updater().SetConnectionSettings(again->Settings());
    QTest::mouseClick(window->BitBtn1(), Qt::LeftButton);
    QDir::setCurrent(previous);
    QCOMPARE(MemoLines(*window),
             (std::vector<std::string>{"Baixando: " + sandbox.path() + "/prog.zip", "Terminado"}));
    QCOMPARE(app::FileVersionLabel(sandbox / "prog.exe"), std::string("1.1.0.0"));
    QTRY_VERIFY(platform::FileExists(sandbox / "prog.exe.ran"));
    QVERIFY(boxes.boxes.empty());
  }

  // An error that leaves the run (the list is not on the server) reaches the error box with the
  // server's text; the button stays disabled and the window stays open.
  void errorLeavingTheRunReachesTheErrorBox() {
    if (!ServerAvailable()) QSKIP("vsftpd cannot run here");
    Sandbox sandbox;
    BoxRecorder boxes;
    auto server = ServerWithPackage("outra.txt", {});
    auto window = ShowWindow(sandbox.path());
    QVERIFY(window);
    window->updater().SetConnectionSettings(server->Settings());
    QTest::mouseClick(window->BitBtn1(), Qt::LeftButton);
    QCOMPARE(boxes.boxes.size(), std::size_t{1});
    QVERIFY(boxes.boxes[0].icon == ui::BoxIcon::kError);
    QCOMPARE(boxes.boxes[0].caption, std::string("RIRurere"));
    QCOMPARE(boxes.boxes[0].text, std::string("Failed to open file.\r\n"));
    QVERIFY(!window->BitBtn1()->isEnabled());
    QVERIFY(window->isVisible());
    QCOMPARE(window->TerminateCount(), 0);
  }

  // Nothing listens: the plain box with the application title, the button enabled again.
  void connectionFailureShowsThePlainBox() {
    Sandbox sandbox;
    BoxRecorder boxes;
    auto window = ShowWindow(sandbox.path());
    QVERIFY(window);
    window->updater().SetConnectionSettings({"127.0.0.1", 1, "user", "password"});
    QTest::mouseClick(window->BitBtn1(), Qt::LeftButton);
    QCOMPARE(boxes.boxes.size(), std::size_t{1});
    QCOMPARE(boxes.boxes[0].text, std::string("Erro ao tentar conexão com FTP"));
    QCOMPARE(boxes.boxes[0].caption, std::string("RIRurere"));
    QVERIFY(boxes.boxes[0].icon == ui::BoxIcon::kNone);
    QVERIFY(window->BitBtn1()->isEnabled());
    QVERIFY(window->memo()->toPlainText().isEmpty());
    QVERIFY(window->isVisible());
  }

  // The inventory from the menu: the chooser cancelled saves into the updater's folder; a chosen
  // folder gets the file; a second run replaces the log and the file.
  void inventoryThroughTheMenu() {
    Sandbox sandbox;
    BoxRecorder boxes;
    CopyExecutable(SampleProgram(kVersion10), sandbox / "prog.exe");
    CopyExecutable(SampleProgram(kUnversioned), sandbox / "tool.exe");
    auto window = ShowWindow(sandbox.path());
    QVERIFY(window);
    {
      FolderAnswer cancel([](const std::string& start) { return start; });
      window->Sistemas1()->trigger();
    }
    std::vector<std::string> log = MemoLines(*window);
    std::sort(log.begin(), log.end());
    const std::string pad(46, ' ');
    QCOMPARE(log, (std::vector<std::string>{"prog" + pad + " 1.0.0.0", "tool" + pad + " 0.0.0.0"}));
    std::string saved = ReadText(sandbox / "update.txt");
    QCOMPARE(saved.size(), 2 * (50 + 1 + 7 + 2));

    const std::string chosen = sandbox / "publicar";
    std::filesystem::create_directory(chosen);
    std::filesystem::remove(sandbox / "tool.exe");
    {
      FolderAnswer pick([&](const std::string&) { return chosen; });
      window->Sistemas1()->trigger();
    }
    QCOMPARE(MemoLines(*window), (std::vector<std::string>{"prog" + pad + " 1.0.0.0"}));
    QCOMPARE(ReadText(chosen + "/update.txt"), "prog" + pad + " 1.0.0.0\r\n");
    // A folder that cannot take the file: the error box, the log keeps the inventory.
    {
      FolderAnswer nowhere([&](const std::string&) { return sandbox / "nao/existe"; });
      window->Sistemas1()->trigger();
    }
    QCOMPARE(boxes.boxes.size(), std::size_t{1});
    QVERIFY(boxes.boxes[0].icon == ui::BoxIcon::kError);
    QCOMPARE(MemoLines(*window).size(), std::size_t{1});
  }
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
