// The few socket calls the scripted peer makes, one implementation per system (POSIX sockets in
// scripted_peer_posix.cc, Winsock in scripted_peer_win32.cc), over the system directly rather than
// the transport's own stack, which is what the tests exercise. Sockets are ints here (a Winsock
// SOCKET value fits in one). Failures throw std::runtime_error naming the call and the system's
// error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace atualiza::net::testing::peer_sockets {

// A listening socket on 127.0.0.1 at a port the system picks, answered in `port`.
int LoopbackListener(int backlog, std::uint16_t& port);
// The next connection waiting on `listener`, with Nagle's delay off.
int Accept(int listener);
void Close(int socket);

void SendAll(int socket, std::string_view bytes);
// True once `socket` has something to read (data, its end, a failure); false after `timeout_ms`.
bool WaitReadable(int socket, int timeout_ms);
// What one receive answers: the count of bytes put in `buffer`, 0 at the end of the data.
std::size_t Receive(int socket, char* buffer, std::size_t size);

void ShutdownSending(int socket);
// Makes the next close a reset instead of an orderly close.
void ResetOnClose(int socket);

}  // namespace atualiza::net::testing::peer_sockets
