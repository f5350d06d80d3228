// The file transmission of the Winsock stack: TransmitFile, reached through the socket as an
// extension function (so that mswsock.dll need not be linked).
#include <algorithm>

#include "net/stack.h"
#include "net/win32/winsock.h"
// clang-format off
#include <mswsock.h>
// clang-format on

namespace atualiza::net {

void TNetStack::TransmitFile(TNetSocket socket, int file_handle, std::int64_t size) {
  win32::StartSocketLibrary();
  const SOCKET s = win32::ToSystem(socket);
  const HANDLE file = LongToHandle(file_handle);
  LPFN_TRANSMITFILE transmit = nullptr;
  GUID id = WSAID_TRANSMITFILE;
  DWORD returned = 0;
  if (::WSAIoctl(s, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &transmit, sizeof transmit,
                 &returned, nullptr, nullptr) != 0) {
    RaiseSocketErrorCode(::WSAGetLastError());
  }
  LARGE_INTEGER file_size;
  if (!::GetFileSizeEx(file, &file_size)) RaiseSocketErrorCode(kSocketErrorInvalidArgument);
  const std::int64_t end = std::min<std::int64_t>(size, file_size.QuadPart);
  // TransmitFile sends from the file's own position, which the stream does not keep (it reads
  // and writes at offsets it gives each call): every piece sets it first. One call sends less
  // than 2 GiB.
  std::int64_t offset = 0;
  while (offset < end) {
    const DWORD piece = static_cast<DWORD>(std::min<std::int64_t>(end - offset, 1 << 30));
    LARGE_INTEGER position;
    position.QuadPart = offset;
    if (!::SetFilePointerEx(file, position, nullptr, FILE_BEGIN)) {
      RaiseSocketErrorCode(kSocketErrorInvalidArgument);
    }
    if (!transmit(s, file, piece, 0, nullptr, nullptr, 0)) {
      RaiseSocketErrorCode(::WSAGetLastError());
    }
    offset += piece;
  }
}

}  // namespace atualiza::net
