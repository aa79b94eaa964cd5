/*
 * Decides before a pass whether this copy may take a folder's files, and turns changes in that
 * answer into events and log lines. hold() moves between lock held, held by another copy, and no
 * lock possible, claiming anew on a pass that finds a folder without a held lock. What earlier
 * passes found is kept in the members, and comparing with it keeps a lasting condition from being
 * announced at each scan.
 */
#include "hotfolder/hot_folder_lock.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "core/utf8_path.h"

namespace ryn {

namespace {

// The log line is formatted before the event is moved into `events`; afterwards its message could
// be gone. `unix_seconds` stays 0.
void add_event(HotFolderEventLevel level, std::string message, const std::string& folder,
               std::vector<HotFolderEvent>& events, std::vector<std::string>& log_lines) {
  HotFolderEvent event;
  event.level = level;
  event.kind = HotFolderEventKind::other;
  event.source_path = folder;
  event.message = std::move(message);
  log_lines.push_back(format_hot_folder_event_log_line(event));
  events.push_back(std::move(event));
}

// What the operator does about each cause, in the words after the cause.
std::string remedy(LockFile::Fault fault) {
  switch (fault) {
    case LockFile::Fault::not_a_file:
      return " Remove what stands at that name, so that this copy can make its lock file there.";
    case LockFile::Fault::cannot_create:
      return " Let this user create files in the folder, or put there a file of that name that this user may "
             "read.";
    case LockFile::Fault::cannot_open:
      return " Let this user read that file, or remove it.";
    case LockFile::Fault::cannot_lock:
      return " Watch a folder on a file system that keeps file locks.";
    case LockFile::Fault::none:
    case LockFile::Fault::other:
      break;
  }
  return {};
}

}  // namespace

bool HotFolderLock::hold(const std::string& folder, std::vector<HotFolderEvent>& events,
                         std::vector<std::string>& log_lines) {
  // A change of folder releases the old lock and forgets what was said about it, so trouble in the
  // new folder is announced afresh. This runs before the test for an empty folder, which is how an
  // empty name lets a held lock go.
  if (folder != folder_) {
    release();
    folder_ = folder;
    held_by_.clear();
    refusal_.clear();
    lost_ = false;
    unnamed_once_ = false;
  }
  if (folder_.empty()) return true;
  if (lock_.status() == LockFile::Status::held) {
    if (lock_.names_locked_file()) return true;
    // Removed or replaced: another copy may lock the file of that name now, so the lock of this
    // one guards nothing any more.
    lock_.release(false);
    // Remembered so that the claim that succeeds later announces the lock's return. No new claim
    // is made in this pass.
    lost_ = true;
    add_event(HotFolderEventLevel::warning,
              "Hot Folder " + folder_ + ": its lock file " + kHotFolderLockName +
                  " was removed or replaced while this copy watched the folder (by a clean-up tool?); "
                  "another copy of QELVO may take its files now, so this copy takes none until it holds the "
                  "lock again. Leave that file in the folder.",
              folder_, events, log_lines);
    return false;
  }
  std::error_code ec;
  // The error_code form does not throw: a folder that cannot be examined counts as no directory,
  // and no lock file is attempted.
  if (!std::filesystem::is_directory(utf8_path(folder_), ec)) return true;  // the pass says the folder is gone
  lock_ = LockFile::claim(path_utf8(utf8_path(folder_) / kHotFolderLockName));
  switch (lock_.status()) {
    case LockFile::Status::held:
      // A first claim that succeeds at once is silent; only an end to earlier trouble is
      // announced. The wording depends on `held_by_`, so it is cleared after the event is built.
      if (!held_by_.empty() || !refusal_.empty() || lost_) {
        add_event(HotFolderEventLevel::info,
                  held_by_.empty()
                      ? "Hot Folder " + folder_ + ": this copy holds its lock now and takes its files from now on."
                      : "Hot Folder " + folder_ +
                            " is no longer watched by another copy of QELVO; this copy takes its files from now on.",
                  folder_, events, log_lines);
        held_by_.clear();
        refusal_.clear();
        lost_ = false;
      }
      return true;
    case LockFile::Status::in_use: {
      const std::string named = lock_holder_text(lock_.holder());
      // A copy that has just made the file names itself in it an instant after it locked it: the
      // words wait one pass for its name.
      if (named.empty() && !unnamed_once_) {
        unnamed_once_ = true;
        return false;
      }
      // Stays true while the holder is nameless, so later passes do not wait again; a name resets
      // it for the next nameless holder.
      unnamed_once_ = named.empty();
      const std::string holder = named.empty() ? std::string("a copy that has not named itself") : named;
      // The same holder on ten passes gives one event; a different process or host in the text
      // gives another.
      if (holder != held_by_) {
        add_event(HotFolderEventLevel::warning,
                  "Hot Folder " + folder_ + " is watched by another copy of QELVO (" + holder +
                      "); this copy takes none of its files while that copy watches it.",
                  folder_, events, log_lines);
        held_by_ = holder;
      }
      refusal_.clear();
      lost_ = false;
      return false;
    }
    case LockFile::Status::unlocked: {
      // Compared by the error text, so a new cause is announced and an unchanged one is not.
      if (lock_.error() != refusal_) {
        refusal_ = lock_.error();
        add_event(HotFolderEventLevel::warning,
                  "Hot Folder " + folder_ + ": this copy cannot keep its lock there (" + refusal_ +
                      "), so it takes none of the folder's files (another copy of QELVO could be taking them "
                      "unseen); it tries again at each scan." + remedy(lock_.fault()),
                  folder_, events, log_lines);
      }
      // With `held_by_` empty, a later success is worded as this copy holding its lock, not as
      // another copy having left.
      held_by_.clear();
      lost_ = false;
      return false;
    }
  }
  // A status outside the cases refuses the folder, so a pass takes files only on an explicit yes.
  return false;
}

void HotFolderLock::release() { lock_.release(true); }

}  // namespace ryn
