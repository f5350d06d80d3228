// The real-server harness, checked with curl as the client: each server starts on 127.0.0.1
// with its passive ports in the range it was given, lets the account in, lists what the
// options ask for in FEAT, serves files byte for byte, and answers errors as real servers do.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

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
#include "support/files.h"
#include "support/sandbox.h"

namespace atualiza::ftp::test_support {
namespace {

namespace fs = std::filesystem;
using Kind = RealFtpServer::Kind;
using atualiza::testing::FileDifference;
using atualiza::testing::Sandbox;

// Every test of RealServerTest runs once for each of these three kinds, through the
// INSTANTIATE_TEST_SUITE_P at the end of the suite.
constexpr Kind kAllKinds[] = {Kind::kVsftpd, Kind::kPureFtpd, Kind::kProftpd};

// googletest only takes letters, digits and underscores in parameter names, so hyphens are
// dropped: a name such as "pure-ftpd" becomes "pureftpd".
std::string KindName(const ::testing::TestParamInfo<Kind>& info) {
  std::string name(RealFtpServer::Name(info.param));
  std::erase(name, '-');
  return name;
}

// curl with no configuration file and no proxy from the environment, verbose so that the
// server's replies show as "< ..." lines.
ProgramResult Curl(const std::vector<std::string>& args) {
  // The caller's arguments follow these fixed ones. "-q" only takes effect as the very first
  // argument, so it must stay first. --max-time makes a server that hangs fail the run after 120
  // seconds instead of blocking the suite.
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
    // getline splits on '\n' only, so a CRLF reply line would keep its '\r'. Without this, "211 "
    // and feature names would never compare equal.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // rfind(prefix, 0) == 0 is a starts-with test. Sent commands ("> ") and curl's own notes are
    // dropped.
    if (line.rfind("< ", 0) == 0) lines.push_back(line.substr(2));
  }
  return lines;
}

// Matches the code followed by a space or a hyphen, so both single-line replies and the first line
// of a multi-line reply count. "230" matches "230 Login successful." and "230-Welcome", but not
// "2301 ...".
bool HasReply(const std::string& curl_output, const std::string& code) {
  for (const std::string& line : ReplyLines(curl_output)) {
    if (line.rfind(code + " ", 0) == 0 || line.rfind(code + "-", 0) == 0) return true;
  }
  return false;
}

// The first reply line after curl sent `command`, or "" when there is none.
std::string ReplyTo(const std::string& curl_output, const std::string& command) {
  // Unlike ReplyLines this scans the raw output, because it needs the "> " lines. The command must
  // match curl's sent line exactly. If it was sent more than once, the first sending decides.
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
  // Callers take substr(0, 3) of this, which gives "" and a readable failed expectation rather
  // than an exception.
  return "";
}

// The features of a FEAT answer: the lines between "211-" and "211 ", trimmed.
std::set<std::string> Features(const std::string& curl_output) {
  // Only reply lines are looked at. A single-line "211 ..." answer leaves the set empty, and blank
  // feature lines are skipped.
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

// Local addresses of the listening TCP sockets on `port`, from /proc/net/tcp and tcp6 (in
// their hexadecimal form; "0100007F" is 127.0.0.1).
std::vector<std::string> ListeningAddresses(int port) {
  std::vector<std::string> addresses;
  char port_hex[8];
  // /proc prints ports as four uppercase hex digits: port 2121 becomes "0849". The buffer has room
  // for the terminator.
  std::snprintf(port_hex, sizeof port_hex, "%04X", port);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    // The first line of each table is the column header.
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      // The first four columns are slot, local address, remote address and state. State "0A" is
      // TCP_LISTEN.
      fields >> slot >> local >> remote >> state;
      // The port follows the last colon. IPv6 rows carry a 32-digit address, so a listener on any
      // IPv6 address adds an entry other than "0100007F" and fails the callers' exact comparison.
      const auto colon = local.rfind(':');
      if (state == "0A" && colon != std::string::npos && local.substr(colon + 1) == port_hex) {
        addresses.push_back(local.substr(0, colon));
      }
    }
  }
  return addresses;
}

// A blocking connect to 127.0.0.1. The result is true only if the handshake completes, so a closed
// or refused port gives false.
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

