// The update run when things go wrong, end to end: a real server (vsftpd, pure-ftpd and proftpd
// from Debian on 127.0.0.1) killed in the middle of the list, of a package or between two
// packages, in the updater and under atualiza-cli; a scripted server that stops answering on the
// control connection, stops sending on the data connection or closes it halfway, or answers 421;
// a disk that fills up during a download or an extraction; a read-only updater's
// folder; packages that are not what they claim to be. For each: the log and the way the run
// ends follow the updater's rules, every installed program is either the old build or the new
// one whole, no temporary file is left beside them, and the next run, with the fault gone,
// updates everything.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/headless_host.h"
#include "app/support/update_fixture.h"
#include "app/unit_global.h"
#include "app/updater.h"
#include "ftp/support/scripted_ftp_server.h"
#include "platform/files.h"
#include "support/files.h"
#include "support/sandbox.h"
#include "ui/progress_bar.h"

namespace atualiza::app::test_support {
namespace {

using atualiza::testing::NamesIn;
using atualiza::testing::Sandbox;
using ftp::testing::FtpPeer;
using ftp::testing::ScriptedFtpServer;
using Kind = RealFtpServer::Kind;
using Lines = std::vector<std::string>;

// Short waits for the client, so that a stalled server costs a second, not a minute.
constexpr int kShortTimeoutMs = 1000;
// How long a silent script waits for the client to give up and close the connection: far past
// the client's time-out; a client that never gives up fails the script.
constexpr int kGiveUpMs = 20000;

#ifndef _WIN32
// A tmpfs mounted over a folder for one test, unmounted again when the object goes away.
class TmpfsMount {
 public:
  TmpfsMount(std::string folder, const std::string& options) : folder_(std::move(folder)) {
    auto result = ftp::test_support::RunProgram(
        {"/usr/bin/mount", "-t", "tmpfs", "-o", options, "tmpfs", folder_});
    if (result.exit_code != 0) throw std::runtime_error("mount failed: " + result.output);
    mounted_ = true;
  }
  ~TmpfsMount() { Unmount(); }
  void Remount(const std::string& options) {
    auto result =
        ftp::test_support::RunProgram({"/usr/bin/mount", "-o", "remount," + options, folder_});
    if (result.exit_code != 0) throw std::runtime_error("remount failed: " + result.output);
  }
  // Empty when unmounted; else umount's complaint (the folder is still in use).
  std::string Unmount() {
    if (!mounted_) return "";
    auto result = ftp::test_support::RunProgram({"/usr/bin/umount", folder_});
    if (result.exit_code != 0) return result.output.empty() ? "umount failed" : result.output;
    mounted_ = false;
    return "";
  }

 private:
  std::string folder_;
  bool mounted_ = false;
};

std::uint64_t FreeBytes(const std::string& folder) {
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) throw std::runtime_error("statvfs " + folder);
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

#endif

// How a run ended: the end it returned, or the text of what escaped it.
struct Outcome {
  std::optional<RunEnd> end;
  std::string error;
};

class FaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(folder_);
    old_build_ = ReadText(SampleProgram(kVersion10));
    new_build_ = ReadText(SampleProgram(kVersion11));
    ASSERT_NE(old_build_, new_build_);
  }

  void TearDown() override {
    updater_.reset();
#ifndef _WIN32
    if (mount_) {
      EXPECT_EQ(mount_->Unmount(), "");
    }
#endif
  }

#ifndef _WIN32
  bool Root() const { return ::geteuid() == 0; }
#endif

  // Skips the test when the server cannot run here (the caller returns when IsSkipped()).
  void StartRealServer(Kind kind = Kind::kVsftpd) {
    const std::string why = RealFtpServer::WhyUnavailable(kind);
    if (!why.empty()) GTEST_SKIP() << why;
    server_ = std::make_unique<UpdateServer>(kind);
  }

  // An updater for the folder, shown once, talking to `port` with `user`/`password`.
  Updater& MakeUpdater(const std::string& host, int port, const std::string& user,
                       const std::string& password) {
    updater_ = std::make_unique<Updater>(host_, Lines{"", "lista.txt"}, folder_);
    updater_->FormShow();
    EXPECT_TRUE(host_.Errors().empty()) << host_.Errors().front();
    Aim(host, port, user, password);
    updater_->NetFTP1().SetReadTimeout(kShortTimeoutMs);
    updater_->NetFTP1().SetTransferTimeout(kShortTimeoutMs);
    return *updater_;
  }
  Updater& MakeUpdater() {
    const ConnectionSettings settings = server_->Settings();
    return MakeUpdater(settings.host, settings.port, settings.username, settings.password);
  }
  void Aim(const std::string& host, int port, const std::string& user,
           const std::string& password) {
    updater_->SetConnectionSettings(
        ConnectionSettings{host, static_cast<std::uint16_t>(port), user, password});
  }

  Outcome Run() {
    Outcome outcome;
    try {
      outcome.end = updater_->RunUpdate();
    } catch (const std::exception& error) {
      outcome.error = error.what();
    }
    return outcome;
  }

  std::string In(const std::string& name) const { return folder_ + "/" + name; }

  // A program's package: its new build and a data file.
  std::vector<PackageEntry> ProgramPackage(const std::string& name, const std::string& data) {
    return {{name + ".exe", SampleProgram(kVersion11), ""}, {name + ".dat", "", data}};
  }
  std::string PackageBytes(const std::vector<PackageEntry>& entries,
                           Compression compression = Compression::kDeflated) {
    const std::string archive = sandbox_ / "made.zip";
    MakeZip(archive, entries, sandbox_ / "staging", compression);
    return ReadText(archive);
  }

