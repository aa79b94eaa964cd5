#pragma once

// Runs a step on a thread of its own that file permissions bind as they bind any user: its
// effective capabilities lose CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH (capabilities belong to a
// thread on Linux), so a folder or file of mode 000 cannot be read by it even when the tests run
// as root, as they do in CI. Header only.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace qelvo_test {

// False (and `body` not run) when the capabilities could not be changed.
template <class Body>
bool run_without_read_override(Body&& body) {
  bool dropped = false;
  std::thread thread([&] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};  // pid 0: this thread
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return;
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
      data[cap / 32].effective &= ~(1u << (cap % 32));
    }
    if (::syscall(SYS_capset, &header, data) != 0) return;
    dropped = true;
    body();
  });
  thread.join();
  return dropped;
}

}  // namespace qelvo_test
