/*
 * Turns laid-out sheets, or one source file, into printer files by setting up and driving
 * StreamRip. A layout run goes in a fixed order: job settings, run configuration, output paths,
 * target checks, thread count, shared source cache, and only then the rips, because later steps
 * read what earlier ones stored. Sheets run one after another or are handed out to worker threads
 * through an atomic counter, with their progress merged into one average. The single-source call
 * takes a shorter way, with the output path used as given and no merging.
 */
#include "rip/pipeline/sheet_rip.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <set>
#include <stdexcept>

#include "ai/source_resolution.h"
#include "core/ascii.h"
#include "core/logger.h"
#include "core/thread_pool.h"
#include "rip/pipeline/compositor_caches.h"
#include "rip/pipeline/printer_file_io.h"
#include "rip/pipeline/rip_source_probe.h"
#include "rip/pipeline/sheet_plan.h"
#include "rip/pipeline/stream_rip.h"
#include "settings/job_settings_store.h"
#include "settings/output_naming.h"
#include "settings/rip_performance_parallelism.h"
#include "settings/settings_tokens.h"

namespace ryn {
namespace {

// Position of the extension of the path's file name (from its last dot), or npos. The file name
// ends before a colon; ".", ".." and names whose only dot is their first character have none.
std::size_t extension_position(const std::string& path) {
  // The search starts after the last separator, so dots in directory names don't count. For
  // "dir.v2/job.prt" the name begins at 7, its dot is at 3 within the name, and the result is 10.
  const std::size_t sep = path.find_last_of("/\\");
  const std::size_t begin = sep == std::string::npos ? 0 : sep + 1;
  std::size_t end = path.find(':', begin);
  if (end == std::string::npos) end = path.size();
  const std::string_view name(path.data() + begin, end - begin);
  if (name == "." || name == "..") return std::string::npos;
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return std::string::npos;
  return begin + dot;
}

// `pos` must be a position that extension_position found, not npos, since the length is an
// unsigned difference. The length includes the dot, so ".prt" gives 4.
std::size_t extension_length(const std::string& path, std::size_t pos) {
  std::size_t end = path.find(':', pos);
  if (end == std::string::npos) end = path.size();
  return end - pos;
}

// A job passed by the caller replaces the derived one as a whole; the two are not merged field by
// field. The result is a copy, so the run doesn't depend on the caller's object afterwards.
JobSettings resolve_job(const RipSettings& settings, const IccSettings& icc,
                        const JobSettings* job) {
  return job != nullptr ? *job : derive_job_settings_from_rip_settings(settings, icc);
}

// The configuration every sheet of a run copies: the job's, the composition resolution and the
// environment, read once here for the whole run.
StreamRipConfig make_run_config(const JobSettings& job, const RipSettings& settings,
                                std::uint32_t src_dpi) {
  StreamRipConfig config = make_stream_rip_config(job);
  // The performance section comes from the application settings even when the caller supplies its
  // own job.
  config.rip_performance = settings.rip_performance;
  config.src_dpi = src_dpi;
  config.environment = read_rip_run_environment();
  Logger::debug("source-driven layout dpi selected: ", config.src_dpi);
  return config;
}

// Detaches the forwarder on every way out of the call.
class LogForwarderScope {
 public:
  explicit LogForwarderScope(const SheetRipCallbacks& callbacks)
      : id_(attach_log_forwarder(callbacks)) {}
  ~LogForwarderScope() { Logger::instance().remove_sink(id_); }
  // A copy would hold the same sink id and remove it a second time.
  LogForwarderScope(const LogForwarderScope&) = delete;
  LogForwarderScope& operator=(const LogForwarderScope&) = delete;

