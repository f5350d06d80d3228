// The diagnostic channel: a diagnostics viewer, when one runs, receives every report and trace
// line of the component's operations. The viewer listens on a local endpoint (a Unix-domain
// socket on POSIX systems) named after its window title, "Zip Archiver Diagnostics", in the
// user's private runtime folder (platform::PrivateRuntimeFolder). The endpoint and the process
// serving it must belong to the user as well (platform::LocalChannel checks both): the reports
// name files and folders, and a viewer can switch tracing on. When nothing listens, or no such
// folder or viewer is there, nothing is sent.
//
// Records on the stream, little-endian 32-bit fields:
//   greeting  length=12, 0xBF42, application window, 2 * Trace + Verbose
//             answered by a 32-bit value r: accepted when 0 <= r <= 0x7FFFFFF; when r >
//             0x3FFFFFF the viewer asks for diagnostics bits (r >> 24) & 3; the low 24 bits
//             are the channel number
//   line      length=12+n, 0x004A, channel number, code, n bytes of UTF-8 text ending in a zero
//             answered by a 32-bit value; 0 means "stop sending" for the rest of the operation
// Every exchange has a short time-out, so a stuck viewer cannot stall the component.
#pragma once

#include <cstdint>
#include <string>

#include "platform/local_channel.h"

namespace atualiza::archive {

inline constexpr const char* kDiagnosticsTitle = "Zip Archiver Diagnostics";
inline constexpr std::uint32_t kDiagnosticsGreeting = 0xBF42;
inline constexpr std::uint32_t kDiagnosticsLine = 0x004A;

class TZADiagnosticChannel {
 public:
  TZADiagnosticChannel() = default;
  ~TZADiagnosticChannel() { Close(); }
  TZADiagnosticChannel(const TZADiagnosticChannel&) = delete;
  TZADiagnosticChannel& operator=(const TZADiagnosticChannel&) = delete;

  // The folder for the socket, ending in a separator; empty when there is no private folder.
  static std::string SocketFolder();
  // The socket's path; empty when there is no private folder.
  static std::string SocketPath();

  // Looks for a viewer and greets it. On success the channel is open and, when the viewer asked
  // for them, `diagnostics_bits` receives the bits it wants (else it is left alone).
  bool Open(std::intptr_t application_window, int& diagnostics_bits);
  // Sends one line; a viewer that does not answer, or answers 0, is dropped.
  void Send(int code, const std::string& text);
  void Close();

  bool is_open() const { return link_.is_open(); }
  std::uint32_t channel() const { return channel_; }

 private:
  bool Exchange(std::uint32_t kind, std::uint32_t a, std::uint32_t b, const std::string* text,
                std::int32_t& reply);

  platform::LocalChannel link_;
  std::uint32_t channel_ = 0;
};

}  // namespace atualiza::archive
