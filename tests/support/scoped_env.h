#pragma once

// Sets or unsets an environment variable for one scope and restores the old state afterwards.
// Tests that use it must not run threads that read the environment meanwhile.

#include <stdlib.h>

#include <optional>
#include <string>

namespace qelvo_test {

class ScopedEnv {
 public:
  // Sets `name` to `value`, or unsets it for std::nullopt.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Unsets `name` for the scope.
  explicit ScopedEnv(const char* name) : ScopedEnv(name, std::nullopt) {}
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace qelvo_test