// A bare FTP dialogue for what curl cannot do: MODE Z, or stop after PASV. Replies are read whole
// (multi-line replies end at "ddd ").
class RawConnection {
 public:
  // Connects at construction and throws if that fails, so every object holds a connected socket.
  explicit RawConnection(int port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
    }
  }
  ~RawConnection() { close(fd_); }
  // Copies are deleted so that exactly one object closes the descriptor.
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // Everything the peer sends until it closes.
  std::string ReadToEnd() {
    // Begins with the bytes Reply already buffered but did not consume, so nothing the server sent
    // is lost. Then it reads until the peer closes. Fill's 30 s limit still applies to each wait.
    std::string all = std::move(buffer_);
    buffer_.clear();
    while (Fill()) all += std::move(buffer_), buffer_.clear();
    return all;
  }

  // Collects lines until one has its own code in the first three characters, followed by a space,
  // and that code equals the first line's code. For "211-Features:\r\n EPSV\r\n211 End\r\n" the
  // lines " EPSV" and "211-..." do not end the reply; "211 End" does. The result joins lines with
  // "\n".
  std::string Reply() {
    std::string reply;
    while (true) {
      const auto end = buffer_.find("\r\n");
      if (end == std::string::npos) {
        // The peer closing in the middle of a reply is an error, and the message carries the part
        // that did arrive.
        if (!Fill()) throw std::runtime_error("connection closed inside a reply: " + reply);
        continue;
      }
      const std::string line = buffer_.substr(0, end);
      // The CRLF is consumed as well. Bytes after it stay buffered for the next reply.
      buffer_.erase(0, end + 2);
      reply += line + "\n";
      if (line.size() >= 4 && line[3] == ' ' && reply.compare(0, 3, line, 0, 3) == 0) {
        return reply;
      }
    }
  }

  std::string Command(const std::string& line) {
    const std::string text = line + "\r\n";
    // The line and its CRLF go out in one send. MSG_NOSIGNAL turns a closed peer into a failed
    // send instead of a SIGPIPE. A short send throws rather than being retried.
    if (send(fd_, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
      throw std::runtime_error("cannot send " + line);
    }
    return Reply();
  }

 private:
  // Returns false on orderly close (recv gives 0) or a recv error. A poll timeout after 30000 ms,
  // or a poll failure, throws instead.
  bool Fill() {
    pollfd readable{fd_, POLLIN, 0};
    if (poll(&readable, 1, 30000) != 1) throw std::runtime_error("no data within 30 s");
    char chunk[65536];
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_;
  // Received bytes not yet handed out by Reply or ReadToEnd.
  std::string buffer_;
};

std::string Inflate(const std::string& compressed) {
  z_stream stream{};
  // A window of 15 + 32 lets zlib detect the zlib or gzip header by itself.
  if (inflateInit2(&stream, 15 + 32) != Z_OK) throw std::runtime_error("inflateInit2");
  // zlib's next_in is not const-qualified, hence the cast.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  std::string out;
  int status = Z_OK;
  // Each pass drains up to 64 KiB of output. Z_STREAM_END ends the loop. So do Z_BUF_ERROR (input
  // ran out before the stream's end) and data errors, and all of these throw below.
  while (status == Z_OK) {
    char chunk[65536];
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - stream.avail_out);
  }
  // Called before the status check, so zlib's state is released on the failure path too.
  inflateEnd(&stream);
  if (status != Z_STREAM_END) throw std::runtime_error("not a whole deflate stream");
  return out;
}

// Logs in on `control` and asks for a passive data port with EPSV.
int LogInAndOpenPassivePort(RawConnection& control, const RealFtpServer& server) {
  // The 220 greeting must be read first, or every later reply would be paired with the wrong
  // command. EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
  // value.
  EXPECT_EQ(control.Reply().substr(0, 3), "220");
  EXPECT_EQ(control.Command("USER " + server.user()).substr(0, 3), "331");
  EXPECT_EQ(control.Command("PASS " + server.password()).substr(0, 3), "230");
  const std::string epsv = control.Command("EPSV");
  std::smatch port;
  // Matches the "(|||port|)" form, with empty protocol and address fields. Returning 0 lets
  // callers assert on it or see it fall out of range.
  if (!std::regex_search(epsv, port, std::regex(R"(\(\|\|\|(\d+)\|\))"))) {
    ADD_FAILURE() << "EPSV answered: " << epsv;
    return 0;
  }
  return std::stoi(port[1]);
}

