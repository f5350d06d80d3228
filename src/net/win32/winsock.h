// What every Windows source of the socket stack shares: the Winsock 2 headers in the order the
// system needs them (winsock2.h before windows.h), the process-wide start of the socket library,
// the record of sockets shut down here, and the socket value kept in the portable TNetSocket.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
// windows.h comes after winsock2.h; the portable headers have functions of these names
// (platform::DeleteFile, FolderHandle::CreateFile).
#include <windows.h>
#undef DeleteFile
#undef CreateFile

#include "net/socket_types.h"

namespace atualiza::net::win32 {

// Starts Winsock 2.2 on the first call and keeps it started until the process ends (the matching
// WSACleanup runs then); raises ENetStackInitializationFailed when the system refuses. Every
// entry point of the stack that reaches the system calls it first.
void StartSocketLibrary();

// Socket values are kernel handles, which fit in 32 bits (the system keeps them so for 32-bit
// and 64-bit processes to share them), so the portable TNetSocket holds them; INVALID_SOCKET
// becomes kInvalidSocket (-1).
inline SOCKET ToSystem(TNetSocket socket) {
  return socket == kInvalidSocket ? INVALID_SOCKET
                                  : static_cast<SOCKET>(static_cast<unsigned>(socket));
}
inline TNetSocket FromSystem(SOCKET socket) {
  return socket == INVALID_SOCKET ? kInvalidSocket
                                  : static_cast<TNetSocket>(static_cast<unsigned>(socket));
}

// Sockets shut down by this process and not yet closed. A Windows shutdown does not wake a call
// another thread has blocked on the socket the way a POSIX one does, so the stack's own waits
// look here: a socket shut down here counts as hung up (readable and writable), a receive on it
// answers the end of the data, and a connect in progress on it ends.
void NoteShutDown(TNetSocket socket);
void ForgetShutDown(TNetSocket socket);
bool WasShutDown(TNetSocket socket);

// The longest stretch a wait on the system lasts before the stack checks again whether one of
// its sockets was shut down here (milliseconds).
inline constexpr int kShutdownCheckInterval = 50;

}  // namespace atualiza::net::win32
