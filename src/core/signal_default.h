#pragma once

#include <csignal>

namespace ryn {

// Hands a signal back to the system's default action from inside its handler: the default
// action is restored and the signal raised again. The signal is blocked while the handler runs,
// so it is delivered, with the default action, when the handler returns. Async-signal-safe.
inline void raise_with_default_action(int sig) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigemptyset(&fallback.sa_mask);
  ::sigaction(sig, &fallback, nullptr);
  ::raise(sig);
}

}  // namespace ryn
