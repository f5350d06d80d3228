// atualiza-cli update: the update run without a window, as an installed program runs it. The
// tool is copied into an updater's folder of its own (so that folder is its executable's), the
// server is proftpd from Debian on 127.0.0.1, reached through the environment overrides, and the
// process is started from another folder, where the packages land.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/support/update_fixture.h"
#include "app/unit_global.h"
#include "platform/files.h"
#include "support/sandbox.h"
#include "support/wait_for.h"

namespace atualiza::app::test_support {
namespace {

using atualiza::testing::Sandbox;

class UpdateCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = RealFtpServer::WhyUnavailable(RealFtpServer::Kind::kProftpd);
    if (!why.empty()) GTEST_SKIP() << why;
    server_ = std::make_unique<UpdateServer>(RealFtpServer::Kind::kProftpd);
    std::filesystem::create_directories(folder_);
    std::filesystem::create_directories(work_);
    CopyExecutable(ATUALIZA_CLI, cli_);
    RealFtpServer& server = server_->server();
    SetEnvironment("ATUALIZA_FTP_HOST", server.host());
    SetEnvironment("ATUALIZA_FTP_PORT", std::to_string(server.port()));
    SetEnvironment("ATUALIZA_FTP_USER", server.user());
    SetEnvironment("ATUALIZA_FTP_PASSWORD", server.password());
  }

  // Runs the copied tool from the work folder (or util-linux's script, when given first, to put it
  // on a pseudo-terminal); standard output and error come back together, as lines.
  ProgramRun Run(std::vector<std::string> args) {
    if (args.empty() || args[0] != "/usr/bin/script") {
      args.insert(args.begin(), {cli_, "update"});
    }
    CurrentDirectory cwd(work_);
    ProgramRun run = RunProgram(args, ErrorStream::kMerged);
    run.out = FromTextMode(run.out);
    return run;
  }

  Sandbox sandbox_;
  std::string folder_ = sandbox_ / "app";
  std::string work_ = sandbox_ / "work";
  std::string cli_ = folder_ + "/" + kCliFile;
  std::unique_ptr<UpdateServer> server_;
};

TEST_F(UpdateCliTest, CompleteRunPrintsTheLogAndRestarts) {
  CopyExecutable(SampleProgram(kVersion10), folder_ + "/prog.exe");
  server_->PutList("lista.txt", {ListLine("prog", "1.1.0.0")});
  server_->PutPackage(
      "prog", {{"prog.exe", SampleProgram(kVersion11), ""}, {"leia-me.txt", "", "versão 1.1\n"}});
  auto result = Run({"prog.exe", "lista.txt"});
  EXPECT_EQ(result.exit_code, 0) << result.out;
  EXPECT_EQ(result.out, "Baixando: " + folder_ + "/prog.zip\nTerminado\n");
  // The package went into the folder the tool was started in; the installed program there is
  // the new one, the one in the updater's folder is untouched and is what gets started.
  EXPECT_EQ(FileVersionLabel(work_ + "/prog.exe"), "1.1.0.0");
  EXPECT_EQ(ReadText(work_ + "/leia-me.txt"), "versão 1.1\n");
  EXPECT_EQ(FileVersionLabel(folder_ + "/prog.exe"), "1.0.0.0");
  EXPECT_FALSE(platform::FileExists(folder_ + "/prog.zip"));
  EXPECT_TRUE(platform::FileExists(folder_ + "/" + kEngine64File));
  EXPECT_EQ(StartRecord(folder_ + "/prog.exe.ran"),
            folder_ + "/prog.exe\t" + SystemPath(work_) + "\n");
}

// Each way a run ends has its own exit status; message-box texts go to standard error.
TEST_F(UpdateCliTest, ExitStatusTellsHowTheRunEnded) {
  server_->PutList("quebrada.txt", {ListLine("pagina", "1.0.0.0")});
  server_->PutRaw("pagina.zip", "<html>Not Found</html>");

  auto not_archive = Run({"prog.exe", "quebrada.txt"});
  EXPECT_EQ(not_archive.exit_code, 4) << not_archive.out;
  EXPECT_NE(not_archive.out.find("This archive is not a valid Zip archive"), std::string::npos)
      << not_archive.out;
  EXPECT_NE(not_archive.out.find("Erro ao descompactar: " + folder_ + "/pagina.zip"),
            std::string::npos);

  auto no_list = Run({"prog.exe", "ausente.txt"});
  EXPECT_EQ(no_list.exit_code, 1) << no_list.out;
  EXPECT_NE(no_list.out.find("ausente.txt"), std::string::npos) << no_list.out;

  SetEnvironment("ATUALIZA_FTP_PASSWORD", "errada");
  auto refused = Run({"prog.exe", "lista.txt"});
  EXPECT_EQ(refused.exit_code, 3) << refused.out;
  EXPECT_EQ(refused.out, "Erro ao tentar conexão com FTP\n");

  SetEnvironment("ATUALIZA_FTP_PORT", "porta");
  auto bad_port = Run({"prog.exe", "lista.txt"});
  EXPECT_EQ(bad_port.exit_code, 2) << bad_port.out;
  EXPECT_NE(bad_port.out.find("ATUALIZA_FTP_PORT"), std::string::npos);

  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"prog.exe"},
                                             {"--timeout", "prog.exe", "lista.txt"},
                                             {"--timeout", "0", "prog.exe", "lista.txt"},
                                             {"--timeout", "2147483648", "prog.exe", "lista.txt"},
                                             {"prog.exe", "lista.txt", "--timeout"}}) {
    auto usage = Run(args);
    EXPECT_EQ(usage.exit_code, 2) << ::testing::PrintToString(args) << usage.out;
    EXPECT_NE(usage.out.find("usage: atualiza-cli update"), std::string::npos) << usage.out;
  }
}

#ifndef _WIN32
// On a terminal each download and the extraction show one line of progress, redrawn in place;
// --quiet leaves only the log. The terminal is a pseudo-terminal made by util-linux's script.
TEST_F(UpdateCliTest, ProgressLinesOnATerminalOnly) {
  server_->PutList("lista.txt", {ListLine("prog", "1.1.0.0")});
  server_->PutPackage("prog", {{"prog.exe", SampleProgram(kVersion11), ""},
                               {"dados.txt", "", std::string(200000, 'd')}});
  auto on_terminal = [&](const std::string& options) {
    std::filesystem::remove(folder_ + "/prog.exe");
    return Run({"/usr/bin/script", "-qec", cli_ + " update " + options + " prog.exe lista.txt",
                "/dev/null"});
  };
  auto shown = on_terminal("");
  EXPECT_EQ(shown.exit_code, 0) << shown.out;
  EXPECT_NE(shown.out.find("\rdownload "), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("\rextract "), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find(" of "), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("Terminado"), std::string::npos);

  auto quiet = on_terminal("--quiet");
  EXPECT_EQ(quiet.exit_code, 0) << quiet.out;
  EXPECT_EQ(quiet.out.find("download "), std::string::npos) << quiet.out;
  EXPECT_NE(quiet.out.find("Terminado"), std::string::npos);
}
#endif

}  // namespace
}  // namespace atualiza::app::test_support
