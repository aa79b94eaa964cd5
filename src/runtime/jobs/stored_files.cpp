/*
 * Records and reports what became of a stored file that a restore could not take whole, and turns
 * the repairs of a JSON read into named faults. keep_stored_file and set_aside_unrestored_file
 * leave the file work to the core and pass its result to say_kept. A file left in place is entered
 * in the service's held_store_files, which stored_file_save_path consults, so the restore has to
 * report a file before its store is next saved. For the contents, group_stored_repairs sorts the
 * repairs, take_item_repairs judges one list item, and say_store_faults and apply_document_repairs
 * write the log lines.
 */
#include "runtime/jobs/stored_files.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "core/json_file_io.h"
#include "runtime/core/product_qt_runtime_service.h"

namespace ryn::gui::runtime {

namespace {

// The value's name below the element at `depth` of its path: "key 'quantity'", or "it" for the
// element itself.
std::string value_name(const JsonTextRepair& repair, std::size_t depth) {
  const std::string name = json_path_text(repair.path, depth);
  return name.empty() ? std::string("it") : "key '" + name + "'";
}

// Says what became of the file; one left as it is is held, so that the saves go beside it.
void say_kept(ProductQtRuntimeService& service, const std::string& path, const std::string& what,
              const std::string& reason, const StoredFileKeeping& kept, const SetAsideWords& words = {}) {
  ProductGuiRuntimeState& state = service.runtime_state;
  // The outcomes are tested in order: moved away, kept under a second name, left in place. The
  // first two return early, so neither redirects later saves.
  if (kept.moved) {
    const std::string said = "[WARN] The " + what + " file could not be restored" +
                             (words.why.empty() ? std::string() : " (" + words.why + ")") + "; it was set aside as " +
                             kept.copy + ", and the " + what + " starts empty";
    if (words.left.empty()) {
      state.append_log_line(said + ".");
    } else {
      state.append_log_line(words.left.line(said + "; " + words.left_lead));
      words.left.log_the_rest(what + ": left the list: ");
    }
    return;
  }
  if (!kept.copy.empty()) {
    state.append_log_line("[WARN] The " + what + " file could not be restored whole; it was kept as " + kept.copy +
                          ".");
    return;
  }
  if (!kept.left_as_it_is) return;
  // saves_to may be empty here. The entry is made all the same, because an empty save path is what
  // tells a caller of stored_file_save_path not to save.
  service.held_store_files[path] = kept.saves_to;
  state.append_log_line(stored_file_left_line(what, path, kept));
  set_runtime_status_text(state, reason + ". The file is left as it is; " + saves_text(what, kept) + ".");
}

}  // namespace

std::string saves_text(const std::string& what, const StoredFileKeeping& kept) {
  return kept.saves_to.empty() ? "this session does not save the " + what + " (no name beside it is free)"
                               : "this session saves the " + what + " to " + kept.saves_to;
}

std::string stored_file_left_line(const std::string& what, const std::string& path, const StoredFileKeeping& kept) {
  // An empty not_moved selects the wording for a file that could not be read; otherwise its text
  // is given as the reason the move failed.
  const std::string failed = kept.not_moved.empty() ? " could not be read nor copied"
                                                    : " could not be set aside (" + kept.not_moved + ")";
  return "[WARN] The " + what + " file " + path + failed + "; it is left as it is, and " + saves_text(what, kept) +
         ".";
}

void keep_stored_file(ProductQtRuntimeService& service, const std::string& path, const std::string& what,
                      const std::string& reason) {
  service.stored_files_not_whole.insert(path);
  // A held file has been reported and its save place chosen. Going on could replace that place
  // with another name and split one session's saves over two files.
  if (service.held_store_files.count(path) != 0) return;
  say_kept(service, path, what, reason, keep_stored_file_whole(path));
}

void set_aside_unrestored_file(ProductQtRuntimeService& service, const std::string& path, const std::string& what,
                               const std::string& reason, const SetAsideWords& words) {
  service.stored_files_not_whole.insert(path);
  // Held files are skipped here as in keep_stored_file, so whichever of the two calls comes first
  // decides for the session.
  if (service.held_store_files.count(path) != 0) return;
  say_kept(service, path, what, reason, set_aside_stored_file(path), words);
}

void mention_saves_beside(ProductQtRuntimeService& service, const std::string& path, const std::string& what) {
  const std::string newest = newer_save_beside(path);
  if (newest.empty()) return;
  service.stored_files_not_whole.insert(path);
  service.runtime_state.append_log_line("[WARN] The " + what + " saved while " + path + " could not be read is in " +
                                        newest + "; this start does not read it.");
}

std::string stored_file_save_path(const ProductQtRuntimeService& service, const std::string& path) {
  // Entries are found by the exact path text, so a save has to pass the same spelling the restore
  // used.
  const auto it = service.held_store_files.find(path);
  return it == service.held_store_files.end() ? path : it->second;
}

StoredRepairs group_stored_repairs(std::vector<JsonTextRepair> repairs, const char* list_key) {
  StoredRepairs grouped;
  for (JsonTextRepair& repair : repairs) {
    std::size_t index = 0;
    // A path needs the list key and an element index to belong to an item; a repair of the list
    // value itself has one part and goes to `outside`. For example, the path rows, 2, quantity is
    // filed under index 2.
    if (repair.path.size() >= 2 && repair.path[0] == list_key) {
      try {
        // stoull throws when the part does not start with a number. The repair is moved only after
        // this succeeds, so it is still intact for `outside` when the exception is caught.
        index = static_cast<std::size_t>(std::stoull(repair.path[1]));
        grouped.by_item[index].push_back(std::move(repair));
        continue;
      } catch (const std::exception&) {
        // "rows" of another kind than an array: the document's own fault, named below.
      }
    }
    grouped.outside.push_back(std::move(repair));
  }
  return grouped;
}

std::string stored_item_name(const nlohmann::json& element, const char* noun, std::size_t position) {
  std::string name = std::string(noun) + " " + std::to_string(position);
  // An element that is no object, or whose id is not a string, keeps the plain noun and position,
  // so even a malformed element can be named.
  if (const auto id = element.is_object() ? element.find("id") : element.end(); id != element.end() && id->is_string()) {
    name += " (" + id->get<std::string>() + ")";
  }
  return name;
}

std::string take_item_repairs(const StoredRepairs& repairs, std::size_t position, const std::string& name,
                              StoreFaults& read_as_bytes) {
  // Positions count from 1 and the grouped indices from 0: position 3 looks up index 2. A position
  // of 0 would wrap round to the largest index.
  const auto found = repairs.by_item.find(position - 1);
  if (found == repairs.by_item.end()) return {};
  // Numbers are checked in a pass of their own, so an item about to be left out adds nothing to
  // read_as_bytes, whatever the order of its repairs. Only the first such number is given as the
  // reason.
  for (const JsonTextRepair& repair : found->second) {
    if (repair.kind == JsonTextRepair::Kind::number_out_of_range) {
      return value_name(repair, 2) + " " + json_text_repair_text(repair);
    }
  }
  for (const JsonTextRepair& repair : found->second) {
    read_as_bytes.add(name + ": " + value_name(repair, 2) + " " + json_text_repair_text(repair));
  }
  return {};
}

void say_store_faults(ProductQtRuntimeService& service, const std::string& store, const StoreFaults& left_out,
                      const std::string& lead, const StoreFaults& read_as_bytes) {
  ProductGuiRuntimeState& state = service.runtime_state;
  if (!left_out.empty()) {
    state.append_log_line(left_out.line(lead));
    left_out.log_the_rest(store + " ");
  }
  if (!read_as_bytes.empty()) {
    state.append_log_line(read_as_bytes.line("[WARN] " + store + ": " + std::to_string(read_as_bytes.count()) +
                                             " text(s) held bytes that are not UTF-8"));
    read_as_bytes.log_the_rest(store + " ");
  }
}

bool apply_document_repairs(ProductQtRuntimeService& service, nlohmann::json& root,
                            const std::vector<JsonTextRepair>& repairs, const std::string& prefix) {
  // Only a number out of range makes the document not whole; a string read by its bytes gets its
  // line but leaves the result true.
  bool whole = true;
  for (const JsonTextRepair& repair : repairs) {
    std::string line = prefix + " " + value_name(repair, 0) + " " + json_text_repair_text(repair);
    if (repair.kind == JsonTextRepair::Kind::number_out_of_range) {
      whole = false;
      // The member goes, so the key's default stands; an array element stays null, which no
      // reader of these files takes.
      nlohmann::json* parent = &root;
      // Walks to the container of the damaged value, stopping one part before the end of the path:
      // for a, b it ends at the value of a, from which b is erased. A missing key or a non-object
      // on the way makes parent null, and nothing is erased. Writing i + 1 < size, not i < size -
      // 1, keeps an empty path from wrapping round.
      for (std::size_t i = 0; parent != nullptr && i + 1 < repair.path.size(); ++i) {
        const auto it = parent->is_object() ? parent->find(repair.path[i]) : parent->end();
        parent = parent->is_object() && it != parent->end() ? &*it : nullptr;
      }
      if (parent != nullptr && parent->is_object() && !repair.path.empty()) parent->erase(repair.path.back());
      line += "; the value was left out";
    }
    service.runtime_state.append_log_line("[WARN] " + line + ".");
  }
  return whole;
}

}  // namespace ryn::gui::runtime
