// Passive replies come from the server: whatever their text, parsing them ends in an address or
// in one of the documented errors.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ftp/ftp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  static atualiza::ftp::TNetFTP client;
  try {
    atualiza::ftp::TNetFTP::ParsePassiveReply(text);
  } catch (const atualiza::ftp::ENetFTPUnreadablePassiveReply&) {
  } catch (const atualiza::ftp::ENetFTPServerSentInvalidPort&) {
  }
  try {
    auto address = client.ParseExtendedPassiveReply(text);
    if (address.port == 0) __builtin_trap();
  } catch (const atualiza::ftp::ENetFTPServerSentInvalidPort&) {
  } catch (const atualiza::ftp::ENetFTPUnreadablePassiveReply&) {
  }
  return 0;
}
