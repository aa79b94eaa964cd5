#include "runtime/hotfolder/hotfolder_source_deletions.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "core/utf8_path.h"
#include "hotfolder/hot_folder_service.h"
#include "hotfolder/hot_folder_session.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_results.h"
#include "runtime/core/runtime_state.h"
#include "runtime/previews/preview_rows.h"

namespace ryn::gui::runtime {

namespace {

constexpr std::int32_t kDeletedSource = 4;

}  // namespace

void remove_emptied_hotfolder_folders(const std::string& file, const std::string& hot_folder) {
  namespace fs = std::filesystem;
  if (file.empty() || hot_folder.empty()) return;
  std::error_code ec;
  fs::path root = fs::absolute(utf8_path(hot_folder), ec).lexically_normal();
  if (ec) return;
  if (root.filename().empty()) root = root.parent_path();
  fs::path dir = fs::absolute(utf8_path(file), ec).lexically_normal().parent_path();
  if (ec) return;
  for (;;) {
    const fs::path inside = dir.lexically_relative(root);
    if (inside.empty() || inside == "." || *inside.begin() == "..") return;
    if (!fs::is_directory(fs::symlink_status(dir, ec)) || ec) return;
    if (!fs::is_empty(dir, ec) || ec || !fs::remove(dir, ec) || ec) return;
    dir = dir.parent_path();
  }
}

std::string hotfolder_source_finish_line(const HotFolderReadyFile& source, bool ok,
                                         bool mark_processed, const std::string& reason,
                                         const std::string& error) {
  const std::string path = source.path.empty() ? source.normalized_path : source.path;
  std::string line = ok ? "[INFO] " : "[WARN] ";
  line += std::string("Hot Folder source ") + (mark_processed ? "mark processed" : "delete") +
          " (" + reason + "): " + normalize_path_utf8(path);
  if (!ok && !error.empty()) line += " (" + error + ")";
  return line;
}

HotFolderDeletionResult delete_hotfolder_sources(const HotFolderDeletionBatch& batch) {
  HotFolderDeletionResult result;
  // A nest of thousands of files brought as many lines into the panel, past the RIP's own, and
  // took the window thread a few hundred milliseconds to say.
  const bool alone = batch.ordinary_sources.size() + batch.archive_sources.size() == 1;
  const auto finish = [&](const HotFolderReadyFile& source) {
    std::string error;
    const bool ok = delete_hot_folder_source_file(source, &error);
    std::string line = hotfolder_source_finish_line(source, ok, false, batch.reason, error);
    if (ok && !alone) {
      write_log_file_line(line);
    } else {
      result.lines.push_back(std::move(line));
    }
    if (ok) {
      remove_emptied_hotfolder_folders(source.path.empty() ? source.normalized_path : source.path,
                                       batch.hot_folder);
    }
    return ok;
  };
  HotFolderFinalizationOutcome& outcome = result.outcome;
  for (const HotFolderReadyFile& source : batch.ordinary_sources) {
    if (finish(source)) {
      ++outcome.ordinary_finalized;
    } else {
      ++outcome.failed;
    }
  }
  for (const HotFolderReadyFile& source : batch.archive_sources) {
    if (!finish(source)) {
      ++outcome.failed;
      continue;
    }
    ++outcome.archive_finalized;
    const std::string key = hotfolder_source_key(source);
    if (!key.empty()) outcome.completed_archive_keys.insert(key);
  }
  result.batch = batch;
  return result;
}

HotFolderSourceDeletions::HotFolderSourceDeletions(std::function<void()> on_finished)
    : on_finished_(std::move(on_finished)) {}

void HotFolderSourceDeletions::submit(HotFolderDeletionBatch batch) {
  batches_.submit([this, batch = std::move(batch)] {
    HotFolderDeletionResult result = delete_hotfolder_sources(batch);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_.push_back(std::move(result));
    }
    if (on_finished_) on_finished_();
  });
}

std::vector<HotFolderDeletionResult> HotFolderSourceDeletions::take_finished() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(finished_, {});
}

HotFolderSourceDeletions& hotfolder_source_deletions(ProductQtRuntimeService& service) {
  if (!service.hotfolder_deletions) {
    service.hotfolder_deletions =
        std::make_shared<HotFolderSourceDeletions>([] { request_main_window_refresh(); });
  }
  return *service.hotfolder_deletions;
}

void submit_hotfolder_source_deletions(ProductQtRuntimeService& service,
                                       HotFolderDeletionBatch batch) {
  ++service.workspace_save_holds;
  hotfolder_source_deletions(service).submit(std::move(batch));
}

void apply_finished_hotfolder_source_deletions(ProductQtRuntimeService& service) {
  if (!service.hotfolder_deletions) return;
  for (HotFolderDeletionResult& done : service.hotfolder_deletions->take_finished()) {
    ProductGuiHotFolderSession& session = service.hotfolder_session;
    for (std::string& line : done.lines) service.runtime_state.append_log_line(std::move(line));
    const HotFolderFinalizationOutcome& outcome = done.outcome;
    const std::int32_t deleted = outcome.ordinary_finalized + outcome.archive_finalized;
    if (deleted > 0) {
      session.runtime.add_counter(session.service.get(), kDeletedSource,
                                  static_cast<std::uint64_t>(deleted));
      session.persist_runtime_state();
    }
    if (!outcome.completed_archive_keys.empty()) {
      const ManagedImportPruneResult pruned = service.hooks().prune_hot_folder_managed_imports(
          service, done.batch.kept_archive_keys, outcome.completed_archive_keys,
          kManagedImportPruneMinAgeSeconds);
      const std::string line =
          managed_imports_prune_log_line(done.batch.reason + " archive completed", pruned);
      if (!line.empty()) service.runtime_state.append_log_line(line);
    }
    if (std::string line = hotfolder_finalized_line(outcome, false, done.batch.reason);
        !line.empty()) {
      service.runtime_state.append_log_line(std::move(line));
    }
    if (service.workspace_save_holds > 0) --service.workspace_save_holds;
  }
}

void settle_hotfolder_source_deletions(ProductQtRuntimeService& service) {
  if (!service.hotfolder_deletions) return;
  service.hotfolder_deletions->wait();
  apply_finished_hotfolder_source_deletions(service);
}

}  // namespace ryn::gui::runtime
