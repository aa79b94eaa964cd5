#pragma once

// Whether this machine's own resolver answers "localhost" (from its hosts file). A bare system
// root (a container or debootstrap folder) may have no /etc/hosts; tests that need the name
// resolved skip there and say why, and run everywhere else.

#include <netdb.h>
#include <sys/socket.h>

namespace qelvo_test {

inline bool machine_resolves_localhost() {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo("localhost", "9100", &hints, &found);
  if (found != nullptr) ::freeaddrinfo(found);
  return rc == 0;
}

}  // namespace qelvo_test

// Skips the running test where "localhost" does not resolve on this machine.
#define QELVO_SKIP_WITHOUT_LOCALHOST()                                                   \
  do {                                                                                   \
    if (!qelvo_test::machine_resolves_localhost()) {                                     \
      GTEST_SKIP() << "this machine does not resolve \"localhost\" (no hosts file entry)"; \
    }                                                                                    \
  } while (0)
