#pragma once

// The exception of an operation that stopped because its caller asked it to. Callers catch it
// before other exceptions to tell a cancellation from a failure.

#include <stdexcept>
#include <string>

namespace ryn {

class RipCancelledError : public std::runtime_error {
 public:
  explicit RipCancelledError(const std::string& message = "RIP cancelled")
      : std::runtime_error(message) {}
};

}  // namespace ryn
