#pragma once

// Reading what an inotify descriptor has queued: the hot folder's watches open theirs
// non-blocking, so a read that finds nothing returns at once.

#include <sys/inotify.h>
#include <unistd.h>

namespace ryn {

// Hands every event queued on `fd` to `visit` (a `const inotify_event&`), until none is left.
template <class Visit>
void for_each_queued_inotify_event(int fd, Visit&& visit) {
  if (fd < 0) return;
  alignas(inotify_event) char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return;  // EAGAIN: nothing queued
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      visit(*event);
    }
  }
}

}  // namespace ryn
