#pragma once

// A small tmpfs of a test's own, for a disk that fills: mounted at `folder` in a mount namespace
// of the calling process's own, so that nothing of it is seen outside that process. Root unshares
// the mount namespace; a user unshares a user namespace with it where the kernel allows that (not
// in a chroot; user.max_user_namespaces, and on some kernels kernel.unprivileged_userns_clone), its
// own uid and gid mapped to themselves, so the files it makes are its own as outside. Call it in a
// child of one thread (a forked child, or a death test's): a process of several threads may not
// unshare a user namespace. False where neither way is open; the caller skips and says so.
// Shared by the test programs of every library (header only).

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>

namespace qelvo_test {

// The words a test that skips gives for it.
inline constexpr const char* kNoPrivateTmpfs =
    "this process may mount no tmpfs of its own: it may unshare neither a mount namespace (root) nor "
    "a user namespace (refused in a chroot, or by user.max_user_namespaces or "
    "kernel.unprivileged_userns_clone)";

namespace tmpfs_detail {

inline bool write_proc_file(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return ::close(fd) == 0 && ok;
}

// A user namespace of this process's own in which it keeps its uid and gid, with a mount
// namespace of its own.
inline bool unshare_as_user() {
  const std::string uid = std::to_string(::geteuid());
  const std::string gid = std::to_string(::getegid());
  return ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 && write_proc_file("/proc/self/setgroups", "deny") &&
         write_proc_file("/proc/self/uid_map", uid + " " + uid + " 1") &&
         write_proc_file("/proc/self/gid_map", gid + " " + gid + " 1");
}

}  // namespace tmpfs_detail

// `size` as mount's option takes it ("64k", "2m").
inline bool mount_private_tmpfs(const std::string& folder, const std::string& size) {
  if (::unshare(CLONE_NEWNS) != 0 && !tmpfs_detail::unshare_as_user()) return false;
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
}

}  // namespace qelvo_test
