// direct_print_queue.json: saving and restoring the Direct Print queue, and showing one item in
// the preview.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <set>
#include <system_error>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "core/json_file_io.h"
#include "core/strict_json_fields.h"
#include "core/utf8_path.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/jobs/direct_print_queue.h"
#include "runtime/jobs/direct_print_queue_writer.h"
#include "runtime/jobs/rip_output_state.h"
#include "runtime/jobs/stored_files.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace ryn::gui::runtime {

namespace {

using qtui::QueueItemState;

constexpr std::uint64_t kQueueFileReadCap = 64ull * 1024 * 1024;
std::atomic<std::uint64_t> queue_file_cap_for_testing{0};

// The size the save writes at most and the restore reads at most: one value for both.
std::uint64_t queue_file_cap() {
  const std::uint64_t set = queue_file_cap_for_testing.load();
  return set != 0 ? set : kQueueFileReadCap;
}
constexpr const char* kRestoredDetail = "Restored after QELVO closed; press Print to start this job.";
// A job whose end the printer confirmed before the program closed, while the program still waited
// for the printer to come to rest after it.
constexpr const char* kEndConfirmedDetail =
    "The printer confirmed the end of this job before QELVO closed: the sheet is printed.";
constexpr const char* kWaitingDetail = "Waiting in Direct Print queue.";
constexpr const char* kVanishedDetail = "The queued ready file is no longer available; transmission was not started.";
constexpr const char* kNotRestored = "[WARN] Direct Print queue was not restored: ";
constexpr const char* kStoreName = "Direct Print queue";

// Items the run holds or that were moving when the program closed come back waiting.
bool saved_as_queued(const DirectPrintQueueItem& item) {
  return item.in_run || item.state_code == QueueItemState::running || item.state_code == QueueItemState::ready ||
         item.state_code == QueueItemState::cancelling;
}

bool restored_before(const std::string& detail) { return detail.rfind(kRestoredDetail, 0) == 0; }

// The restore detail of an item the program closed on. A print item some of whose passes had
// reached the printer says how many (the count saved last, so at least that many): its sheet may
// be partly printed. So may the sheet of a job the printer had taken (its JobStart accepted) while
// no accepted pass was on record yet, and that of a job that was starting (its frames about to go
// or going, none known to be accepted).
std::string restored_detail(bool job_start_sent, bool job_started, std::uint32_t passes_accepted,
                            std::uint32_t passes_total) {
  std::string reached = direct_print_passes_reached_text(passes_accepted, passes_total, true);
  if (reached.empty() && job_started) {
    reached = "When QELVO closed, the printer had begun this job: the sheet may be partly printed, so check it "
              "before printing it again.";
  } else if (reached.empty() && job_start_sent) {
    reached = "When QELVO closed, this job was starting at the printer, which may have begun it: the sheet may be "
              "partly printed, so check it before printing it again.";
  }
  return reached.empty() ? std::string(kRestoredDetail) : std::string(kRestoredDetail) + " " + reached;
}

json item_object(const DirectPrintQueueItem& item) {
  json o = json::object();
  const bool requeued = saved_as_queued(item);
  o["kind"] = item.kind == DirectPrintQueueItemKind::media_feed ? "media_feed" : "print";
  o["id"] = item.id;
  o["source_output_id"] = item.source_output_id;
  o["title"] = item.title;
  o["output_path"] = item.output_path;
  o["state_code"] = requeued ? "queued" : qtui::queue_item_state_name(item.state_code);
  o["state"] = requeued ? std::string("Waiting") : item.state_text;
  const bool feed = item.kind == DirectPrintQueueItemKind::media_feed;
  o["detail"] = !requeued ? item.detail
                : feed    ? std::string(kRestoredDetail)
                          : restored_detail(item.job_start_sent, item.job_started, item.passes_accepted,
                                            item.passes_total);
  o["order_index"] = item.order_index;
  o["job_start_sent"] = item.job_start_sent;
  o["job_started"] = item.job_started;
  o["passes_accepted"] = item.passes_accepted;
  o["passes_total"] = item.passes_total;
  // JSON has no NaN or infinity (the serialiser writes null, which the reader refuses): such a
  // value is left out and its default read back.
  const auto number = [&o](const char* key, double value) {
    if (std::isfinite(value)) o[key] = value;
  };
  number("completed_length_mm", item.completed_length_mm);
  number("total_length_mm", item.total_length_mm);
  number("print_width_mm", item.print_width_mm);
  number("feed_distance_m", item.feed_distance_m);
  number("feed_speed_m_per_hour", item.feed_speed_m_per_hour);
  o["physical_progress_valid"] = item.physical_progress_valid;
  o["region_enabled"] = item.region_enabled;
  number("region_top_fraction", item.region_top_fraction);
  number("region_bottom_fraction", item.region_bottom_fraction);
  return o;
}

bool restorable_state(QueueItemState state) {
  switch (state) {
    case QueueItemState::queued:
    case QueueItemState::running:
    case QueueItemState::ready:
    case QueueItemState::cancelling:
    case QueueItemState::sent:
    case QueueItemState::failed:
    case QueueItemState::cancelled:
    case QueueItemState::completed:
      return true;
    default:
      return false;
  }
}

bool region_valid(double top, double bottom) {
  return std::isfinite(top) && std::isfinite(bottom) && top >= 0.0 && bottom <= 1.0 && bottom > top;
}

bool regular_file(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(utf8_path(path), ec);
}

// The record's sheet at the file's position when it has one sheet per printer file, else all.
void attach_preview_sheets(const ProductQtRuntimeService& service, DirectPrintQueueItem& item) {
  const auto it = service.rip_outputs.records.find(item.source_output_id);
  if (it == service.rip_outputs.records.end()) return;
  const RipOutputRecord& record = it->second;
  const auto at = std::find(record.output_paths.begin(), record.output_paths.end(), item.output_path);
  if (at == record.output_paths.end()) return;
  if (record.preview_sheets.size() == record.output_paths.size()) {
    item.preview_sheets = {record.preview_sheets[static_cast<std::size_t>(at - record.output_paths.begin())]};
  } else {
    item.preview_sheets = record.preview_sheets;
  }
}

void stop_printing(ProductQtRuntimeService& service) {
  service.direct_print_queue_run_active = false;
  service.direct_print_run_follows_selection = false;
  service.direct_print_resume_order = 0;
}

// Every read of an element names the key that failed; an element that fails is left out alone.
constexpr StrictJsonFields kItem{"", "the item is not an object"};
constexpr StrictJsonFields kRoot{"", "the file is not an object"};

// The reason an element is left out, empty when `item` holds it. `claimed` collects the ids
// seen, so a later element with an id already seen is refused too.
std::string read_item(const ProductQtRuntimeService& service, const json& element, int version,
                      std::set<std::string>& claimed, DirectPrintQueueItem& item) {
  if (!element.is_object()) return "the item is not an object";
  const std::string kind = version == 1 ? std::string("print") : kItem.text(element, "kind", "print");
  if (kind != "print" && kind != "media_feed") return "unknown kind '" + kind + "'";
  item.kind = kind == "media_feed" ? DirectPrintQueueItemKind::media_feed : DirectPrintQueueItemKind::print;
  const bool feed = item.kind == DirectPrintQueueItemKind::media_feed;
  item.id = kItem.text(element, "id");
  item.output_path = kItem.text(element, "output_path");
  item.order_index = kItem.number<std::uint64_t>(element, "order_index", 0);
  if (item.id.empty()) return "no id";
  if (!feed && item.output_path.empty()) return "no printer file";
  if (item.order_index == 0) return "no position in the queue";
  // The id is claimed before the later checks, so a later element with it is refused too.
  if (!claimed.insert(item.id).second) return "an earlier item has the same id";
  const std::string state_name = kItem.text(element, "state_code");
  QueueItemState state = qtui::parse_queue_item_state(state_name);
  if (!restorable_state(state)) return "state '" + state_name + "' is not restored";
  // An item that was printing when the program closed says so until the operator presses Print.
  bool interrupted = false;
  if (state == QueueItemState::running || state == QueueItemState::ready || state == QueueItemState::cancelling) {
    state = QueueItemState::queued;
    interrupted = true;
  }
  item.state_code = state;
  item.source_output_id = kItem.text(element, "source_output_id");
  item.title = kItem.text(element, "title");
  item.state_text = kItem.text(element, "state", qtui::queue_item_state_label(state));
  item.detail = kItem.text(element, "detail");
  const bool said_restored = restored_before(item.detail);
  interrupted = interrupted || said_restored;
  item.job_start_sent = kItem.boolean(element, "job_start_sent", false);
  item.job_started = kItem.boolean(element, "job_started", false);
  item.passes_accepted = kItem.number<std::uint32_t>(element, "passes_accepted", 0);
  item.passes_total = kItem.number<std::uint32_t>(element, "passes_total", 0);
  item.completed_length_mm = kItem.number(element, "completed_length_mm", 0.0);
  item.total_length_mm = kItem.number(element, "total_length_mm", 0.0);
  item.print_width_mm = kItem.number(element, "print_width_mm", 0.0);
  item.feed_distance_m = kItem.number(element, "feed_distance_m", 0.0);
  item.feed_speed_m_per_hour = kItem.number(element, "feed_speed_m_per_hour", 0.0);
  item.physical_progress_valid = kItem.boolean(element, "physical_progress_valid", false);
  item.region_enabled = kItem.boolean(element, "region_enabled", false);
  item.region_top_fraction = kItem.number(element, "region_top_fraction", 0.0);
  item.region_bottom_fraction = kItem.number(element, "region_bottom_fraction", 1.0);
  if (feed && !(std::isfinite(item.feed_distance_m) && item.feed_distance_m > 0.0 &&
                std::isfinite(item.feed_speed_m_per_hour) && item.feed_speed_m_per_hour > 0.0)) {
    return "the media feed has no distance or speed above 0";
  }
  if (!region_valid(item.region_top_fraction, item.region_bottom_fraction)) return "the print region is not a band";

  const bool band = item.region_top_fraction > 1e-9 || item.region_bottom_fraction < 0.999999999;
  if (!item.region_enabled || !band) {
    item.region_enabled = false;
    item.region_top_fraction = 0.0;
    item.region_bottom_fraction = 1.0;
    if (item.detail == "Print region selected.") item.detail = kWaitingDetail;
  }
  if (!feed) attach_preview_sheets(service, item);
  if (item.state_code == QueueItemState::queued) {
    if (feed || regular_file(item.output_path)) {
      item.state_text = "Waiting";
      // The counts go (the job starts from its first pass at Print); what reached the printer
      // before stays in the detail, also through later restarts.
      if (!interrupted) {
        item.detail = kWaitingDetail;
      } else if (!feed && (item.passes_accepted != 0 || item.job_started || item.job_start_sent)) {
        item.detail = restored_detail(item.job_start_sent, item.job_started, item.passes_accepted, item.passes_total);
      } else if (!said_restored) {
        item.detail = kRestoredDetail;
      }
      item.job_start_sent = false;
      item.job_started = false;
      item.passes_accepted = 0;
      item.passes_total = 0;
      item.completed_length_mm = 0.0;
      item.total_length_mm = 0.0;
      item.print_width_mm = 0.0;
      item.physical_progress_valid = false;
    } else {
      item.state_code = QueueItemState::failed;
      item.state_text = "Failed";
      item.detail = kVanishedDetail;
    }
  }
  return {};
}

// The elements of "items" that pass, in file order; each one left out is noted in `rejected`
// (position, id when it has one, and why), each string read as its bytes in `read_as_bytes`.
std::vector<DirectPrintQueueItem> read_items(const ProductQtRuntimeService& service, const json& items, int version,
                                             const StoredRepairs& repairs, StoreFaults& rejected,
                                             StoreFaults& read_as_bytes) {
  std::vector<DirectPrintQueueItem> accepted;
  std::set<std::string> claimed;
  std::size_t position = 0;
  for (const json& element : items) {
    ++position;
    const std::string name = stored_item_name(element, "item", position);
    DirectPrintQueueItem item;
    std::string reason = take_item_repairs(repairs, position, name, read_as_bytes);
    try {
      if (reason.empty()) reason = read_item(service, element, version, claimed, item);
    } catch (const std::exception& e) {
      reason = e.what();
    }
    if (reason.empty()) {
      accepted.push_back(std::move(item));
      continue;
    }
    rejected.add(name + ": " + reason);
  }
  return accepted;
}

// A key of the file's own (not of an item); when it cannot be read the line names it and the
// default stands in.
template <typename Read>
auto root_value(ProductQtRuntimeService& service, bool& whole, Read read) -> decltype(read()) {
  try {
    return read();
  } catch (const std::exception& e) {
    whole = false;
    service.runtime_state.append_log_line(std::string("[WARN] Direct Print queue file: ") + e.what() +
                                          "; it was not restored.");
    return {};
  }
}

void restore_selection(ProductQtRuntimeService& service, const json& root) {
  // Looked up in sets: a file may list as many ids as it has items.
  std::unordered_set<std::string> in_queue;
  for (const DirectPrintQueueItem& item : service.direct_print_queue) in_queue.insert(item.id);
  std::vector<std::string> listed;
  std::unordered_set<std::string> listed_already;
  const auto ids = root.find("selected_ids");
  if (ids != root.end() && ids->is_array()) {
    for (const json& id : *ids) {
      if (!id.is_string()) continue;
      const std::string& text = id.get_ref<const std::string&>();
      if (in_queue.count(text) != 0 && listed_already.insert(text).second) listed.push_back(text);
    }
  }
  if (listed.empty()) {
    const auto it = root.find("selected_id");
    const std::string single = it != root.end() && it->is_string() ? it->get<std::string>() : std::string();
    if (in_queue.count(single) != 0) listed.push_back(single);
  }
  if (listed.empty()) return;
  service.runtime_state.clear_selection();
  service.runtime_state.clear_selection_request();
  for (RuntimeQueueRowState& row : service.rip_outputs.rows) row.selected = false;
  show_direct_print_queue_item(service, *find_direct_print_queue_item(service, listed.front()), false);
  service.direct_print_selected_ids = std::move(listed);
}

// The running job as the printer has taken it: the passes it accepted, and, once it confirmed the
// job's end, the job printed (so a program killed before the end is applied never prints it again).
void apply_run_mark(DirectPrintQueueItem& item, const DirectPrintRunMark& mark) {
  item.job_start_sent = item.job_start_sent || mark.job_start_sent;
  item.job_started = item.job_started || mark.job_started;
  item.passes_accepted = std::max(item.passes_accepted, mark.passes_accepted);
  if (mark.passes_total != 0) item.passes_total = mark.passes_total;
  if (!mark.job_end_confirmed) return;
  item.in_run = false;
  item.state_code = QueueItemState::completed;
  item.state_text = "Completed";
  item.detail = kEndConfirmedDetail;
  item.passes_accepted = item.passes_total;
  item.completed_length_mm = item.total_length_mm;
  item.physical_progress_valid = item.total_length_mm > 0.0;
}

// The item without its preview sheets, which the file does not hold (a copy of them would cost
// the sheets' pixels).
DirectPrintQueueItem stored_copy(DirectPrintQueueItem& item) {
  std::vector<qtui::PreviewSheet> sheets = std::move(item.preview_sheets);
  item.preview_sheets.clear();
  DirectPrintQueueItem copy = item;
  item.preview_sheets = std::move(sheets);
  return copy;
}

}  // namespace