  // The installed build of a program is one of the two, whole.
  void ExpectBuild(const std::string& name, const std::string& build) {
    const std::string bytes = ReadText(In(name + ".exe"));
    EXPECT_TRUE(bytes == old_build_ || bytes == new_build_)
        << name << ".exe is neither build whole (" << bytes.size() << " bytes)";
    EXPECT_EQ(bytes == new_build_ ? "new" : "old", build) << name;
  }
  void ExpectOnlyFiles(const std::set<std::string>& expected) {
    std::set<std::string> names = NamesIn(folder_);
    // The engine files FormShow writes.
    std::erase_if(names, [](const std::string& name) { return name.starts_with("ZipEng"); });
    EXPECT_EQ(names, expected);
  }

  Sandbox sandbox_;
  std::string folder_ = sandbox_ / "app";
  std::string old_build_;
  std::string new_build_;
  std::unique_ptr<UpdateServer> server_;
#ifndef _WIN32
  // Unmounted in TearDown, once the updater (which maps the engine from the folder) is gone.
  std::optional<TmpfsMount> mount_;
#endif
  HeadlessHost host_;
  std::unique_ptr<Updater> updater_;
};

// --- A real server killed --------------------------------------------------------------------

enum class KillPoint { kDuringList, kDuringPackage, kBetweenPackages };

struct KillCase {
  const char* name;
  KillPoint point;
  Lines log;                         // "@" stands for the updater's folder
  std::optional<RunEnd> end;         // none: the run ends in an error
  std::string um_build, dois_build;  // what is installed afterwards
  std::set<std::string> files;       // what is left in the folder
};
void PrintTo(const KillCase& c, std::ostream* out) { *out << c.name; }

std::string Expand(std::string line, const std::string& folder) {
  if (auto at = line.find('@'); at != std::string::npos) line.replace(at, 1, folder);
  return line;
}

// Large enough that the server is still sending when it is killed: loopback sockets buffer
// several megabytes between the two ends.
constexpr std::size_t kLarge = 24u << 20;

// A test name for each server.
std::string KindName(Kind kind) {
  switch (kind) {
    case Kind::kVsftpd:
      return "Vsftpd";
    case Kind::kPureFtpd:
      return "PureFtpd";
    case Kind::kProftpd:
      return "Proftpd";
  }
  return "Unknown";
}

// Kills a real server and every process serving a session for it; returns how many session
// processes there were.
std::size_t KillServer(std::unique_ptr<UpdateServer>& server) {
  const std::size_t sessions = server->server().Kill();
  server.reset();
  return sessions;
}

class ServerKilledTest : public FaultsTest,
                         public ::testing::WithParamInterface<std::tuple<Kind, KillCase>> {
 protected:
  // "um" is small, "dois" large; the list holds both, padded
  // with NULs (the reader stops at the first) so that it too takes many blocks.
  void Populate(UpdateServer& server) {
    std::string list = ListLine("um", "1.1.0.0") + "\r\n" + ListLine("dois", "1.1.0.0") + "\r\n";
    list.append(kLarge, '\0');
    server.PutRaw("lista.txt", list);
    server.PutRaw("um.zip", um_zip_);
    server.PutRaw("dois.zip", dois_zip_);
  }

  std::string um_zip_;
  std::string dois_zip_;
};

TEST_P(ServerKilledTest, NothingIsLostAndTheNextRunRecovers) {
  const Kind kind = std::get<0>(GetParam());
  const KillCase& c = std::get<1>(GetParam());
  StartRealServer(kind);
  if (IsSkipped()) return;
  um_zip_ = PackageBytes(ProgramPackage("um", "um\n"));
  dois_zip_ = PackageBytes(ProgramPackage("dois", NoiseBytes(kLarge, 7)));
  Populate(*server_);
  CopyExecutable(SampleProgram(kVersion10), In("um.exe"));
  CopyExecutable(SampleProgram(kVersion10), In("dois.exe"));
  CurrentDirectory cwd(folder_);
  Updater& updater = MakeUpdater();

  bool killed = false;
  std::size_t sessions = 0;
  host_.on_process_messages = [&] {
    if (killed) return;
    const Lines log = host_.LogLines();
    const bool downloading = updater.NetFTP1().DataChannel() != nullptr;
    bool now = false;
    switch (c.point) {
      case KillPoint::kDuringList:
        now = downloading && log.empty();
        break;
      case KillPoint::kDuringPackage:
        // Some of the package has arrived.
        now = downloading && !log.empty() && log.back() == kDownloadingText + In("dois.zip") &&
              platform::FileExists(In("dois.zip")) &&
              std::filesystem::file_size(In("dois.zip")) > 0;
        break;
      case KillPoint::kBetweenPackages: {
        // The extraction of "um" reports its end (the bar back to 0 in its 0-100 range).
        const ui::TPxProgressBar& bar = host_.ProgressBar();
        now = !downloading && !log.empty() && log.back() == kDownloadingText + In("um.zip") &&
              bar.MaxValue() == 100 && bar.Position() == 0;
        break;
      }
    }
    if (now) {
      killed = true;
      sessions = KillServer(server_);
    }
  };
  const Outcome outcome = Run();
  ASSERT_TRUE(killed);
  // The updater's session was among those killed, not only the server that listens.
  EXPECT_GT(sessions, 0u);
  host_.on_process_messages = nullptr;

  Lines log;
  for (const std::string& line : c.log) log.push_back(Expand(line, folder_));
  EXPECT_EQ(host_.LogLines(), log);
  EXPECT_EQ(outcome.end, c.end) << outcome.error;
  ExpectBuild("um", c.um_build);
  ExpectBuild("dois", c.dois_build);
  ExpectOnlyFiles(c.files);

  // The server is back (on another port): the next run deletes what was left and updates all.
  server_ = std::make_unique<UpdateServer>(kind);
  Populate(*server_);
  RealFtpServer& server = server_->server();
  Aim(server.host(), server.port(), server.user(), server.password());
  const Outcome again = Run();
  EXPECT_EQ(again.end, RunEnd::kComplete) << again.error;
  Lines expected;
  if (c.um_build == "old") expected.push_back(kDownloadingText + In("um.zip"));
  expected.push_back(kDownloadingText + In("dois.zip"));
  expected.push_back(kFinishedText);
  EXPECT_EQ(host_.LogLines(), expected);
  ExpectBuild("um", "new");
  ExpectBuild("dois", "new");
  ExpectOnlyFiles({"lista.txt", "um.exe", "um.dat", "dois.exe", "dois.dat"});
}

