#pragma once

// Root writes into every folder whatever its mode, so a read-only folder stops only other users.
// While a WithoutDacOverride lives, the calling thread, and every thread it starts meanwhile
// (they take its capabilities), meets file modes as another user does: its effective
// capabilities lose CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH. They stay permitted and come back
// at the end. A user without them is not changed. Header only.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qelvo_test {

class WithoutDacOverride {
 public:
  WithoutDacOverride() {
    have_ = ::syscall(SYS_capget, &header_, before_) == 0;
    if (!have_) return;
    __user_cap_data_struct lowered[2] = {before_[0], before_[1]};
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    have_ = ::syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~WithoutDacOverride() {
    if (have_) (void)::syscall(SYS_capset, &header_, before_);
  }
  WithoutDacOverride(const WithoutDacOverride&) = delete;
  WithoutDacOverride& operator=(const WithoutDacOverride&) = delete;

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct before_[2]{};
  bool have_ = false;
};

}  // namespace qelvo_test
