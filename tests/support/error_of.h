#pragma once

// The message of the exception a call throws, for tests that compare refusal texts exactly.

#include <exception>
#include <functional>
#include <string>

namespace qelvo_test {

// The what() text of the std::exception `fn` throws, or `when_none` when it returns normally.
inline std::string error_of(const std::function<void()>& fn, const std::string& when_none = "<no exception>") {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return when_none;
}

}  // namespace qelvo_test
