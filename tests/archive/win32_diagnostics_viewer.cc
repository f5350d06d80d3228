// The viewer's endpoint on Windows: one instance of a named pipe, the name the component looks
// for ("//./pipe/..." with every "/" a "\"). Its operations are overlapped and waited for
// together with a stop event, so Stop() from another thread ends a wait for a client or for data
// (a blocking ConnectNamedPipe or ReadFile would not end when the handle is used elsewhere).
#include <gtest/gtest.h>
#include <windows.h>

#include "diagnostics_viewer.h"

namespace atualiza::archive::testing {

struct ViewerEndpoint::State {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  HANDLE stop = nullptr;
  HANDLE io_done = nullptr;

  // Waits for the overlapped operation `started` began; false when it failed or Stop() came
  // first (the operation is cancelled then).
  bool Finish(BOOL started, OVERLAPPED& operation, DWORD& moved) {
    if (!started && ::GetLastError() != ERROR_IO_PENDING) return false;
    const HANDLE events[] = {operation.hEvent, stop};
    if (::WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
      ::CancelIoEx(pipe, &operation);
      ::GetOverlappedResult(pipe, &operation, &moved, TRUE);
      return false;
    }
    return ::GetOverlappedResult(pipe, &operation, &moved, FALSE) != 0;
  }
  OVERLAPPED Operation() {
    OVERLAPPED operation{};
    ::ResetEvent(io_done);
    operation.hEvent = io_done;
    return operation;
  }
};

ViewerEndpoint::ViewerEndpoint(const std::string& path) : state_(std::make_unique<State>()) {
  std::wstring name;
  for (char c : path) name += c == '/' ? L'\\' : static_cast<wchar_t>(c);
  state_->stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  state_->io_done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  state_->pipe = ::CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  if (state_->pipe == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "cannot listen on " << path << " (error " << ::GetLastError() << ")";
  }
}

ViewerEndpoint::~ViewerEndpoint() {
  if (state_->pipe != INVALID_HANDLE_VALUE) ::CloseHandle(state_->pipe);
  ::CloseHandle(state_->io_done);
  ::CloseHandle(state_->stop);
}

bool ViewerEndpoint::Accept() {
  if (state_->pipe == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED operation = state_->Operation();
  DWORD ignored = 0;
  if (::ConnectNamedPipe(state_->pipe, &operation)) return true;
  // A client that came between creating (or disconnecting) the pipe and this call.
  if (::GetLastError() == ERROR_PIPE_CONNECTED) return true;
  return state_->Finish(FALSE, operation, ignored);
}

bool ViewerEndpoint::ReceiveAll(void* data, std::size_t size) {
  auto* at = static_cast<char*>(data);
  while (size > 0) {
    OVERLAPPED operation = state_->Operation();
    DWORD got = 0;
    const BOOL started =
        ::ReadFile(state_->pipe, at, static_cast<DWORD>(size), nullptr, &operation);
    if (!state_->Finish(started, operation, got) || got == 0) return false;
    at += got;
    size -= got;
  }
  return true;
}

void ViewerEndpoint::Send(const void* data, std::size_t size) {
  OVERLAPPED operation = state_->Operation();
  DWORD sent = 0;
  const BOOL started =
      ::WriteFile(state_->pipe, data, static_cast<DWORD>(size), nullptr, &operation);
  state_->Finish(started, operation, sent);
}

void ViewerEndpoint::Disconnect() { ::DisconnectNamedPipe(state_->pipe); }

void ViewerEndpoint::Stop() { ::SetEvent(state_->stop); }

}  // namespace atualiza::archive::testing