INSTANTIATE_TEST_SUITE_P(
    RealServers, ServerKilledTest,
    ::testing::Combine(
        ::testing::Values(Kind::kVsftpd, Kind::kPureFtpd, Kind::kProftpd),
        ::testing::Values(
            // Getting the list fails: the error leaves the run; nothing was touched.
            KillCase{"DuringTheList",
                     KillPoint::kDuringList,
                     {},
                     std::nullopt,
                     "old",
                     "old",
                     {"lista.txt", "um.exe", "dois.exe"}},
            // The package being downloaded fails on its line; the partial package stays behind.
            KillCase{"DuringAPackage",
                     KillPoint::kDuringPackage,
                     {"Baixando: @/um.zip", "Baixando: @/dois.zip",
                      "Falha ao baixar o arquivo: dois", "Terminado"},
                     RunEnd::kComplete,
                     "new",
                     "old",
                     {"lista.txt", "um.exe", "um.dat", "dois.exe", "dois.zip"}},
            KillCase{"BetweenPackages",
                     KillPoint::kBetweenPackages,
                     {"Baixando: @/um.zip", "Baixando: @/dois.zip",
                      "Falha ao baixar o arquivo: dois", "Terminado"},
                     RunEnd::kComplete,
                     "new",
                     "old",
                     {"lista.txt", "um.exe", "um.dat", "dois.exe", "dois.zip"}})),
    [](const ::testing::TestParamInfo<std::tuple<Kind, KillCase>>& info) {
      return KindName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
    });

// --- A scripted server that fails ------------------------------------------------------------

// After a fault the script answers whatever still comes until the client leaves.
void Drain(FtpPeer& peer) {
  for (;;) {
    std::optional<std::string> line = peer.ReceiveOrClosed();
    if (!line) return;
    if (*line == "QUIT") {
      peer.Reply("221 Goodbye.");
      return;
    }
    peer.Reply("426 Connection closed; transfer aborted.");
  }
}

std::string ListText(const Lines& names) {
  std::string text;
  for (const std::string& name : names) text += ListLine(name, "1.1.0.0") + "\r\n";
  return text;
}

struct ScriptedCase {
  const char* name;
  Lines list;  // the programs on the list, all outdated locally
  // The faulty session; gets the packages' bytes by name.
  std::function<void(FtpPeer&, const std::map<std::string, std::string>&)> script;
  Lines log;                  // "@" stands for the updater's folder
  std::optional<RunEnd> end;  // none: the run ends in an error
  Lines messages;
  Lines installed_new;  // programs whose new build is installed afterwards
  std::set<std::string> files;
};
void PrintTo(const ScriptedCase& c, std::ostream* out) { *out << c.name; }

class ScriptedFaultTest : public FaultsTest, public ::testing::WithParamInterface<ScriptedCase> {};

