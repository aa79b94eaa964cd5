#include "runtime/hotfolder/hotfolder_lifecycle.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/utf8_path.h"
#include "hotfolder/hot_folder_service.h"
#include "hotfolder/hot_folder_session.h"
#include "hotfolder/hot_folder_settings.h"
#include "hotfolder/hot_folder_state.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/rip_exit_words.h"
#include "runtime/core/runtime_state.h"
#include "runtime/hotfolder/hotfolder_intake.h"
#include "runtime/hotfolder/hotfolder_source_deletions.h"
#include "runtime/jobs/remove_preparation_row.h"
#include "runtime/jobs/rip_job_output_journal.h"
#include "runtime/jobs/rip_job_state.h"
#include "runtime/jobs/workspace_session.h"
#include "runtime/previews/preview_rows.h"
#include "runtime/previews/processed_effects_state.h"

namespace ryn::gui::runtime {

namespace {

constexpr std::int32_t kDeletedSource = 4;
constexpr std::int32_t kMarkedProcessed = 5;
constexpr std::int32_t kDeferred = 6;

constexpr const char* kExternalRemoval = "external source removal";
constexpr const char* kExternalArchiveRemoval = "external archive source removal";
constexpr const char* kStartupRemoval = "startup reconcile source removed";
// The reasons under which rows leave the list with their sources finalized.
constexpr std::string_view kSuccessfulRipCleanup = "successful RIP cleanup";
constexpr std::string_view kManualRemove = "manual remove";

bool is_archive(const HotFolderReadyFile& source) { return source.kind == 1; }

// A row as the list shows it.
std::string listed_title(const qtui::PreparationRow& row) { return row.title.empty() ? row.id : row.title; }

// Takes `ids` off the list (`reason` to the finalizers and the cache) and says which rows left
// it, in list order, a nest that went with its last file among them: "[INFO] Hot Folder: a.psd
// left the list: <why>." (`why_one` for one row, `why_many` for more).
void take_off_rows_of_gone_source(ProductQtRuntimeService& service, const std::vector<std::string>& ids,
                                  const char* reason, const std::string& why_one,
                                  const std::string& why_many) {
  if (ids.empty()) return;
  std::vector<std::pair<std::string, std::string>> before;  // id, title
  before.reserve(service.preparation_rows.size());
  for (const qtui::PreparationRow& row : service.preparation_rows) before.emplace_back(row.id, listed_title(row));
  for (const std::string& id : ids) remove_preparation_row(service, id, reason, false);
  std::unordered_set<std::string> left;
  for (const qtui::PreparationRow& row : service.preparation_rows) left.insert(row.id);
  std::vector<std::string> gone;
  for (const auto& [id, title] : before) {
    if (left.count(id) == 0) gone.push_back(title);
  }
  if (gone.empty()) return;
  service.runtime_state.append_log_line("[INFO] Hot Folder: " + listed_titles(gone) + " left the list: " +
                                        (gone.size() == 1 ? why_one : why_many) + ".");
}

}  // namespace

std::string hotfolder_source_key(const HotFolderReadyFile& source) {
  return source.fingerprint.empty() ? source.normalized_path : source.fingerprint;
}

std::vector<HotFolderRowSource> collect_hotfolder_row_sources(const ProductQtRuntimeService& service) {
  std::vector<HotFolderRowSource> sources;
  for (const qtui::PreparationRow& row : service.preparation_rows) {
    if (row.kind != "file" && row.kind != "nest_file") continue;
    const RuntimeFilePreviewMeta* meta = file_preview_meta_for_row(service, row);
    if (meta == nullptr || !meta->source_lifecycle_managed || !meta->identity.source_backed) {
      continue;
    }
    sources.push_back({row.id, true, hotfolder_ready_file_from_identity(meta->identity)});
  }
  return sources;
}

namespace {

std::set<std::string> held_archive_keys_of(const std::vector<HotFolderRowSource>& sources,
                                           const std::set<std::string>& excluded_row_ids) {
  std::set<std::string> keys;
  for (const HotFolderRowSource& entry : sources) {
    if (!is_archive(entry.source) || entry.source.fingerprint.empty()) continue;
    if (excluded_row_ids.count(entry.row_id) == 0) keys.insert(entry.source.fingerprint);
  }
  return keys;
}

// Whether any of the rows holds a hot-folder source: most rows an operator removes do not, and
// then the list is not walked.
bool any_managed(const ProductQtRuntimeService& service, const std::set<std::string>& row_ids) {
  for (const std::string& id : row_ids) {
    const qtui::PreparationRow* row = service.find_row(id);
    const RuntimeFilePreviewMeta* meta =
        row != nullptr ? file_preview_meta_for_row(service, *row) : nullptr;
    if (meta != nullptr && meta->source_lifecycle_managed && meta->identity.source_backed)
      return true;
  }
  return false;
}

}  // namespace

std::set<std::string> held_archive_keys(const ProductQtRuntimeService& service,
                                        const std::set<std::string>& excluded_row_ids,
                                        const std::vector<HotFolderRowSource>& still_coming) {
  std::vector<HotFolderRowSource> sources = collect_hotfolder_row_sources(service);
  sources.insert(sources.end(), still_coming.begin(), still_coming.end());
  return held_archive_keys_of(sources, excluded_row_ids);
}

HotFolderFinalizationPlan plan_hotfolder_source_finalization(
    const std::set<std::string>& removed, const std::vector<HotFolderRowSource>& sources) {
  // Each entry is looked up once, and its key taken by reference: a nest of thousands of files
  // is planned in a few walks of the entries, without a copy of every key.
  const auto key_of = [](const HotFolderReadyFile& source) -> const std::string& {
    return source.fingerprint.empty() ? source.normalized_path : source.fingerprint;
  };
  std::vector<char> gone(sources.size(), 0);
  for (std::size_t i = 0; i < sources.size(); ++i) {
    gone[i] = sources[i].has_source && removed.count(sources[i].row_id) != 0 ? 1 : 0;
  }
  HotFolderFinalizationPlan plan;
  std::set<std::string> touched;  // archive keys of the removal, in key order
  std::map<std::string, const HotFolderReadyFile*> archives;
  std::unordered_set<std::string_view> ordinary_keys;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (gone[i] == 0) continue;
    const HotFolderReadyFile& source = sources[i].source;
    const std::string& key = key_of(source);
    if (is_archive(source)) {
      if (key.empty()) continue;
      touched.insert(key);
      archives[key] = &source;
    } else if (ordinary_keys.insert(key).second) {
      plan.ordinary_sources.push_back(source);
    }
  }
  // Rows outside the removal that still hold an archive or an image file of it (the other pages
  // of a PDF).
  std::map<std::string, std::int32_t> staying;  // archive key -> rows outside the removal
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (gone[i] != 0 || !sources[i].has_source) continue;
    const HotFolderReadyFile& source = sources[i].source;
    const std::string& key = key_of(source);
    if (is_archive(source)) {
      if (touched.count(key) != 0) ++staying[key];
    } else if (ordinary_keys.count(key) != 0) {
      ++plan.pending_sources[key];
    }
  }
  for (const std::string& key : touched) {
    const auto stay = staying.find(key);
    if (stay != staying.end()) {
      plan.pending_archives[key] = stay->second;
    } else {
      plan.archive_sources.push_back(*archives[key]);
    }
  }
  return plan;
}

