// The real-server harness, checked with curl as the client: each server starts on 127.0.0.1
// with its passive ports in the range it was given, lets the account in, lists what the
// options ask for in FEAT, serves files byte for byte, and answers errors as real servers do.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ftp/support/real_ftp_server.h"

namespace atualiza::ftp::test_support {
namespace {

namespace fs = std::filesystem;
using Kind = RealFtpServer::Kind;

constexpr Kind kAllKinds[] = {Kind::kVsftpd, Kind::kPureFtpd, Kind::kProftpd};

std::string KindName(const testing::TestParamInfo<Kind>& info) {
  std::string name(RealFtpServer::Name(info.param));
  std::erase(name, '-');
  return name;
}

// curl with no configuration file and no proxy from the environment, verbose so that the
// server's replies show as "< ..." lines.
ProgramResult Curl(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"curl",         "-q",        "--noproxy",  "*",  "--silent",
                                   "--show-error", "--verbose", "--max-time", "120"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv);
}

// The reply lines curl printed ("< " stripped), in order.
std::vector<std::string> ReplyLines(const std::string& curl_output) {
  std::vector<std::string> lines;
  std::istringstream in(curl_output);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("< ", 0) == 0) lines.push_back(line.substr(2));
  }
  return lines;
}

bool HasReply(const std::string& curl_output, const std::string& code) {
  for (const std::string& line : ReplyLines(curl_output)) {
    if (line.rfind(code + " ", 0) == 0 || line.rfind(code + "-", 0) == 0) return true;
  }
  return false;
}

// The first reply line after curl sent `command`, or "" when there is none.
std::string ReplyTo(const std::string& curl_output, const std::string& command) {
  std::istringstream in(curl_output);
  bool sent = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "> " + command) {
      sent = true;
    } else if (sent && line.rfind("< ", 0) == 0) {
      return line.substr(2);
    }
  }
  return "";
}

// The features of a FEAT answer: the lines between "211-" and "211 ", trimmed.
std::set<std::string> Features(const std::string& curl_output) {
  std::set<std::string> features;
  bool inside = false;
  for (const std::string& line : ReplyLines(curl_output)) {
    if (line.rfind("211-", 0) == 0) {
      inside = true;
    } else if (line.rfind("211 ", 0) == 0) {
      inside = false;
    } else if (inside) {
      const auto first = line.find_first_not_of(' ');
      if (first != std::string::npos) features.insert(line.substr(first));
    }
  }
  return features;
}

// The data ports that the server offered in 229/227 replies.
std::vector<int> PassivePorts(const std::string& curl_output) {
  static const std::regex kEpsv(R"(^229 .*\(\|\|\|(\d+)\|\))");
  static const std::regex kPasv(R"(^227 .*\(?\d+,\d+,\d+,\d+,(\d+),(\d+)\)?)");
  std::vector<int> ports;
  for (const std::string& line : ReplyLines(curl_output)) {
    std::smatch match;
    if (std::regex_search(line, match, kEpsv)) {
      ports.push_back(std::stoi(match[1]));
    } else if (std::regex_search(line, match, kPasv)) {
      ports.push_back(std::stoi(match[1]) * 256 + std::stoi(match[2]));
    }
  }
  return ports;
}

// Local addresses of the listening TCP sockets on `port`, from /proc/net/tcp and tcp6 (in
// their hexadecimal form; "0100007F" is 127.0.0.1).
std::vector<std::string> ListeningAddresses(int port) {
  std::vector<std::string> addresses;
  char port_hex[8];
  std::snprintf(port_hex, sizeof port_hex, "%04X", port);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      const auto colon = local.rfind(':');
      if (state == "0A" && colon != std::string::npos && local.substr(colon + 1) == port_hex) {
        addresses.push_back(local.substr(0, colon));
      }
    }
  }
  return addresses;
}

bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

// Empty when both files hold the same bytes, else where they first differ.
std::string Difference(const std::string& expected_path, const std::string& actual_path) {
  std::ifstream expected(expected_path, std::ios::binary);
  std::ifstream actual(actual_path, std::ios::binary);
  if (!actual) return actual_path + " is missing";
  std::vector<char> a(1 << 20), b(1 << 20);
  std::uint64_t offset = 0;
  while (true) {
    expected.read(a.data(), static_cast<std::streamsize>(a.size()));
    actual.read(b.data(), static_cast<std::streamsize>(b.size()));
    const auto got_a = static_cast<std::size_t>(expected.gcount());
    const auto got_b = static_cast<std::size_t>(actual.gcount());
    for (std::size_t i = 0; i < std::min(got_a, got_b); ++i) {
      if (a[i] != b[i]) return "first different byte at offset " + std::to_string(offset + i);
    }
    if (got_a != got_b) {
      return "sizes differ: expected " + std::to_string(fs::file_size(expected_path)) +
             " bytes, got " + std::to_string(fs::file_size(actual_path));
    }
    if (got_a == 0) return "";
    offset += got_a;
  }
}

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "atualiza-ftp-client-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