// What one save hands to the writer: the file's object as the queue stood, and the running print
// job apart, for the writer to write with the latest the printer has taken of it.
struct DirectPrintSavedQueue {
  std::string target;  // the path written (the own file, or the name beside a file kept unread)
  json root;
  std::size_t item_count = 0;
  std::optional<std::size_t> running_index;  // in root["items"]
  std::optional<DirectPrintQueueItem> running;
};

bool saved_queue_holds_run(const DirectPrintSavedQueue& queue, const std::string& item_id) {
  return queue.running && queue.running_index && queue.running->id == item_id;
}

bool write_saved_direct_print_queue(const DirectPrintSavedQueue& queue, const DirectPrintRunMark& mark,
                                    std::string& error) {
  error.clear();
  try {
    const json* root = &queue.root;
    json patched;
    if (queue.running && queue.running_index && !mark.item_id.empty() && mark.item_id == queue.running->id) {
      DirectPrintQueueItem item = *queue.running;
      apply_run_mark(item, mark);
      patched = queue.root;
      patched["items"][*queue.running_index] = item_object(item);
      root = &patched;
    }
    const fs::path path = utf8_path(queue.target);
    const std::string text = json_file_text(*root, 2);
    const std::uint64_t cap = queue_file_cap();
    std::error_code ec;
    if (text.size() > cap) {
      // The next start would refuse the file: the one written before stays.
      error = "the queue of " + std::to_string(queue.item_count) + " job(s) would take " + std::to_string(text.size()) +
              " bytes, more than the " + std::to_string(cap) + " bytes the program reads back at start; " +
              queue.target + " keeps the queue saved before";
    } else if (fs::create_directories(path.parent_path(), ec); ec) {
      error = ec.message();
    } else if (!write_file_atomically(queue.target, text, &error)) {
      if (error.empty()) error = "the file could not be written";
    } else {
      return true;
    }
  } catch (const std::exception& e) {
    error = e.what();
  }
  return false;
}

