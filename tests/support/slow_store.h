#pragma once

// The program's files on a slow store, as on a shop's network share: while a SlowStore lives,
// each look at a source and each deletion of a source or cache file that the program makes
// (ryn::note_store_access) first waits `per_file`. A step that does such work for every item of
// a big nest, or waits for it, on the window thread then holds the window for seconds, whatever
// the test machine's disk and page cache; done apart from the window it takes longer and the
// window answers all the same. It also counts the accesses and those made on the thread that
// made it (the window's). Header only.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "core/store_access.h"

namespace qelvo_test {

class SlowStore {
 public:
  explicit SlowStore(std::chrono::microseconds per_file) {
    ryn::set_store_access_handler_for_testing(
        [counts = counts_, per_file, window = std::this_thread::get_id()](const std::string&) {
          counts->all.fetch_add(1);
          if (std::this_thread::get_id() == window) counts->on_window_thread.fetch_add(1);
          std::this_thread::sleep_for(per_file);
        });
  }
  ~SlowStore() { ryn::set_store_access_handler_for_testing({}); }
  SlowStore(const SlowStore&) = delete;
  SlowStore& operator=(const SlowStore&) = delete;

  std::uint64_t accesses() const { return counts_->all.load(); }
  std::uint64_t on_window_thread() const { return counts_->on_window_thread.load(); }
  void reset() {
    counts_->all = 0;
    counts_->on_window_thread = 0;
  }

 private:
  struct Counts {
    std::atomic<std::uint64_t> all{0};
    std::atomic<std::uint64_t> on_window_thread{0};
  };
  std::shared_ptr<Counts> counts_ = std::make_shared<Counts>();
};

}  // namespace qelvo_test