 private:
  std::uint64_t id_;
};

}  // namespace

// Sheets that haven't started count as 0 in the average. The table gets its full size here, so an
// index passed to report or finish must be below `sheet_count`.
SheetProgressMerger::SheetProgressMerger(std::size_t sheet_count,
                                         std::function<void(const ProgressInfo&)> sink)
    : count_(sheet_count), sink_(std::move(sink)), percent_(sheet_count, 0.0f) {}

// Replaces the sheet's own percentage with the mean over the whole run before passing the info on.
// With four sheets, one finished and one at 50, the sink gets 150 / 4 = 37.5.
void SheetProgressMerger::report(std::size_t index, ProgressInfo info) {
  const std::string prefix =
      count_ < 2 ? std::string()
                 : "Sheet " + std::to_string(index + 1) + "/" + std::to_string(count_) + ": ";
  {
    std::lock_guard<std::mutex> lock(progress_mutex_);
    // NaN is caught first because std::clamp would let it through, and a single NaN in the table
    // would turn the whole sum into NaN.
    const float p = std::isnan(info.percent) ? 0.0f : std::clamp(info.percent, 0.0f, 100.0f);
    percent_[index] = p;
    float sum = 0.0f;
    for (const float v : percent_) sum += v;
    info.percent = sum / static_cast<float>(count_);
  }
  info.text = prefix + info.text;
  // Sheets ripped side by side report from their own threads, so this lock lets one sink call run
  // at a time. It is separate from the table's lock, so a slow sink doesn't hold up finish. The
  // sink must not call report on the same merger, as the mutex is not recursive.
  std::lock_guard<std::mutex> lock(callback_mutex_);
  if (sink_) sink_(info);
}

// Only updates the table; the sink isn't called, so the 100 shows in the next report from another
// sheet.
void SheetProgressMerger::finish(std::size_t index) {
  std::lock_guard<std::mutex> lock(progress_mutex_);
  percent_[index] = 100.0f;
}

std::vector<std::string> build_file_output_paths(const std::string& output_base, std::size_t count,
                                                 const JobSettings& job,
                                                 const std::string& extension_override,
                                                 OutputNameHold* cut_names) {
  std::string ext = default_output_extension(job.device);
  // An empty override keeps the device's default extension; an invalid one throws before a path is
  // built.
  if (!extension_override.empty()) {
    std::string normalized;
    std::string error;
    if (!validate_custom_output_extension(extension_override, normalized, error)) {
      throw std::invalid_argument("Invalid File Output extension: " + error);
    }
    ext = "." + normalized;
  }
  std::string base = output_base;
  const std::size_t pos = extension_position(base);
  const std::string old_ext = pos == std::string::npos
                                  ? std::string()
                                  : to_ascii_lower(base.substr(pos, extension_length(base, pos)));
  // Either printer extension is dropped whatever the new one is, so "job.prn" with ".prt" becomes
  // "job.prt". Another ending is dropped only if it equals the new extension, ignoring case;
  // "job.v2" keeps its dot part and becomes "job.v2.prt".
  if (old_ext == ".prt" || old_ext == ".prn") {
    base.erase(pos, old_ext.size());
  } else if (base.size() >= ext.size() &&
             ascii_iequals(std::string_view(base).substr(base.size() - ext.size()), ext)) {
    base.resize(base.size() - ext.size());
  }
  // A name too long for the file-system limit with its longest sheet suffix and extension is cut
  // by the output planner, which logs the cut and keeps the cut name off every existing file:
  // names that differ only past the cut must not overwrite each other's printer files.
  const std::size_t tail = (count > 1 ? 2 + std::to_string(count).size() : 0) + ext.size();
  // `tail` is the room the longest suffix needs: 12 sheets with ".prt" take 2 for "_S", 2 for the
  // digits and 4 for the extension, 8 in all. Only the file name is measured, not its directory.
  const std::string name = std::filesystem::path(base).filename().string();
  if (count > 0 && !name.empty() && name.size() + tail > kFileNameMaxBytes) {
    // One plan stands for all sheets of the run, so they share one cut base and still differ by
    // the suffix added below.
    std::vector<OutputPathPlan> plans(1);
    plans[0].output_base = base;
    plans[0].sheet_count = count;
    plans[0].extension = ext;
    OutputNameHold names = make_output_paths_unique(plans);
    // Without a receiver the hold ends with this block; a caller that goes on to write the files
    // has to take it.
    if (cut_names != nullptr) *cut_names = std::move(names);
    base = plans[0].output_base;
  }
  std::vector<std::string> paths;
  paths.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string path = base;
    if (count > 1) path += "_S" + std::to_string(i + 1);
    paths.push_back(path + ext);
  }
  return paths;
}

// The source with the highest effective resolution decides for all sheets, so they share one
// composition resolution. Items without an image path don't take part; if none has one, the choice
// is made from 0.
std::uint32_t layout_dpi_for_sheets(const std::vector<Sheet>& sheets) {
  std::set<std::pair<std::string, std::int32_t>> seen;
  float highest = 0.0f;
  for (const Sheet& sheet : sheets) {
    for (const SheetItem& item : sheet.items) {
      if (item.image_path.empty()) continue;
      // A page placed many times is probed once; different pages of one file are probed
      // separately.
      if (!seen.insert({item.image_path, item.page_index}).second) continue;
      const RipSourceInfo info = probe_rip_source(
          item.image_path, static_cast<std::uint32_t>(std::max(item.page_index, 0)));
      highest = std::max(highest, rip_source_effective_dpi(info));
    }
  }
  return static_cast<std::uint32_t>(ai::reference_dpi_for(highest));
}

// Looks at the first page of each path only.
std::uint32_t layout_dpi_for_sources(const std::vector<std::string>& paths) {
  float highest = 0.0f;
  for (const std::string& path : paths)
    highest = std::max(highest, rip_source_effective_dpi(probe_rip_source(path, 0)));
  return static_cast<std::uint32_t>(ai::reference_dpi_for(highest));
}

