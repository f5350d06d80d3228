// Socket sets: at most 64 sockets, as the readiness wait takes them, and the waits on them.
// The waits themselves go through the stack's readiness wait (TNetStack::WaitForSockets).
#pragma once

#include <cstdint>
#include <memory>

#include "net/socket_types.h"

namespace atualiza::net {

// A set of at most 64 sockets, as the readiness wait takes them. Every operation holds the
// set's lock; the wait works on copies so that the lock is not held while it blocks.
class TNetSocketList {
 public:
  static constexpr int kSetSize = 64;
  virtual ~TNetSocketList() = default;

  virtual TNetSocket ItemAt(int index) = 0;
  virtual void AddHandle(TNetSocket socket) = 0;
  virtual std::unique_ptr<TNetSocketList> CloneList() = 0;
  virtual int HandleCount() = 0;
  virtual void RemoveHandle(TNetSocket socket) = 0;
  virtual void ClearHandles() = 0;
  virtual bool ContainsHandle(TNetSocket socket) = 0;
  // Whether a socket of the set became readable within the time-out.
  virtual bool WaitReadable(int timeout) = 0;
  // Same, handing back the ready sockets in `ready` (created when null).
  virtual bool WaitReadableList(int timeout, std::unique_ptr<TNetSocketList>& ready) = 0;

  // Waits until a socket of any given set (each may be null) is ready; afterwards each given
  // set holds only its ready sockets. A time-out of -2 waits forever, 0 polls.
  static bool WaitOnLists(TNetSocketList* read, TNetSocketList* write, int timeout,
                          TNetSocketList* error = nullptr);

  static std::unique_ptr<TNetSocketList> Create();

 protected:
  TNetCriticalSection lock_;
};

// The set the stack hands out: the 64 sockets in a plain array, the last one moving into the
// gap a removal leaves. It asks nothing of the system itself; its waits are WaitOnLists.
class TNetSocketListPosix : public TNetSocketList {
 public:
  TNetSocket ItemAt(int index) override;
  void AddHandle(TNetSocket socket) override;
  std::unique_ptr<TNetSocketList> CloneList() override;
  int HandleCount() override;
  void RemoveHandle(TNetSocket socket) override;
  void ClearHandles() override;
  bool ContainsHandle(TNetSocket socket) override;
  bool WaitReadable(int timeout) override;
  bool WaitReadableList(int timeout, std::unique_ptr<TNetSocketList>& ready) override;

 private:
  friend class TNetSocketList;
  std::int32_t count_ = 0;
  TNetSocket slots_[kSetSize] = {};
};

}  // namespace atualiza::net
