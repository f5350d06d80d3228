#include "archive/diagnostics.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/files.h"

namespace atualiza::archive {
namespace {

constexpr int kTimeoutMs = 2000;

void Put32(std::vector<char>& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

bool SendAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t sent = send(fd, p, n, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    p += sent;
    n -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool ReceiveAll(int fd, char* p, std::size_t n) {
  while (n > 0) {
    ssize_t got = recv(fd, p, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

std::string TZADiagnosticChannel::SocketPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string folder = runtime && *runtime ? runtime : platform::TempFolder();
  if (folder.back() != platform::kPathSeparator) folder += platform::kPathSeparator;
  return folder + kDiagnosticsTitle;
}

bool TZADiagnosticChannel::Open(std::intptr_t application_window, int& diagnostics_bits) {
  Close();
  std::string path = SocketPath();
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  timeval timeout{kTimeoutMs / 1000, (kTimeoutMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return false;
  }
  fd_ = fd;
  std::int32_t reply = 0;
  if (!Exchange(kDiagnosticsGreeting, static_cast<std::uint32_t>(application_window),
                static_cast<std::uint32_t>(diagnostics_bits & 3), nullptr, reply) ||
      reply < 0 || reply > 0x7FFFFFF) {
    Close();
    return false;
  }
  if (reply > 0x3FFFFFF) diagnostics_bits = (reply >> 24) & 3;
  channel_ = static_cast<std::uint32_t>(reply) & 0xFFFFFF;
  return true;
}

void TZADiagnosticChannel::Send(int code, const std::string& text) {
  if (fd_ < 0) return;
  std::int32_t reply = 0;
  if (!Exchange(kDiagnosticsLine, channel_, static_cast<std::uint32_t>(code), &text, reply) ||
      reply == 0) {
    Close();
  }
}

void TZADiagnosticChannel::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  channel_ = 0;
}

bool TZADiagnosticChannel::Exchange(std::uint32_t kind, std::uint32_t a, std::uint32_t b,
                                    const std::string* text, std::int32_t& reply) {
  std::vector<char> record;
  std::size_t text_size = text ? text->size() + 1 : 0;
  Put32(record, static_cast<std::uint32_t>(12 + text_size));
  Put32(record, kind);
  Put32(record, a);
  Put32(record, b);
  if (text) record.insert(record.end(), text->c_str(), text->c_str() + text_size);
  unsigned char answer[4];
  if (!SendAll(fd_, record.data(), record.size()) ||
      !ReceiveAll(fd_, reinterpret_cast<char*>(answer), sizeof answer)) {
    return false;
  }
  reply = static_cast<std::int32_t>(answer[0] | answer[1] << 8 | answer[2] << 16 |
                                    static_cast<std::uint32_t>(answer[3]) << 24);
  return true;
}

}  // namespace atualiza::archive
