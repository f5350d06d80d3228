#include "archive/diagnostics.h"

#include <sys/socket.h>
#include <sys/stat.h>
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

// A folder the channel may use: a real folder (not a link to one) of this user that no one else
// may enter, list or write to.
bool PrivateFolder(const std::string& folder) {
  struct stat st {};
  return lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & 07777) == 0700;
}

}  // namespace

std::string TZADiagnosticChannel::SocketFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime == '/' && PrivateFolder(runtime)) {
    std::string folder = runtime;
    if (folder.back() != platform::kPathSeparator) folder += platform::kPathSeparator;
    return folder;
  }
  // No runtime folder of our own: a folder of this user's in the shared temporary folder. One
  // that is already there is used only when it passes the same checks; anyone can create a name
  // there first.
  std::string folder = platform::TempFolder() + "atualiza-" + std::to_string(geteuid());
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  if (!PrivateFolder(folder)) return {};
  return folder + platform::kPathSeparator;
}

std::string TZADiagnosticChannel::SocketPath() {
  const std::string folder = SocketFolder();
  return folder.empty() ? std::string() : folder + kDiagnosticsTitle;
}

bool TZADiagnosticChannel::Open(std::intptr_t application_window, int& diagnostics_bits) {
  Close();
  const std::string path = SocketPath();
  sockaddr_un address{};
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  // Only a viewer of this user: the socket file must be one of ours...
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) {
    return false;
  }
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
  // ...and so must the process listening on it, which the file's owner does not prove: the
  // file could have been replaced between the check and the connection.
  ucred peer{};
  socklen_t peer_size = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) != 0 || peer_size != sizeof peer ||
      peer.uid != geteuid()) {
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