// A GTEST_SKIP in SetUp keeps the body from running, so server_ is never null inside a test body.
// Each test starts its own server. scratch_ holds curl's output files.
class RealServerTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    if (std::string why = RealFtpServer::WhyUnavailable(GetParam()); !why.empty()) {
      GTEST_SKIP() << why;
    }
    server_ = RealFtpServer::Start(GetParam());
  }

  std::unique_ptr<RealFtpServer> server_;
  Sandbox scratch_;
};

TEST_P(RealServerTest, ListensOnLoopbackOnlyAndLetsTheAccountIn) {
  server_->PutFile("list.txt", "x");
  const ProgramResult result = Curl({"--list-only", server_->Url()});
  ASSERT_EQ(result.exit_code, 0) << result.output << server_->Log();
  EXPECT_TRUE(HasReply(result.output, "220")) << result.output;
  EXPECT_TRUE(HasReply(result.output, "230")) << result.output;
  EXPECT_NE(result.output.find("list.txt"), std::string::npos) << result.output;

  EXPECT_EQ(ListeningAddresses(server_->port()), std::vector<std::string>{"0100007F"});

  // A raw dialogue that stops after EPSV keeps the passive listener open long enough to inspect
  // it. curl would close it at once.
  RawConnection control(server_->port());
  const int passive_port = LogInAndOpenPassivePort(control, *server_);
  // The range is inclusive at both ends.
  EXPECT_GE(passive_port, server_->first_passive_port());
  EXPECT_LE(passive_port, server_->last_passive_port());
  EXPECT_EQ(ListeningAddresses(passive_port), std::vector<std::string>{"0100007F"});
}

TEST_P(RealServerTest, DownloadsFilesByteForByte) {
  struct File {
    std::string name;
    std::uint64_t size;
  };
  // The sizes cover empty, one byte, several chunks and 64 MiB (67108864 bytes).
  const File files[] = {{"empty.bin", 0},
                        {"one.bin", 1},
                        {"dir/hundred-thousand.bin", 100000},
                        {"large.bin", 64ull << 20}};
  // One curl run fetches them all over one control connection.
  std::vector<std::string> args;
  for (std::size_t i = 0; i < std::size(files); ++i) {
    // A distinct seed per file (7, 8, 9, 10) makes two files' contents differ, so a swapped
    // download would be caught.
    server_->PutPatternFile(files[i].name, files[i].size, static_cast<std::uint32_t>(i + 7));
    // Local names are the indexes, so "dir/..." needs no local subfolder.
    args.insert(args.end(), {server_->Url(files[i].name), "-o", scratch_ / std::to_string(i)});
  }
  const ProgramResult result = Curl(args);
  ASSERT_EQ(result.exit_code, 0) << result.output << server_->Log();
  for (std::size_t i = 0; i < std::size(files); ++i) {
    // An empty FileDifference means the two files are identical.
    EXPECT_EQ(FileDifference(server_->root() + "/" + files[i].name, scratch_ / std::to_string(i)),
              "")
        << files[i].name;
  }
}

TEST_P(RealServerTest, MissingFileIs550AndTheSessionGoesOn) {
  server_->PutFile("present.txt", "still served\n");
  // Without SIZE first, so that RETR itself meets the missing file.
  const ProgramResult result =
      Curl({"--ignore-content-length", server_->Url("absent.txt"), "-o", scratch_ / "absent",
            server_->Url("present.txt"), "-o", scratch_ / "present"});
  EXPECT_EQ(ReplyTo(result.output, "RETR absent.txt").substr(0, 3), "550") << result.output;
  // curl's note shows the second URL went over the same control connection, so the 550 did not end
  // the session.
  EXPECT_NE(result.output.find("Re-using existing connection"), std::string::npos) << result.output;
  // 150 shows the server started the second transfer.
  EXPECT_EQ(ReplyTo(result.output, "RETR present.txt").substr(0, 3), "150") << result.output;
  EXPECT_EQ(FileDifference(server_->root() + "/present.txt", scratch_ / "present"), "");
}

