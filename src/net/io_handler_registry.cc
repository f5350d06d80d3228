// The handler classes as values: inheritance between them, the registered classes and the
// default one a client makes.
#include <algorithm>
#include <string>
#include <vector>

#include "net/exceptions.h"
#include "net/io_handler.h"

namespace atualiza::net {

bool TNetIOHandlerClass::InheritsFrom(const TNetIOHandlerClass& kind) const {
  for (const TNetIOHandlerClass* c = this; c != nullptr; c = c->parent) {
    if (c == &kind) return true;
  }
  return false;
}

namespace {

// The registered handler classes in the order of their registration (the stack handler's is
// there from the start) and the class a client makes by default.
struct HandlerRegistry {
  std::vector<const TNetIOHandlerClass*> classes{&TNetIOHandlerStack::Class()};
  const TNetIOHandlerClass* default_class = &TNetIOHandlerStack::Class();
};

HandlerRegistry& Registry() {
  static HandlerRegistry registry;
  return registry;
}

}  // namespace

const TNetIOHandlerClass& DefaultIOHandlerClass() { return *Registry().default_class; }

void SetDefaultIOHandlerClass(const TNetIOHandlerClass& kind) {
  RegisterIOHandlerClass(kind);
  Registry().default_class = &kind;
}

void RegisterIOHandlerClass(const TNetIOHandlerClass& kind) {
  auto& classes = Registry().classes;
  if (std::find(classes.begin(), classes.end(), &kind) == classes.end()) {
    classes.push_back(&kind);
  }
}

TNetIOHandler* MakeIOHandlerOfKind(const TNetIOHandlerClass& kind, TComponent* owner) {
  auto& classes = Registry().classes;
  for (auto it = classes.rbegin(); it != classes.rend(); ++it) {
    if ((*it)->create != nullptr && (*it)->InheritsFrom(kind)) return (*it)->create(owner);
  }
  throw ENetException(std::string("No IOHandler of type ") + kind.name + " is installed.");
}

}  // namespace atualiza::net
