// What the real FTP servers' harness shares on every system: names and URLs. The servers
// themselves are started by real_ftp_server_posix.cc on Linux, and reached through
// atualiza-ftp-server-agent by real_ftp_server_win32.cc from a Windows test program under Wine.
#include "ftp/support/real_ftp_server.h"

namespace atualiza::ftp::test_support {
namespace {

std::string PercentEncode(std::string_view text, bool keep_slash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
        (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~' ||
        (keep_slash && byte == '/')) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 15];
    }
  }
  return encoded;
}

}  // namespace

std::string_view RealFtpServer::Name(Kind kind) {
  switch (kind) {
    case Kind::kVsftpd:
      return "vsftpd";
    case Kind::kPureFtpd:
      return "pure-ftpd";
    case Kind::kProftpd:
      return "proftpd";
  }
  return "?";
}

bool RealFtpServer::KindNamed(std::string_view name, Kind* kind) {
  for (const Kind candidate : {Kind::kVsftpd, Kind::kPureFtpd, Kind::kProftpd}) {
    if (name == Name(candidate)) {
      *kind = candidate;
      return true;
    }
  }
  return false;
}

std::string RealFtpServer::Url(std::string_view path) const {
  return "ftp://" + PercentEncode(user_, false) + ":" + PercentEncode(password_, false) + "@" +
         host_ + ":" + std::to_string(port_) + "/" + PercentEncode(path, true);
}

}  // namespace atualiza::ftp::test_support
