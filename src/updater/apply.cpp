/*
 * Replaces the files of an installation with those of a staged update and puts the old ones back
 * when a step fails. apply_staged_update validates the whole staged tree, checks signatures, has
 * running programs closed and prepares a backup folder before it touches the first target. The
 * copy pass then saves each previous file, replaces it by a rename and records it; after a failure
 * the records are undone in reverse. Both passes judge entries through check_staged_entry, so
 * paths are checked again right before use. The status is 0 for success, 1 when nothing was
 * replaced, 2 after a verified rollback and 3 when repair is needed.
 */
#include "updater/apply.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "core/file_ops.h"
#include "core/platform_paths.h"
#include "update/package_download.h"
#include "update/update_trace.h"
#include "update/updater_launch.h"
#include "updater/payload_walk.h"
#include "updater/workspace.h"

namespace ryn::updater {

namespace fs = std::filesystem;

namespace {

// Guards g_ops. Users work on the copy from current_ops, so no hook runs while the lock is held.
std::mutex g_ops_mutex;
ApplyOperations g_ops;

ApplyOperations current_ops() {
  std::lock_guard lock(g_ops_mutex);
  return g_ops;
}

// Serves as a distinguishing number in temporary file names, not as a time of day.
std::uint64_t tick_ms(const ApplyOperations& ops) {
  if (ops.tick_ms) return ops.tick_ms();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

bool fail(std::string& error, std::string text) {
  error = std::move(text);
  return false;
}

// "' (code=<errno>, message='<text>')."
std::string suffix(int code) {
  // Starts with the quote that closes the path, so callers end their text right after the path and
  // add no quote themselves.
  return "' (code=" + std::to_string(code) + ", message='" + system_error_text(code) + "').";
}

// The same three codes that copy_file_with_retries tries again.
bool transient(int code) { return code == EBUSY || code == ETXTBSY || code == EAGAIN; }

// Makes the rename itself durable, as a crash could otherwise bring back the old folder entry.
// Errors are ignored because the file has already been replaced by then.
void fsync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Writes the source's bytes and permission bits into the new file `fd`; 0 or an errno value.
int fill_from(const std::string& source, int fd) {
  // A link as the last component is refused, and fstat on the open descriptor describes the very
  // file being read, whatever happens to its name meanwhile.
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return errno;
  struct stat st{};
  int code = 0;
  if (::fstat(in, &st) != 0) {
    code = errno;
  } else if (!S_ISREG(st.st_mode)) {
    code = EINVAL;
  } else {
    // The data must reach the disk before the caller renames the file, or a crash could leave the
    // target's name on incomplete contents. The new file was created with 0600, so the mode is set
    // here; the mask 0777 leaves out the setuid, setgid and sticky bits.
    code = copy_descriptor_bytes(in, fd);
    if (code == 0 && ::fchmod(fd, st.st_mode & 0777) != 0) code = errno;
    if (code == 0 && ::fsync(fd) != 0) code = errno;
  }
  ::close(in);
  return code;
}

// Links are resolved first, so a staged link that leads out of the tree gives a path starting with
// "..", which the caller then checks. Both an error and the root itself give an empty string.
std::string relative_of(const fs::path& root_canonical, const fs::path& entry, std::error_code& ec) {
  const fs::path canonical = fs::weakly_canonical(entry, ec);
  if (ec) return {};
  const std::string rel = canonical.lexically_relative(root_canonical).generic_string();
  return rel == "." ? std::string() : rel;
}

// Tells whether a target is the running updater itself, which is neither replaced nor put on the
// list of programs to close. An unknown own path or a failed resolution counts as "no".
bool is_own_file(const fs::path& target, const std::string& own) {
  if (own.empty()) return false;
  std::error_code ec;
  const fs::path canonical = fs::weakly_canonical(target, ec);
  return !ec && canonical == fs::path(own);
}

// 0 when the target's status can be read, else the errno of lstat(2) (ENOENT: no such file).
int inspect_target(const ApplyOperations& ops, const std::string& target) {
  // lstat does not follow links, so a dangling link still counts as an existing target and ENOENT
  // means that the name is free.
  if (ops.inspect_target) return ops.inspect_target(target);
  struct stat st{};
  return ::lstat(target.c_str(), &st) == 0 ? 0 : errno;
}

// What the rollback needs for one target. Without a previous file, backup stays empty and undoing
// means deleting the target.
struct ReplacedFileRecord {
  std::string target;
  std::string backup;
  bool had_previous_file = false;
};

}  // namespace

void set_apply_operations_for_testing(ApplyOperations operations) {
  std::lock_guard lock(g_ops_mutex);
  g_ops = std::move(operations);
}

// Writes the source into a temporary file beside the target and renames it over the target, so the
// name refers to either the old file or the complete new one. Sharing the folder keeps both on one
// filesystem, as rename requires. After a failure the temporary file is unlinked and the target is
// as before. Rollback restores files by the same route.
bool replace_file_with_retry(const std::string& source, const std::string& target,
                             const std::string& what, std::string* error) {
  std::string local;
  std::string& err = error != nullptr ? *error : local;
  const ApplyOperations ops = current_ops();
  const fs::path target_path(target);
  const auto pause = [&] {
    if (ops.pause) {
      ops.pause();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  };
  for (int attempt = 1; attempt <= 8; ++attempt) {
    int fd = -1;
    int open_error = 0;
    std::string temp;
    const std::uint64_t tick = tick_ms(ops);
    // A taken name leads to the next slot: a name ending in "_1_0" is followed by one ending in
    // "_1_1". Any other error ends the search, since a new name would not cure it.
    for (int slot = 0; slot < 32; ++slot) {
      const std::string candidate =
          (target_path.parent_path() /
           (target_path.filename().string() + ".ryn_update_tmp_" + std::to_string(::getpid()) + "_" +
            std::to_string(tick) + "_" + std::to_string(attempt) + "_" + std::to_string(slot)))
              .string();
      // O_EXCL makes the call fail on an existing name, so a file or link already there is not
      // written to.
      fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) {
        temp = candidate;
        break;
      }
      if (errno != EEXIST) {
        open_error = errno;
        break;
      }
    }
    if (fd < 0) {
      const int code = open_error != 0 ? open_error : EEXIST;  // 32 taken names: EEXIST
      // A busy folder is worth a pause and a new attempt with a new tick. Running out of all 32
      // names is reported at once.
      if (open_error != 0 && transient(code) && attempt < 8) {
        pause();
        continue;
      }
      return fail(err, describe_copy_failure(what, source, target, code, attempt));
    }
    int code = fill_from(source, fd);
    ::close(fd);
    // If filling failed, the rename is skipped and control falls through to the unlink, so no
    // incomplete file takes the target's name.
    if (code == 0) {
      code = ops.rename_file ? ops.rename_file(temp, target)
                             : (::rename(temp.c_str(), target.c_str()) == 0 ? 0 : errno);
      if (code == 0) {
        fsync_folder(target_path.parent_path());
        return true;
      }
    }
    ::unlink(temp.c_str());
    if (!transient(code) || attempt == 8) {
      return fail(err, describe_copy_failure(what, source, target, code, attempt));
    }
    pause();
  }
  return false;
}

// Both paths are resolved through existing links, so a linked subfolder that leads elsewhere is
// noticed. With root /opt/q, the target /opt/q/lib/a gives "lib/a" and passes, while /opt/r/a
// gives "../r/a" and is refused.
bool check_payload_target_inside(const std::string& target_dir, const std::string& target,
                                 std::string* error) {
  std::string local;
  std::string& err = error != nullptr ? *error : local;
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(fs::path(target_dir), ec);
  if (ec || root.empty()) return fail(err, "Update target directory cannot be normalized: '" + target_dir + "'.");
  const fs::path t = fs::weakly_canonical(fs::path(target), ec);
  if (ec || t.empty()) return fail(err, "Update payload target cannot be normalized: '" + target + "'.");
  const fs::path rel = t.lexically_relative(root);
  bool escapes = rel.empty() || rel.is_absolute();
  for (const fs::path& element : rel) escapes = escapes || element == "..";
  if (escapes) return fail(err, "Update payload target escapes the update directory: '" + target + "'.");
  return true;
}

namespace {

// use: go on with this target. skip: leave it and continue with the next entry. refuse: end the
// pass, with the failure text set.
enum class StagedEntry { use, skip, refuse };

// A staged file's target, as both passes check it: its path below the staged folder resolves
// and is safe, and its target lies inside the target folder (`failure` says why not, in the
// words of the pass: the copy pass finds the staged tree changed since the validation). The
// updater's own file is skipped.
StagedEntry check_staged_entry(const ApplyRequest& request, const fs::path& root, const std::string& own,
                               const fs::path& entry, bool copying, std::string& rel, fs::path& target,
                               std::string& failure) {
  std::error_code rel_error;
  rel = relative_of(root, entry, rel_error);
  // An entry that resolves to the staged folder itself also lands here; its text then shows
  // code=0.
  if (rel.empty()) {
    failure = copying ? "Cannot resolve staged relative path for '" + entry.string() + suffix(rel_error.value())
                      : "Cannot resolve staged relative path during validation for '" + entry.string() +
                            suffix(rel_error.value());
    return StagedEntry::refuse;
  }
  target = fs::path(request.target_dir) / rel;
  if (!is_safe_payload_relative_path(rel)) {
    failure = copying ? "Staged update changed during apply and now contains an unsafe payload path: '" + rel + "'."
                      : "Staged update contains an unsafe payload path: '" + rel + "'.";
    return StagedEntry::refuse;
  }
  // Comes after the path check, so an unsafe path is refused even where it would lead to the
  // updater's own file.
  if (is_own_file(target, own)) return StagedEntry::skip;
  if (!check_payload_target_inside(request.target_dir, target.string(), &failure)) return StagedEntry::refuse;
  return StagedEntry::use;
}

// The validation pass: every staged file has a safe path inside the target folder; the program
// files among the targets (not this updater) go to `candidates`. The failure, or "".
std::string validate_payload_tree(const ApplyRequest& request, const fs::path& payload,
                                  const fs::path& root, const std::string& own,
                                  std::vector<std::string>& candidates) {
  std::string failure;
  const std::error_code walk_error = walk_payload_files(payload, [&](const fs::path& entry) {
    std::string rel;
    fs::path target;
    const StagedEntry checked = check_staged_entry(request, root, own, entry, false, rel, target, failure);
    // True lets the walk go on and false ends it. A refusal is reported through failure, while
    // walk_error stands for trouble with the enumeration itself, so both are looked at afterwards.
    if (checked != StagedEntry::use) return checked == StagedEntry::skip;
    // The file type is read from the staged entry, but the target path is stored, because the
    // installed program is the one that may be running.
    if (is_program_file(entry.string())) candidates.push_back(target.string());
    return true;
  });
  if (walk_error) {
    return "Cannot enumerate staged update tree for validation: '" + request.payload_root +
           suffix(walk_error.value());
  }
  return failure;
}

// The copy pass: each staged file replaces its target, the previous file first copied under
// `backup_root`; `records` lists what was replaced, in order. The failure, or "".
std::string copy_payload_tree(const ApplyRequest& request, const fs::path& payload, const fs::path& root,
                              const std::string& own, const ApplyOperations& ops,
                              const fs::path& backup_root, std::vector<ReplacedFileRecord>& records) {
  std::string failure;
  const std::error_code walk_error = walk_payload_files(payload, [&](const fs::path& entry) {
    std::string rel;
    fs::path target;
    // Checked a second time because the tree may have changed since the validation, for instance
    // while running programs were being closed.
    const StagedEntry checked = check_staged_entry(request, root, own, entry, true, rel, target, failure);
    if (checked != StagedEntry::use) return checked == StagedEntry::skip;
    std::error_code dir_error;
    // New folders are not recorded, so a rollback removes the new files but leaves the folders
    // created for them.
    fs::create_directories(target.parent_path(), dir_error);
    if (dir_error) {
      failure = "Cannot create target directory for update: '" + target.parent_path().string() +
                suffix(dir_error.value());
      return false;
    }
    ReplacedFileRecord record;
    record.target = target.string();
    const int inspect = inspect_target(ops, target.string());
    if (inspect == 0) {
      // Keeping the relative path prevents collisions: lib/a and bin/a get separate backups.
      const fs::path backup = backup_root / rel;
      std::error_code backup_dir_error;
      fs::create_directories(backup.parent_path(), backup_dir_error);
      if (backup_dir_error) {
        failure = "Cannot create rollback path: '" + backup.parent_path().string() + suffix(backup_dir_error.value());
        return false;
      }
      // The backup has to be complete before the target is touched. If it fails, this target is
      // unchanged and just the earlier records need undoing.
      if (!copy_file_with_retries(target.string(), backup.string(), "rollback backup copy failed", &failure)) {
        return false;
      }
      record.backup = backup.string();
      record.had_previous_file = true;
    } else if (inspect != ENOENT) {
      // A target whose status cannot be read is never replaced: its previous file could not be
      // brought back.
      failure = "Cannot inspect update target: '" + target.string() + suffix(inspect);
      return false;
    }
    if (!replace_file_with_retry(entry.string(), target.string(), "apply update copy failed", &failure)) {
      return false;
    }
    // Recorded after the replacement succeeded, because a failed one leaves its target as it was.
    // An empty list therefore means that nothing was replaced, which apply_staged_update relies
    // on.
    records.push_back(std::move(record));
    return true;
  });
  if (walk_error) return "Cannot enumerate staged update tree: '" + request.payload_root + suffix(walk_error.value());
  return failure;
}

// Puts back every replaced file, last replaced first, and checks each: a previous file restored
// byte for byte, a new file gone. The failures, none when all came back.
std::vector<std::string> roll_back_replaced_files(const std::vector<ReplacedFileRecord>& records) {
  std::vector<std::string> failures;
  // A failed record adds its text and the loop goes on, so one bad file does not keep the others
  // from being restored.
  for (auto r = records.rbegin(); r != records.rend(); ++r) {
    if (r->had_previous_file) {
      std::string restore_error;
      if (!replace_file_with_retry(r->backup, r->target, "rollback restore failed", &restore_error)) {
        failures.push_back(restore_error);
        continue;
      }
      std::string backup_hash, target_hash, hash_error;
      // A reported success is not taken as proof: both files are read back and hashed, and an
      // unreadable one counts as a failure.
      if (!compute_file_sha256(r->backup, backup_hash, &hash_error)) {
        failures.push_back("rollback verification failed for backup '" + r->backup + "': " + hash_error);
        continue;
      }
      if (!compute_file_sha256(r->target, target_hash, &hash_error)) {
        failures.push_back("rollback verification failed for target '" + r->target + "': " + hash_error);
        continue;
      }
      if (backup_hash != target_hash) {
        failures.push_back("rollback verification hash mismatch: backup='" + r->backup + "', target='" +
                           r->target + "'.");
      }
    } else {
      // ENOENT is accepted, as a file that is already gone is the wanted state.
      if (::unlink(r->target.c_str()) != 0 && errno != ENOENT) {
        failures.push_back(describe_copy_failure("rollback remove failed", "", r->target, errno, 1));
        continue;
      }
      struct stat st{};
      // Only ENOENT proves the removal. A successful lstat means that something still has the
      // name, and any other error leaves the question open, so both are failures.
      if (::lstat(r->target.c_str(), &st) == 0) {
        failures.push_back("rollback verification failed: newly installed target '" + r->target +
                           "' still exists after removal.");
      } else if (errno != ENOENT) {
        const int code = errno;
        failures.push_back("rollback verification failed: newly installed target '" + r->target +
                           "' could not be inspected (code=" + std::to_string(code) + ", message='" +
                           system_error_text(code) + "').");
      }
    }
  }
  return failures;
}

}  // namespace

// Both outputs may be null and are reset first. The order of the steps matters: everything up to
// the creation of the backup folder can fail without a changed target, which is why fail_before
// reports status 1. On each failure the error and outcome.message carry the same text.
bool apply_staged_update(const ApplyRequest& request, std::string* error_out, ApplyOutcome* outcome_out) {
  std::string local_error;
  std::string& error = error_out != nullptr ? *error_out : local_error;
  ApplyOutcome local_outcome;
  ApplyOutcome& outcome = outcome_out != nullptr ? *outcome_out : local_outcome;
  error.clear();
  outcome = ApplyOutcome{};
  const auto fail_before = [&](std::string text) {
    error = std::move(text);
    outcome.status = 1;
    outcome.message = error;
    return false;
  };
  const fs::path payload(request.payload_root);
  {
    struct stat st{};
    if (::stat(payload.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return fail_before("Staged update directory is missing: '" + request.payload_root + "'.");
    }
  }
  const std::string own = own_executable_path();
  const ApplyOperations ops = current_ops();
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(payload, ec);

  // Validation pass.
  std::vector<std::string> candidates;
  if (std::string failure = validate_payload_tree(request, payload, root, own, candidates); !failure.empty()) {
    return fail_before(failure);
  }

  // Signature policy.
  std::vector<std::string> checked;
  std::string policy_error;
  // Stands before the lock check, so no running program is closed for a payload that the policy
  // refuses.
  if (!validate_payload_binary_signatures(request.payload_root, request.require_signed_binaries,
                                          request.verifier, &checked, &policy_error)) {
    return fail_before(policy_error);
  }
  if (request.require_signed_binaries) {
    write_update_trace_event("payload_binary_signature_validate",
                             {{"checked_pe_files", std::to_string(checked.size())},
                              {"policy", "require_trusted_authenticode"}});
  }

  // Lock check.
  std::sort(candidates.begin(), candidates.end());
  // unique removes equal neighbours only, so the sort has to come first; after that each program
  // is handled once.
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  for (const std::string& candidate : candidates) {
    // Matters only when the payload holds program files; one with nothing but data files passes
    // without the callback.
    if (!request.close_running_app) {
      return fail_before("Cannot check whether QELVO still runs: the lock check is not available.");
    }
    std::string lock_error;
    if (!request.close_running_app(candidate, request.target_dir, request.main_pid, request.ui, &lock_error)) {
      return fail_before(lock_error);
    }
  }

  // Backup folder.
  const fs::path backup_root = payload.parent_path() / "rollback_backup";
  // Set before the folder is created, so a failure from here on already names it. The folder lies
  // beside the payload folder and not in it, as the copy pass would otherwise meet the backups as
  // staged files.
  outcome.rollback_backup_root = backup_root.string();
  {
    std::error_code ignored;
    // Clears what an earlier run left, so that the folder holds backups of this run. An error is
    // ignored, and each backup overwrites a file of the same name.
    fs::remove_all(backup_root, ignored);
    std::error_code create_error;
    fs::create_directories(backup_root, create_error);
    if (create_error) {
      return fail_before("Cannot create rollback backup directory: '" + backup_root.string() +
                         suffix(create_error.value()));
    }
  }

  // Copy pass.
  std::vector<ReplacedFileRecord> records;
  error = copy_payload_tree(request, payload, root, own, ops, backup_root, records);
  const bool pass_failed = !error.empty();

  if (!pass_failed) {
    std::error_code ignored;
    // With all files in place the backups are no longer needed, and a failed removal does not turn
    // success into failure. Resetting the outcome also takes back the folder's path.
    fs::remove_all(backup_root, ignored);
    outcome = ApplyOutcome{};
    outcome.status = 0;
    return true;
  }
  // The failure came before the first replacement, so there is nothing to roll back.
  if (records.empty()) {
    outcome.status = 1;
    outcome.message = error;
    return false;
  }

  // Rollback, last replaced first.
  const std::string apply_error = error;
  write_update_trace_event("rollback_start", {{"backup_root", backup_root.string()},
                                              {"record_count", std::to_string(records.size())}});
  const std::vector<std::string> failures = roll_back_replaced_files(records);
  if (failures.empty()) {
    // The call still returns false, because the update is not installed; status 2 tells the caller
    // that the previous files are back.
    error = apply_error + " Rollback completed and every restored target was verified.";
    outcome.status = 2;
    outcome.message = error;
    write_update_trace_event("rollback_ok", {{"backup_root", backup_root.string()},
                                             {"record_count", std::to_string(records.size())}});
    return false;
  }
  std::string joined;
  for (std::size_t i = 0; i < failures.size(); ++i) joined += (i > 0 ? " | " : "") + failures[i];
  error = "RECOVERY_REQUIRED: update apply failed: " + apply_error +
          " Rollback was incomplete; do not start QELVO from this folder. Rollback backup was "
          "preserved at '" + backup_root.string() +
          "'. Run the current QELVO installer to repair the installation. Rollback failure(s): " + joined;
  // The backup folder is kept, since it may hold the last copy of files that could not be
  // restored.
  outcome.status = 3;
  outcome.message = error;
  write_update_trace_event("rollback_recovery_required", {{"backup_root", backup_root.string()},
                                                          {"failure_count", std::to_string(failures.size())},
                                                          {"error", error}});
  return false;
}

}  // namespace ryn::updater
