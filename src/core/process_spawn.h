#pragma once

// The one place where this program starts another: posix_spawn with an argv vector (never a
// shell, no PATH search), and the child gets exactly the descriptors it is given. Everything else
// this process holds open (its log file, the sockets and pipes of the libraries it uses, which
// open them without close-on-exec: a session bus's dbus-launch pipe held by a child kept the
// window's start waiting on that pipe) is closed in the child before the program runs, so no
// descriptor opened anywhere, now or later, reaches a child.

#include <sys/types.h>

#include <array>
#include <string>
#include <vector>

namespace ryn {

struct SpawnPlan {
  // What the child's standard descriptors 0, 1 and 2 are: this process's own (the default),
  // /dev/null (opened read-only for 0, write-only otherwise), or an open descriptor of this
  // process.
  static constexpr int kKeep = -1;
  static constexpr int kDevNull = -2;

  std::string executable;         // the program's path
  std::vector<std::string> argv;  // argv[0] first
  // "NAME=value" entries in place of this process's environment; null: environ.
  const std::vector<std::string>* environment = nullptr;
  std::string working_directory;  // empty: this process's
  enum class Group { same, own, own_session };
  Group group = Group::same;  // own: a process group of its own (killed whole); own_session: setsid
  // When not empty: no signal blocked in the child, and these back at their defaults (this
  // process may ignore or catch them).
  std::vector<int> default_signals;
  std::array<int, 3> stdio = {kKeep, kKeep, kKeep};
  // The child's descriptors 3, 4, ...: these descriptors of this process, in order (left open
  // here).
  std::vector<int> passed;
};

// Starts the child; 0, or the error number of the call that failed (posix_spawn's, or EMFILE
// when no descriptor was left to set the passed ones up). `pid` is set on success.
int spawn_process(const SpawnPlan& plan, pid_t& pid);

}  // namespace ryn
