/*
 * Implements the viewer protocol over a local channel. Open connects to the socket path, sends a
 * greeting with the window and the low two diagnostics bits, and keeps the 24-bit channel number
 * from the reply. Send posts one line under that channel and closes the link when the exchange
 * fails or the viewer answers zero. Exchange frames each record and waits for a four-byte answer.
 */
#include "archive/diagnostics.h"

#include <vector>

#include "platform/local_channel.h"

namespace atualiza::archive {
namespace {

constexpr int kTimeoutMs = 2000;

void Put32(std::vector<char>& out, std::uint32_t v) {
  // The low byte goes first, so 0xBF42 is sent as 42 BF 00 00.
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

}  // namespace

std::string TZADiagnosticChannel::SocketFolder() { return platform::PrivateRuntimeFolder(); }

// Without a private folder the path is empty, and Open's Connect gets an empty path.
std::string TZADiagnosticChannel::SocketPath() {
  const std::string folder = SocketFolder();
  return folder.empty() ? std::string() : folder + kDiagnosticsTitle;
}

bool TZADiagnosticChannel::Open(std::intptr_t application_window, int& diagnostics_bits) {
  Close();
  if (!link_.Connect(SocketPath(), kTimeoutMs)) return false;
  std::int32_t reply = 0;
  if (!Exchange(kDiagnosticsGreeting, static_cast<std::uint32_t>(application_window),
                static_cast<std::uint32_t>(diagnostics_bits & 3), nullptr, reply) ||
      reply < 0 || reply > 0x7FFFFFF) {
    Close();
    return false;
  }
  // For example, a reply of 0x02000005 is above 0x3FFFFFF, so diagnostics_bits becomes 2 and the
  // channel becomes 5.
  if (reply > 0x3FFFFFF) diagnostics_bits = (reply >> 24) & 3;
  channel_ = static_cast<std::uint32_t>(reply) & 0xFFFFFF;
  return true;
}

void TZADiagnosticChannel::Send(int code, const std::string& text) {
  if (!link_.is_open()) return;
  std::int32_t reply = 0;
  if (!Exchange(kDiagnosticsLine, channel_, static_cast<std::uint32_t>(code), &text, reply) ||
      reply == 0) {
    Close();
  }
}

void TZADiagnosticChannel::Close() {
  link_.Close();
  channel_ = 0;
}

bool TZADiagnosticChannel::Exchange(std::uint32_t kind, std::uint32_t a, std::uint32_t b,
                                    const std::string* text, std::int32_t& reply) {
  std::vector<char> record;
  // The text is sent with its terminating zero, so "ok" adds 3 bytes and the length field reads
  // 15.
  std::size_t text_size = text ? text->size() + 1 : 0;
  Put32(record, static_cast<std::uint32_t>(12 + text_size));
  Put32(record, kind);
  Put32(record, a);
  Put32(record, b);
  if (text) record.insert(record.end(), text->c_str(), text->c_str() + text_size);
  unsigned char answer[4];
  if (!link_.SendAll(record.data(), record.size()) || !link_.ReceiveAll(answer, sizeof answer)) {
    return false;
  }
  // The answer is rebuilt little-endian; byte 3 is widened to unsigned before shifting so that its
  // top bit lands in the sign without overflow.
  reply = static_cast<std::int32_t>(answer[0] | answer[1] << 8 | answer[2] << 16 |
                                    static_cast<std::uint32_t>(answer[3]) << 24);
  return true;
}

}  // namespace atualiza::archive
