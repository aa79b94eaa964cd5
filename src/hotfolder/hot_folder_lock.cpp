#include "hotfolder/hot_folder_lock.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "core/utf8_path.h"

namespace ryn {

namespace {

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

}  // namespace

bool HotFolderLock::hold(const std::string& folder, std::vector<HotFolderEvent>& events,
                         std::vector<std::string>& log_lines) {
  if (folder != folder_) {
    release();
    folder_ = folder;
    held_by_.clear();
    unlocked_said_ = false;
  }
  if (folder_.empty()) return true;
  if (lock_.status() == LockFile::Status::held) {
    if (lock_.names_locked_file()) return true;
    lock_.release(false);  // its file was removed or replaced: the lock guards nothing any more
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(utf8_path(folder_), ec)) return true;  // the pass says the folder is gone
  lock_ = LockFile::claim(path_utf8(utf8_path(folder_) / kHotFolderLockName));
  switch (lock_.status()) {
    case LockFile::Status::held:
      if (!held_by_.empty()) {
        add_event(HotFolderEventLevel::info,
                  "Hot Folder " + folder_ + " is no longer watched by another copy of QELVO; this copy takes its "
                  "files from now on.",
                  folder_, events, log_lines);
        held_by_.clear();
      }
      return true;
    case LockFile::Status::in_use: {
      const std::string named = lock_holder_text(lock_.holder());
      const std::string holder = named.empty() ? std::string("a copy that has not named itself yet") : named;
      if (holder != held_by_) {
        add_event(HotFolderEventLevel::warning,
                  "Hot Folder " + folder_ + " is watched by another copy of QELVO (" + holder +
                      "); this copy takes none of its files while that copy watches it.",
                  folder_, events, log_lines);
        held_by_ = holder;
      }
      return false;
    }
    case LockFile::Status::unlocked:
      if (!unlocked_said_) {
        add_event(HotFolderEventLevel::warning,
                  "Hot Folder " + folder_ + ": no lock can be kept in the folder (" + lock_.error() +
                      "); another copy of QELVO watching it would take its files too.",
                  folder_, events, log_lines);
        unlocked_said_ = true;
      }
      held_by_.clear();
      return true;
  }
  return true;
}

void HotFolderLock::release() { lock_.release(true); }

}  // namespace ryn
