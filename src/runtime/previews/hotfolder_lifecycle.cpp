/*
 * Decides which hot-folder sources are finished when managed rows leave the preparation list, then
 * deletes them or marks them processed. The entry point collects the managed rows from the
 * service, turns them and the removed ids into a plan, and passes that plan to a runner that calls
 * one finalizer per source. Planning and running work on their arguments alone, while finishing a
 * single source changes the hot-folder session, its counters and the log. The plan compares
 * removed rows with remaining ones, so it has to be made while both are still listed.
 */
#include "runtime/previews/hotfolder_lifecycle.h"

#include <utility>

#include "hotfolder/hot_folder_service.h"
#include "hotfolder/hot_folder_session.h"
#include "hotfolder/hot_folder_settings.h"
#include "hotfolder/hot_folder_state.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/jobs/workspace_session.h"
#include "runtime/previews/preview_rows.h"

namespace ryn::gui::runtime {

namespace {

// Counter numbers that finish_hotfolder_sources passes to add_counter after a success, one for
// each way of finishing a source.
constexpr std::int32_t kDeletedSource = 4;
constexpr std::int32_t kMarkedProcessed = 5;

bool is_archive(const HotFolderReadyFile& source) { return source.kind == 1; }

}  // namespace

// Rows with the same fingerprint count as one source even when their paths differ. The planner and
// the runner both take their keys from here, so pending counts and completed archives can be
// matched.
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

// Archives without a fingerprint are left out, although hotfolder_source_key would give them a
// path key: the result holds fingerprints and nothing else.
std::set<std::string> held_archive_keys(const ProductQtRuntimeService& service,
                                        const std::set<std::string>& excluded_row_ids) {
  std::set<std::string> keys;
  for (const HotFolderRowSource& entry : collect_hotfolder_row_sources(service)) {
    if (excluded_row_ids.count(entry.row_id) != 0 || !is_archive(entry.source)) continue;
    if (!entry.source.fingerprint.empty()) keys.insert(entry.source.fingerprint);
  }
  return keys;
}

// Works in passes because rows of one source can stand anywhere in the list: the archives touched
// by the removal must all be known before the remaining rows are counted. With five rows of one
// archive and two removed, the archive is pending with 3; once those three go as well, it moves to
// archive_sources. Archives with an empty key are left out.
HotFolderFinalizationPlan plan_hotfolder_source_finalization(
    const std::set<std::string>& removed, const std::vector<HotFolderRowSource>& sources) {
  HotFolderFinalizationPlan plan;
  std::set<std::string> touched;
  for (const HotFolderRowSource& entry : sources) {
    if (!entry.has_source || !is_archive(entry.source)) continue;
    const std::string key = hotfolder_source_key(entry.source);
    if (!key.empty() && removed.count(entry.row_id) != 0) touched.insert(key);
  }
  std::map<std::string, std::int32_t> staying;  // archive key -> rows outside the removal
  for (const HotFolderRowSource& entry : sources) {
    if (!entry.has_source || !is_archive(entry.source)) continue;
    const std::string key = hotfolder_source_key(entry.source);
    if (touched.count(key) != 0 && removed.count(entry.row_id) == 0) ++staying[key];
  }
  std::map<std::string, HotFolderReadyFile> archives;
  std::set<std::string> ordinary_keys;
  for (const HotFolderRowSource& entry : sources) {
    if (!entry.has_source || removed.count(entry.row_id) == 0) continue;
    const std::string key = hotfolder_source_key(entry.source);
    if (is_archive(entry.source)) {
      if (!key.empty()) archives[key] = entry.source;
    } else if (ordinary_keys.insert(key).second) {
      plan.ordinary_sources.push_back(entry.source);
    }
  }
  for (const std::string& key : touched) {
    const auto stay = staying.find(key);
    if (stay != staying.end()) {
      plan.pending_archives[key] = stay->second;
    } else {
      // The entry exists for each touched key, since the pass above stores an archive under the
      // same conditions that put its key in `touched`.
      plan.archive_sources.push_back(archives[key]);
    }
  }
  // An image file that other managed rows still show (the other pages of a PDF) is still needed.
  for (const HotFolderRowSource& entry : sources) {
    if (!entry.has_source || is_archive(entry.source) || removed.count(entry.row_id) != 0) continue;
    const std::string key = hotfolder_source_key(entry.source);
    if (ordinary_keys.count(key) != 0) ++plan.pending_sources[key];
  }
  return plan;
}

HotFolderFinalizationOutcome run_hotfolder_source_finalization(
    const HotFolderFinalizationPlan& plan, bool mark_processed,
    const HotFolderSourceFinalizers& finalizers, const std::string& label) {
  HotFolderFinalizationOutcome outcome;
  // An empty finalizer is not skipped silently: each source it should have handled counts as
  // failed.
  const auto& finish = mark_processed ? finalizers.mark_processed : finalizers.delete_source;
  for (const HotFolderReadyFile& source : plan.ordinary_sources) {
    std::string error;
    if (finish && finish(source, &error)) {
      ++outcome.ordinary_finalized;
    } else {
      ++outcome.failed;
    }
  }
  for (const HotFolderReadyFile& source : plan.archive_sources) {
    std::string error;
    if (finish && finish(source, &error)) {
      ++outcome.archive_finalized;
      const std::string key = hotfolder_source_key(source);
      if (!key.empty()) outcome.completed_archive_keys.insert(key);
    } else {
      ++outcome.failed;
    }
  }
  // Called once, after the last archive, with the keys of those that succeeded. A failed archive
  // is missing from the set, so its key is never reported as completed.
  if (!outcome.completed_archive_keys.empty() && finalizers.archives_completed) {
    finalizers.archives_completed(outcome.completed_archive_keys, label);
  }
  return outcome;
}

bool finish_hotfolder_sources(ProductQtRuntimeService& service, const HotFolderReadyFile& source,
                              bool mark_processed, const std::string& reason) {
  ProductGuiHotFolderSession& session = service.hotfolder_session;
  const std::string path = source.path.empty() ? source.normalized_path : source.path;
  std::string error;
  bool ok = false;
  if (mark_processed) {
    if (session.service) {
      ok = session.service->mark_source_processed(source, &error);
      // The service owns the journal while it exists, so the session's list is refreshed from it
      // whether or not the marking succeeded.
      session.processed_sources = session.service->processed_sources();
    } else {
      // Without a service the mark goes into a working copy, and the session takes it over only
      // after the save. A failed save therefore leaves the session's list as it was.
      HotFolderState journal;
      journal.processed_sources = session.processed_sources;
      hotfolder_state_mark_processed(journal, source.normalized_path, source.size_bytes,
                                     source.last_write_unix_seconds, source.content_signature);
      ok = save_hotfolder_state(journal);
      if (ok) {
        session.processed_sources = std::move(journal.processed_sources);
      } else {
        error = "Cannot save hotfolder_state.json";
      }
    }
  } else {
    // Only the file that was imported goes; a file changed since stays with the check's reason.
    ok = session.service ? session.service->delete_source_file(source, &error)
                         : delete_hot_folder_source_file(source, &error);
  }
  std::string line = ok ? "[INFO] " : "[WARN] ";
  line += std::string("Hot Folder source ") + (mark_processed ? "mark processed" : "delete") +
          " (" + reason + "): " + normalize_path_utf8(path);
  if (!ok && !error.empty()) line += " (" + error + ")";
  service.runtime_state.append_log_line(std::move(line));
  // A failure is logged but neither counted nor persisted. The service pointer passed on is null
  // when the source was finished without a service.
  if (ok) {
    session.runtime.add_counter(session.service.get(),
                                mark_processed ? kMarkedProcessed : kDeletedSource, 1);
    session.persist_runtime_state();
  }
  return ok;
}

void finalize_runtime_hotfolder_sources_for_removed_rows(ProductQtRuntimeService& service,
                                                         const std::set<std::string>& removed,
                                                         const std::string& reason) {
  if (removed.empty()) return;
  HotFolderFinalizationPlan plan =
      plan_hotfolder_source_finalization(removed, collect_hotfolder_row_sources(service));
  for (const auto& [key, count] : plan.pending_archives) {
    service.runtime_state.append_log_line("[INFO] Hot Folder archive source still has pending item(s) (" +
                                          reason + "): " + std::to_string(count));
  }
  // Every setting other than keep_and_mark_processed leads to deletion, so a new enum value would
  // delete sources unless it is handled here.
  const bool mark_processed = service.hotfolder_session.settings.success_source_handling ==
                              HotFolderSuccessSourceHandling::keep_and_mark_processed;
  // Only deletion waits for the remaining rows; marking leaves the file in place and goes ahead at
  // once. Sources held back are logged and dropped from this plan, and a later removal plans them
  // again from the list.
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
  // The rows being removed are still listed, so they are excluded here; otherwise their own
  // archives would count as held.
  const HotFolderSourceFinalizers finalizers =
      make_runtime_hotfolder_source_finalizers(service, held_archive_keys(service, removed), reason);
  const HotFolderFinalizationOutcome outcome = run_hotfolder_source_finalization(
      plan, mark_processed, finalizers, reason + " archive completed");
  // Stays quiet when each source was held back, as the pending lines above have already said so.
  if (outcome.ordinary_finalized > 0 || outcome.archive_finalized > 0 || outcome.failed > 0) {
    service.runtime_state.append_log_line(
        "[INFO] Hot Folder source lifecycle finalized (" + reason +
        "): ordinary=" + std::to_string(outcome.ordinary_finalized) +
        ", archive=" + std::to_string(outcome.archive_finalized) +
        ", failed=" + std::to_string(outcome.failed));
  }
}

}  // namespace ryn::gui::runtime
