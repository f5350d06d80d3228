// The update run against real FTP servers from Debian (vsftpd and pure-ftpd, started on
// 127.0.0.1), with packages made by Info-ZIP's zip, sample programs carrying real version
// resources and the real extraction engine: every way a run ends, its log lines, the files it
// leaves, the restart, the per-line failures, and what the progress handlers do meanwhile.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef _WIN32
// The platform layer's conversions at the system boundary; it brings windows.h.
#include "platform/win32/text.h"
#endif

#include "app/error_text.h"
#include "app/headless_host.h"
#include "app/support/update_fixture.h"
#include "app/unit_global.h"
#include "app/updater.h"
#include "platform/files.h"
#include "support/files.h"
#include "support/sandbox.h"
#include "support/wait_for.h"
#include "ui/progress_bar.h"

namespace atualiza::app::test_support {
namespace {

using atualiza::testing::Sandbox;
using atualiza::testing::WaitFor;
using Kind = RealFtpServer::Kind;
using Lines = std::vector<std::string>;

class UpdateRunTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    const std::string why = RealFtpServer::WhyUnavailable(GetParam());
    if (!why.empty()) GTEST_SKIP() << why;
    server_ = std::make_unique<UpdateServer>(GetParam());
    std::filesystem::create_directories(folder_);
    std::filesystem::create_directories(elsewhere_);
  }

  // An updater for this folder, shown once (engine files written, engine loaded).
  Updater& MakeUpdater(std::vector<std::string> arguments = {"prog.exe", "lista.txt"}) {
    updater_ = std::make_unique<Updater>(host_, std::move(arguments), folder_);
    updater_->SetConnectionSettings(server_->Settings());
    updater_->FormShow();
    EXPECT_TRUE(host_.Errors().empty()) << host_.Errors().front();
    return *updater_;
  }

  std::string In(const std::string& name) const { return folder_ + "/" + name; }
  // The package of a program: a new build of it and a data file.
  void PutProgramPackage(const std::string& name, const std::string& sample,
                         const std::string& data = "dados novos\n") {
    server_->PutPackage(name,
                        {{name + ".exe", SampleProgram(sample), ""}, {name + ".dat", "", data}});
  }

  Sandbox sandbox_;
  std::string folder_ = sandbox_ / "app";
  std::string elsewhere_ = sandbox_ / "elsewhere";
  std::unique_ptr<UpdateServer> server_;
  HeadlessHost host_;
  std::unique_ptr<Updater> updater_;
};

std::string KindName(const ::testing::TestParamInfo<Kind>& info) {
  std::string name(RealFtpServer::Name(info.param));
  std::erase(name, '-');
  return name;
}

// A complete run: one program outdated, one current, one missing locally; the outdated and the
// missing one are downloaded and extracted, the current one is skipped, the packages are deleted,
// the list stays, the program of the first argument is started and the updater asks to end.
TEST_P(UpdateRunTest, CompleteRunUpdatesWhatDiffersAndRestarts) {
  CopyExecutable(SampleProgram(kVersion10), In("prog.exe"));
  CopyExecutable(SampleProgram(kVersion11), In("current.exe"));
  platform::WriteFileBytes(In("prog.dat"), "dados velhos\n");
  server_->PutList("lista.txt", {ListLine("prog", "1.1.0.0"), ListLine("current", "1.1.0.0"),
                                 ListLine("novo", "1.1.0.0")});
  PutProgramPackage("prog", kVersion11);
  PutProgramPackage("novo", kVersion11, "novo\n");

  CurrentDirectory cwd(folder_);
  Updater& updater = MakeUpdater();
  EXPECT_EQ(updater.RunUpdate(), RunEnd::kComplete);

  EXPECT_EQ(host_.LogLines(),
            (Lines{"Baixando: " + In("prog.zip"), "Baixando: " + In("novo.zip"), "Terminado"}));
  EXPECT_TRUE(host_.Messages().empty());
  EXPECT_TRUE(host_.ArchiveDialogs().empty());
  EXPECT_TRUE(host_.ButtonEnabled());
  EXPECT_EQ(FileVersionLabel(In("prog.exe")), "1.1.0.0");
  EXPECT_EQ(FileVersionLabel(In("novo.exe")), "1.1.0.0");
  EXPECT_EQ(ReadText(In("prog.dat")), "dados novos\n");
  EXPECT_EQ(ReadText(In("novo.dat")), "novo\n");
  EXPECT_FALSE(platform::FileExists(In("prog.zip")));
  EXPECT_FALSE(platform::FileExists(In("novo.zip")));
  EXPECT_FALSE(platform::FileExists(In("current.zip")));
  EXPECT_TRUE(platform::FileExists(In("lista.txt")));
  EXPECT_FALSE(updater.NetFTP1().IsConnected());
  EXPECT_EQ(host_.TerminateRequests(), 1);
  // The restarted program is the new build, started by its full path with no arguments. (It
  // writes its current folder as the system spells it.)
  EXPECT_EQ(StartRecord(In("prog.exe.ran")), In("prog.exe") + "\t" + SystemPath(folder_) + "\n");
}