bool finish_hotfolder_sources(ProductQtRuntimeService& service, const HotFolderReadyFile& source,
                              bool mark_processed, const std::string& reason) {
  ProductGuiHotFolderSession& session = service.hotfolder_session;
  std::string error;
  bool ok = false;
  if (mark_processed) {
    ok = session.mark_processed({source}, error);
  } else {
    // Only the file that was imported goes; a file changed since stays with the check's reason.
    ok = delete_hot_folder_source_file(source, &error);
  }
  service.runtime_state.append_log_line(
      hotfolder_source_finish_line(source, ok, mark_processed, reason, error));
  if (ok && !mark_processed) {
    remove_emptied_hotfolder_folders(source.path.empty() ? source.normalized_path : source.path,
                                     session.settings.folder_path);
  }
  if (ok) {
    session.runtime.add_counter(session.service.get(),
                                mark_processed ? kMarkedProcessed : kDeletedSource, 1);
    session.persist_runtime_state();
  }
  return ok;
}

namespace {

// Marks a batch's sources processed in one save of the journal: the per-source lines, the
// counter and one save of the runtime state, the prune of the finished archives and the line
// that sums it up.
void mark_hotfolder_sources_processed(ProductQtRuntimeService& service,
                                      const HotFolderFinalizationPlan& plan,
                                      const std::set<std::string>& kept_archive_keys,
                                      const std::string& reason) {
  ProductGuiHotFolderSession& session = service.hotfolder_session;
  std::vector<HotFolderReadyFile> sources = plan.ordinary_sources;
  sources.insert(sources.end(), plan.archive_sources.begin(), plan.archive_sources.end());
  if (sources.empty()) return;
  std::string error;
  const bool ok = session.mark_processed(sources, error);
  // Marked together, the sources are named in the log file and counted in the panel's line
  // below (a nest of thousands of files brought as many lines into the panel); a failed mark
  // names each in the panel.
  for (const HotFolderReadyFile& source : sources) {
    std::string line = hotfolder_source_finish_line(source, ok, true, reason, error);
    if (ok && sources.size() > 1) {
      write_log_file_line(line);
    } else {
      service.runtime_state.append_log_line(std::move(line));
    }
  }
  HotFolderFinalizationOutcome outcome;
  if (ok) {
    outcome.ordinary_finalized = static_cast<std::int32_t>(plan.ordinary_sources.size());
    outcome.archive_finalized = static_cast<std::int32_t>(plan.archive_sources.size());
    for (const HotFolderReadyFile& source : plan.archive_sources) {
      const std::string key = hotfolder_source_key(source);
      if (!key.empty()) outcome.completed_archive_keys.insert(key);
    }
    session.runtime.add_counter(session.service.get(), kMarkedProcessed, sources.size());
    session.persist_runtime_state();
  } else {
    outcome.failed = static_cast<std::int32_t>(sources.size());
  }
  if (!outcome.completed_archive_keys.empty()) {
    const ManagedImportPruneResult pruned = service.hooks().prune_hot_folder_managed_imports(
        service, kept_archive_keys, outcome.completed_archive_keys,
        kManagedImportPruneMinAgeSeconds);
    const std::string line = managed_imports_prune_log_line(reason + " archive completed", pruned);
    if (!line.empty()) service.runtime_state.append_log_line(line);
  }
  if (std::string line = hotfolder_finalized_line(outcome, true, reason); !line.empty()) {
    service.runtime_state.append_log_line(std::move(line));
  }
}

}  // namespace

