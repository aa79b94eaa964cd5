#include "runtime/hotfolder/hotfolder_intake.h"

#include <chrono>
#include <utility>

#include "hotfolder/hot_folder_service.h"
#include "hotfolder/hot_folder_session.h"
#include "runtime/core/preparation_display.h"
#include "runtime/core/preparation_selection.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_state.h"
#include "runtime/core/source_identity_matching.h"
#include "runtime/jobs/workspace_session.h"
#include "runtime/previews/preview_rows.h"

namespace ryn::gui::runtime {

namespace {

// Indexes of the telemetry counters.
constexpr std::int32_t kImported = 1;
constexpr std::int32_t kQueuedForRip = 2;
constexpr std::int32_t kDroppedInvalid = 7;
constexpr std::int32_t kDroppedDuplicate = 8;

// Ready files imported per poll at most, and the time after which a poll stops taking more.
constexpr std::size_t kIntakeBatchFiles = 100;
constexpr auto kIntakeBatchBudget = std::chrono::milliseconds(40);
// While files keep arriving the workspace is saved at most this often.
constexpr auto kIntakeSaveInterval = std::chrono::seconds(2);

std::int64_t now_seconds(const ProductGuiHotFolderSession& session) {
  if (session.now_unix_seconds) return session.now_unix_seconds();
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

const std::string& row_source_path(const qtui::PreparationRow& row) {
  return row.thumbnail_path.empty() ? row.subtitle : row.thumbnail_path;
}

void log_line(ProductQtRuntimeService& service, std::string line) {
  service.runtime_state.append_log_line(std::move(line));
}

// Why auto RIP cannot take an item without the operator: artwork too large for the sheet at its
// size (a nest, through its members). Only the operator can change that; retrying would repeat
// the refusal at every trigger and every start, hold back the items queued with it, and, once the
// operator has resized the item, rip and send a job nobody asked for.
std::string operator_needed_reason(ProductQtRuntimeService& service,
                                   const qtui::PreparationRow& row) {
  if (row.kind != "nest") return row_sheet_fit_error(service, row);
  for (const qtui::PreparationRow& member : service.preparation_rows) {
    if (member.kind != "nest_file" || member.parent_id != row.id) continue;
    if (std::string reason = row_sheet_fit_error(service, member); !reason.empty()) return reason;
  }
  return {};
}

// The intent leaves the queue once, with its reason; the item stays in the list.
void leave_to_operator(ProductQtRuntimeService& service, const HotFolderAutoRipIntent& intent,
                       const std::string& reason) {
  ProductGuiHotFolderSession& session = service.hotfolder_session;
  session.runtime.forget_intent_key(intent);
  session.runtime.add_counter(session.service.get(), kDroppedInvalid, 1);
  HotFolderEvent event;
  event.level = HotFolderEventLevel::warning;
  event.kind = HotFolderEventKind::dropped_invalid;
  event.message = "Hot Folder auto RIP left to the operator: " + reason;
  log_line(service, "[WARN] " + event.message);
  record_hotfolder_event(service, std::move(event));
}

}  // namespace

std::set<std::string> preparation_row_ids(const ProductQtRuntimeService& service) {
  std::set<std::string> ids;
  for (const qtui::PreparationRow& row : service.preparation_rows) ids.insert(row.id);
  return ids;
}

void record_hotfolder_event(ProductQtRuntimeService& service, HotFolderEvent event) {
  service.hotfolder_session.record_event(std::move(event));
}

bool drain_hotfolder_events(ProductQtRuntimeService& service) {
  HotFolderSessionInbox inbox = service.hotfolder_session.take_inbox();
  for (std::string& line : inbox.log_lines) {
    if (!line.empty()) log_line(service, std::move(line));
  }
  // The scan pass gives every event its log line (with its level) among the log lines above:
  // the event itself goes to the history and the status line, not a second time to the log.
  // The events of one poll are recorded together and the history is written once: a drop of
  // thousands of files brings as many events, and a write after each would hold the window for
  // minutes.
  ProductGuiHotFolderSession& session = service.hotfolder_session;
  for (const HotFolderEvent& event : inbox.events) {
    session.runtime.append_event(event, now_seconds(session));
    if (!event.message.empty() && session.callbacks.event_recorded) {
      session.callbacks.event_recorded(event);
    }
    if (!event.message.empty()) set_runtime_status_text(service.runtime_state, event.message);
  }
  if (!inbox.events.empty()) session.persist_history();
  for (const HotFolderMissingSource& missing : inbox.missing_sources) {
    service.hooks().handle_missing_hotfolder_source(service, missing);
  }
  // A batch per poll: at most kIntakeBatchFiles files and, after the first, no more than
  // kIntakeBatchBudget of work, so that the list and the window are drawn between batches. The
  // rest goes back to the inbox (which asks for the next poll) in its order.
  const auto start = std::chrono::steady_clock::now();
  bool added = false;
  std::size_t next = 0;
  for (; next < inbox.ready_files.size(); ++next) {
    if (next >= kIntakeBatchFiles ||
        (next > 0 && std::chrono::steady_clock::now() - start >= kIntakeBatchBudget)) {
      break;
    }
    const std::vector<std::string> ids =
        import_hotfolder_ready_file(service, inbox.ready_files[next]);
    added = added || !ids.empty();
    queue_hotfolder_auto_rip_for_rows(service, ids);
  }
  const bool more = next < inbox.ready_files.size();
  // The workspace is saved as the list grows: at most every kIntakeSaveInterval while files keep
  // coming, and once the last of them is in, so that a kill loses no more than that.
  static std::chrono::steady_clock::time_point saved_at{};
  const auto now = std::chrono::steady_clock::now();
  if (added && (!more || now - saved_at >= kIntakeSaveInterval)) {
    service.hooks().save_workspace_session(service);
    saved_at = now;
  }
  if (more) {
    const HotFolderServiceCallbacks back = service.hotfolder_session.inbox_callbacks();
    for (; next < inbox.ready_files.size(); ++next) back.on_ready_file(inbox.ready_files[next]);
  }
  return more;
}

std::vector<std::string> import_hotfolder_ready_file(ProductQtRuntimeService& service,
                                                     const HotFolderReadyFile& ready) {
  const std::string import_path = ready.path.empty() ? ready.normalized_path : ready.path;
  if (import_path.empty()) return {};
  ProductGuiHotFolderSession& session = service.hotfolder_session;
  std::vector<std::string> adopt;
  std::string reason;
  if (match_ready_file_to_rows(service, ready, &adopt, &reason)) {
    if (!adopt.empty()) {
      adopt_rows_for_hotfolder_source(service, adopt, ready);
      service.hooks().save_workspace_session(service);
    }
    session.runtime.add_counter(session.service.get(), kDroppedDuplicate, 1);
    session.persist_runtime_state();
    std::string line =
        "[INFO] Hot Folder skipped already loaded source: " + normalize_path_utf8(import_path);
    if (!reason.empty()) line += " (" + reason + ")";
    log_line(service, std::move(line));
    return {};
  }
  const std::set<std::string> before = preparation_row_ids(service);
  if (ready.kind == 1) {
    service.import_session.import_zip_archive(import_path);
  } else {
    (void)service.import_session.import_files({import_path}, session.settings.pdf_auto_nest_pages);
  }
  std::vector<std::string> added;
  for (const qtui::PreparationRow& row : service.preparation_rows) {
    if (before.count(row.id) == 0) added.push_back(row.id);
  }
  adopt_rows_for_hotfolder_source(service, added, ready);
  if (!added.empty()) {
    session.runtime.add_counter(session.service.get(), kImported, added.size());
    session.persist_runtime_state();
    log_line(service, "[INFO] Hot Folder imported source: " + normalize_path_utf8(import_path));
  }
  return added;
}

bool match_ready_file_to_rows(ProductQtRuntimeService& service, const HotFolderReadyFile& ready,
                              std::vector<std::string>* adopt, std::string* reason) {
  std::vector<RuntimeRowSourceEntry> entries;
  entries.reserve(service.preparation_rows.size());
  for (const qtui::PreparationRow& row : service.preparation_rows) {
    RuntimeRowSourceEntry entry;
    entry.row_id = row.id;
    entry.kind = row.kind;
    entry.source_path = row_source_path(row);
    if (const RuntimeFilePreviewMeta* meta = file_preview_meta_for_row(service, row)) {
      entry.identity = meta->identity;
      entry.managed = meta->source_lifecycle_managed;
    }
    entries.push_back(std::move(entry));
  }
  RuntimeRowSourceMatch match = match_rows_to_hot_folder_source(entries, ready);
  if (adopt != nullptr) *adopt = std::move(match.row_ids);
  if (reason != nullptr) *reason = std::move(match.reason);
  return match.any_match;
}

void adopt_rows_for_hotfolder_source(ProductQtRuntimeService& service,
                                     const std::vector<std::string>& row_ids,
                                     const HotFolderReadyFile& ready) {
  if (row_ids.empty()) return;
  const SourceIdentitySnapshot identity = source_identity_from_entry(ready);
  for (const std::string& id : row_ids) {
    RuntimeFilePreviewMeta& meta = service.file_preview_meta[id];
    meta.identity = identity;
    meta.has_identity = true;
    meta.source_lifecycle_managed = true;
    if (!meta.source_path.empty()) continue;
    if (const qtui::PreparationRow* row = service.find_row(id)) {
      meta.source_path = row_source_path(*row);
      meta.page_index = row->page_index;
      meta.page_count = row->page_count == 0 ? 1 : row->page_count;
    }
  }
}

void queue_hotfolder_auto_rip_for_rows(ProductQtRuntimeService& service,
                                       const std::vector<std::string>& row_ids) {
  ProductGuiHotFolderSession& session = service.hotfolder_session;
  if (row_ids.empty() ||
      session.settings.incoming_file_mode != HotFolderIncomingFileMode::auto_rip) {
    return;
  }
  const std::vector<std::string> targets = preparation_rows_matching(service, row_ids);
  if (targets.empty()) return;
  for (const std::string& id : targets) {
    const qtui::PreparationRow* row = service.find_row(id);
    if (row == nullptr) continue;
    HotFolderAutoRipIntent intent;
    intent.kind = row->kind == "nest" ? 1 : 0;
    intent.id = row->id;
    intent.source_snapshot = source_identity_for_row(service, *row);
    intent.created_at_unix_seconds = now_seconds(session);
    const std::string label = row->title.empty() ? row->id : row->title;
    (void)enqueue_hotfolder_auto_rip_intent(service, intent, label);
  }
  service.hooks().queue_hotfolder_auto_rip(service);
}

bool enqueue_hotfolder_auto_rip_intent(ProductQtRuntimeService& service,
                                       const HotFolderAutoRipIntent& intent,
                                       const std::string& label) {
  if (intent.id.empty()) return false;
  ProductGuiHotFolderSession& session = service.hotfolder_session;
  HotFolderRuntime& runtime = session.runtime;
  HotFolderAutoRipIntent copy = intent;
  if (copy.created_at_unix_seconds < 1) copy.created_at_unix_seconds = now_seconds(session);
  const std::string key = hotfolder_intent_key(copy);
  if (runtime.pending_intent_keys.count(key) != 0) {
    runtime.add_counter(session.service.get(), kDroppedDuplicate, 1);
    return false;
  }
  if (hot_folder_intent_backlog_full(session.settings, runtime.pending_intents.size())) {
    runtime.dropped_by_limits_total += 1;
    runtime.add_counter(session.service.get(), kDroppedInvalid, 1);
    HotFolderEvent event;
    event.level = HotFolderEventLevel::warning;
    event.kind = HotFolderEventKind::dropped_invalid;
    event.message = "Hot Folder auto RIP backlog limit reached (" +
                    std::to_string(effective_max_pending_intents(session.settings)) +
                    "); skipping intent: " + label;
    record_hotfolder_event(service, std::move(event));
    return false;
  }
  runtime.pending_intent_keys.insert(key);
  runtime.pending_intents.push_back(std::move(copy));
  runtime.add_counter(session.service.get(), kQueuedForRip, 1);
  session.persist_runtime_state();
  return true;
}

void queue_hotfolder_auto_rip(ProductQtRuntimeService& service) {
  ProductGuiHotFolderSession& session = service.hotfolder_session;
  HotFolderRuntime& runtime = session.runtime;
  if (runtime.pending_intents.empty()) return;
  if (!service.hooks().running_rip_jobs(service).empty()) return;
  if (service.hooks().pre_rip_guard_running(service)) return;
  if (session.service && session.service->pause_requested()) return;

  std::vector<std::string> row_ids;
  std::vector<HotFolderAutoRipIntent> taken;
  const std::size_t n = runtime.pending_intents.size();
  for (std::size_t i = 0; i < n && !runtime.pending_intents.empty(); ++i) {
    HotFolderAutoRipIntent intent = std::move(runtime.pending_intents.front());
    runtime.pending_intents.pop_front();
    if (runtime.pending_intent_keys.count(hotfolder_intent_key(intent)) == 0) continue;
    const qtui::PreparationRow* row = service.find_row(intent.id);
    const bool nest = ProductGuiHotFolderSession::is_nest_intent_kind(intent.kind);
    if (row != nullptr && row->kind == (nest ? "nest" : "file")) {
      if (std::string reason = operator_needed_reason(service, *row); !reason.empty()) {
        leave_to_operator(service, intent, reason);
        continue;
      }
      row_ids.push_back(intent.id);
      taken.push_back(std::move(intent));
    } else {
      runtime.forget_intent_key(intent);
      runtime.add_counter(session.service.get(), kDroppedInvalid, 1);
    }
  }
  if (row_ids.empty()) {
    session.persist_runtime_state();
    return;
  }
  const qtui::CommandResult result =
      service.hooks().start_rip_from_selection(service, row_ids, qtui::UiWindowContext{});
  if (result.status != 0) {
    // The RIP side read the sources' sizes only now: an item it found too large goes to the
    // operator like one found before; the others wait for the next trigger.
    bool requeued = false;
    for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
      const qtui::PreparationRow* row = service.find_row(it->id);
      if (std::string reason = row != nullptr ? operator_needed_reason(service, *row) : "";
          !reason.empty()) {
        leave_to_operator(service, *it, reason);
        continue;
      }
      runtime.pending_intents.push_front(*it);
      requeued = true;
    }
    if (requeued) log_line(service, "[WARN] Hot Folder auto RIP was not queued: " + result.message);
  } else {
    for (const HotFolderAutoRipIntent& intent : taken) runtime.forget_intent_key(intent);
    const std::string message =
        "Hot Folder auto RIP queued (" + std::to_string(taken.size()) + " job(s)).";
    HotFolderEvent event;
    event.kind = HotFolderEventKind::queued;
    event.message = message;
    record_hotfolder_event(service, std::move(event));
    log_line(service, "[INFO] " + message);
    set_runtime_status_text(service.runtime_state, "Hot Folder auto RIP queued.");
  }
  session.persist_runtime_state();
}

}  // namespace ryn::gui::runtime
