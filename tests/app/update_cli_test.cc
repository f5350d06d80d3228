// atualiza-cli update: the update run without a window, as an installed program runs it. The
// tool is copied into an updater's folder of its own (so that folder is its executable's), the
// server is proftpd from Debian on 127.0.0.1, reached through the environment overrides, and the
// process is started from another folder, where the packages land.
#include <gtest/gtest.h>
#include <stdlib.h>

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
using atualiza::testing::WaitFor;

class UpdateCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = RealFtpServer::WhyUnavailable(RealFtpServer::Kind::kProftpd);
    if (!why.empty()) GTEST_SKIP() << why;
    server_ = std::make_unique<UpdateServer>(RealFtpServer::Kind::kProftpd);
    std::filesystem::create_directories(folder_);
    std::filesystem::create_directories(work_);
    CopyExecutable(ATUALIZA_CLI, folder_ + "/atualiza-cli");
    RealFtpServer& server = server_->server();
    setenv("ATUALIZA_FTP_HOST", server.host().c_str(), 1);
    setenv("ATUALIZA_FTP_PORT", std::to_string(server.port()).c_str(), 1);
    setenv("ATUALIZA_FTP_USER", server.user().c_str(), 1);
    setenv("ATUALIZA_FTP_PASSWORD", server.password().c_str(), 1);
  }

  // Runs the copied tool from the work folder (or util-linux's script, when given first, to put it
  // on a pseudo-terminal); standard output and error come back together.
  ftp::test_support::ProgramResult Run(std::vector<std::string> args) {
    if (args.empty() || args[0] != "/usr/bin/script") {
      args.insert(args.begin(), {folder_ + "/atualiza-cli", "update"});
    }
    CurrentDirectory cwd(work_);
    return ftp::test_support::RunProgram(args);
  }

  Sandbox sandbox_;
  std::string folder_ = sandbox_ / "app";
  std::string work_ = sandbox_ / "work";
  std::unique_ptr<UpdateServer> server_;
};

TEST_F(UpdateCliTest, CompleteRunPrintsTheLogAndRestarts) {
  CopyExecutable(SampleProgram(kVersion10), folder_ + "/prog.exe");
  server_->PutList("lista.txt", {ListLine("prog", "1.1.0.0")});
  server_->PutPackage(
      "prog", {{"prog.exe", SampleProgram(kVersion11), ""}, {"leia-me.txt", "", "versão 1.1\n"}});
  auto result = Run({"prog.exe", "lista.txt"});
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(result.output, "Baixando: " + folder_ + "/prog.zip\nTerminado\n");
  // The package went into the folder the tool was started in; the installed program there is
  // the new one, the one in the updater's folder is untouched and is what gets started.
  EXPECT_EQ(FileVersionLabel(work_ + "/prog.exe"), "1.1.0.0");
  EXPECT_EQ(ReadText(work_ + "/leia-me.txt"), "versão 1.1\n");
  EXPECT_EQ(FileVersionLabel(folder_ + "/prog.exe"), "1.0.0.0");
  EXPECT_FALSE(platform::FileExists(folder_ + "/prog.zip"));
  EXPECT_TRUE(platform::FileExists(folder_ + "/ZipEng64.so"));
  ASSERT_TRUE(WaitFor([&] { return platform::FileExists(folder_ + "/prog.exe.ran"); }));
  EXPECT_EQ(ReadText(folder_ + "/prog.exe.ran"), folder_ + "/prog.exe\t" + work_ + "\n");
}

// Each way a run ends has its own exit status; message-box texts go to standard error.
TEST_F(UpdateCliTest, ExitStatusTellsHowTheRunEnded) {
  server_->PutList("quebrada.txt", {ListLine("pagina", "1.0.0.0")});
  server_->PutRaw("pagina.zip", "<html>Not Found</html>");

  auto not_archive = Run({"prog.exe", "quebrada.txt"});
  EXPECT_EQ(not_archive.exit_code, 4) << not_archive.output;
  EXPECT_NE(not_archive.output.find("This archive is not a valid Zip archive"), std::string::npos)
      << not_archive.output;
  EXPECT_NE(not_archive.output.find("Erro ao descompactar: " + folder_ + "/pagina.zip"),
            std::string::npos);

  auto no_list = Run({"prog.exe", "ausente.txt"});
  EXPECT_EQ(no_list.exit_code, 1) << no_list.output;
  EXPECT_NE(no_list.output.find("ausente.txt"), std::string::npos) << no_list.output;

  setenv("ATUALIZA_FTP_PASSWORD", "errada", 1);
  auto refused = Run({"prog.exe", "lista.txt"});
  EXPECT_EQ(refused.exit_code, 3) << refused.output;
  EXPECT_EQ(refused.output, "Erro ao tentar conexão com FTP\n");

  setenv("ATUALIZA_FTP_PORT", "porta", 1);
  auto bad_port = Run({"prog.exe", "lista.txt"});
  EXPECT_EQ(bad_port.exit_code, 2) << bad_port.output;
  EXPECT_NE(bad_port.output.find("ATUALIZA_FTP_PORT"), std::string::npos);

  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"prog.exe"},
                                             {"--timeout", "prog.exe", "lista.txt"},
                                             {"--timeout", "0", "prog.exe", "lista.txt"},
                                             {"--timeout", "2147483648", "prog.exe", "lista.txt"},
                                             {"prog.exe", "lista.txt", "--timeout"}}) {
    auto usage = Run(args);
    EXPECT_EQ(usage.exit_code, 2) << ::testing::PrintToString(args) << usage.output;
    EXPECT_NE(usage.output.find("usage: atualiza-cli update"), std::string::npos) << usage.output;
  }
}

// On a terminal each download and the extraction show one line of progress, redrawn in place;
// --quiet leaves only the log. The terminal is a pseudo-terminal made by util-linux's script.
TEST_F(UpdateCliTest, ProgressLinesOnATerminalOnly) {
  server_->PutList("lista.txt", {ListLine("prog", "1.1.0.0")});
  server_->PutPackage("prog", {{"prog.exe", SampleProgram(kVersion11), ""},
                               {"dados.txt", "", std::string(200000, 'd')}});
  auto on_terminal = [&](const std::string& options) {
    std::filesystem::remove(folder_ + "/prog.exe");
    return Run({"/usr/bin/script", "-qec",
                folder_ + "/atualiza-cli update " + options + " prog.exe lista.txt", "/dev/null"});
  };
  auto shown = on_terminal("");
  EXPECT_EQ(shown.exit_code, 0) << shown.output;
  EXPECT_NE(shown.output.find("\rdownload "), std::string::npos) << shown.output;
  EXPECT_NE(shown.output.find("\rextract "), std::string::npos) << shown.output;
  EXPECT_NE(shown.output.find(" of "), std::string::npos) << shown.output;
  EXPECT_NE(shown.output.find("Terminado"), std::string::npos);

  auto quiet = on_terminal("--quiet");
  EXPECT_EQ(quiet.exit_code, 0) << quiet.output;
  EXPECT_EQ(quiet.output.find("download "), std::string::npos) << quiet.output;
  EXPECT_NE(quiet.output.find("Terminado"), std::string::npos);
}

}  // namespace
}  // namespace atualiza::app::test_support
