#include "core/store_access.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace ryn {

namespace {

std::atomic<bool> handler_set{false};
std::mutex handler_mutex;

StoreAccessHandler& handler() {
  static StoreAccessHandler instance;
  return instance;
}

}  // namespace

void set_store_access_handler_for_testing(StoreAccessHandler replacement) {
  const std::lock_guard<std::mutex> lock(handler_mutex);
  handler_set.store(static_cast<bool>(replacement), std::memory_order_release);
  handler() = std::move(replacement);
}

void note_store_access(const std::string& path) {
  if (!handler_set.load(std::memory_order_acquire)) return;
  StoreAccessHandler call;
  {
    const std::lock_guard<std::mutex> lock(handler_mutex);
    call = handler();
  }
  if (call) call(path);
}

}  // namespace ryn
