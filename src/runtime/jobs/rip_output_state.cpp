#include "runtime/jobs/rip_output_state.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <limits>
#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/json_file_io.h"
#include "core/json_text.h"
#include "core/logger.h"
#include "core/strict_json_fields.h"
#include "core/utf8_path.h"
#include "rip/pipeline/printer_file_readback.h"
#include "runtime/core/preview_sheet_summary.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/rip_output_paths.h"
#include "runtime/jobs/rip_output_preview_store.h"
#include "runtime/jobs/rip_output_registration.h"
#include "runtime/jobs/rip_outputs_left.h"
#include "runtime/jobs/stored_files.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace ryn::gui::runtime {
namespace {

// state.json reads: a key of the wrong kind stops the restore.
constexpr StrictJsonFields kFields{"state", "state entry is not an object"};

std::atomic<std::uint64_t> state_cap_for_testing{0};

// Why the last write of state.json failed (empty: it did not): set by the write, read by the
// notices it stands for, which the writer runs on its own thread right after it.
thread_local std::string write_failure;

bool ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// strtoull's reading of the text after the last ':', in the C locale; false when no digit
// leads or the value is out of range.
bool parse_trailing_number(const std::string& id, std::uint64_t& value) {
  const std::size_t colon = id.rfind(':');
  if (colon == std::string::npos || colon + 1 >= id.size()) return false;
  std::size_t i = colon + 1;
  while (i < id.size() && ascii_space(id[i])) ++i;
  bool negative = false;
  if (i < id.size() && (id[i] == '+' || id[i] == '-')) negative = id[i++] == '-';
  if (i >= id.size() || id[i] < '0' || id[i] > '9') return false;
  std::uint64_t number = 0;
  for (; i < id.size() && id[i] >= '0' && id[i] <= '9'; ++i) {
    const auto digit = static_cast<std::uint64_t>(id[i] - '0');
    if (number > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
    number = number * 10 + digit;
  }
  value = negative ? 0 - number : number;  // strtoull negates in unsigned arithmetic
  return true;
}

// The older files' state texts.
void state_from_text(RuntimeQueueRowState& row) {
  using qtui::QueueItemState;
  const std::string& text = row.state_text;
  row.verified = false;
  if (text == "Sent" || text == "Sent (unverified)") {
    row.state = QueueItemState::sent;
  } else if (text == "Sent \xE2\x9C\x93") {
    row.state = QueueItemState::sent;
    row.verified = true;
  } else if (text == "Partially sent") {
    row.state = QueueItemState::partially_sent;
  } else if (text == "Send failed") {
    row.state = QueueItemState::failed;
  } else {
    row.state = QueueItemState::ready;
    row.state_text = "Ready";
  }
}

// Keeps the file the restore could not read (runtime/jobs/stored_files.h).
void refuse_state_file(ProductQtRuntimeService& service, const fs::path& path, const std::string& reason) {
  service.runtime_state.append_log_line(kRipOutputRestoreWarning);
  service.runtime_state.append_log_line("[WARN] " + reason + ".");
  keep_stored_file(service, path_utf8(path), "RIP output state", reason);
}

// Sets aside a file whose text the restore could take nothing of, in one line: why (`why`, the
// operator's words), where it went, and which outputs left the list with it, whose printer files
// stay in the ready-outputs folder (rip_outputs_left.h). `reason` is the log file's.
void set_aside_state_file(ProductQtRuntimeService& service, const fs::path& path, std::string_view text,
                          const std::string& why, const std::string& reason) {
  Logger::warn("RIP output state: ", reason);
  SetAsideWords words;
  words.why = why;
  const RipOutputsLeft left = rip_outputs_left(text, path.parent_path());
  words.left = left.outputs;
  words.left_lead = std::to_string(left.outputs.count()) + " RIP output(s) left the list; their printer files are " +
                    (left.outside_ready ? std::string("still on the disk") : "still in " + path_utf8(path.parent_path()));
  set_aside_unrestored_file(service, path_utf8(path), "RIP output state", reason, words);
}

// Why the file at `path` (UTF-8) is not one of the files of the output whose own folder is `own`,
// in words; empty when it is: a regular file (not a link to one elsewhere, nor a FIFO or device,
// which are never opened here) directly in that folder - or in the pending folder its RIP wrote it
// into, which an output keeps where it could not be renamed to its own (rip_output_registration.h) -
// and a whole printer file, as the hot folder's record takes a job's files
// (runtime/jobs/rip_job_output_journal.h). A state.json written elsewhere could otherwise name any
// file of the user's to be sent, and deleted after.
std::string foreign_output_file(const std::string& path, const fs::path& own) {
  const fs::path place = utf8_path(path).lexically_normal();
  const fs::path name = place.filename();
  const fs::path folder = place.parent_path();
  const bool pending = folder.parent_path() == own.parent_path() &&
                       path_utf8(folder.filename()).rfind(kPendingJobFolderPrefix, 0) == 0;
  struct stat state {};
  if (!place.is_absolute() || (folder != own && !pending) || name.empty() || name == "." || name == ".." ||
      ::lstat(folder.c_str(), &state) != 0 || !S_ISDIR(state.st_mode)) {
    return "it is not in the output's own folder, " + path_utf8(own);
  }
  if (::lstat(place.c_str(), &state) != 0) return "it cannot be looked at: " + std::system_category().message(errno);
  if (S_ISLNK(state.st_mode)) return "it is a link to another file";
  if (!S_ISREG(state.st_mode)) return "it is not a regular file";
  return printer_file_fault(verify_printer_file_header(path));
}

// One entry of "outputs"; false when it is skipped. The files it names that are not its own
// whole printer files are left out, each named in `refused`.
bool restore_entry(ProductQtRuntimeService& service, const json& entry, const std::string& selected_id,
                   PreviewStoreReading& previews, const fs::path& ready, StoreFaults& refused) {
  const std::string id = kFields.text(entry, "id");  // a non-object element fails here
  if (id.empty()) return false;
  std::uint64_t number = 0;
  if (parse_trailing_number(id, number) && number != std::numeric_limits<std::uint64_t>::max()) {
    service.next_id = std::max(service.next_id, number + 1);
  }

  // A sheet of a nest has no folder of its own: its files are its nest's.
  const std::string kind = kFields.text(entry, "record_kind", kFields.text(entry, "kind"));
  const std::string parent = kFields.text(entry, "record_parent_id", kFields.text(entry, "parent_id"));
  const fs::path own = ready / utf8_path(sanitize_output_name_component(kind == kRipOutputChildKind ? parent : id));
  std::vector<std::string> paths;
  std::vector<std::string> not_its_own;  // named once the entry is read whole
  std::vector<std::string> refused_paths;
  for (std::string& path : kFields.texts(entry, "output_paths")) {
    if (path.empty()) continue;
    struct stat state {};
    if (::lstat(utf8_path(path).c_str(), &state) != 0 && (errno == ENOENT || errno == ENOTDIR)) continue;
    if (const std::string fault = foreign_output_file(path, own); !fault.empty()) {
      not_its_own.push_back(path + " (" + id + "): " + fault);
      refused_paths.push_back(path);
      continue;
    }
    paths.push_back(std::move(path));
  }
  const auto say_refused = [&] {
    for (std::string& fault : not_its_own) refused.add(std::move(fault));
    // The start's sweep of the ready-outputs folder leaves them too.
    service.rip_outputs.refused_files.insert(refused_paths.begin(), refused_paths.end());
  };
  if (paths.empty()) {
    say_refused();
    return false;
  }

  RuntimeQueueRowState row;
  row.id = id;
  row.title = kFields.text(entry, "title");
  const std::string preview_title = kFields.text(entry, "preview_title");
  if (row.title.empty()) row.title = preview_title;
  if (row.title.empty()) row.title = "RIP output";

  row.state_text = kFields.text(entry, "state", "ready");
  const json* state_code = kFields.member(entry, "state_code");
  if (state_code != nullptr && state_code->is_string()) {
    row.state = qtui::parse_queue_item_state(state_code->get<std::string>());
    row.verified = kFields.boolean(entry, "verified", false);
  } else {
    state_from_text(row);
  }
  if (row.state_text.empty()) row.state_text = qtui::queue_item_state_label(row.state);

  row.detail = kFields.text(entry, "detail");
  row.kind = kFields.text(entry, "kind");
  row.parent_id = kFields.text(entry, "parent_id");
  row.order_index = kFields.number<std::uint64_t>(entry, "order_index", 0);
  if (row.order_index == 0) {
    row.order_index = trailing_id_number(row.parent_id.empty() ? row.id : row.parent_id);
  }
  row.child_count = kFields.number<std::int32_t>(entry, "child_count", 0);
  row.expanded = kFields.boolean(entry, "expanded", false);
  row.percent = 100;
  row.sheet_index = 0;
  row.busy = false;
  row.selected = row.id == selected_id;
  const bool sendable = kFields.boolean(entry, "sendable", true);
  const bool save_to_folder = kFields.boolean(entry, "save_to_folder", false);
  row.sendable = sendable;
  row.save_to_folder = save_to_folder;

  RipOutputRecord record;
  record.output_paths = paths;
  record.child_ids = kFields.texts(entry, "child_ids");
  record.preview_title = kFields.text(entry, "preview_title", row.title);
  record.record_kind = kFields.text(entry, "record_kind", row.kind);
  record.record_parent_id = kFields.text(entry, "record_parent_id", row.parent_id);
  record.order_index = row.order_index;
  record.prepared_for_tcp = kFields.boolean(entry, "prepared_for_tcp", sendable || save_to_folder);
  record.sendable = sendable;
  record.save_to_folder = save_to_folder;
  record.made_for = kFields.text(entry, "made_for", "");
  record.preview_sheets = read_preview_sheet_store(id, previews);

  const std::string summary =
      preview_sheets_summary_text(record.preview_sheets, service.rip_settings.display_units);
  if (!summary.empty()) {
    row.detail = summary;
  } else if (row.detail == paths.front()) {
    row.detail.clear();
  }
  service.rip_outputs.append_rip_output_row(std::move(row), std::move(record));
  say_refused();
  return true;
}

// The TCP/IP sends that were to go ("tcp_sends", the active one first) and the next request's
// number; the start decides what becomes of them (runtime/wiring/tcp_output_send.h).
void restore_tcp_sends(RipOutputStore& store, const json& root) {
  store.send_queue.clear();
  const json* sends = kFields.member(root, "tcp_sends");
  if (sends != nullptr && !sends->is_array()) kFields.wrong_type("tcp_sends");
  std::uint64_t highest = 0;
  for (const json& send : sends != nullptr ? *sends : json::array()) {
    TcpOutputSendQueueEntry entry;
    entry.request = kFields.number<std::uint64_t>(send, "request", 0);
    entry.ids = kFields.texts(send, "ids");
    entry.auto_send = kFields.boolean(send, "auto_send", false);
    const json* files = kFields.member(send, "files");
    if (files != nullptr && !files->is_object()) kFields.wrong_type("files");
    if (files != nullptr) {
      for (auto it = files->begin(); it != files->end(); ++it) entry.files[it.key()] = kFields.texts(*files, it.key().c_str());
    }
    highest = std::max(highest, entry.request);
    if (!entry.ids.empty()) store.send_queue.push_back(std::move(entry));
  }
  store.next_send_request =
      std::max({store.next_send_request, highest + 1, kFields.number<std::uint64_t>(root, "next_send_request", 1)});
}

}  // namespace

fs::path rip_output_state_path() { return ready_rip_outputs_dir() / kRipOutputStateFileName; }

std::uint64_t rip_output_state_cap() {
  const std::uint64_t set = state_cap_for_testing.load();
  return set != 0 ? set : kRipOutputStateReadCap;
}

void set_rip_output_state_cap_for_testing(std::uint64_t bytes) { state_cap_for_testing = bytes; }

std::uint64_t trailing_id_number(const std::string& id) {
  std::uint64_t value = 0;
  return parse_trailing_number(id, value) ? value : 0;
}

json rip_output_state_json(const ProductQtRuntimeService& service) {
  json outputs = json::array();
  const RipOutputStore& store = service.rip_outputs;
  for (const RuntimeQueueRowState& row : store.rows) {
    if (row.kind == kRipOutputChildKind) continue;
    const auto it = store.records.find(row.id);
    if (it == store.records.end() || it->second.output_paths.empty()) continue;
    const RipOutputRecord& record = it->second;
    json entry = json::object();
    entry["id"] = row.id;
    entry["title"] = row.title;
    entry["state"] = row.state_text;
    entry["state_code"] = qtui::queue_item_state_name(row.state);
    entry["verified"] = row.verified;
    entry["detail"] = row.detail;
    entry["kind"] = row.kind;
    entry["parent_id"] = row.parent_id;
    entry["order_index"] = row.order_index != 0 ? row.order_index : record.order_index;
    entry["child_count"] = row.child_count;
    entry["expanded"] = row.expanded;
    entry["output_paths"] = record.output_paths;
    entry["child_ids"] = record.child_ids;
    entry["record_kind"] = record.record_kind;
    entry["record_parent_id"] = record.record_parent_id;
    entry["prepared_for_tcp"] = record.prepared_for_tcp;
    entry["sendable"] = record.sendable;
    entry["save_to_folder"] = record.save_to_folder;
    entry["preview_title"] = record.preview_title;
    entry["preview_store_version"] = record.preview_sheets.empty() ? 0 : 1;
    entry["preview_sheet_count"] = static_cast<std::uint64_t>(record.preview_sheets.size());
    if (!record.made_for.empty()) entry["made_for"] = record.made_for;
    outputs.push_back(std::move(entry));
  }
  json root = json::object();
  root["next_id"] = service.next_id;
  root["selected_id"] = service.runtime_state.current_rip_output_id;
  root["outputs"] = std::move(outputs);
  // The TCP/IP sends still to go, the active one first: a start goes on with them.
  json sends = json::array();
  const auto add_send = [&sends](const TcpOutputSendQueueEntry& entry) {
    json files = json::object();
    for (const auto& [id, paths] : entry.files) files[id] = paths;
    sends.push_back({{"request", entry.request}, {"ids", entry.ids}, {"auto_send", entry.auto_send},
                     {"files", std::move(files)}});
  };
  if (store.has_active_send() && store.active_send_request.request != 0) add_send(store.active_send_request);
  for (const TcpOutputSendQueueEntry& entry : store.send_queue) add_send(entry);
  root["tcp_sends"] = std::move(sends);
  root["next_send_request"] = store.next_send_request;
  return root;
}

void save_rip_output_state(ProductQtRuntimeService& service, std::function<void(const std::string& failure)> written) {
  try {
    json root = rip_output_state_json(service);
    const std::string target = stored_file_save_path(service, path_utf8(rip_output_state_path()));
    if (target.empty()) {
      if (written) written("no name beside the unreadable " + path_utf8(rip_output_state_path()) + " is free");
      return;
    }
    // The writer ends before the state (a member declared before it) goes.
    ProductGuiRuntimeState& state = service.runtime_state;
    std::function<void()> notice;
    if (written) notice = [written = std::move(written)] { written(write_failure); };
    service.rip_output_writer.submit([target, root = std::move(root), &state] {
      write_failure.clear();
      try {
        const fs::path path = utf8_path(target);
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        if (ec) {
          write_failure = "its folder cannot be made: " + ec.message();
          return;
        }
        const std::string text = json_file_text(root, 2);
        const std::uint64_t cap = rip_output_state_cap();
        if (text.size() > cap) {
          // The next start would set such a file aside with every output in it: the file written
          // before stays, and the outputs added since come back only once some are deleted.
          write_failure = "it would take " + std::to_string(text.size()) + " bytes, more than the " +
                          std::to_string(cap) + " a start reads";
          if (write_failure_is_new("RIP output state", target, "over the cap")) {
            state.append_log_line("[WARN] The RIP outputs would take " + std::to_string(text.size()) +
                                  " bytes in " + target + ", more than the " + std::to_string(cap) +
                                  " bytes a start reads; the file keeps the outputs saved before. Delete RIP "
                                  "outputs that are no longer needed.");
          }
          return;
        }
        std::string error;
        if (!write_file_atomically(target, text, &error)) {
          write_failure = error.empty() ? target + " cannot be written" : error;
        }
      } catch (const std::exception&) {
        // A text that is not UTF-8: nothing is written.
        write_failure = "its text cannot be made";
      }
    }, std::move(notice));
  } catch (const std::exception&) {
    // No ready-outputs folder: nothing is written.
    if (written) written("the ready-outputs folder is not known");
  }
}

void wait_for_rip_output_state_save(ProductQtRuntimeService& service) { service.rip_output_writer.wait(); }

void refresh_runtime_preview_summary(ProductQtRuntimeService& service) {
  ProductGuiRuntimeState& state = service.runtime_state;
  state.snapshot_preview_title = service.preview_title;
  state.has_preview_sheets = !service.preview_sheets.empty();
  if (state.has_preview_sheets) {
    const qtui::PreviewSheet& first = service.preview_sheets.front();
    state.first_preview_sheet_id = first.id;
    state.first_preview_sheet_anchor_key = !first.source_anchor_key.empty() || first.items.empty()
                                               ? first.source_anchor_key
                                               : first.items.front().id;
    state.first_preview_sheet_signature = first.content_signature;
  } else {
    state.first_preview_sheet_id.clear();
    state.first_preview_sheet_anchor_key.clear();
    state.first_preview_sheet_signature = 0;
  }
}

void restore_rip_output_state(ProductQtRuntimeService& service) {
  // The file is read only once this service's own saves are written: never a state it is still
  // writing (the save itself replaces the file whole, so another reader meets the old or the new).
  wait_for_rip_output_state_save(service);
  fs::path path;
  try {
    path = rip_output_state_path();
  } catch (const std::exception&) {
    return;
  }
  mention_saves_beside(service, path_utf8(path), "RIP output state");
  std::string text;
  const JsonReadResult read = read_text_file_capped(path_utf8(path), rip_output_state_cap(), text);
  if (read.status == JsonReadStatus::not_found) return;
  if (read.status == JsonReadStatus::too_large) {
    // Nothing of it is read: its outputs are named by their folders.
    set_aside_state_file(service, path, {},
                         "it is larger than the " + std::to_string(rip_output_state_cap()) + " bytes a start reads",
                         read.message);
    return;
  }
  if (read.status != JsonReadStatus::ok) {
    refuse_state_file(service, path, read.message);
    return;
  }

  RipOutputStore& store = service.rip_outputs;
  bool kept_partly = false;
  try {
    // One value; trailing text is ignored.
    json root;
    JsonTextOptions options;
    options.allow_trailing = true;
    options.repair_damage = true;
    JsonTextParse parse = parse_json_file_text(text, root, options);
    if (!parse.ok) {
      // Where the text ends inside a value, the file is cut short (a write the disk did not finish).
      const bool cut = parse.error_place.offset >= text.size();
      const JsonTextPlace& at = parse.error_place;
      set_aside_state_file(service, path, text,
                           cut ? "it is cut short"
                               : "it is damaged at line " + std::to_string(at.line) + ", column " +
                                     std::to_string(at.column),
                           path_utf8(path) + ": state is not JSON at " + json_text_place_text(at));
      return;
    }
    if (!root.is_object()) throw StrictJsonFieldError("state is not an object");
    const StoredRepairs repaired = group_stored_repairs(std::move(parse.repairs), "outputs");
    bool whole = apply_document_repairs(service, root, repaired.outside, "RIP output state");
    const json* outputs = kFields.member(root, "outputs");
    if (outputs != nullptr && !outputs->is_array()) kFields.wrong_type("outputs");
    const std::uint64_t next_id = kFields.number<std::uint64_t>(root, "next_id", service.next_id);
    const std::string selected_id = kFields.text(root, "selected_id");
    store.rows.clear();
    store.records.clear();
    service.next_id = std::max(service.next_id, next_id);
    // An entry that cannot be read is left out alone, named by its place and id.
    std::size_t position = 0;
    StoreFaults left_out;
    StoreFaults read_as_bytes;
    PreviewStoreReading previews;
    StoreFaults refused;
    const fs::path ready = fs::absolute(path.parent_path()).lexically_normal();
    for (const json& entry : outputs != nullptr ? *outputs : json::array()) {
      ++position;
      const std::string name = stored_item_name(entry, "entry", position);
      try {
        const std::string fault = take_item_repairs(repaired, position, name, read_as_bytes);
        if (!fault.empty()) throw StrictJsonFieldError(fault);
        restore_entry(service, entry, selected_id, previews, ready, refused);
      } catch (const std::exception& e) {
        whole = false;
        left_out.add(name + ": " + e.what());
      }
    }
    say_preview_store_reading(service, previews);
    try {
      restore_tcp_sends(store, root);
    } catch (const std::exception& e) {
      store.send_queue.clear();
      whole = false;
      left_out.add(std::string("the TCP/IP sends to go: ") + e.what());
    }
    say_store_faults(service, "RIP output state", left_out,
                     "[WARN] RIP output state: " + std::to_string(left_out.count()) + " entry(ies) were not restored",
                     read_as_bytes);
    if (!refused.empty()) {
      // Said once: the save after this restore names them no more.
      service.runtime_state.append_log_line(
          refused.line("[WARN] RIP output state: " + std::to_string(refused.count()) +
                       " file(s) it names are not printer files of their outputs; they are left as they are, "
                       "never sent nor deleted (RIP again a sheet still needed)"));
      refused.log_the_rest("RIP output state ");
      kept_partly = true;
    }
    if (!whole) {
      service.runtime_state.append_log_line(kRipOutputRestoreWarning);
      const std::string reason = "The RIP output state file was not restored whole";
      if (store.rows.empty()) {
        set_aside_unrestored_file(service, path_utf8(path), "RIP output state", reason);
      } else {
        keep_stored_file(service, path_utf8(path), "RIP output state", reason);
        // What was restored is saved at once, so that no later start reads those faults again.
        kept_partly = true;
      }
    }
  } catch (const std::exception& e) {
    set_aside_state_file(service, path, text, "it does not hold RIP outputs as the program saves them",
                         path_utf8(path) + ": " + e.what());
    return;
  }

  const bool regrouped = regroup_rip_outputs(service);
  sort_rip_output_rows(store.rows);
  if (!store.rows.empty()) {
    service.any_rip_output_sendable = true;
    std::string& focused = service.runtime_state.current_rip_output_id;
    focused.clear();
    for (const RuntimeQueueRowState& row : store.rows) {
      if (row.selected) {
        focused = row.id;
        break;
      }
    }
    if (!focused.empty()) {
      const auto it = store.records.find(focused);
      if (it != store.records.end() && !it->second.preview_sheets.empty()) {
        service.preview_sheets = it->second.preview_sheets;
        service.preview_title = it->second.preview_title;
        service.focused_preview_row_id.reset();
        refresh_runtime_preview_summary(service);
      }
    }
    ++service.runtime_state.revision;
  }
  refresh_rip_output_send_flags(service, false);
  if (regrouped || kept_partly) save_rip_output_state(service);
}

}  // namespace ryn::gui::runtime