TEST_P(ScriptedFaultTest, NothingIsLostAndTheNextRunRecovers) {
  const ScriptedCase& c = GetParam();
  std::map<std::string, std::string> packages;
  for (const std::string& name : c.list) {
    packages[name] = PackageBytes(ProgramPackage(name, name + "\n"));
    CopyExecutable(SampleProgram(kVersion10), In(name + ".exe"));
  }
  CurrentDirectory cwd(folder_);
  {
    ScriptedFtpServer faulty([&](FtpPeer& peer) { c.script(peer, packages); });
    MakeUpdater("127.0.0.1", faulty.Port(), ftp::testing::kUser, ftp::testing::kPassword);
    const Outcome outcome = Run();
    Lines log;
    for (const std::string& line : c.log) log.push_back(Expand(line, folder_));
    EXPECT_EQ(host_.LogLines(), log);
    EXPECT_EQ(outcome.end, c.end) << outcome.error;
    EXPECT_EQ(host_.Messages(), c.messages);
    for (const std::string& name : c.list) {
      const bool updated =
          std::find(c.installed_new.begin(), c.installed_new.end(), name) != c.installed_new.end();
      ExpectBuild(name, updated ? "new" : "old");
    }
    ExpectOnlyFiles(c.files);
    updater_->NetFTP1().CloseConnection();
    EXPECT_EQ(faulty.Finish(), "");
  }

  // A healthy server: the programs still outdated are downloaded and installed.
  Lines outdated;
  for (const std::string& name : c.list) {
    if (std::find(c.installed_new.begin(), c.installed_new.end(), name) == c.installed_new.end()) {
      outdated.push_back(name);
    }
  }
  ScriptedFtpServer healthy([&](FtpPeer& peer) {
    peer.ServeSession();
    peer.ServeRetrieve("lista.txt", ListText(c.list));
    for (const std::string& name : outdated) peer.ServeRetrieve(name + ".zip", packages[name]);
    peer.Play({{"QUIT", "221 Goodbye."}});
  });
  Aim("127.0.0.1", healthy.Port(), ftp::testing::kUser, ftp::testing::kPassword);
  const Outcome again = Run();
  EXPECT_EQ(again.end, RunEnd::kComplete) << again.error;
  Lines expected;
  for (const std::string& name : outdated) expected.push_back(kDownloadingText + In(name + ".zip"));
  expected.push_back(kFinishedText);
  EXPECT_EQ(host_.LogLines(), expected);
  std::set<std::string> files = {"lista.txt"};
  for (const std::string& name : c.list) {
    ExpectBuild(name, "new");
    files.insert(name + ".exe");
    files.insert(name + ".dat");
  }
  ExpectOnlyFiles(files);
  EXPECT_EQ(healthy.Finish(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Scripted, ScriptedFaultTest,
    ::testing::Values(
        // 421 instead of the greeting: a failed connection.
        ScriptedCase{
            "Refused421AtConnect",
            {"um"},
            [](FtpPeer& peer, const auto&) { peer.Reply("421 Too many users, try again later."); },
            {},
            RunEnd::kConnectionFailed,
            {kConnectionFailedText},
            {},
            {"um.exe"}},
        // 421 in answer to the second package's RETR: that line fails, the rest completes.
        ScriptedCase{"Closed421AtTheSecondPackage",
                     {"um", "dois"},
                     [](FtpPeer& peer, const std::map<std::string, std::string>& packages) {
                       peer.ServeSession();
                       peer.ServeRetrieve("lista.txt", ListText({"um", "dois"}));
                       peer.ServeRetrieve("um.zip", packages.at("um"));
                       peer.ServePassive();
                       peer.Expect("RETR dois.zip");
                       peer.Reply("421 Service not available, closing control connection.");
                     },
                     {"Baixando: @/um.zip", "Baixando: @/dois.zip",
                      "Falha ao baixar o arquivo: dois", "Terminado"},
                     RunEnd::kComplete,
                     {},
                     {"um"},
                     {"lista.txt", "um.exe", "um.dat", "dois.exe", "dois.zip"}},
        // Silence on the control connection while the list is asked for: the read time-out
        // ends the run.
        ScriptedCase{"SilentControlConnection",
                     {"um"},
                     [](FtpPeer& peer, const auto&) {
                       peer.ServeSession();
                       peer.Expect("PASV");
                       peer.control().ReceiveUntilClosed(kGiveUpMs);
                     },
                     {},
                     std::nullopt,
                     {},
                     {},
                     {"lista.txt", "um.exe"}},
        // Half a package, then silence on the data connection: the transfer time-out fails that
        // line.
        ScriptedCase{"SilentDataConnection",
                     {"um"},
                     [](FtpPeer& peer, const std::map<std::string, std::string>& packages) {
                       peer.ServeSession();
                       peer.ServeRetrieve("lista.txt", ListText({"um"}));
                       peer.ServePassive();
                       auto data = peer.OpenTransfer(
                           "RETR um.zip", "150 Opening BINARY mode data connection for um.zip.");
                       const std::string& bytes = packages.at("um");
                       data->Send(bytes.substr(0, bytes.size() / 2));
                       data->ReceiveUntilClosed(kGiveUpMs);
                       Drain(peer);
                     },
                     {"Baixando: @/um.zip", "Falha ao baixar o arquivo: um", "Terminado"},
                     RunEnd::kComplete,
                     {},
                     {},
                     {"lista.txt", "um.exe", "um.zip"}}),
    [](const ::testing::TestParamInfo<ScriptedCase>& info) {
      return std::string(info.param.name);
    });

// --- Packages that are not what they claim to be ---------------------------------------------

struct DamagedCase {
  const char* name;
  // Turns a good stored package (um.exe, then um.dat holding kDataText) into the damaged one.
  std::function<std::string(const std::string&)> damage;
  Lines log;
  std::optional<RunEnd> end;
  std::set<std::string> files;
};
void PrintTo(const DamagedCase& c, std::ostream* out) { *out << c.name; }

constexpr const char* kDataText = "dados do programa um, versao nova\n";

class DamagedPackageTest : public FaultsTest, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedPackageTest, NothingIsLostAndTheNextRunRecovers) {
  const DamagedCase& c = GetParam();
  StartRealServer();
  if (IsSkipped()) return;
  const std::string good = PackageBytes(
      {{"um.exe", SampleProgram(kVersion11), ""}, {"um.dat", "", kDataText}}, Compression::kStored);
  CopyExecutable(SampleProgram(kVersion10), In("um.exe"));
  platform::WriteFileBytes(In("um.dat"), "dados velhos\n");
  server_->PutList("lista.txt", {ListLine("um", "1.1.0.0")});
  server_->PutRaw("um.zip", c.damage(good));
  CurrentDirectory cwd(folder_);
  MakeUpdater();
  const Outcome outcome = Run();
  Lines log;
  for (const std::string& line : c.log) log.push_back(Expand(line, folder_));
  EXPECT_EQ(host_.LogLines(), log);
  EXPECT_EQ(outcome.end, c.end) << outcome.error;
  ExpectBuild("um", "old");
  const std::string data = ReadText(In("um.dat"));
  EXPECT_TRUE(data == "dados velhos\n" || data == kDataText) << data;
  ExpectOnlyFiles(c.files);

  server_->PutRaw("um.zip", good);
  const Outcome again = Run();
  EXPECT_EQ(again.end, RunEnd::kComplete) << again.error;
  EXPECT_EQ(host_.LogLines(), (Lines{kDownloadingText + In("um.zip"), kFinishedText}));
  ExpectBuild("um", "new");
  EXPECT_EQ(ReadText(In("um.dat")), kDataText);
  ExpectOnlyFiles({"lista.txt", "um.exe", "um.dat"});
}

std::string FlipDataByte(const std::string& zip) {
  std::string bytes = zip;
  const std::size_t at = bytes.find(kDataText);
  if (at == std::string::npos) throw std::runtime_error("stored data not found");
  bytes[at + 3] ^= 0x20;
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Vsftpd, DamagedPackageTest,
    ::testing::Values(
        DamagedCase{"HtmlErrorPage",
                    [](const std::string&) {
                      return std::string("<html><body><h1>404 Not Found</h1></body></html>\n");
                    },
                    {"Baixando: @/um.zip", "Erro ao descompactar: @/um.zip"},
                    RunEnd::kPackageWithoutEntries,
                    {"lista.txt", "um.exe", "um.dat", "um.zip"}},
        DamagedCase{"CutInHalf",
                    [](const std::string& zip) { return zip.substr(0, zip.size() / 2); },
                    {"Baixando: @/um.zip", "Erro ao descompactar: @/um.zip"},
                    RunEnd::kPackageWithoutEntries,
                    {"lista.txt", "um.exe", "um.dat", "um.zip"}},
        DamagedCase{"WrongCrc",
                    FlipDataByte,
                    {"Baixando: @/um.zip", "Falha ao baixar o arquivo: um", "Terminado"},
                    RunEnd::kComplete,
                    {"lista.txt", "um.exe", "um.dat", "um.zip"}}),
    [](const ::testing::TestParamInfo<DamagedCase>& info) { return std::string(info.param.name); });

// Two packages holding the same file: both are extracted in the list's order and the later one
// wins, whole.
TEST_F(FaultsTest, TwoPackagesHoldingTheSameFileTheLaterWins) {
  StartRealServer();
  if (IsSkipped()) return;
  const std::string first(300000, 'a');
  const std::string second = NoiseBytes(200000, 3);
  server_->PutList("lista.txt", {ListLine("um", "1.1.0.0"), ListLine("dois", "1.1.0.0")});
  server_->PutPackage("um", {{"um.exe", SampleProgram(kVersion11), ""}, {"comum.dat", "", first}});
  server_->PutPackage("dois",
                      {{"dois.exe", SampleProgram(kVersion11), ""}, {"comum.dat", "", second}});
  CurrentDirectory cwd(folder_);
  MakeUpdater();
  const Outcome outcome = Run();
  EXPECT_EQ(outcome.end, RunEnd::kComplete) << outcome.error;
  EXPECT_EQ(host_.LogLines(), (Lines{kDownloadingText + In("um.zip"),
                                     kDownloadingText + In("dois.zip"), kFinishedText}));
  ExpectBuild("um", "new");
  ExpectBuild("dois", "new");
  EXPECT_TRUE(ReadText(In("comum.dat")) == second);
  ExpectOnlyFiles({"lista.txt", "um.exe", "dois.exe", "comum.dat"});
}

// The program's executable is extracted on its own, after the rest: a package holding nothing
// else, and one holding no executable of the program, are extracted whole all the same.
TEST_F(FaultsTest, PackagesWithOnlyTheProgramOrWithoutIt) {
  StartRealServer();
  if (IsSkipped()) return;
  server_->PutList("lista.txt", {ListLine("um", "1.1.0.0"), ListLine("dados", "1.1.0.0")});
  server_->PutPackage("um", {{"um.exe", SampleProgram(kVersion11), ""}});
  server_->PutPackage("dados", {{"tabela.dat", "", "tabela nova\n"}});
  CopyExecutable(SampleProgram(kVersion10), In("um.exe"));
  CurrentDirectory cwd(folder_);
  MakeUpdater();
  const Outcome outcome = Run();
  EXPECT_EQ(outcome.end, RunEnd::kComplete) << outcome.error;
  EXPECT_EQ(host_.LogLines(), (Lines{kDownloadingText + In("um.zip"),
                                     kDownloadingText + In("dados.zip"), kFinishedText}));
  ExpectBuild("um", "new");
  EXPECT_EQ(ReadText(In("tabela.dat")), "tabela nova\n");
  ExpectOnlyFiles({"lista.txt", "um.exe", "tabela.dat"});
}

// Mounting a file system of limited size or read-only for the updater's folder takes Linux
// (and root).
#ifndef _WIN32
// --- The updater's disk ----------------------------------------------------------------------

enum class DiskFault { kFullDuringDownload, kFullDuringExtraction, kReadOnly };

struct DiskCase {
  const char* name;
  DiskFault fault;
  Lines log;
  std::optional<RunEnd> end;
  const char* build;  // the installed build afterwards
  std::set<std::string> files;
};
void PrintTo(const DiskCase& c, std::ostream* out) { *out << c.name; }

class DiskFaultTest : public FaultsTest, public ::testing::WithParamInterface<DiskCase> {};

// The updater's folder (also the current directory, where packages are extracted) is a tmpfs of
// its own; "full" leaves 1 MiB free by a filler file, "read-only" remounts it so.
TEST_P(DiskFaultTest, NothingIsLostAndTheNextRunRecovers) {
  const DiskCase& c = GetParam();
  if (!Root()) GTEST_SKIP() << "mounting a tmpfs for the updater's folder needs root";
  StartRealServer();
  if (IsSkipped()) return;
  try {
    mount_.emplace(folder_, "size=16m");
  } catch (const std::runtime_error& e) {
    // Root inside a container may still lack the right to mount.
    GTEST_SKIP() << "cannot mount a tmpfs here: " << e.what();
  }
  CopyExecutable(SampleProgram(kVersion10), In("um.exe"));
  platform::WriteFileBytes(In("lista.txt"), "from the previous run\r\n");
  server_->PutList("lista.txt", {ListLine("um", "1.1.0.0")});
  // Incompressible data makes a large download; zeros a small download that extracts large.
  const std::string data = c.fault == DiskFault::kFullDuringDownload ? NoiseBytes(3 << 20, 5)
                                                                     : std::string(3 << 20, '\0');
  server_->PutPackage("um", {{"um.exe", SampleProgram(kVersion11), ""}, {"um.dat", "", data}});
  CurrentDirectory cwd(folder_);
  MakeUpdater();
  if (c.fault == DiskFault::kReadOnly) {
    mount_->Remount("ro");
  } else {
    const std::uint64_t free = FreeBytes(folder_);
    ASSERT_GT(free, 2u << 20);
    platform::WriteFileBytes(In("filler"), std::string(free - (1u << 20), 'f'));
  }
  const Outcome outcome = Run();
  Lines log;
  for (const std::string& line : c.log) log.push_back(Expand(line, folder_));
  EXPECT_EQ(host_.LogLines(), log);
  EXPECT_EQ(outcome.end, c.end) << outcome.error;
  ExpectBuild("um", c.build);
  std::set<std::string> files = c.files;
  if (c.fault != DiskFault::kReadOnly) files.insert("filler");
  ExpectOnlyFiles(files);

  // Room again (or writable again): the next run updates the program.
  if (c.fault == DiskFault::kReadOnly) {
    mount_->Remount("rw");
  } else {
    std::filesystem::remove(In("filler"));
  }
  const Outcome again = Run();
  EXPECT_EQ(again.end, RunEnd::kComplete) << again.error;
  EXPECT_EQ(host_.LogLines(), (Lines{kDownloadingText + In("um.zip"), kFinishedText}));
  ExpectBuild("um", "new");
  EXPECT_TRUE(ReadText(In("um.dat")) == data);
  ExpectOnlyFiles({"lista.txt", "um.exe", "um.dat"});
}

INSTANTIATE_TEST_SUITE_P(
    Vsftpd, DiskFaultTest,
    ::testing::Values(DiskCase{"FullDuringTheDownload",
                               DiskFault::kFullDuringDownload,
                               {"Baixando: @/um.zip", "Falha ao baixar o arquivo: um", "Terminado"},
                               RunEnd::kComplete,
                               "old",
                               {"lista.txt", "um.exe", "um.zip"}},
                      DiskCase{"FullDuringTheExtraction",
                               DiskFault::kFullDuringExtraction,
                               {"Baixando: @/um.zip", "Falha ao baixar o arquivo: um", "Terminado"},
                               RunEnd::kComplete,
                               "old",
                               {"lista.txt", "um.exe", "um.zip"}},
                      DiskCase{"ReadOnlyFolder",
                               DiskFault::kReadOnly,
                               {},
                               std::nullopt,
                               "old",
                               {"lista.txt", "um.exe"}}),
    [](const ::testing::TestParamInfo<DiskCase>& info) { return std::string(info.param.name); });

#endif

// --- atualiza-cli update ---------------------------------------------------------------------

// The same faults seen from atualiza-cli: its exit status (0 complete, 3 connection failed,
// 1 an error stopped the run), its output, and a second run against a healthy server that
// installs the new build. The tool is copied into an updater's folder of its own and started
// there, so packages land beside it, with short time-outs (--timeout), so that a stalling server
// costs seconds.
struct CliCase {
  const char* name;
  std::function<void(FtpPeer&, const std::string& package)> script;
  int exit_code;
  std::string output;  // "@" stands for the updater's folder
  const char* build;
  std::set<std::string> files;
};
void PrintTo(const CliCase& c, std::ostream* out) { *out << c.name; }

class CliFaultTest : public FaultsTest, public ::testing::WithParamInterface<CliCase> {
 protected:
  // Runs the copied tool in the updater's folder; its standard output and error together, as
  // lines.
  ProgramRun RunTool(const std::vector<std::string>& argv) {
    CurrentDirectory cwd(folder_);
    ProgramRun run = RunProgram(argv, ErrorStream::kMerged);
    run.out = FromTextMode(run.out);
    return run;
  }
};

TEST_P(CliFaultTest, ExitStatusAndFilesAfterAFault) {
  const CliCase& c = GetParam();
  CopyExecutable(ATUALIZA_CLI, In(kCliFile));
  CopyExecutable(SampleProgram(kVersion10), In("um.exe"));
  const std::string package = PackageBytes(
      {{"um.exe", SampleProgram(kVersion11), ""}, {"um.dat", "", kDataText}}, Compression::kStored);
  ScriptedFtpServer server([&](FtpPeer& peer) { c.script(peer, package); });
  SetEnvironment("ATUALIZA_FTP_HOST", "127.0.0.1");
  SetEnvironment("ATUALIZA_FTP_PORT", std::to_string(server.Port()));
  SetEnvironment("ATUALIZA_FTP_USER", ftp::testing::kUser);
  SetEnvironment("ATUALIZA_FTP_PASSWORD", ftp::testing::kPassword);
  const ProgramRun result = RunTool(
      {In(kCliFile), "update", "--timeout", std::to_string(kShortTimeoutMs), "", "lista.txt"});
  EXPECT_EQ(result.exit_code, c.exit_code) << result.out;
  std::string output = c.output;
  for (std::size_t at; (at = output.find('@')) != std::string::npos;) {
    output.replace(at, 1, folder_);
  }
  EXPECT_EQ(result.out, output);
  ExpectBuild("um", c.build);
  std::set<std::string> files = c.files;
  files.insert(kCliFile);
  ExpectOnlyFiles(files);
  EXPECT_EQ(server.Finish(), "");

  // A healthy server: the tool run again deletes what was left and installs the new build.
  ScriptedFtpServer healthy([&](FtpPeer& peer) {
    peer.ServeSession();
    peer.ServeRetrieve("lista.txt", ListText({"um"}));
    peer.ServeRetrieve("um.zip", package);
    peer.Play({{"QUIT", "221 Goodbye."}});
  });
  SetEnvironment("ATUALIZA_FTP_PORT", std::to_string(healthy.Port()));
  const ProgramRun again = RunTool({In(kCliFile), "update", "", "lista.txt"});
  EXPECT_EQ(again.exit_code, 0) << again.out;
  EXPECT_EQ(again.out, "Baixando: " + In("um.zip") + "\nTerminado\n");
  ExpectBuild("um", "new");
  EXPECT_EQ(ReadText(In("um.dat")), kDataText);
  ExpectOnlyFiles({kCliFile, "lista.txt", "um.exe", "um.dat"});
  EXPECT_EQ(healthy.Finish(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Scripted, CliFaultTest,
    ::testing::Values(
        CliCase{"Refused421AtConnect",
                [](FtpPeer& peer, const std::string&) {
                  peer.Reply("421 Too many users, try again later.");
                },
                3,
                "Erro ao tentar conexão com FTP\n",
                "old",
                {"um.exe"}},
        // The list cannot be had: the reply's text (its line end too) on standard
        // error, status 1.
        CliCase{"Closed421AtTheList",
                [](FtpPeer& peer, const std::string&) {
                  peer.ServeSession();
                  peer.ServePassive();
                  peer.Expect("RETR lista.txt");
                  peer.Reply("421 Service not available, closing control connection.");
                },
                1,
                "Service not available, closing control connection.\r\n\n",
                "old",
                {"um.exe", "lista.txt"}},
        // A damaged entry: the line fails, the package stays, the run completes.
        CliCase{"WrongCrc",
                [](FtpPeer& peer, const std::string& package) {
                  peer.ServeSession();
                  peer.ServeRetrieve("lista.txt", ListText({"um"}));
                  peer.ServeRetrieve("um.zip", FlipDataByte(package));
                  peer.Play({{"QUIT", "221 Goodbye."}});
                },
                0,
                "Baixando: @/um.zip\nFalha ao baixar o arquivo: um\nTerminado\n",
                "old",
                {"um.exe", "um.zip", "lista.txt"}},
        // Half the package, then the data connection closes and the transfer is
        // reported aborted: the line fails, the partial package stays.
        CliCase{"DataClosedHalfway",
                [](FtpPeer& peer, const std::string& package) {
                  peer.ServeSession();
                  peer.ServeRetrieve("lista.txt", ListText({"um"}));
                  peer.ServePassive();
                  auto data = peer.OpenTransfer(
                      "RETR um.zip", "150 Opening BINARY mode data connection for um.zip.");
                  data->Send(package.substr(0, package.size() / 2));
                  data->Close();
                  peer.Reply("426 Connection closed; transfer aborted.");
                  Drain(peer);
                },
                0,
                "Baixando: @/um.zip\nFalha ao baixar o arquivo: um\nTerminado\n",
                "old",
                {"um.exe", "um.zip", "lista.txt"}},
        // The same, but the server goes away without a reply on the control
        // connection either.
        CliCase{"DataAndControlClosedHalfway",
                [](FtpPeer& peer, const std::string& package) {
                  peer.ServeSession();
                  peer.ServeRetrieve("lista.txt", ListText({"um"}));
                  peer.ServePassive();
                  auto data = peer.OpenTransfer(
                      "RETR um.zip", "150 Opening BINARY mode data connection for um.zip.");
                  data->Send(package.substr(0, package.size() / 2));
                  data->Close();
                },
                0,
                "Baixando: @/um.zip\nFalha ao baixar o arquivo: um\nTerminado\n",
                "old",
                {"um.exe", "um.zip", "lista.txt"}},
        // Silence on the control connection while the list is asked for: the reply time-out
        // stops the run.
        CliCase{"SilentControlConnection",
                [](FtpPeer& peer, const std::string&) {
                  peer.ServeSession();
                  peer.Expect("PASV");
                  peer.control().ReceiveUntilClosed(kGiveUpMs);
                },
                1,
                "Read timed out.\n",
                "old",
                {"um.exe", "lista.txt"}},
        // Half the package, then silence on the data connection: the transfer time-out fails
        // the line, the partial package stays, the run completes.
        CliCase{"SilentDataConnection",
                [](FtpPeer& peer, const std::string& package) {
                  peer.ServeSession();
                  peer.ServeRetrieve("lista.txt", ListText({"um"}));
                  peer.ServePassive();
                  auto data = peer.OpenTransfer(
                      "RETR um.zip", "150 Opening BINARY mode data connection for um.zip.");
                  data->Send(package.substr(0, package.size() / 2));
                  data->ReceiveUntilClosed(kGiveUpMs);
                  Drain(peer);
                },
                0,
                "Baixando: @/um.zip\nFalha ao baixar o arquivo: um\nTerminado\n",
                "old",
                {"um.exe", "um.zip", "lista.txt"}}),
    [](const ::testing::TestParamInfo<CliCase>& info) { return std::string(info.param.name); });

// Holding the tool stopped around the kill takes POSIX signals.
#ifndef _WIN32
// --- atualiza-cli update while a real server is killed ---------------------------------------

// The sum of the largest receive and send buffers the kernel gives a TCP socket: at most this
// much of a download can still reach the client after the server is gone.
std::uint64_t SocketBufferBytes() {
  std::uint64_t total = 0;
  for (const char* path : {"/proc/sys/net/ipv4/tcp_rmem", "/proc/sys/net/ipv4/tcp_wmem"}) {
    std::ifstream in(path);
    std::uint64_t least = 0, usual = 0, most = 0;
    if (!(in >> least >> usual >> most))
      throw std::runtime_error(std::string("cannot read ") + path);
    total += most;
  }
  return total;
}

// A program started in `folder` with its standard output and error together in `output_path`,
// not waited for: the test stops, resumes and waits for it by its pid.
class StartedProgram {
 public:
  StartedProgram(const std::vector<std::string>& argv, const std::string& folder,
                 const std::string& output_path) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      // Only async-signal-safe calls before exec.
      const int out = ::open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int in = ::open("/dev/null", O_RDONLY);
      if (out < 0 || in < 0 || ::chdir(folder.c_str()) != 0) ::_exit(126);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
  }
  ~StartedProgram() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::kill(pid_, SIGCONT);
      Wait();
    }
  }
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  pid_t pid() const { return pid_; }
  bool Running() {
    int status = 0;
    const pid_t got = ::waitpid(pid_, &status, WNOHANG);
    if (got == pid_) Record(status);
    return got == 0;
  }
  // Stops the program; true once it is stopped (false when it had already ended).
  bool Stop() {
    ::kill(pid_, SIGSTOP);
    int status = 0;
    pid_t got;
    while ((got = ::waitpid(pid_, &status, WUNTRACED)) < 0 && errno == EINTR) {
    }
    if (got == pid_ && WIFSTOPPED(status)) return true;
    if (got == pid_) Record(status);
    return false;
  }
  void Resume() { ::kill(pid_, SIGCONT); }
  // Its exit status (128 + the signal when a signal ended it).
  int Wait() {
    if (pid_ > 0) {
      int status = 0;
      pid_t got;
      while ((got = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
      }
      if (got == pid_) Record(status);
    }
    return exit_code_;
  }

 private:
  void Record(int status) {
    if (WIFEXITED(status)) {
      exit_code_ = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      exit_code_ = 128 + WTERMSIG(status);
    } else {
      return;  // stopped or continued: still ours to wait for
    }
    pid_ = -1;
  }

  pid_t pid_ = -1;
  int exit_code_ = -1;
};

class CliServerKilledTest : public FaultsTest, public ::testing::WithParamInterface<Kind> {
 protected:
  void Populate(UpdateServer& server) {
    server.PutList("lista.txt", {ListLine("um", "1.1.0.0"), ListLine("dois", "1.1.0.0")});
    server.PutRaw("um.zip", um_zip_);
    server.PutRaw("dois.zip", dois_zip_);
  }
  void AimTool(UpdateServer& server) {
    const ConnectionSettings settings = server.Settings();
    setenv("ATUALIZA_FTP_HOST", settings.host.c_str(), 1);
    setenv("ATUALIZA_FTP_PORT", std::to_string(settings.port).c_str(), 1);
    setenv("ATUALIZA_FTP_USER", settings.username.c_str(), 1);
    setenv("ATUALIZA_FTP_PASSWORD", settings.password.c_str(), 1);
  }

  std::string um_zip_;
  std::string dois_zip_;
};

// The server, with every session process, is killed while the tool downloads the second, large
// package. The tool is held stopped around the kill, so that the check below knows how much of
// the package it had: the kill counts only if the rest could not already be in socket buffers.
TEST_P(CliServerKilledTest, DuringAPackageNothingIsLostAndTheNextRunRecovers) {
  const Kind kind = GetParam();
  StartRealServer(kind);
  if (IsSkipped()) return;
  // What may still reach the tool after the kill: the sockets' buffers, and a generous allowance
  // for what it has read but not yet written.
  const std::uint64_t buffered = SocketBufferBytes() + (8u << 20);
  um_zip_ = PackageBytes(ProgramPackage("um", "um\n"), Compression::kStored);
  dois_zip_ = PackageBytes(ProgramPackage("dois", NoiseBytes(buffered + (64u << 20), 9)),
                           Compression::kStored);
  Populate(*server_);
  CopyExecutable(ATUALIZA_CLI, In("atualiza-cli"));
  CopyExecutable(SampleProgram(kVersion10), In("um.exe"));
  CopyExecutable(SampleProgram(kVersion10), In("dois.exe"));
  AimTool(*server_);

  const std::string output_path = sandbox_ / "cli-output.txt";
  std::uint64_t arrived = 0;
  std::size_t sessions = 0;
  int exit_code = -1;
  {
    StartedProgram tool({In("atualiza-cli"), "update", "", "lista.txt"}, folder_, output_path);
    bool caught = false;
    while (tool.Running()) {
      std::error_code error;
      const auto size = std::filesystem::file_size(In("dois.zip"), error);
      if (!error && size > 0) {
        caught = tool.Stop();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(caught) << "the tool ended before the second package arrived: "
                        << ReadText(output_path);
    arrived = std::filesystem::file_size(In("dois.zip"));
    sessions = KillServer(server_);
    tool.Resume();
    exit_code = tool.Wait();
  }
  // Enough of the package was still on the server that the kill cut it short.
  ASSERT_LT(arrived + buffered, dois_zip_.size()) << "the download outran the kill";
  EXPECT_GT(sessions, 0u);

  const std::string output = ReadText(output_path);
  EXPECT_EQ(exit_code, 0) << output;
  EXPECT_EQ(output, "Baixando: " + In("um.zip") + "\nBaixando: " + In("dois.zip") +
                        "\nFalha ao baixar o arquivo: dois\nTerminado\n");
  ExpectBuild("um", "new");
  ExpectBuild("dois", "old");
  EXPECT_LT(std::filesystem::file_size(In("dois.zip")), dois_zip_.size());
  ExpectOnlyFiles({"atualiza-cli", "lista.txt", "um.exe", "um.dat", "dois.exe", "dois.zip"});

  // The server is back (on another port): the tool run again deletes the partial package and
  // installs the new build.
  server_ = std::make_unique<UpdateServer>(kind);
  Populate(*server_);
  AimTool(*server_);
  ftp::test_support::ProgramResult again;
  {
    CurrentDirectory cwd(folder_);
    again = ftp::test_support::RunProgram({In("atualiza-cli"), "update", "", "lista.txt"});
  }
  EXPECT_EQ(again.exit_code, 0) << again.output;
  EXPECT_EQ(again.output, "Baixando: " + In("dois.zip") + "\nTerminado\n");
  ExpectBuild("um", "new");
  ExpectBuild("dois", "new");
  ExpectOnlyFiles({"atualiza-cli", "lista.txt", "um.exe", "um.dat", "dois.exe", "dois.dat"});
}

INSTANTIATE_TEST_SUITE_P(RealServers, CliServerKilledTest,
                         ::testing::Values(Kind::kVsftpd, Kind::kPureFtpd, Kind::kProftpd),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           return KindName(info.param);
                         });

#endif

}  // namespace
}  // namespace atualiza::app::test_support