void finalize_runtime_hotfolder_sources_for_removed_rows(ProductQtRuntimeService& service,
                                                         const std::set<std::string>& removed,
                                                         const std::string& reason,
                                                         const std::vector<HotFolderRowSource>& still_coming) {
  if (removed.empty() || !any_managed(service, removed)) return;
  // One walk of the list serves the plan and the archives still held.
  std::vector<HotFolderRowSource> sources = collect_hotfolder_row_sources(service);
  sources.insert(sources.end(), still_coming.begin(), still_coming.end());
  HotFolderFinalizationPlan plan = plan_hotfolder_source_finalization(removed, sources);
  for (const auto& [key, count] : plan.pending_archives) {
    service.runtime_state.append_log_line("[INFO] Hot Folder archive source still has pending item(s) (" +
                                          reason + "): " + std::to_string(count));
  }
  const bool mark_processed = service.hotfolder_session.settings.success_source_handling ==
                              HotFolderSuccessSourceHandling::keep_and_mark_processed;
  if (!mark_processed && !plan.pending_sources.empty()) {
    // Deleted only with the last of its rows.
    std::vector<HotFolderReadyFile> kept;
    for (HotFolderReadyFile& source : plan.ordinary_sources) {
      const auto pending = plan.pending_sources.find(hotfolder_source_key(source));
      if (pending == plan.pending_sources.end()) {
        kept.push_back(std::move(source));
      } else {
        service.runtime_state.append_log_line("[INFO] Hot Folder source still has pending item(s) (" +
                                              reason + "): " + std::to_string(pending->second));
      }
    }
    plan.ordinary_sources = std::move(kept);
  }
  std::set<std::string> kept_archive_keys = held_archive_keys_of(sources, removed);
  if (mark_processed) {
    // The journal is the truth of what is done: saved once for the batch before the rows go.
    mark_hotfolder_sources_processed(service, plan, kept_archive_keys, reason);
    return;
  }
  if (plan.ordinary_sources.empty() && plan.archive_sources.empty()) return;
  // Each deletion reads both ends of its file: a nest's thousands go apart from the window.
  HotFolderDeletionBatch batch;
  batch.ordinary_sources = std::move(plan.ordinary_sources);
  batch.archive_sources = std::move(plan.archive_sources);
  batch.reason = reason;
  batch.hot_folder = service.hotfolder_session.settings.folder_path;
  batch.kept_archive_keys = std::move(kept_archive_keys);
  submit_hotfolder_source_deletions(service, std::move(batch));
}