TEST_P(RealServerTest, WrongPasswordIs530) {
  server_->PutFile("secret.txt", "not for you\n");
  std::string url = server_->Url("secret.txt");
  const std::string right = ":" + server_->password() + "@";
  // Only the password changes: the right one gets "wrong" put in front of it, so the user name
  // stays the same.
  url.replace(url.find(right), right.size(), ":wrong" + server_->password() + "@");
  const ProgramResult result = Curl({url, "-o", scratch_ / "secret"});
  // The exit code alone shows curl failed at login rather than at the transfer.
  EXPECT_EQ(result.exit_code, 67) << result.output;  // CURLE_LOGIN_DENIED
  EXPECT_TRUE(HasReply(result.output, "530")) << result.output;
  // No output file is left behind.
  EXPECT_FALSE(fs::exists(scratch_ / "secret"));
}

TEST_P(RealServerTest, NonAsciiFileNameDownloads) {
  // The name mixes Latin accented letters and Japanese characters. The listing must show its bytes
  // unchanged before the download is tried.
  const std::string name = "atualização-ü-日本.txt";
  server_->PutFile("pasta/" + name, "conteúdo\n");
  const ProgramResult listing = Curl({"--list-only", server_->Url("pasta/")});
  ASSERT_EQ(listing.exit_code, 0) << listing.output;
  EXPECT_NE(listing.output.find(name), std::string::npos) << listing.output;

  const ProgramResult result = Curl({server_->Url("pasta/" + name), "-o", scratch_ / "got"});
  ASSERT_EQ(result.exit_code, 0) << result.output << server_->Log();
  EXPECT_EQ(FileDifference(server_->root() + "/pasta/" + name, scratch_ / "got"), "");
}

TEST_P(RealServerTest, StoppingEndsTheServerAndRemovesItsFolder) {
  // pid, port and root are read before reset, because server_ is gone afterwards.
  const pid_t pid = server_->pid();
  const int port = server_->port();
  const std::string root = server_->root();
  ASSERT_TRUE(server_->Running());
  ASSERT_TRUE(Accepts(port));
  // Destroying the server must stop its process and delete its folder.
  server_.reset();
  // Signal 0 sends nothing and only checks whether the process exists. A failure means it is gone.
  EXPECT_NE(kill(pid, 0), 0);
  EXPECT_FALSE(Accepts(port));
  EXPECT_FALSE(fs::exists(root));
}

