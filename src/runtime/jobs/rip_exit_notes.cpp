#include "runtime/jobs/rip_exit_notes.h"

#include <exception>
#include <system_error>
#include <unordered_set>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/json_file_io.h"
#include "core/utf8_path.h"
#include "hotfolder/hot_folder_session.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/rip_exit_words.h"
#include "runtime/jobs/rip_job_state.h"
#include "runtime/jobs/rip_listing_waits.h"
#include "runtime/jobs/workspace_restore.h"
#include "runtime/jobs/workspace_session.h"

namespace ryn::gui::runtime {

namespace {

constexpr const char* kFileName = "rip_jobs_stopped_at_exit.json";
constexpr std::uint64_t kReadCap = 1024 * 1024;  // titles of RIPs, not a store of work

// Titles in order, each once, with the row each RIP was made from (empty when not known).
struct TitleList {
  std::vector<std::string> titles;
  std::vector<std::string> rows;
  std::unordered_set<std::string> seen;
  void add(const std::string& title, const std::string& row = {}) {
    if (title.empty() || !seen.insert(title).second) return;
    titles.push_back(title);
    rows.push_back(row);
  }
};

TitleList rip_titles_in_flight(ProductQtRuntimeService& service) {
  TitleList list;
  if (!service.rip_jobs) return list;
  const RuntimeRipJobCoordinator& coordinator = service.rip_jobs->coordinator;
  for (const auto& [job_id, session] : coordinator.running_sessions) {
    // A job the operator cancelled said so already; the exit does not cancel it.
    const bool cancelled =
        session.worker.cancel_requested && session.worker.cancel_requested->load(std::memory_order_acquire);
    if (!cancelled) list.add(session.title, session.row_id);
  }
  for (const RuntimeRipJobRequest& request : coordinator.queued_requests)
    list.add(request.title.empty() ? request.row_id : request.title, request.row_id);
  for (const RuntimeRipJobRequest& request : coordinator.pending_requests)
    list.add(request.title.empty() ? request.row_id : request.title, request.row_id);
  for (const RipListingWaitTitle& wait : rip_listing_wait_titles(service)) list.add(wait.title, wait.row_id);
  return list;
}

// How many of the RIPs' rows the list holds: by the row's id, or, for a note that names none
// (written before the ids were), by its title.
std::size_t rows_in_list(const ProductQtRuntimeService& service, const TitleList& list) {
  std::unordered_set<std::string> titles;
  for (const qtui::PreparationRow& row : service.preparation_rows) titles.insert(row.title);
  std::size_t in_list = 0;
  for (std::size_t i = 0; i < list.titles.size(); ++i) {
    const std::string& id = list.rows[i];
    in_list += (id.empty() ? titles.count(list.titles[i]) != 0 : service.find_row(id) != nullptr) ? 1 : 0;
  }
  return in_list;
}

}  // namespace

std::filesystem::path rips_stopped_at_exit_path() {
  const std::filesystem::path workspace = workspace_session_path();
  return workspace.empty() ? std::filesystem::path() : workspace.parent_path() / kFileName;
}

std::vector<std::string> rips_in_flight(ProductQtRuntimeService& service) {
  return std::move(rip_titles_in_flight(service).titles);
}

void save_rips_stopped_at_exit(ProductQtRuntimeService& service) {
  const TitleList list = rip_titles_in_flight(service);
  if (list.titles.empty()) return;
  const std::filesystem::path path = rips_stopped_at_exit_path();
  if (path.empty()) return;
  nlohmann::json root = nlohmann::json::object();
  root["version"] = 1;
  root["titles"] = list.titles;
  root["rows"] = list.rows;
  std::string error;
  if (!write_json_file_atomically(path_utf8(path), root, 2, &error)) {
    service.runtime_state.append_log_line("[WARN] The RIPs this exit cancels could not be noted for the next start: " +
                                          (error.empty() ? std::string("the file could not be written") : error));
  }
}

void report_rips_stopped_at_last_exit(ProductQtRuntimeService& service) {
  const std::filesystem::path path = rips_stopped_at_exit_path();
  if (path.empty()) return;
  TitleList list;
  try {
    nlohmann::json root;
    bool missing = false;
    std::string error;
    if (!try_read_json_file(path_utf8(path), kReadCap, root, &error, &missing)) {
      if (!missing) service.runtime_state.append_log_line("[WARN] The RIPs the last exit cancelled are not known: " + error);
      if (missing) return;
    } else if (root.is_object() && root.contains("titles") && root["titles"].is_array()) {
      const nlohmann::json* rows = root.contains("rows") && root["rows"].is_array() ? &root["rows"] : nullptr;
      std::size_t at = 0;
      for (const nlohmann::json& title : root["titles"]) {
        const nlohmann::json* row = rows != nullptr && at < rows->size() ? &(*rows)[at] : nullptr;
        ++at;
        if (title.is_string()) {
          list.add(title.get<std::string>(), row != nullptr && row->is_string() ? row->get<std::string>() : "");
        }
      }
    }
  } catch (const std::exception& e) {
    service.runtime_state.append_log_line(std::string("[WARN] The RIPs the last exit cancelled are not known: ") + e.what());
  }
  // Said once: the next start after this one has nothing to say of them.
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (list.titles.empty()) return;
  // Said of the list as it is restored (a long one comes apart from the window): where their
  // rows are, or that the list does not hold them (its file was set aside, say).
  after_workspace_restore(service, [&service, list = std::move(list)] {
    const std::string text = rips_cancelled_at_exit_text(list.titles, true, rows_in_list(service, list));
    service.runtime_state.append_log_line("[WARN] " + text);
    set_runtime_status_text(service.runtime_state, text);
  });
}

void report_rips_cut_off(ProductQtRuntimeService& service, const std::vector<RipJobNote>& jobs) {
  std::unordered_set<std::string> hot_folder_jobs;  // the rows of its saved auto-RIP jobs
  const HotFolderRuntime& runtime = service.hotfolder_session.runtime;
  for (const HotFolderAutoRipIntent& intent : runtime.pending_intents) hot_folder_jobs.insert(intent.id);
  for (const HotFolderAutoRipIntent& intent : runtime.ripping_intents) hot_folder_jobs.insert(intent.id);
  for (const HotFolderAutoRipIntent& intent : runtime.unresolved_intents) hot_folder_jobs.insert(intent.id);
  TitleList list;
  for (const RipJobNote& job : jobs) {
    if (!job.row_id.empty() && hot_folder_jobs.count(job.row_id) != 0) continue;
    list.add(job.title.empty() ? job.row_id : job.title, job.row_id);
  }
  if (list.titles.empty()) return;
  after_workspace_restore(service, [&service, list = std::move(list)] {
    const std::string text = rips_cut_off_text(list.titles, rows_in_list(service, list));
    service.runtime_state.append_log_line("[WARN] " + text);
    set_runtime_status_text(service.runtime_state, text);
  });
}

}  // namespace ryn::gui::runtime