// Labels decide: equal labels are skipped even when the full versions differ; a program without
// a version resource is updated on every run, even when the list says "0.0.0.0"; a missing
// program of the first argument starts nothing and the run still completes.
TEST_P(UpdateRunTest, SkipRuleComparesLabels) {
  CopyExecutable(SampleProgram(kVersion215), In("cut.exe"));  // 2.15.3.120 reads 2.15.3.12
  CopyExecutable(SampleProgram(kUnversioned), In("bare.exe"));
  server_->PutList("lista.txt", {ListLine("cut", "2.15.3.12"), ListLine("bare", "0.0.0.0")});
  PutProgramPackage("bare", kUnversioned);

  CurrentDirectory cwd(folder_);
  Updater& updater = MakeUpdater({"absent.exe", "lista.txt"});
  EXPECT_EQ(updater.RunUpdate(), RunEnd::kComplete);
  EXPECT_EQ(host_.LogLines(), (Lines{"Baixando: " + In("bare.zip"), "Terminado"}));
  EXPECT_EQ(host_.TerminateRequests(), 1);
  EXPECT_FALSE(platform::FileExists(In("absent.exe")));
}

// Per-line failures are logged and the run goes on: a package missing on the server, a blank
// line (an empty name: ".zip" is asked for) and a name that would lead out of the folder.
TEST_P(UpdateRunTest, PerLineFailuresAreLoggedAndTheRunGoesOn) {
  server_->PutList("lista.txt", {ListLine("sumido", "1.0.0.0"), "", ListLine("../fora", "1.0.0.0"),
                                 ListLine("novo", "1.1.0.0")});
  PutProgramPackage("novo", kVersion11);

  CurrentDirectory cwd(folder_);
  Updater& updater = MakeUpdater();
  EXPECT_EQ(updater.RunUpdate(), RunEnd::kComplete);
  EXPECT_EQ(host_.LogLines(),
            (Lines{"Baixando: " + In("sumido.zip"), "Falha ao baixar o arquivo: sumido",
                   "Baixando: " + folder_ + "/.zip",
                   "Falha ao baixar o arquivo: ", "Falha ao baixar o arquivo: ../fora",
                   "Baixando: " + In("novo.zip"), "Terminado"}));
  EXPECT_EQ(FileVersionLabel(In("novo.exe")), "1.1.0.0");
  EXPECT_FALSE(platform::FileExists(sandbox_ / "fora.zip"));
  // A failed download leaves its empty package behind; the next run deletes it first.
  EXPECT_TRUE(platform::FileExists(In("sumido.zip")));
}

