// The POSIX stack's translation of system failures into the socket error numbers the rest of
// the system knows (the Windows Sockets numbering: 10061 "Connection refused.", 11001 "Host not
// found.", ...): errno values and getaddrinfo results, through one table.
#pragma once

#include <cstdint>

namespace atualiza::net {

// errno value -> socket error number; values without an equivalent pass through unchanged.
std::int32_t SocketErrorFromErrno(int errno_value);
// getaddrinfo result -> socket error number (`saved_errno` serves EAI_SYSTEM).
std::int32_t SocketErrorFromAddressInfo(int eai_code, int saved_errno);

}  // namespace atualiza::net
