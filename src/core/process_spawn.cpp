#include "core/process_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

extern char** environ;

namespace ryn {

namespace {

struct SpawnAttributes {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attr{};
  SpawnAttributes() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnAttributes() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

// Copies of the descriptors handed to the child, numbered above every descriptor the child is
// given, so that no dup2 of its setup overwrites the source of a later one (a socket that happens
// to be descriptor 3 while descriptor 3 of the child is another one). Close-on-exec, and closed
// here once the child is started.
class HighCopies {
 public:
  HighCopies() = default;
  HighCopies(const HighCopies&) = delete;
  HighCopies& operator=(const HighCopies&) = delete;
  ~HighCopies() {
    for (const int fd : fds_) ::close(fd);
  }
  // The copy, or -1 with errno set (EBADF for a descriptor that is not open).
  int copy(int fd, int above) {
    const int copied = ::fcntl(fd, F_DUPFD_CLOEXEC, above);
    if (copied >= 0) fds_.push_back(copied);
    return copied;
  }

 private:
  std::vector<int> fds_;
};

}  // namespace

int spawn_process(const SpawnPlan& plan, pid_t& pid) {
  const int first_closed = 3 + static_cast<int>(plan.passed.size());
  SpawnAttributes spawn;
  HighCopies copies;
  const auto hand_over = [&](int fd, int target) {
    const int source = copies.copy(fd, first_closed);
    if (source < 0) return errno;
    return posix_spawn_file_actions_adddup2(&spawn.actions, source, target);
  };
  for (int target = 0; target < 3; ++target) {
    const int fd = plan.stdio[static_cast<std::size_t>(target)];
    int rc = 0;
    if (fd == SpawnPlan::kDevNull) {
      rc = posix_spawn_file_actions_addopen(&spawn.actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY,
                                            0);
    } else if (fd >= 0) {
      rc = hand_over(fd, target);
    }
    if (rc != 0) return rc;
  }
  for (std::size_t i = 0; i < plan.passed.size(); ++i) {
    if (const int rc = hand_over(plan.passed[i], 3 + static_cast<int>(i)); rc != 0) return rc;
  }
  // Everything above what the child is given, whatever opened it and however.
  if (const int rc = posix_spawn_file_actions_addclosefrom_np(&spawn.actions, first_closed); rc != 0) return rc;
  if (!plan.working_directory.empty()) {
    if (const int rc = posix_spawn_file_actions_addchdir_np(&spawn.actions, plan.working_directory.c_str()); rc != 0) {
      return rc;
    }
  }

  short flags = 0;
  if (plan.group == SpawnPlan::Group::own) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&spawn.attr, 0);
  } else if (plan.group == SpawnPlan::Group::own_session) {
    flags |= POSIX_SPAWN_SETSID;
  }
  if (!plan.default_signals.empty()) {
    flags |= POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&spawn.attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal : plan.default_signals) sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&spawn.attr, &defaults);
  }
  posix_spawnattr_setflags(&spawn.attr, flags);

  std::vector<std::string> argv_texts = plan.argv;
  std::vector<char*> argv;
  argv.reserve(argv_texts.size() + 1);
  for (std::string& text : argv_texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  char** envp = environ;
  std::vector<std::string> env_texts;
  std::vector<char*> env;
  if (plan.environment != nullptr) {
    env_texts = *plan.environment;
    env.reserve(env_texts.size() + 1);
    for (std::string& text : env_texts) env.push_back(text.data());
    env.push_back(nullptr);
    envp = env.data();
  }
  return ::posix_spawn(&pid, plan.executable.c_str(), &spawn.actions, &spawn.attr, argv.data(), envp);
}

}  // namespace ryn