// An HTML error page served as a package: the archive component says it is not an archive, the
// run logs "Erro ao descompactar: " and stops there with the button disabled and the connection
// open; the lines after it are not processed and the package stays.
TEST_P(UpdateRunTest, PackageThatIsNotAnArchiveStopsTheRun) {
  server_->PutList("lista.txt", {ListLine("pagina", "1.0.0.0"), ListLine("novo", "1.1.0.0")});
  server_->PutRaw("pagina.zip", "<html><body><h1>404 Not Found</h1></body></html>\n");
  PutProgramPackage("novo", kVersion11);

  CurrentDirectory cwd(folder_);
  Updater& updater = MakeUpdater();
  EXPECT_EQ(updater.RunUpdate(), RunEnd::kPackageWithoutEntries);
  EXPECT_EQ(host_.LogLines(),
            (Lines{"Baixando: " + In("pagina.zip"), "Erro ao descompactar: " + In("pagina.zip")}));
  ASSERT_EQ(host_.ArchiveDialogs().size(), 1u);
  EXPECT_NE(host_.ArchiveDialogs()[0].find("This archive is not a valid Zip archive"),
            std::string::npos);
  EXPECT_FALSE(host_.ButtonEnabled());
  EXPECT_TRUE(updater.NetFTP1().IsConnected());
  EXPECT_TRUE(platform::FileExists(In("pagina.zip")));
  EXPECT_FALSE(platform::FileExists(In("novo.exe")));
  EXPECT_EQ(host_.TerminateRequests(), 0);
}

// A list the server does not have: the error leaves the run (the window's error box shows the
// server's reply) and the button stays disabled; nothing is started.
TEST_P(UpdateRunTest, MissingListEndsTheRunWithTheServersReply) {
  CopyExecutable(SampleProgram(kVersion10), In("prog.exe"));
  CurrentDirectory cwd(folder_);
  Updater& updater = MakeUpdater();
  updater.BitBtn1Click();
  // The reply's own text, as the server wrote it (its line end too, which sorts before "." and so
  // gets no full stop).
  const std::string reply = GetParam() == Kind::kVsftpd
                                ? "Failed to open file."
                                : "Can't open lista.txt: No such file or directory";
  EXPECT_EQ(host_.Errors(), (Lines{reply + "\r\n"}));
  EXPECT_FALSE(host_.ButtonEnabled());
  EXPECT_TRUE(host_.LogLines().empty());
  EXPECT_EQ(host_.TerminateRequests(), 0);
  EXPECT_FALSE(platform::FileExists(In("prog.exe.ran")));
}

// Packages are extracted into the process's current directory, not the updater's folder.
TEST_P(UpdateRunTest, ExtractsIntoTheCurrentDirectory) {
  server_->PutList("lista.txt", {ListLine("novo", "1.1.0.0")});
  PutProgramPackage("novo", kVersion11);
  CurrentDirectory cwd(elsewhere_);
  Updater& updater = MakeUpdater();
  EXPECT_EQ(updater.RunUpdate(), RunEnd::kComplete);
  EXPECT_EQ(FileVersionLabel(elsewhere_ + "/novo.exe"), "1.1.0.0");
  EXPECT_FALSE(platform::FileExists(In("novo.exe")));
  EXPECT_FALSE(platform::FileExists(In("novo.zip")));
}

// The server goes away in the middle of the list: every remaining line fails on its own line.
TEST_P(UpdateRunTest, ServerStoppedMidListFailsEachRemainingLine) {
  server_->PutList("lista.txt", {ListLine("um", "1.1.0.0"), ListLine("dois", "1.1.0.0"),
                                 ListLine("tres", "1.1.0.0")});
  PutProgramPackage("um", kVersion11);
  PutProgramPackage("dois", kVersion11);
  PutProgramPackage("tres", kVersion11);
  CurrentDirectory cwd(folder_);
  Updater& updater = MakeUpdater();
  // As soon as the first package is in place, the server is stopped.
  bool stopped = false;
  host_.on_process_messages = [&] {
    if (!stopped && !host_.LogLines().empty() && platform::FileExists(In("um.exe"))) {
      stopped = true;
      server_.reset();
    }
  };
  try {
    updater.RunUpdate();
  } catch (const std::exception&) {
    // Closing a connection whose server is gone may fail; that ends the run as an error.
  }
  ASSERT_TRUE(stopped);
  const Lines log = host_.LogLines();
  ASSERT_GE(log.size(), 5u);
  EXPECT_EQ(log[0], "Baixando: " + In("um.zip"));
  EXPECT_EQ(log[1], "Baixando: " + In("dois.zip"));
  EXPECT_EQ(log[2], "Falha ao baixar o arquivo: dois");
  EXPECT_EQ(log[3], "Baixando: " + In("tres.zip"));
  EXPECT_EQ(log[4], "Falha ao baixar o arquivo: tres");
  EXPECT_EQ(FileVersionLabel(In("um.exe")), "1.1.0.0");
}

