// The text the application's error box shows for an error that no handler caught.
#pragma once

#include <exception>
#include <string>

namespace atualiza::app {

// A silent abort: it ends a handler like any error, but the error box shows nothing for it.
class EAbort : public std::exception {
 public:
  const char* what() const noexcept override { return "Operation aborted"; }
};

// The message of the innermost error (an error that wraps another through std::nested_exception
// stands for the one it wraps), with a full stop appended when its last character sorts after
// "." (a text ending in ".", a blank or ")" gets none, nor does an empty one).
std::string ErrorBoxText(const std::exception& error);

// The same rule for a plain message text.
std::string WithFullStop(std::string text);

// Whether `error` (or the innermost error it wraps) is a silent abort.
bool IsSilentAbort(const std::exception& error);

}  // namespace atualiza::app
