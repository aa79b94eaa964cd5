#pragma once

// What the runtime service's stored files (workspace_session.json, direct_print_queue.json and the
// RIP outputs' state.json) share when a restore cannot take one whole, so that the next save,
// which writes only what was restored, never destroys what the restore left out:
//
// - A file that can be read is kept as "<name>.unreadable-<time>" first (a second name for it, no
//   byte copied); saves then replace the file itself. One of which nothing could be restored is
//   moved to that name instead, so that no later start reads it again.
// - A file that exists and cannot be read (no permission, an I/O error) cannot be copied either:
//   it is left as it is, and every save of this session goes to a new file beside it,
//   "<name>.saved-<time>". The lines say so, naming both files, so nothing is saved silently where
//   the operator does not look.
// The choice is the core's (keep_stored_file_whole, core/json_file_io.h), which the hot-folder
// files and the update latch share; this file keeps the service's record of it and its lines.
//
// The damages a repairing read takes (core/json_text.h) are named here too, each with its item.
// GUI thread.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/json_file_io.h"
#include "core/json_text.h"
#include "core/store_faults.h"

namespace ryn::gui::runtime {

class ProductQtRuntimeService;

// Keeps the file at `path` (UTF-8) that a restore could not take whole, as above, and notes it
// in the service's `stored_files_not_whole` (as mention_saves_beside does a file with a newer save
// beside it). `what` names
// the store in the lines ("workspace session"); `reason` says why the restore could not take it,
// for the status line of a file that is left in place.
void keep_stored_file(ProductQtRuntimeService& service, const std::string& path, const std::string& what,
                      const std::string& reason);
// What the one line of a file set aside says beyond its name and its copy's: why, in the
// operator's words ("it is cut short"), and what left the store with it (`left`, one item each,
// said after `left_lead` as store_faults.h says them: "3 RIP output(s) left the list, ...").
struct SetAsideWords {
  std::string why;
  std::string left_lead;
  StoreFaults left;
};
// A file of which the restore took nothing (over its size cap, not JSON, not the store's format)
// is set aside instead (core's set_aside_stored_file: moved once, never copied, and no later start
// reads it), noted and said as above, in one line with `words`; one that cannot be moved is left
// as it is.
void set_aside_unrestored_file(ProductQtRuntimeService& service, const std::string& path, const std::string& what,
                               const std::string& reason, const SetAsideWords& words = {});
// The line of a file left as it is: what failed (it could not be read nor copied; or, read, it
// could not be set aside: `kept.not_moved`), and where this session saves the store instead
// (saves_text).
std::string stored_file_left_line(const std::string& what, const std::string& path, const StoredFileKeeping& kept);
std::string saves_text(const std::string& what, const StoredFileKeeping& kept);
// Says where the newest file saved beside `path` (by an earlier session that could not read it)
// is, when it is newer than `path`: a start reads `path` only, so the operator must hear of it.
void mention_saves_beside(ProductQtRuntimeService& service, const std::string& path, const std::string& what);
// Where a save of the store at `path` goes: `path`, or the file beside it that keep_stored_file
// chose; empty when no name beside it was free (nothing is saved then).
std::string stored_file_save_path(const ProductQtRuntimeService& service, const std::string& path);

// The repairs of a stored document by the element of its list (`list_key`, "rows") they fall in;
// the others (the document's own keys) apart.
struct StoredRepairs {
  std::map<std::size_t, std::vector<JsonTextRepair>> by_item;
  std::vector<JsonTextRepair> outside;
};
StoredRepairs group_stored_repairs(std::vector<JsonTextRepair> repairs, const char* list_key);

// "<noun> <position>", and " (<id>)" when the element is an object with a text "id": how the
// lines name an element of a stored list ("row 3 (file:7)").
std::string stored_item_name(const nlohmann::json& element, const char* noun, std::size_t position);
// The repairs of the element at `position` (from 1), which `name` names ("item 3 (direct:3)"):
// the reason it is left out when it held a number out of range ("key 'quantity' holds a number
// out of range (1e999999) at line 4, column 19, byte offset 88"); otherwise empty, after noting
// in `read_as_bytes` each of its strings whose bytes were read by the escape rule ("item 3
// (direct:3): key 'title' holds a byte that is not UTF-8 (0xE9) at ..., read as that byte").
std::string take_item_repairs(const StoredRepairs& repairs, std::size_t position, const std::string& name,
                              StoreFaults& read_as_bytes);

// What a restore of the store `store` ("Direct Print queue") could not take as saved, in one log
// line each however many there are (core/store_faults.h): `left_out` after `lead` ("[WARN] Rejected
// 3 invalid persisted Direct Print queue item(s)"), the strings read as their bytes after a lead of
// their own; the faults beyond each line's named in the log file. Thread-safe (the state's log
// takes lines from any thread).
void say_store_faults(ProductQtRuntimeService& service, const std::string& store, const StoreFaults& left_out,
                      const std::string& lead, const StoreFaults& read_as_bytes);

// Applies the repairs of the document's own keys: a number out of range is taken out of `root`,
// so the key's default stands (false returned: the file was not taken whole); each one gets a
// line "<prefix> key '<name>' ...". `root` must be an object.
bool apply_document_repairs(ProductQtRuntimeService& service, nlohmann::json& root,
                            const std::vector<JsonTextRepair>& repairs, const std::string& prefix);

}  // namespace ryn::gui::runtime