// While a download runs, the progress handlers pump messages (the data connection is open at
// that moment) and move the bar: a 100000-byte package arrives in four blocks, so with Step 2
// the bar goes 2, 4, 6, 8 and back to 0; the extraction then sets range 0-100, position 1,
// Step 1, and puts it back to 0 at its end.
TEST_P(UpdateRunTest, ProgressHandlersPumpAndMoveTheBar) {
  server_->PutList("lista.txt", {ListLine("grande", "1.0.0.0")});
  server_->PutRaw("grande.zip", std::string(100000, 'x'));
  CurrentDirectory cwd(folder_);
  Updater& updater = MakeUpdater();
  ui::TPxProgressBar& bar = host_.ProgressBar();
  std::vector<int> positions;
  bar.OnChange = [&](void*) { positions.push_back(bar.Position()); };
  int pumps_during_transfer = 0;
  host_.on_process_messages = [&] {
    if (updater.NetFTP1().DataChannel() != nullptr) ++pumps_during_transfer;
  };
  EXPECT_EQ(updater.RunUpdate(), RunEnd::kPackageWithoutEntries);  // 100000 x's are no archive
  EXPECT_GT(pumps_during_transfer, 0);
  // The list (a few bytes: one block) and then the package.
  EXPECT_EQ(positions, (std::vector<int>{2, 0, 2, 4, 6, 8, 0}));
  EXPECT_EQ(bar.MaxValue(), 100);
}

// Menu commands pumped in the middle of a run: the inventory runs to its end inside the pump and
// the run goes on adding its lines below it; "Encerra" takes effect only after the run returns.
TEST_P(UpdateRunTest, InventoryAndEncerraDuringARun) {
  CopyExecutable(SampleProgram(kVersion10), In("prog.exe"));
  server_->PutList("lista.txt", {ListLine("prog", "1.1.0.0")});
  PutProgramPackage("prog", kVersion11);
  CurrentDirectory cwd(folder_);
  Updater& updater = MakeUpdater({"", "lista.txt"});
  bool done = false;
  int terminate_requests_inside = -1;
  host_.on_process_messages = [&] {
    if (done || updater.NetFTP1().DataChannel() == nullptr || host_.LogLines().empty()) return;
    done = true;
    updater.Sistemas1Click();
    updater.Encerra1Click();
    terminate_requests_inside = host_.TerminateRequests();
  };
  updater.BitBtn1Click();
  ASSERT_TRUE(done);
  EXPECT_EQ(terminate_requests_inside, 0);
  EXPECT_EQ(host_.TerminateRequests(), 1);
  const Lines log = host_.LogLines();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].substr(0, 4), "prog");
  EXPECT_EQ(log[0].substr(50), " 1.0.0.0");
  EXPECT_EQ(log[1], "Terminado");
  EXPECT_EQ(ReadText(In("update.txt")), log[0] + "\r\n");
  EXPECT_TRUE(host_.Errors().empty());
}

#ifdef _WIN32
// A program started for the test and ended by it: its handle, and the "<path>.go" file that
// tells it to end (support/waiting_program.c).
class RunningProgram {
 public:
  explicit RunningProgram(const std::string& path) : path_(path) {
    const std::wstring file = platform::win32::Widen(path);
    std::wstring line = L"\"" + file + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(file.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &process)) {
      throw std::runtime_error("cannot start " + path);
    }
    ::CloseHandle(process.hThread);
    process_ = process.hProcess;
  }
  ~RunningProgram() {
    End();
    ::CloseHandle(process_);
  }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  // Tells it to end and waits for that; ends it by force when it does not.
  void End() {
    platform::WriteFileBytes(path_ + ".go", "");
    if (::WaitForSingleObject(process_, 30000) != WAIT_OBJECT_0) {
      ::TerminateProcess(process_, 1);
      ::WaitForSingleObject(process_, INFINITE);
    }
  }

 private:
  std::string path_;
  HANDLE process_ = nullptr;
};