DirectPrintQueueWriter& direct_print_queue_writer(ProductQtRuntimeService& service) {
  if (!service.direct_print_queue_writer) {
    service.direct_print_queue_writer = std::make_shared<DirectPrintQueueWriter>(
        [&state = service.runtime_state](const std::string& line) { state.append_log_line(line); });
  }
  return *service.direct_print_queue_writer;
}

void wait_for_direct_print_queue_save(ProductQtRuntimeService& service) {
  if (service.direct_print_queue_writer) service.direct_print_queue_writer->wait();
}

void save_direct_print_queue(ProductQtRuntimeService& service) {
  std::string error;
  try {
    auto saved = std::make_shared<DirectPrintSavedQueue>();
    json& root = saved->root;
    root = json::object();
    root["version"] = 2;
    root["next_item_id"] = service.next_direct_print_item_id;
    root["next_order"] = service.next_direct_print_order;
    root["selected_id"] = service.direct_print_selected_id;
    root["selected_ids"] = service.direct_print_selected_ids;
    json items = json::array();
    for (DirectPrintQueueItem& item : service.direct_print_queue) {
      if (item.in_run && item.kind == DirectPrintQueueItemKind::print && item.id == service.direct_print_running_item_id) {
        saved->running_index = items.size();
        saved->running = stored_copy(item);
      }
      items.push_back(item_object(item));
    }
    root["items"] = std::move(items);
    saved->item_count = service.direct_print_queue.size();
    saved->target = stored_file_save_path(service, path_utf8(direct_print_queue_path()));
    if (saved->target.empty()) return;  // the file could not be read, and no name beside it is free
    direct_print_queue_writer(service).hand_over(std::move(saved));
    return;
  } catch (const std::exception& e) {
    error = e.what();
  }
  service.runtime_state.append_log_line("[WARN] Direct Print queue could not be persisted: " + error);
}