TEST_P(RealServerTest, MissingSetUpSaysHowToFixIt) {
  // Without the unpacked servers (and vsftpd without its account file) the error names what
  // is missing and the script that sets it up.
  const std::string program = GetParam() == Kind::kProftpd ? "proftpd" : "pure-ftpd";
  // A program installed under /usr/sbin is found whatever the variable says, so the missing-setup
  // error cannot be brought about.
  if (GetParam() != Kind::kVsftpd && fs::exists("/usr/sbin/" + program)) {
    GTEST_SKIP() << program << " is installed as a package, so it is always found";
  }
  Sandbox empty;
  // The environment is process-wide, so the old value is saved and restored for the tests that
  // follow.
  const char* before = std::getenv("ATUALIZA_FTP_SERVERS_DIR");
  const std::string saved = before != nullptr ? before : "";
  // A folder that does not exist, inside a fresh sandbox.
  setenv("ATUALIZA_FTP_SERVERS_DIR", (empty / "servers").c_str(), 1);
  std::string message;
  try {
    // If Start returns instead of throwing, the server is dropped at once and the empty message
    // fails both expectations.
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

INSTANTIATE_TEST_SUITE_P(Servers, RealServerTest, ::testing::ValuesIn(kAllKinds), KindName);

// What FEAT lists for each server and option set.
struct FeatureCase {
  const char* label;
  Kind kind;
  RealFtpServer::Options options;
  bool lists_mode_z;
  bool lists_utf8;
};

// Only proftpd is asked for MODE Z. UTF8 is turned off only for vsftpd and proftpd.
const FeatureCase kFeatureCases[] = {
    {"vsftpd", Kind::kVsftpd, {}, false, true},
    {"vsftpd_no_utf8", Kind::kVsftpd, {.utf8 = false}, false, false},
    {"pureftpd", Kind::kPureFtpd, {}, false, true},
    {"proftpd", Kind::kProftpd, {}, false, true},
    {"proftpd_mode_z", Kind::kProftpd, {.mode_z = true}, true, true},
    {"proftpd_no_utf8", Kind::kProftpd, {.utf8 = false}, false, false},
};

// Makes googletest print the label instead of the struct's raw bytes.
void PrintTo(const FeatureCase& c, std::ostream* out) { *out << c.label; }

class RealServerFeaturesTest : public ::testing::TestWithParam<FeatureCase> {};

TEST_P(RealServerFeaturesTest, FeatListsWhatTheOptionsAskFor) {
  const FeatureCase& c = GetParam();
  if (std::string why = RealFtpServer::WhyUnavailable(c.kind); !why.empty()) GTEST_SKIP() << why;
  const auto server = RealFtpServer::Start(c.kind, c.options);
  // --quote sends FEAT before the listing, and the verbose output shows the 211 reply.
  const ProgramResult result = Curl({"--quote", "FEAT", "--list-only", server->Url()});
  ASSERT_EQ(result.exit_code, 0) << result.output << server->Log();
  const std::set<std::string> features = Features(result.output);
  // Asserting on EPSV first also proves that a FEAT answer was parsed. Otherwise an empty set
  // would pass both "false" expectations below.
  ASSERT_TRUE(features.contains("EPSV")) << result.output;  // every one of them has it
  EXPECT_EQ(features.contains("MODE Z"), c.lists_mode_z) << result.output;
  EXPECT_EQ(features.contains("UTF8"), c.lists_utf8) << result.output;
}

// The test has no availability skip, so the rejection is expected even where the servers are not
// set up.
TEST(RealServerOptionsTest, ModeZNeedsProftpd) {
  EXPECT_THROW(RealFtpServer::Start(Kind::kVsftpd, {.mode_z = true}), std::invalid_argument);
  EXPECT_THROW(RealFtpServer::Start(Kind::kPureFtpd, {.mode_z = true}), std::invalid_argument);
}

TEST(RealServerModeZTest, ProftpdSendsADeflateStreamInModeZ) {
  if (std::string why = RealFtpServer::WhyUnavailable(Kind::kProftpd); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const auto server = RealFtpServer::Start(Kind::kProftpd, {.mode_z = true});
  std::string text;
  // Repetitive lines until the text reaches at least 300000 bytes, so deflate shrinks it well
  // below a quarter.
  for (int i = 0; text.size() < 300000; ++i) text += "line " + std::to_string(i) + " of the list\n";
  server->PutFile("list.txt", text);

  RawConnection control(server->port());
  const int passive_port = LogInAndOpenPassivePort(control, *server);
  ASSERT_NE(passive_port, 0);
  ASSERT_EQ(control.Command("TYPE I").substr(0, 3), "200");
  ASSERT_EQ(control.Command("MODE Z").substr(0, 3), "200");
  std::string compressed;
  {
    // The data connection is made to the EPSV port before RETR is sent.
    RawConnection data(passive_port);
    ASSERT_EQ(control.Command("RETR list.txt").substr(0, 3), "150");
    compressed = data.ReadToEnd();
  }  // proftpd sends its 226 only once the client has closed the data connection
  EXPECT_EQ(control.Reply().substr(0, 3), "226");
  // Less than a quarter of the size shows the data was really compressed, not passed through as
  // stored blocks.
  EXPECT_LT(compressed.size(), text.size() / 4);
  // Inflate throws on a truncated or malformed stream, which fails the test too.
  EXPECT_TRUE(Inflate(compressed) == text);
}

INSTANTIATE_TEST_SUITE_P(Servers, RealServerFeaturesTest, ::testing::ValuesIn(kFeatureCases),
                         [](const ::testing::TestParamInfo<FeatureCase>& info) {
                           return std::string(info.param.label);
                         });

}  // namespace
}  // namespace atualiza::ftp::test_support