class RealServerTest : public testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    if (std::string why = RealFtpServer::WhyUnavailable(GetParam()); !why.empty()) {
      GTEST_SKIP() << why;
    }
    server_ = RealFtpServer::Start(GetParam());
  }

  std::unique_ptr<RealFtpServer> server_;
  ScratchFolder scratch_;
};

TEST_P(RealServerTest, ListensOnLoopbackOnlyAndLetsTheAccountIn) {
  server_->PutFile("list.txt", "x");
  const ProgramResult result = Curl({"--list-only", server_->Url()});
  ASSERT_EQ(result.exit_code, 0) << result.output << server_->Log();
  EXPECT_TRUE(HasReply(result.output, "220")) << result.output;
  EXPECT_TRUE(HasReply(result.output, "230")) << result.output;
  EXPECT_NE(result.output.find("list.txt"), std::string::npos) << result.output;

  for (const int port : PassivePorts(result.output)) {
    EXPECT_GE(port, server_->first_passive_port()) << result.output;
    EXPECT_LE(port, server_->last_passive_port()) << result.output;
  }
  EXPECT_FALSE(PassivePorts(result.output).empty()) << result.output;
  EXPECT_EQ(ListeningAddresses(server_->port()), std::vector<std::string>{"0100007F"});
}

TEST_P(RealServerTest, DownloadsFilesByteForByte) {
  struct File {
    std::string name;
    std::uint64_t size;
  };
  const File files[] = {{"empty.bin", 0},
                        {"one.bin", 1},
                        {"dir/hundred-thousand.bin", 100000},
                        {"large.bin", 64ull << 20}};
  // One curl run fetches them all over one control connection.
  std::vector<std::string> args;
  for (std::size_t i = 0; i < std::size(files); ++i) {
    server_->PutPatternFile(files[i].name, files[i].size, static_cast<std::uint32_t>(i + 7));
    args.insert(args.end(), {server_->Url(files[i].name), "-o", scratch_ / std::to_string(i)});
  }
  const ProgramResult result = Curl(args);
  ASSERT_EQ(result.exit_code, 0) << result.output << server_->Log();
  for (std::size_t i = 0; i < std::size(files); ++i) {
    EXPECT_EQ(Difference(server_->root() + "/" + files[i].name, scratch_ / std::to_string(i)), "")
        << files[i].name;
  }
}

TEST_P(RealServerTest, MissingFileIs550AndTheSessionGoesOn) {
  server_->PutFile("present.txt", "still served\n");
  // Without SIZE first, so that RETR itself meets the missing file.
  const ProgramResult result =
      Curl({"--ignore-content-length", server_->Url("absent.txt"), "-o", scratch_ / "absent",
            server_->Url("present.txt"), "-o", scratch_ / "present"});
  EXPECT_EQ(ReplyTo(result.output, "RETR absent.txt").substr(0, 4), "550 ") << result.output;
  EXPECT_NE(result.output.find("Re-using existing connection"), std::string::npos) << result.output;
  EXPECT_EQ(ReplyTo(result.output, "RETR present.txt").substr(0, 4), "150 ") << result.output;
  EXPECT_EQ(Difference(server_->root() + "/present.txt", scratch_ / "present"), "");
}

TEST_P(RealServerTest, WrongPasswordIs530) {
  server_->PutFile("secret.txt", "not for you\n");
  std::string url = server_->Url("secret.txt");
  const std::string right = ":" + server_->password() + "@";
  url.replace(url.find(right), right.size(), ":wrong" + server_->password() + "@");
  const ProgramResult result = Curl({url, "-o", scratch_ / "secret"});
  EXPECT_EQ(result.exit_code, 67) << result.output;  // CURLE_LOGIN_DENIED
  EXPECT_TRUE(HasReply(result.output, "530")) << result.output;
  EXPECT_FALSE(fs::exists(scratch_ / "secret"));
}

TEST_P(RealServerTest, NonAsciiFileNameDownloads) {
  const std::string name = "atualização-ü-日本.txt";
  server_->PutFile("pasta/" + name, "conteúdo\n");
  const ProgramResult listing = Curl({"--list-only", server_->Url("pasta/")});
  ASSERT_EQ(listing.exit_code, 0) << listing.output;
  EXPECT_NE(listing.output.find(name), std::string::npos) << listing.output;

  const ProgramResult result = Curl({server_->Url("pasta/" + name), "-o", scratch_ / "got"});
  ASSERT_EQ(result.exit_code, 0) << result.output << server_->Log();
  EXPECT_EQ(Difference(server_->root() + "/pasta/" + name, scratch_ / "got"), "");
}

