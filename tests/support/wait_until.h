#pragma once

// Waiting for something another thread or process does, without guessing how long it takes: the
// condition is polled until it holds or a generous wall-clock limit has passed (a loaded 2-core
// machine under the sanitizers can be very slow; a passing test never waits for the limit).
// Shared by the test programs of every library (header only).

#include <chrono>
#include <thread>

namespace qelvo_test {

inline constexpr std::chrono::seconds kWaitLimit{60};

// True once `ready()` holds; false if it still does not after `limit`. Polled every `poll`: a
// wait of minutes for work on other threads may look less often, so that its own looks do not
// take the processor from that work.
template <class Ready>
bool wait_until(Ready&& ready, std::chrono::milliseconds limit = kWaitLimit,
                std::chrono::milliseconds poll = std::chrono::milliseconds(2)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= until) return ready();
    std::this_thread::sleep_for(poll);
  }
  return true;
}

}  // namespace qelvo_test
