// The local channel on Windows: a named pipe under the user's part of the pipe namespace, served
// here by a thread of the test itself (the same user, as the channel requires).
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/local_channel.h"

namespace atualiza::platform {
namespace {

std::wstring PipeName(const std::string& path) {
  // "//./pipe/rest" is "\\.\pipe\rest" with every "/" a "\".
  std::wstring name;
  for (char c : path) name += c == '/' ? L'\\' : static_cast<wchar_t>(c);
  return name;
}

// One pipe instance of the user's folder, served by a thread that runs `serve` once a client has
// connected.
class PipeServer {
 public:
  template <typename Serve>
  PipeServer(const std::string& name, Serve serve) : path_(PrivateRuntimeFolder() + name) {
    pipe_ = ::CreateNamedPipeW(PipeName(path_).c_str(), PIPE_ACCESS_DUPLEX,
                               PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0,
                               nullptr);
    if (pipe_ == INVALID_HANDLE_VALUE) return;
    thread_ = std::thread([this, serve] {
      if (::ConnectNamedPipe(pipe_, nullptr) || ::GetLastError() == ERROR_PIPE_CONNECTED) {
        serve(pipe_);
      }
    });
  }
  ~PipeServer() {
    if (thread_.joinable()) thread_.join();
    if (pipe_ != INVALID_HANDLE_VALUE) ::CloseHandle(pipe_);
  }
  bool ok() const { return pipe_ != INVALID_HANDLE_VALUE; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  std::thread thread_;
};

TEST(WindowsLocalChannel, TheFolderIsTheUsersPartOfThePipeNamespace) {
  const std::string folder = PrivateRuntimeFolder();
  EXPECT_EQ(folder.rfind("//./pipe/atualiza-S-1-", 0), 0u) << folder;
  EXPECT_EQ(folder.back(), '/');
  EXPECT_EQ(PrivateRuntimeFolder(), folder);
}

TEST(WindowsLocalChannel, ExchangesBytesWithAServerOfTheSameUser) {
  PipeServer server("exchange test", [](HANDLE pipe) {
    char request[5] = {};
    DWORD n = 0;
    if (::ReadFile(pipe, request, 5, &n, nullptr) && n == 5 && std::string(request, 5) == "hello") {
      DWORD written = 0;
      ::WriteFile(pipe, "answer!!", 8, &written, nullptr);
    }
    ::FlushFileBuffers(pipe);
    ::DisconnectNamedPipe(pipe);
  });
  ASSERT_TRUE(server.ok()) << ::GetLastError();
  LocalChannel channel;
  ASSERT_TRUE(channel.Connect(server.path(), 5000));
  EXPECT_TRUE(channel.is_open());
  ASSERT_TRUE(channel.SendAll("hello", 5));
  char reply[8] = {};
  ASSERT_TRUE(channel.ReceiveAll(reply, 8));
  EXPECT_EQ(std::string(reply, 8), "answer!!");
  // The server has gone: the receive fails at once, without waiting for its time-out.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(channel.ReceiveAll(reply, 1));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  channel.Close();
  EXPECT_FALSE(channel.is_open());
}

TEST(WindowsLocalChannel, AReceiveThatGetsNothingEndsAtItsTimeOut) {
  HANDLE release = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  PipeServer server("silent test", [release](HANDLE) { ::WaitForSingleObject(release, 10000); });
  ASSERT_TRUE(server.ok());
  LocalChannel channel;
  ASSERT_TRUE(channel.Connect(server.path(), 300));
  char byte = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(channel.ReceiveAll(&byte, 1));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  EXPECT_LT(waited, std::chrono::seconds(5));
  channel.Close();
  ::SetEvent(release);
  ::CloseHandle(release);
}

TEST(WindowsLocalChannel, RefusesWhatIsNoPipeOfTheUsersFolder) {
  LocalChannel channel;
  for (const std::string& path :
       {std::string(), PrivateRuntimeFolder() + "nobody serves this", std::string("//./pipe/"),
        std::string("C:/Windows/win.ini"), std::string("relative")}) {
    EXPECT_FALSE(channel.Connect(path, 1000)) << path;
    EXPECT_FALSE(channel.is_open()) << path;
  }
}

}  // namespace
}  // namespace atualiza::platform