// Windows does not let the file of a running program be replaced. The package of a program that
// is running: its other files are installed, the program's own file fails and is reported as
// that line's failure in the log, the running build stays whole, no temporary file is left
// beside it and the package stays; once the program has ended, the next run
// installs the new build. (The running program carries no version, so every run updates it.)
TEST_P(UpdateRunTest, RunningProgramIsNotReplaced) {
  CopyExecutable(ATUALIZA_WAITING_PROGRAM, In("prog.exe"));
  platform::WriteFileBytes(In("prog.dat"), "dados velhos\n");
  const std::string running_build = ReadText(In("prog.exe"));
  server_->PutList("lista.txt", {ListLine("prog", "1.1.0.0")});
  PutProgramPackage("prog", kVersion11);
  RunningProgram running(In("prog.exe"));
  ASSERT_TRUE(WaitFor([&] { return platform::FileExists(In("prog.exe.started")); }));

  CurrentDirectory cwd(folder_);
  Updater& updater = MakeUpdater({"", "lista.txt"});
  EXPECT_EQ(updater.RunUpdate(), RunEnd::kComplete);
  EXPECT_EQ(host_.LogLines(),
            (Lines{"Baixando: " + In("prog.zip"), "Falha ao baixar o arquivo: prog", "Terminado"}));
  EXPECT_TRUE(ReadText(In("prog.exe")) == running_build);
  EXPECT_EQ(ReadText(In("prog.dat")), "dados novos\n");
  std::set<std::string> names = atualiza::testing::NamesIn(folder_);
  std::erase_if(names, [](const std::string& name) { return name.starts_with("ZipEng"); });
  EXPECT_EQ(names, (std::set<std::string>{"lista.txt", "prog.dat", "prog.exe", "prog.exe.started",
                                          "prog.zip"}));

  running.End();
  EXPECT_EQ(updater.RunUpdate(), RunEnd::kComplete);
  EXPECT_EQ(FileVersionLabel(In("prog.exe")), "1.1.0.0");
  EXPECT_FALSE(platform::FileExists(In("prog.zip")));
}
#endif

INSTANTIATE_TEST_SUITE_P(RealServers, UpdateRunTest,
                         ::testing::Values(Kind::kVsftpd, Kind::kPureFtpd), KindName);

// A connection that fails (nothing listens on the port): the plain box "Erro ao tentar conexão
// com FTP", the button enabled again, an empty log, nothing downloaded or started.
TEST(UpdateRunConnectionTest, ConnectionFailureShowsTheBoxAndEnablesTheButton) {
  Sandbox sandbox;
  HeadlessHost host;
  Updater updater(host, {"prog.exe", "lista.txt"}, sandbox.path());
  // A port that was free a moment ago: connecting to it is refused.
  updater.SetConnectionSettings(ConnectionSettings{"127.0.0.1", 1, "user", "password"});
  host.AddLogLine("from before");
  EXPECT_EQ(updater.RunUpdate(), RunEnd::kConnectionFailed);
  EXPECT_EQ(host.Messages(), (Lines{"Erro ao tentar conexão com FTP"}));
  EXPECT_TRUE(host.ButtonEnabled());
  EXPECT_TRUE(host.LogLines().empty());
  EXPECT_EQ(host.TerminateRequests(), 0);
  EXPECT_FALSE(platform::FileExists(sandbox / "lista.txt"));
}

// A wrong password is a failed connection too.
TEST(UpdateRunConnectionTest, WrongPasswordIsAFailedConnection) {
  const std::string why = RealFtpServer::WhyUnavailable(RealFtpServer::Kind::kVsftpd);
  if (!why.empty()) GTEST_SKIP() << why;
  auto server = RealFtpServer::Start(RealFtpServer::Kind::kVsftpd);
  Sandbox sandbox;
  HeadlessHost host;
  Updater updater(host, {"prog.exe", "lista.txt"}, sandbox.path());
  updater.SetConnectionSettings(ConnectionSettings{
      server->host(), static_cast<std::uint16_t>(server->port()), server->user(), "wrong"});
  EXPECT_EQ(updater.RunUpdate(), RunEnd::kConnectionFailed);
  EXPECT_EQ(host.Messages(), (Lines{"Erro ao tentar conexão com FTP"}));
  EXPECT_FALSE(updater.NetFTP1().IsConnected());
}

}  // namespace
}  // namespace atualiza::app::test_support