namespace {

std::string counted(std::int32_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::string hotfolder_finalized_line(const HotFolderFinalizationOutcome& outcome,
                                     bool mark_processed, const std::string& reason) {
  const std::int32_t done = outcome.ordinary_finalized + outcome.archive_finalized;
  if (done <= 0 && outcome.failed <= 0) return {};
  const auto when = [&reason](bool one) -> std::string {
    if (reason == kSuccessfulRipCleanup) return one ? "after its RIP" : "after their RIP";
    if (reason == kManualRemove) {
      return one ? "as its rows were removed from the list"
                 : "as their rows were removed from the list";
    }
    return "(" + reason + ")";
  };
  std::string line = outcome.failed > 0 ? "[WARN] Hot Folder: " : "[INFO] Hot Folder: ";
  if (done > 0) {
    std::string what;
    if (outcome.ordinary_finalized > 0) what = counted(outcome.ordinary_finalized, "file", "files");
    if (outcome.archive_finalized > 0) {
      what += (what.empty() ? "" : " and ") +
              counted(outcome.archive_finalized, "ZIP archive", "ZIP archives");
    }
    // Only a RIP makes a source done: one whose rows the operator removed is kept out of the
    // next imports, never called done (it may never have been printed).
    if (mark_processed && reason == kManualRemove) {
      line += what + (done == 1 ? " removed from the list without a RIP stays"
                                : " removed from the list without a RIP stay") +
              " in the hot folder, not imported again";
    } else {
      line += what +
              (mark_processed ? " marked as done and kept in the hot folder "
                              : " deleted from the hot folder ") +
              when(done == 1);
    }
  }
  if (outcome.failed > 0) {
    const bool one = outcome.failed == 1;
    const bool removed = mark_processed && reason == kManualRemove;
    line += (done > 0 ? "; " : "") + counted(outcome.failed, "file", "files") + " could not be " +
            (removed ? "kept out of the next imports" : mark_processed ? "marked as done" : "deleted");
    if (done <= 0) line += " " + when(one);
    if (!mark_processed)
      line += one ? " and stays in the hot folder" : " and stay in the hot folder";
    line += one ? " (the line above says why)" : " (the lines above say why)";
  }
  return line + ".";
}

std::set<std::string> rows_of_missing_source(const HotFolderMissingSource& missing,
                                             const std::vector<HotFolderRowSource>& sources) {
  std::set<std::string> rows;
  if (missing.normalized_path.empty() && missing.fingerprint.empty()) return rows;
  for (const HotFolderRowSource& entry : sources) {
    if (!entry.has_source || entry.source.kind != missing.kind) continue;
    const bool same_path = !missing.normalized_path.empty() &&
                           entry.source.normalized_path == missing.normalized_path;
    const bool same_fingerprint =
        !missing.fingerprint.empty() && entry.source.fingerprint == missing.fingerprint;
    if (same_path || same_fingerprint) rows.insert(entry.row_id);
  }
  return rows;
}

void handle_missing_hotfolder_source(ProductQtRuntimeService& service,
                                     const HotFolderMissingSource& missing) {
  const std::set<std::string> rows =
      rows_of_missing_source(missing, collect_hotfolder_row_sources(service));
  if (rows.empty()) return;
  // Size and time 0: the later check decides by existence and fingerprint alone.
  SourceIdentitySnapshot identity;
  identity.source_backed = true;
  identity.kind = missing.kind == 1 ? SourceIdentityKind::zip_archive : SourceIdentityKind::image_file;
  identity.normalized_path = missing.normalized_path;
  identity.fingerprint = missing.fingerprint;
  const std::set<std::string> held = rows_held_by_rip_jobs(service);
  const bool running = !service.hooks().running_rip_jobs(service).empty();
  ProductGuiHotFolderSession& session = service.hotfolder_session;
  std::vector<std::string> now;  // in list order, as they are said
  for (const qtui::PreparationRow& row : service.preparation_rows) {
    if (rows.count(row.id) == 0) continue;
    if (running && held.count(row.id) != 0) {
      if (missing.kind == 1 && !missing.fingerprint.empty()) {
        session.runtime.deferred_archive_removals[missing.fingerprint] = identity;
      } else {
        session.runtime.deferred_file_removals[row.id] = identity;
      }
      session.runtime.add_counter(session.service.get(), kDeferred, 1);
      service.runtime_state.append_log_line(
          "[INFO] Hot Folder source removal deferred until RIP ends: " + listed_title(row));
      session.persist_runtime_state();
    } else {
      now.push_back(row.id);
    }
  }
  const std::string file = std::string(missing.kind == 1 ? "archive " : "file ") + missing.normalized_path;
  const std::string why = " was removed from the hot folder or replaced";
  take_off_rows_of_gone_source(service, now, kExternalRemoval, "its " + file + why, "their " + file + why);
}

void apply_deferred_hotfolder_removals(ProductQtRuntimeService& service) {
  apply_finished_hotfolder_source_deletions(service);
  settle_ripping_hotfolder_intents(service);
  HotFolderRuntime& runtime = service.hotfolder_session.runtime;
  if (runtime.deferred_file_removals.empty() && runtime.deferred_archive_removals.empty()) return;
  const std::set<std::string> held = rows_held_by_rip_jobs(service);
  for (auto it = runtime.deferred_file_removals.begin();
       it != runtime.deferred_file_removals.end();) {
    if (held.count(it->first) != 0) {
      ++it;
      continue;
    }
    const std::string row_id = it->first;
    const SourceValidityResult validity = validate_source(it->second);
    it = runtime.deferred_file_removals.erase(it);
    if (validity.status == SourceValidityStatus::valid) continue;  // the same file is back
    std::string label = row_title_for_id(service, row_id);
    if (label.empty()) label = row_id;
    service.runtime_state.append_log_line("[INFO] Applying deferred Hot Folder source removal: " +
                                          label);
    remove_preparation_row(service, row_id, kExternalRemoval, false);
  }
  for (auto it = runtime.deferred_archive_removals.begin();
       it != runtime.deferred_archive_removals.end();) {
    std::set<std::string> members;
    for (const HotFolderRowSource& entry : collect_hotfolder_row_sources(service)) {
      if (is_archive(entry.source) && entry.source.fingerprint == it->first) {
        members.insert(entry.row_id);
      }
    }
    if (std::any_of(members.begin(), members.end(),
                    [&held](const std::string& id) { return held.count(id) != 0; })) {
      ++it;
      continue;
    }
    const SourceValidityResult validity = validate_source(it->second);
    it = runtime.deferred_archive_removals.erase(it);
    if (validity.status == SourceValidityStatus::valid) continue;
    for (const std::string& id : members) {
      const qtui::PreparationRow* row = service.find_row(id);
      service.runtime_state.append_log_line("[INFO] Applying deferred Hot Folder archive source removal: " +
                                            (row != nullptr ? listed_title(*row) : id));
      remove_preparation_row(service, id, kExternalArchiveRemoval, false);
    }
  }
  service.hotfolder_session.persist_runtime_state();
}

bool source_still_valid(const SourceIdentitySnapshot& identity,
                        const HotFolderSourceValidator& validator) {
  if (!identity.source_backed) return false;
  const SourceValidityResult result = validator ? validator(identity) : validate_source(identity);
  return result.status == SourceValidityStatus::valid;
}

HotFolderReconcilePlan plan_hotfolder_startup_reconcile(const HotFolderReconcileRequest& request) {
  HotFolderReconcilePlan plan;
  if (!request.root_available) {
    plan.reconcile_deferred = true;
    plan.kept_intents = request.pending_intents;
    plan.kept_file_removals = request.deferred_file_removals;
    plan.kept_archive_removals = request.deferred_archive_removals;
    return plan;
  }
  std::set<std::string> row_ids;
  for (const HotFolderRowSource& entry : request.row_sources) {
    if (!entry.row_id.empty()) row_ids.insert(entry.row_id);
  }
  for (const HotFolderRowSource& entry : request.row_sources) {
    if (!entry.has_source) continue;
    SourceIdentitySnapshot identity;
    identity.source_backed = true;
    identity.kind = is_archive(entry.source) ? SourceIdentityKind::zip_archive
                                             : SourceIdentityKind::image_file;
    identity.normalized_path = entry.source.normalized_path;
    identity.size_bytes = static_cast<std::int64_t>(entry.source.size_bytes);
    identity.last_write_unix_seconds = entry.source.last_write_unix_seconds;
    identity.fingerprint = entry.source.fingerprint;
    identity.content_signature = entry.source.content_signature;
    if (!source_still_valid(identity, request.validator)) plan.rows_to_remove.insert(entry.row_id);
  }
  for (const HotFolderAutoRipIntent& intent : request.pending_intents) {
    if (source_still_valid(intent.source_snapshot, request.validator)) {
      plan.kept_intents.push_back(intent);
    } else {
      ++plan.dropped_intent_count;
    }
  }
  for (const HotFolderDeferredRemoval& removal : request.deferred_file_removals) {
    if (source_still_valid(removal.source_snapshot, request.validator)) {
      plan.kept_file_removals.push_back(removal);
      continue;
    }
    ++plan.resolved_file_removal_count;
    if (!removal.key.empty() && row_ids.count(removal.key) != 0) {
      plan.rows_to_remove.insert(removal.key);
    }
  }
  for (const HotFolderDeferredRemoval& removal : request.deferred_archive_removals) {
    if (source_still_valid(removal.source_snapshot, request.validator)) {
      plan.kept_archive_removals.push_back(removal);
      continue;
    }
    ++plan.resolved_archive_removal_count;
    if (!removal.key.empty()) plan.released_archive_keys.insert(removal.key);
  }
  return plan;
}

namespace {

void record_event(ProductQtRuntimeService& service, HotFolderEventKind kind,
                  HotFolderEventLevel level, std::string message, std::string source_path = {}) {
  HotFolderEvent event;
  event.kind = kind;
  event.level = level;
  event.source_path = std::move(source_path);
  event.message = std::move(message);
  record_hotfolder_event(service, std::move(event));
}

// Said once for the rows a start took off as ripped (their printer files were written before the
// program ended), in the hot folder's history and the log, each by its title.
void say_taken_off_as_ripped(ProductQtRuntimeService& service, const std::vector<std::string>& taken) {
  if (taken.empty()) return;
  const std::string message = "Hot Folder: " + std::to_string(taken.size()) +
                              " auto-RIP job(s) had written their printer files just before "
                              "QELVO closed; their items leave the list as after their RIP: " +
                              listed_titles(taken) + ".";
  record_event(service, HotFolderEventKind::other, HotFolderEventLevel::info, message);
  service.runtime_state.append_log_line("[INFO] " + message);
}

// Said for each job the journal of the hot folder's printer files named files of that are not
// its own, and for a journal that was not read: the start did not take those files as written.
void say_refused_outputs(ProductQtRuntimeService& service, const HotFolderReconcilePlan& plan) {
  if (!plan.output_journal_unread.empty()) {
    const std::string message =
        "Hot Folder: the record of the printer files its auto-RIP jobs write, " +
        rip_job_output_journal() + ", was not read: " + plan.output_journal_unread +
        (plan.output_journal_set_aside.empty()
             ? std::string(".")
             : "; it was set aside as " + plan.output_journal_set_aside + ".") +
        " Auto-RIP jobs that had not finished when QELVO closed are queued again.";
    record_event(service, HotFolderEventKind::other, HotFolderEventLevel::warning, message);
    service.runtime_state.append_log_line("[WARN] " + message);
  }
  for (const HotFolderReconcilePlan::RefusedOutputs& refused : plan.refused_outputs) {
    const qtui::PreparationRow* row = service.find_row(refused.id);
    if (row == nullptr) continue;
    const std::string more = refused.more == 0
                                 ? std::string()
                                 : " (and " + std::to_string(refused.more) + " more of its files)";
    const std::string message = "Hot Folder: " + refused.path + more +
                                " is not taken as a printer file of the RIP of " +
                                (row->title.empty() ? row->id : row->title) +
                                ", which had not finished when QELVO closed: " + refused.reason +
                                ". The file is left as it is, and the RIP does not count as done.";
    record_event(service, HotFolderEventKind::other, HotFolderEventLevel::warning, message);
    service.runtime_state.append_log_line("[WARN] " + message);
  }
}

// Rows of auto-RIP jobs whose printer files were written in the moments before the program ended,
// back with a list saved before their RIP took them off: taken off now as their RIP did, their
// sources finished as after a RIP (deleted or marked done, as the settings say), and said. They
// stay remembered until a save of the list without them is on disk.
void take_off_ripped_rows(ProductQtRuntimeService& service) {
  ProductGuiHotFolderSession& session = service.hotfolder_session;
  HotFolderRuntime& runtime = session.runtime;
  std::vector<HotFolderRuntime::RippedIntent> kept;
  std::vector<std::string> taken;  // the rows' titles
  bool restored = false;
  for (HotFolderRuntime::RippedIntent& ripped : runtime.ripped_intents) {
    if (ripped.list_save != std::numeric_limits<std::uint64_t>::max()) {
      kept.push_back(std::move(ripped));
      continue;
    }
    restored = true;
    HotFolderAutoRipIntent intent = ripped.intent;
    intent.kind = ProductGuiHotFolderSession::is_nest_intent_kind(intent.kind) ? 1 : 0;
    if (!service.hotfolder_row_matches(intent)) continue;  // the list on disk was saved without it
    taken.push_back(listed_title(*service.find_row(intent.id)));
    remove_preparation_row(service, intent.id, std::string(kSuccessfulRipCleanup), true);
    ripped.list_save = workspace_saves_handed(service);
    kept.push_back(std::move(ripped));
  }
  if (!restored) return;
  runtime.ripped_intents = std::move(kept);
  say_taken_off_as_ripped(service, taken);
  session.persist_runtime_state();
}

// Jobs whose printer files all lie complete on disk, though the saved state still held them as
// unfinished (the program ended between a job's last file and the save that took it): their
// rows leave the list as after their RIP, once, and they are remembered as ripped until a save
// of the list without them is on disk. A job cut off between its sheets waits for the operator.
void take_off_rows_ripped_on_disk(ProductQtRuntimeService& service,
                                  const HotFolderReconcilePlan& plan) {
  HotFolderRuntime& runtime = service.hotfolder_session.runtime;
  std::vector<std::string> taken;  // the rows' titles
  for (HotFolderAutoRipIntent intent : plan.ripped_on_disk) {
    intent.kind = ProductGuiHotFolderSession::is_nest_intent_kind(intent.kind) ? 1 : 0;
    if (!service.hotfolder_row_matches(intent)) continue;
    taken.push_back(listed_title(*service.find_row(intent.id)));
    remove_preparation_row(service, intent.id, std::string(kSuccessfulRipCleanup), true);
    runtime.ripped_intents.push_back({std::move(intent), workspace_saves_handed(service)});
  }
  say_taken_off_as_ripped(service, taken);
  say_refused_outputs(service, plan);
  for (const HotFolderReconcilePlan::CutOffJob& cut : plan.cut_off) {
    const qtui::PreparationRow* row = service.find_row(cut.intent.id);
    if (row == nullptr) continue;
    const std::string message =
        "Hot Folder: the RIP of " + (row->title.empty() ? row->id : row->title) + " had written " +
        std::to_string(cut.complete) + " of its " + std::to_string(cut.planned) +
        " printer files in " + cut.folder +
        " when QELVO closed. It is not ripped again by itself, so that no sheet is made twice: it "
        "stays in the list for you to RIP again or remove.";
    record_event(service, HotFolderEventKind::other, HotFolderEventLevel::warning, message);
    service.runtime_state.append_log_line("[WARN] " + message);
  }
}

}  // namespace

std::optional<HotFolderStartupCheck> hotfolder_startup_check(ProductQtRuntimeService& service) {
  take_off_ripped_rows(service);
  ProductGuiHotFolderSession& session = service.hotfolder_session;
  const HotFolderRuntime& runtime = session.runtime;
  if (!session.settings.enabled || session.settings.folder_path.empty()) {
    if (runtime.restored_intent_count > 0 || runtime.restore_stale_count > 0 ||
        runtime.restore_invalid_count > 0) {
      record_event(service, HotFolderEventKind::other, HotFolderEventLevel::info,
                   "Hot Folder runtime restore: queued=" + std::to_string(runtime.restored_intent_count) +
                       ", unresolved=" + std::to_string(runtime.unresolved_intent_count) +
                       ", dropped_stale=" + std::to_string(runtime.restore_stale_count) +
                       ", dropped_invalid=" + std::to_string(runtime.restore_invalid_count) + ".");
    }
    return std::nullopt;
  }
  HotFolderStartupCheck check;
  check.settings = session.settings;
  check.request.row_sources = collect_hotfolder_row_sources(service);
  HotFolderRuntimeState snapshot = session.runtime_state_snapshot();
  check.request.pending_intents = std::move(snapshot.pending_intents);
  check.request.deferred_file_removals = std::move(snapshot.deferred_file_removals);
  check.request.deferred_archive_removals = std::move(snapshot.deferred_archive_removals);
  check.output_journal = rip_job_output_journal();
  for (const auto& [id, record] : service.rip_outputs.records) {
    if (!record.made_for.empty()) check.output_marks.insert(record.made_for);
  }
  return check;
}

HotFolderReconcilePlan plan_hotfolder_startup_check(HotFolderStartupCheck check) {
  check.request.root_available = hot_folder_watch_path_available(check.settings);
  HotFolderReconcilePlan plan = plan_hotfolder_startup_reconcile(check.request);
  if (plan.reconcile_deferred) return plan;
  // A job whose output the RIP outputs' store holds was ripped: that store's save, which keeps
  // the job's mark, comes before the hot folder's own note of the job, and a kill between them
  // leaves the job unfinished in the hot folder's state.
  if (!check.output_marks.empty()) {
    std::vector<HotFolderAutoRipIntent> kept;
    for (HotFolderAutoRipIntent& intent : plan.kept_intents) {
      if (check.output_marks.count(hotfolder_intent_output_mark(intent)) != 0) {
        plan.ripped_on_disk.push_back(std::move(intent));
      } else {
        kept.push_back(std::move(intent));
      }
    }
    plan.kept_intents = std::move(kept);
  }
  if (check.output_journal.empty()) return plan;
  // What the disk holds decides, not the saved state, which may lag behind a job's last file:
  // a job whose printer files all lie complete on disk was ripped.
  std::set<std::string> kept_ids;
  for (const HotFolderAutoRipIntent& intent : plan.kept_intents) kept_ids.insert(intent.id);
  const RipJobOutputRecord record = find_rip_job_outputs(check.output_journal, kept_ids);
  const std::map<std::string, RipJobOutputsOnDisk>& jobs = record.jobs;
  plan.output_journal_unread = record.unread;
  plan.output_journal_set_aside = record.set_aside;
  std::vector<HotFolderAutoRipIntent> kept;
  for (HotFolderAutoRipIntent& intent : plan.kept_intents) {
    const auto job = jobs.find(intent.id);
    if (job != jobs.end() && !job->second.refused.empty()) {
      const RipJobOutputsOnDisk::Refused& first = job->second.refused.front();
      plan.refused_outputs.push_back(
          {intent.id, first.path, first.reason, job->second.refused.size() - 1});
    }
    if (job == jobs.end() || job->second.complete.empty()) {
      kept.push_back(std::move(intent));
    } else if (job->second.all_complete()) {
      plan.ripped_on_disk.push_back(std::move(intent));
    } else {
      HotFolderReconcilePlan::CutOffJob cut;
      cut.intent = std::move(intent);
      cut.complete = job->second.complete.size();
      cut.planned = job->second.planned.size();
      cut.folder = path_utf8(utf8_path(job->second.complete.front()).parent_path());
      plan.cut_off.push_back(std::move(cut));
    }
  }
  plan.kept_intents = std::move(kept);
  // The lines of the restored intents stay until a start finds them settled in the saved state.
  std::set<std::string> restored;
  for (const HotFolderAutoRipIntent& intent : check.request.pending_intents) {
    restored.insert(intent.id);
  }
  prune_rip_job_output_journal(check.output_journal, restored);
  return plan;
}

void reconcile_hotfolder_sources_at_startup(ProductQtRuntimeService& service) {
  if (std::optional<HotFolderStartupCheck> check = hotfolder_startup_check(service)) {
    apply_hotfolder_startup_reconcile(service, plan_hotfolder_startup_check(std::move(*check)));
  }
}

HotFolderStartupReconcile::HotFolderStartupReconcile(HotFolderStartupCheck check, std::function<void()> made) {
  // Once stopped, every look still to come returns at once: the plan is dropped.
  check.request.validator = [stop = stop_](const SourceIdentitySnapshot& identity) {
    if (stop->load()) return SourceValidityResult{};
    return validate_source(identity);
  };
  plan_ = std::async(std::launch::async, [check = std::move(check), made = std::move(made)]() mutable {
    HotFolderReconcilePlan plan = plan_hotfolder_startup_check(std::move(check));
    if (made) made();
    return plan;
  });
}

HotFolderStartupReconcile::~HotFolderStartupReconcile() {
  stop_->store(true);
  if (plan_.valid()) plan_.wait();
}

std::optional<HotFolderReconcilePlan> HotFolderStartupReconcile::take_plan() {
  if (!plan_.valid() || plan_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return std::nullopt;
  return plan_.get();
}

void apply_hotfolder_startup_reconcile(ProductQtRuntimeService& service, const HotFolderReconcilePlan& plan) {
  ProductGuiHotFolderSession& session = service.hotfolder_session;
  HotFolderRuntime& runtime = session.runtime;
  const std::string restored = std::to_string(runtime.restored_intent_count);
  const std::string unresolved = std::to_string(runtime.unresolved_intent_count);
  if (plan.reconcile_deferred) {
    record_event(service, HotFolderEventKind::path_unavailable, HotFolderEventLevel::warning,
                 "Hot Folder startup root unavailable, reconcile deferred: " +
                     session.settings.folder_path,
                 session.settings.folder_path);
    set_runtime_status_text(service.runtime_state,
                            "Hot Folder startup reconcile deferred: path unavailable.");
    session.persist_runtime_state();
    return;
  }

  take_off_rows_ripped_on_disk(service, plan);
  // The queue is made again from the plan with no save on the way: a save of a queue half made
  // again, and a kill after it, would lose the jobs not yet back in it. The save at the end holds
  // them all.
  runtime.pending_intents.clear();
  runtime.pending_intent_keys.clear();
  runtime.unresolved_intents.clear();
  std::int32_t requeued = 0;
  std::vector<std::string> requeued_titles;  // the rows of the jobs queued again, as the line names them
  for (HotFolderAutoRipIntent intent : plan.kept_intents) {
    intent.kind = ProductGuiHotFolderSession::is_nest_intent_kind(intent.kind) ? 1 : 0;
    if (service.hotfolder_row_matches(intent)) {
      if (enqueue_hotfolder_auto_rip_intent(service, intent, "startup reconcile", false)) {
        ++requeued;
        if (const qtui::PreparationRow* row = service.find_row(intent.id)) requeued_titles.push_back(row->title);
      }
    } else if (intent.source_snapshot.source_backed) {
      runtime.unresolved_intents.push_back(std::move(intent));
    }
  }
  runtime.rebuild_intent_keys();

  runtime.deferred_file_removals.clear();
  for (const HotFolderDeferredRemoval& removal : plan.kept_file_removals) {
    if (!removal.key.empty()) runtime.deferred_file_removals[removal.key] = removal.source_snapshot;
  }
  runtime.deferred_archive_removals.clear();
  for (const HotFolderDeferredRemoval& removal : plan.kept_archive_removals) {
    if (!removal.key.empty()) {
      runtime.deferred_archive_removals[removal.key] = removal.source_snapshot;
    }
  }

  // A row the operator removed while the plan was made is gone already.
  std::set<std::string> rows_to_remove;
  for (const std::string& id : plan.rows_to_remove) {
    if (service.find_row(id) != nullptr) rows_to_remove.insert(id);
  }
  if (!rows_to_remove.empty()) {
    record_event(service, HotFolderEventKind::source_removed_externally, HotFolderEventLevel::info,
                 "Hot Folder startup reconcile removed invalid source-backed items: " +
                     std::to_string(rows_to_remove.size()) + ".");
    take_off_rows_of_gone_source(service, {rows_to_remove.begin(), rows_to_remove.end()}, kStartupRemoval,
                                 "its file is no longer in the hot folder as it was listed",
                                 "their files are no longer in the hot folder as they were listed");
  }
  if (!plan.released_archive_keys.empty()) {
    const ManagedImportPruneResult result = service.hooks().prune_hot_folder_managed_imports(
        service, held_archive_keys(service, rows_to_remove), plan.released_archive_keys,
        kManagedImportPruneMinAgeSeconds);
    const std::string line = managed_imports_prune_log_line(kStartupRemoval, result);
    if (!line.empty()) service.runtime_state.append_log_line(line);
  }
  if (runtime.restore_stale_count > 0) {
    record_event(service, HotFolderEventKind::dropped_invalid, HotFolderEventLevel::info,
                 "Hot Folder startup reconcile dropped stale intent(s): " +
                     std::to_string(runtime.restore_stale_count) + ".");
  }
  const std::int64_t invalid =
      static_cast<std::int64_t>(runtime.restore_invalid_count) + plan.dropped_intent_count;
  if (invalid > 0) {
    record_event(service, HotFolderEventKind::dropped_invalid, HotFolderEventLevel::info,
                 "Hot Folder startup reconcile dropped invalid intent(s): " +
                     std::to_string(invalid) + ".");
  }
  if (runtime.restored_intent_count > 0 || runtime.unresolved_intent_count > 0 || requeued > 0) {
    record_event(service, HotFolderEventKind::other, HotFolderEventLevel::info,
                 "Hot Folder runtime restore: queued=" + restored + ", unresolved=" + unresolved +
                     ", startup requeued=" + std::to_string(requeued) + ".");
  }
  if (requeued > 0) {
    // Every intent saved had not been ripped: it waited, or its RIP had not ended (written,
    // failed or cancelled) when the program ended.
    const std::string message = "Hot Folder: " + std::to_string(requeued) +
                                " auto-RIP job(s) that had not finished before QELVO closed are "
                                "queued again: " + listed_titles(requeued_titles) + ".";
    record_event(service, HotFolderEventKind::queued, HotFolderEventLevel::info, message);
    service.runtime_state.append_log_line("[INFO] " + message);
    set_runtime_status_text(service.runtime_state, message);
  }
  session.persist_runtime_state();
  service.hooks().queue_hotfolder_auto_rip(service);
}

}  // namespace ryn::gui::runtime
