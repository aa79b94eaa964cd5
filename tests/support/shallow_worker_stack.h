#pragma once

// A page made to crash the PDF renderer by running it out of stack (procedures nested 50,000
// deep) costs it time in proportion to the square of the depth it reaches: with the usual
// 8 MiB of stack that is seconds of processor time in a sanitized build on a busy core, close
// to the preview's processor-time limit. For one scope, the PDF render workers started get a
// stack of 1 MiB (they inherit the limit), so that such a page crashes them long before any
// limit of the program; the idle workers are ended on entry and on exit, so that the scope's
// renders, and only they, run in such workers. The limit holds for this process's main thread
// too, whose stack is grown to 4 MiB first (a stack already grown is not taken back).

#include <alloca.h>
#include <sys/resource.h>

#include <cstddef>

#include "input/pdf/pdf_render_service.h"

namespace qelvo_test {

class ShallowWorkerStack {
 public:
  ShallowWorkerStack() {
    grow_stack(kGrownBytes);
    ::getrlimit(RLIMIT_STACK, &old_);
    rlimit shallow = old_;
    if (shallow.rlim_cur == RLIM_INFINITY || shallow.rlim_cur > kStackBytes) {
      shallow.rlim_cur = kStackBytes;
    }
    ::setrlimit(RLIMIT_STACK, &shallow);
    ryn::end_idle_pdf_workers();
  }
  ~ShallowWorkerStack() {
    ::setrlimit(RLIMIT_STACK, &old_);
    ryn::end_idle_pdf_workers();
  }
  ShallowWorkerStack(const ShallowWorkerStack&) = delete;
  ShallowWorkerStack& operator=(const ShallowWorkerStack&) = delete;

 private:
  static constexpr rlim_t kStackBytes = 1 << 20;
  static constexpr std::size_t kGrownBytes = 4 << 20;

  __attribute__((noinline)) static void grow_stack(std::size_t bytes) {
    volatile char* bottom = static_cast<volatile char*>(alloca(bytes));
    for (std::size_t i = 0; i < bytes; i += 4096) bottom[i] = 0;
  }

  rlimit old_{};
};

}  // namespace qelvo_test
