/*
 * Holds fixed-size socket sets and the wait on them. Each set is an array with a count, and every
 * operation takes the set's own lock. WaitOnLists clones each given set, merges the clones into
 * one readiness request for the stack, and after the wait refills each set with only the sockets
 * that reported what that set asked for. The two list waits call WaitOnLists on a clone, so the
 * set they are called on is never changed.
 */
#include "net/socket_list.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "net/exceptions.h"
#include "net/stack.h"

namespace atualiza::net {

std::unique_ptr<TNetSocketList> TNetSocketList::Create() {
  return std::make_unique<TNetSocketListPosix>();
}

TNetSocket TNetSocketListPosix::ItemAt(int index) {
  std::lock_guard guard(lock_);
  // An index beyond the count raises the set-size error as well.
  if (index < 0 || index >= count_) throw ENetStackSetSizeExceeded();
  return slots_[index];
}

void TNetSocketListPosix::AddHandle(TNetSocket socket) {
  std::lock_guard guard(lock_);
  if (count_ >= kSetSize) throw ENetStackSetSizeExceeded();
  slots_[count_++] = socket;
}

std::unique_ptr<TNetSocketList> TNetSocketListPosix::CloneList() {
  std::lock_guard guard(lock_);
  auto copy = std::make_unique<TNetSocketListPosix>();
  copy->count_ = count_;
  // The whole array is copied, including unused slots, but only the first count_ entries are ever
  // read.
  std::memcpy(copy->slots_, slots_, sizeof slots_);
  return copy;
}

int TNetSocketListPosix::HandleCount() {
  std::lock_guard guard(lock_);
  return count_;
}

void TNetSocketListPosix::RemoveHandle(TNetSocket socket) {
  std::lock_guard guard(lock_);
  for (int i = 0; i < count_; ++i) {
    if (slots_[i] == socket) {
      // The last socket moves into the gap, so order is not kept: removing a from [a, b, c] leaves
      // [c, b]. A socket not present is ignored.
      slots_[i] = slots_[count_ - 1];
      slots_[count_ - 1] = 0;
      --count_;
      return;
    }
  }
}

void TNetSocketListPosix::ClearHandles() {
  std::lock_guard guard(lock_);
  // Only the count is reset; stale slots lie beyond it and are never read.
  count_ = 0;
}

bool TNetSocketListPosix::ContainsHandle(TNetSocket socket) {
  std::lock_guard guard(lock_);
  for (int i = 0; i < count_; ++i) {
    if (slots_[i] == socket) return true;
  }
  return false;
}

bool TNetSocketListPosix::WaitReadable(int timeout) {
  // The wait narrows the clone, so its count afterwards is the number of ready sockets.
  auto copy = CloneList();
  WaitOnLists(copy.get(), nullptr, timeout);
  return copy->HandleCount() > 0;
}

bool TNetSocketListPosix::WaitReadableList(int timeout, std::unique_ptr<TNetSocketList>& ready) {
  if (!ready) ready = std::make_unique<TNetSocketListPosix>();
  auto copy = CloneList();
  bool any = WaitOnLists(copy.get(), nullptr, timeout);
  // The ready list's earlier contents are replaced by the sockets left in the narrowed clone.
  ready->ClearHandles();
  for (int i = 0; i < copy->HandleCount(); ++i) ready->AddHandle(copy->ItemAt(i));
  return any;
}

bool TNetSocketList::WaitOnLists(TNetSocketList* read, TNetSocketList* write, int timeout,
                                 TNetSocketList* error) {
  // Each set is copied under its own lock; the wait itself runs on the copies. A socket in
  // several sets is waited on once, for everything its sets ask.
  TNetSocketList* sets[3] = {read, write, error};
  constexpr unsigned kAsked[3] = {kWaitRead, kWaitWrite, kWaitExcept};
  std::unique_ptr<TNetSocketList> copies[3];
  std::vector<TNetSocketWait> waits;
  for (int s = 0; s < 3; ++s) {
    if (sets[s] == nullptr) continue;
    copies[s] = sets[s]->CloneList();
    for (int i = 0; i < copies[s]->HandleCount(); ++i) {
      TNetSocket socket = copies[s]->ItemAt(i);
      // A socket in both the read and the write set becomes one entry asking for both.
      auto it = std::find_if(waits.begin(), waits.end(),
                             [socket](const TNetSocketWait& w) { return w.socket == socket; });
      if (it == waits.end()) {
        waits.push_back(TNetSocketWait{socket, kAsked[s], 0});
      } else {
        it->wanted |= kAsked[s];
      }
    }
  }
  // Each set's lock is released during this call, since the stack waits on the merged array.
  const int reporting = TNetStack::WaitForSockets(waits.data(), waits.size(), timeout);
  for (int s = 0; s < 3; ++s) {
    if (sets[s] == nullptr) continue;
    std::lock_guard guard(sets[s]->lock_);
    sets[s]->ClearHandles();
    for (int i = 0; i < copies[s]->HandleCount(); ++i) {
      TNetSocket socket = copies[s]->ItemAt(i);
      for (const TNetSocketWait& w : waits) {
        // A socket is kept in a set only when its readiness includes that set's own kind; a socket
        // that is only writable leaves the read set.
        if (w.socket == socket && (w.ready & kAsked[s]) != 0) {
          sets[s]->AddHandle(socket);
          break;
        }
      }
    }
  }
  // The result is the stack's count of reporting sockets, so it is true even if only a set's other
  // kind of readiness was reported.
  return reporting > 0;
}

}  // namespace atualiza::net