std::uint64_t attach_log_forwarder(const SheetRipCallbacks& callbacks) {
  if (!callbacks.forward_process_log || !callbacks.log) return 0;
  // The sink holds its own copy of the callback, so it doesn't refer back to `callbacks`.
  std::function<void(const std::string&)> log = callbacks.log;
  return Logger::instance().add_sink([log](LogLevel, const std::string& line) { log(line); });
}

std::vector<std::string> rip_sheet_layout(const std::vector<Sheet>& sheets,
                                          const std::string& output_base,
                                          const RipSettings& settings, const IccSettings& icc,
                                          const SheetRipCallbacks& callbacks,
                                          const JobSettings* job,
                                          const std::string& extension_override) {
  const JobSettings job_settings = resolve_job(settings, icc, job);
  StreamRipConfig base = make_run_config(job_settings, settings, layout_dpi_for_sheets(sheets));
  base.keep_existing_output = callbacks.keep_existing_files;

  LogForwarderScope forwarder(callbacks);
  OutputNameHold cut_names;  // held until the sheets are written or removed
  const std::vector<std::string> paths =
      build_file_output_paths(output_base, sheets.size(), job_settings, extension_override, &cut_names);
  if (callbacks.log) {
    for (const std::string& path : paths) callbacks.log("Output: " + path);
  }
  // Every sheet's target is checked before the first sheet is ripped.
  for (const std::string& path : paths) preflight_print_file_target(path, base.keep_existing_output);
  // Needs the final paths and the run's configuration, because the sheets are planned with them to
  // estimate memory.
  const std::uint32_t threads = plan_layout_sheet_threads(sheets, paths, base, settings);
  if (threads > 1 && callbacks.log)
    callbacks.log("Sheet RIP parallelism: threads=" + std::to_string(threads));
  // One source cache for the run, charging the program's source-image budget: a source decoded
  // or prepared for one sheet serves the others, and sheets ripped side by side share one budget.
  base.source_cache = std::make_shared<CompositorCaches>(program_source_image_budget());
  // What a sheet still to start reads stays for it when the sheets before are done with it.
  for (const Sheet& sheet : sheets) {
    // The set makes a source count once per sheet, however many items place it.
    std::set<std::string> keys;
    for (const SheetItem& item : sheet.items)
      keys.insert(compositor_source_key(item.image_path,
                                        static_cast<std::uint32_t>(std::max(item.page_index, 0))));
    base.source_cache->expect_sheet_sources({keys.begin(), keys.end()});
  }

  SheetProgressMerger merger(sheets.size(), callbacks.progress);
  // Each sheet gets its own StreamRip, while `base`, `paths` and `merger` are captured by
  // reference and shared between workers. They must outlive the workers, and `base` must not
  // change from here on. The index is copied into the progress callback, so its reports land in
  // the right slot.
  auto rip_sheet_task = [&](std::size_t i) {
    StreamRip rip(base);
    if (callbacks.progress) {
      rip.set_progress_callback([&merger, i](const ProgressInfo& info) { merger.report(i, info); });
    }
    if (callbacks.cancel) rip.set_cancel_callback(callbacks.cancel);
    rip.rip_nesting(sheets[i], paths[i], base, settings);
    if (callbacks.progress) merger.finish(i);
  };

  if (threads <= 1) {
    // Runs on the calling thread in sheet order; an exception from one sheet leaves the later ones
    // unstarted.
    for (std::size_t i = 0; i < sheets.size(); ++i) rip_sheet_task(i);
    return paths;
  }
  std::atomic<std::uint64_t> next_sheet{0};
  run_worker_threads(threads, [&](std::size_t) {
    ScopedWorkerThreadPriority priority;
    for (;;) {
      // fetch_add gives each index to exactly one worker, so no sheet is ripped twice. With 3
      // sheets and 2 workers, 0 to 2 are ripped and the values 3 and 4 end the loops.
      const std::uint64_t i = next_sheet.fetch_add(1);
      if (i >= sheets.size()) return;
      rip_sheet_task(static_cast<std::size_t>(i));
    }
  });
  return paths;
}

std::string rip_single_source(const std::string& source_path, const std::string& output_path,
                              const RipSettings& settings, const IccSettings& icc, float width_in,
                              float height_in, const SheetRipCallbacks& callbacks,
                              const JobSettings* job, const std::string& source_name) {
  const JobSettings job_settings = resolve_job(settings, icc, job);
  // The resolution is chosen from this source alone.
  StreamRipConfig config = make_run_config(job_settings, settings, layout_dpi_for_sources({source_path}));
  config.keep_existing_output = callbacks.keep_existing_files;
  StreamRip rip(config);
  if (callbacks.progress) rip.set_progress_callback(callbacks.progress);
  if (callbacks.cancel) rip.set_cancel_callback(callbacks.cancel);
  rip.set_source_name(source_name);
  // Declared after `rip`, so the sink is detached before `rip` is destroyed, also when rip_single
  // throws.
  LogForwarderScope forwarder(callbacks);
  rip.rip_single(source_path, output_path, settings, width_in, height_in);
  return output_path;
}

}  // namespace ryn
