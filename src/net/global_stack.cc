// The process-wide stack: created for its first user, freed with its last one.
#include <functional>
#include <memory>
#include <mutex>

#include "net/exceptions.h"
#include "net/stack.h"

namespace atualiza::net {

namespace {

struct StackState {
  TNetCriticalSection lock;
  std::int32_t users = 0;
  std::unique_ptr<TNetStack> stack;
  std::function<std::unique_ptr<TNetStack>()> factory = CreatePlatformStack;
  bool library_started = false;
  bool address_info = false;
};

StackState& State() {
  static StackState* state = new StackState();  // lives until the process ends
  return *state;
}

}  // namespace

// Only records that the library counts as started; AddStackUser checks this flag so the two
// loaders run at most once before the first stack is built.
void LoadSocketLibrary() { State().library_started = true; }
void UnloadSocketLibrary() {}
void LoadAddressInfoFunctions() { State().address_info = true; }
void UnloadAddressInfoFunctions() { State().address_info = false; }
bool SocketLibraryStarted() { return State().library_started; }
bool AddressInfoFunctionsAvailable() { return State().address_info; }

void AddStackUser() {
  StackState& s = State();
  std::lock_guard guard(s.lock);
  // Only the move from zero users to one builds the stack; later users just raise the count. A
  // throwing factory leaves the count at zero, so the next call tries again.
  if (s.users == 0) {
    if (!s.factory) throw ENetException("Stack Class is undefined.");
    if (s.stack) throw ENetException("Stack already created.");
    // A failure while loading is rethrown as ENetStackInitializationFailed carrying the original
    // message.
    if (!s.library_started) {
      try {
        LoadSocketLibrary();
        LoadAddressInfoFunctions();
      } catch (const std::exception& e) {
        throw ENetStackInitializationFailed(e.what());
      }
    }
    s.stack = s.factory();
  }
  ++s.users;
}

void RemoveStackUser() {
  StackState& s = State();
  std::lock_guard guard(s.lock);
  // An unmatched removal is ignored, so the count never drops below zero.
  if (s.users <= 0) return;
  if (--s.users == 0) s.stack.reset();
}

// Reads without the lock; the result is null whenever no user holds the stack.
TNetStack* GlobalStack() { return State().stack.get(); }

void SetStackClass(std::function<std::unique_ptr<TNetStack>()> factory) {
  StackState& s = State();
  std::lock_guard guard(s.lock);
  s.factory = std::move(factory);
}

}  // namespace atualiza::net