void restore_direct_print_queue(ProductQtRuntimeService& service) {
  const std::string path = path_utf8(direct_print_queue_path());
  // Whatever of the file is not restored would be gone with the next save: the file is kept.
  bool whole = true;
  std::string reason = "The Direct Print queue file was not restored whole";
  // A file the restore took nothing of is set aside; one it took a part of is kept beside itself.
  const auto keep_file = [&] {
    if (service.direct_print_queue.empty()) {
      set_aside_unrestored_file(service, path, kStoreName, reason);
    } else {
      keep_stored_file(service, path, kStoreName, reason);
    }
  };
  mention_saves_beside(service, path, kStoreName);
  try {
    json root;
    std::vector<JsonTextRepair> repairs;
    const JsonReadResult read = read_json_file_repairing(path, queue_file_cap(), root, repairs);
    if (read.status != JsonReadStatus::ok) {
      if (read.status != JsonReadStatus::not_found) {
        service.runtime_state.append_log_line(kNotRestored + read.message);
        reason = read.message;
        // A file that cannot be read at all (no permission, an I/O error) is left for the operator.
        if (read.status == JsonReadStatus::failed) {
          keep_stored_file(service, path, kStoreName, reason);
        } else {
          keep_file();
        }
      }
      return;
    }
    const StoredRepairs repaired = group_stored_repairs(std::move(repairs), "items");
    if (root.is_object() && !apply_document_repairs(service, root, repaired.outside, "Direct Print queue file")) {
      whole = false;
    }
    const auto version_it = root.is_object() ? root.find("version") : root.end();
    const int version = version_it != root.end() && version_it->is_number_integer() &&
                                (*version_it == 1 || *version_it == 2)
                            ? version_it->get<int>()
                            : 0;
    if (version != 1 && version != 2) {
      service.runtime_state.append_log_line(std::string(kNotRestored) + "unsupported state format.");
      keep_file();
      return;
    }
    const auto items = root.find("items");
    if (items != root.end() && !items->is_array()) {
      service.runtime_state.append_log_line(std::string(kNotRestored) + "invalid item list.");
      keep_file();
      return;
    }
    StoreFaults rejected;
    StoreFaults read_as_bytes;
    std::vector<DirectPrintQueueItem> restored =
        items == root.end() ? std::vector<DirectPrintQueueItem>{}
                            : read_items(service, *items, version, repaired, rejected, read_as_bytes);
    if (!rejected.empty()) whole = false;
    std::stable_sort(restored.begin(), restored.end(),
                     [](const DirectPrintQueueItem& a, const DirectPrintQueueItem& b) { return a.order_index < b.order_index; });
    service.direct_print_queue = std::move(restored);

    const std::uint64_t stored_item_id =
        root_value(service, whole, [&] { return kRoot.number<std::uint64_t>(root, "next_item_id", 0); });
    service.next_direct_print_item_id = std::max(service.next_direct_print_item_id, stored_item_id);
    const std::uint64_t stored_order =
        root_value(service, whole, [&] { return kRoot.number<std::uint64_t>(root, "next_order", 0); });
    std::uint64_t next_order = std::max(service.next_direct_print_order, stored_order);
    for (const DirectPrintQueueItem& item : service.direct_print_queue) {
      if (item.order_index != std::numeric_limits<std::uint64_t>::max())
        next_order = std::max(next_order, item.order_index + 1);
    }
    service.next_direct_print_order = next_order;
    root_value(service, whole, [&] { return kRoot.text(root, "selected_id"); });

    restore_selection(service, root);
    stop_printing(service);
    if (!service.direct_print_queue.empty()) {
      service.runtime_state.append_log_line("[INFO] Restored " + std::to_string(service.direct_print_queue.size()) +
                                            " Direct Print queue job(s); printing remains stopped.");
      ++service.runtime_state.revision;
    }
    // A sheet that may be partly printed is said in the log too, where the row's detail is cut;
    // more than a few of them in one line.
    const std::string restored_prefix = std::string(kRestoredDetail) + " ";
    std::vector<std::string> partly;
    for (const DirectPrintQueueItem& item : service.direct_print_queue) {
      if (item.state_code == QueueItemState::queued && item.detail.rfind(restored_prefix, 0) == 0)
        partly.push_back(item.title + ": " + item.detail.substr(restored_prefix.size()));
    }
    if (partly.size() <= StoreFaults::kNamedInLine) {
      for (const std::string& job : partly) service.runtime_state.append_log_line("[WARN] Direct Print job " + job);
    } else {
      StoreFaults named;
      for (std::string& job : partly) named.add(std::move(job));
      service.runtime_state.append_log_line(
          named.line("[WARN] " + std::to_string(named.count()) + " Direct Print jobs may be partly printed"));
      named.log_the_rest("Direct Print job ");
    }
    say_store_faults(service, kStoreName, rejected,
                     "[WARN] Rejected " + std::to_string(rejected.count()) +
                         " invalid persisted Direct Print queue item(s)",
                     read_as_bytes);
  } catch (const std::exception& e) {
    service.direct_print_queue.clear();
    service.direct_print_selected_id.clear();
    service.direct_print_selected_ids.clear();
    stop_printing(service);
    service.runtime_state.append_log_line(kNotRestored + std::string(e.what()));
    whole = false;
  }
  if (whole) return;
  keep_file();
  // What was restored is saved at once, so that no later start reads those faults again.
  if (!service.direct_print_queue.empty()) save_direct_print_queue(service);
}

void show_direct_print_queue_item(ProductQtRuntimeService& service, const DirectPrintQueueItem& item,
                                  bool select_only) {
  // Copies first: the item may live in the queue whose selection changes below.
  std::string id = item.id;
  std::vector<qtui::PreviewSheet> sheets;
  if (item.kind != DirectPrintQueueItemKind::media_feed) sheets = item.preview_sheets;
  service.preview_title = item.title;
  service.preview_sheets = std::move(sheets);
  if (select_only) service.direct_print_selected_ids = {id};
  service.direct_print_selected_id = std::move(id);
  service.nesting_preview_pending = false;
  service.nesting_preview_row_id.clear();
  refresh_runtime_preview_summary(service);
}

void set_direct_print_queue_file_cap_for_testing(std::uint64_t bytes) {
  queue_file_cap_for_testing = bytes;
}

}  // namespace ryn::gui::runtime