TEST_P(RealServerTest, StoppingEndsTheServerAndRemovesItsFolder) {
  const pid_t pid = server_->pid();
  const int port = server_->port();
  const std::string root = server_->root();
  ASSERT_TRUE(server_->Running());
  ASSERT_TRUE(Accepts(port));
  server_.reset();
  EXPECT_NE(kill(pid, 0), 0);
  EXPECT_FALSE(Accepts(port));
  EXPECT_FALSE(fs::exists(root));
}

TEST_P(RealServerTest, MissingSetUpSaysHowToFixIt) {
  // Without the unpacked servers (and vsftpd without its account file) the error names what
  // is missing and the script that sets it up.
  const std::string program = GetParam() == Kind::kProftpd ? "proftpd" : "pure-ftpd";
  if (GetParam() != Kind::kVsftpd && fs::exists("/usr/sbin/" + program)) {
    GTEST_SKIP() << program << " is installed as a package, so it is always found";
  }
  ScratchFolder empty;
  const char* before = std::getenv("ATUALIZA_FTP_SERVERS_DIR");
  const std::string saved = before != nullptr ? before : "";
  setenv("ATUALIZA_FTP_SERVERS_DIR", (empty / "servers").c_str(), 1);
  std::string message;
  try {
    RealFtpServer::Start(GetParam());
  } catch (const std::runtime_error& e) {
    message = e.what();
  }
  if (before != nullptr) {
    setenv("ATUALIZA_FTP_SERVERS_DIR", saved.c_str(), 1);
  } else {
    unsetenv("ATUALIZA_FTP_SERVERS_DIR");
  }
  EXPECT_NE(message.find(empty / "servers"), std::string::npos) << message;
  EXPECT_NE(message.find("scripts/install-deps.sh"), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(Servers, RealServerTest, testing::ValuesIn(kAllKinds), KindName);

// What FEAT lists for each server and option set.
struct FeatureCase {
  const char* label;
  Kind kind;
  RealFtpServer::Options options;
  bool lists_mode_z;
  bool lists_utf8;
};

const FeatureCase kFeatureCases[] = {
    {"vsftpd", Kind::kVsftpd, {}, false, true},
    {"vsftpd_no_utf8", Kind::kVsftpd, {.utf8 = false}, false, false},
    {"pureftpd", Kind::kPureFtpd, {}, false, true},
    {"proftpd", Kind::kProftpd, {}, false, true},
    {"proftpd_mode_z", Kind::kProftpd, {.mode_z = true}, true, true},
    {"proftpd_no_utf8", Kind::kProftpd, {.utf8 = false}, false, false},
};

void PrintTo(const FeatureCase& c, std::ostream* out) { *out << c.label; }

class RealServerFeaturesTest : public testing::TestWithParam<FeatureCase> {};

TEST_P(RealServerFeaturesTest, FeatListsWhatTheOptionsAskFor) {
  const FeatureCase& c = GetParam();
  if (std::string why = RealFtpServer::WhyUnavailable(c.kind); !why.empty()) GTEST_SKIP() << why;
  const auto server = RealFtpServer::Start(c.kind, c.options);
  const ProgramResult result = Curl({"--quote", "FEAT", "--list-only", server->Url()});
  ASSERT_EQ(result.exit_code, 0) << result.output << server->Log();
  const std::set<std::string> features = Features(result.output);
  ASSERT_TRUE(features.contains("EPSV")) << result.output;  // every one of them has it
  EXPECT_EQ(features.contains("MODE Z"), c.lists_mode_z) << result.output;
  EXPECT_EQ(features.contains("UTF8"), c.lists_utf8) << result.output;
}

TEST(RealServerOptionsTest, ModeZNeedsProftpd) {
  EXPECT_THROW(RealFtpServer::Start(Kind::kVsftpd, {.mode_z = true}), std::invalid_argument);
  EXPECT_THROW(RealFtpServer::Start(Kind::kPureFtpd, {.mode_z = true}), std::invalid_argument);
}

INSTANTIATE_TEST_SUITE_P(Servers, RealServerFeaturesTest, testing::ValuesIn(kFeatureCases),
                         [](const testing::TestParamInfo<FeatureCase>& info) {
                           return std::string(info.param.label);
                         });

}  // namespace
}  // namespace atualiza::ftp::test_support
