#pragma once

// What a tolerant read of a hot-folder file could not take, for the operator. The stores keep
// their defaults for what they cannot take and log only what their format says; a caller that
// passes a report (the session at start) says the rest in the window's log.

#include <string>
#include <vector>

namespace ryn {

struct HotFolderStoreReport {
  // The file is there but could not be taken at all, so the defaults are in force: why, as the
  // end of a sentence that names the file ("is not valid JSON at line 3, column 7, byte offset
  // 40", "could not be read: Cannot open file: <path>: Permission denied"). Empty when the file
  // was taken or is missing.
  std::string unreadable;
  // Where that file was kept before a save replaces it; empty when it was not kept.
  std::string kept_copy;
  // The file itself was moved there (its text was the fault), so no later read meets it again.
  bool set_aside = false;
  // A file that could not even be copied is left as it is: while the program runs its store is
  // saved to `saves_to` beside it instead (empty when no name there was free: nothing is saved).
  bool left_as_it_is = false;
  std::string saves_to;
  // A file left as it is that was read (its text was the fault) but could not be set aside: what
  // failed ("renaming it to '<name>' failed: Permission denied").
  std::string not_set_aside;
  // The newest save an earlier run made beside the file while it could not read it, when newer
  // than the file: this read did not take it. Empty when there is none.
  std::string earlier_save;
  // One text per value that was not taken and has its default instead, naming its place and key:
  // "event 3: 'unix_seconds' is a string, not an integer; the default is used".
  std::vector<std::string> replaced;
};

}  // namespace ryn
