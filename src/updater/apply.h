#pragma once

// Turns the extracted payload into the installed program: every staged file is checked again,
// the signature policy runs over the program files, no program file may still be held by the
// main program, every file about to be overwritten is backed up, the files are replaced one at
// a time, and on any failure what was done is undone and the undo proved by SHA-256.

#include <cstdint>
#include <functional>
#include <string>

#include "updater/payload_signatures.h"

namespace ryn::updater {

class UpdaterUi;

struct ApplyOutcome {
  // 0 applied; 1 failed before any file was replaced; 2 failed, every replaced file undone and
  // verified; 3 failed and the undo is incomplete (recovery required).
  int status = 1;
  std::string message;
  std::string rollback_backup_root;
};

// Makes sure no running main program holds `candidate` (closing it where needed); false with
// the reason.
using CloseRunningApp = std::function<bool(const std::string& candidate, const std::string& target_dir,
                                           std::uint32_t main_pid, UpdaterUi* ui, std::string* error)>;

// Puts a copy of `source` (bytes and permission bits) in the place of `target` through a new
// temporary sibling and rename(2); retries on EBUSY, ETXTBSY and EAGAIN, 8 attempts 200 ms
// apart. Failure texts are describe_copy_failure's.
bool replace_file_with_retry(const std::string& source, const std::string& target,
                             const std::string& what, std::string* error);

// The target, made weakly canonical, lies inside the weakly canonical target folder.
bool check_payload_target_inside(const std::string& target_dir, const std::string& target,
                                 std::string* error);

struct ApplyRequest {
  std::string payload_root;
  std::string target_dir;
  std::uint32_t main_pid = 0;
  UpdaterUi* ui = nullptr;
  bool require_signed_binaries = false;
  PayloadSignatureVerifier verifier;  // the policy's verifier
  CloseRunningApp close_running_app;  // the lock check of each program file's target
};

bool apply_staged_update(const ApplyRequest& request, std::string* error, ApplyOutcome* outcome);

// Test seams: one rename (0 or an errno value; default rename(2)), the pause between attempts,
// the millisecond clock of the temporary names, and the status read of a target before it is
// backed up (0 or an errno value; default lstat(2)). Empty members restore the real ones.
struct ApplyOperations {
  std::function<int(const std::string& from, const std::string& to)> rename_file;
  std::function<void()> pause;
  std::function<std::uint64_t()> tick_ms;
  std::function<int(const std::string& target)> inspect_target;
};
void set_apply_operations_for_testing(ApplyOperations operations);

}  // namespace ryn::updater
