#include "runtime/jobs/rip_worker.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "core/utf8_path.h"
#include "core/platform_paths.h"
#include "input/pdf/pdf_render_service.h"
#include "rip/pipeline/printer_file_io.h"
#include "rip/pipeline/sheet_rip.h"
#include "rip/pipeline/stream_rip_config.h"
#include "runtime/core/rip_job_note.h"
#include "runtime/core/rip_output_paths.h"
#include "runtime/core/runtime_perf_telemetry.h"
#include "runtime/core/runtime_results.h"
#include "runtime/jobs/rip_job_output_journal.h"
#include "settings/device_catalog.h"
#include "settings/rip_performance_parallelism.h"

namespace fs = std::filesystem;

namespace ryn::gui::runtime {
namespace {

// The worker's throttled progress line: one per 10 % step below 90 %, every value from 90 on,
// and the Finalizing, Writing and Done stages once each.
class ProgressTelemetry {
 public:
  ProgressTelemetry(std::uint64_t job, std::chrono::steady_clock::time_point start)
      : job_(job), start_(start) {}

  void log(float value, const std::string& text) {
    const std::string op = text.empty() ? std::string("Ripping...") : text;
    const int pct = clamp_percent(value);
    const int bucket = pct < 90 ? pct / 10 * 10 : pct;
    const bool sticky = op.find("Finalizing") != std::string::npos ||
                        op.find("Writing") != std::string::npos || op == "Done";
    if (bucket == last_bucket_ && (!sticky || op == last_text_)) return;
    last_bucket_ = bucket;
    last_text_ = op;
    write_runtime_perf_telemetry("event=rip_worker_progress job=" + std::to_string(job_) +
                                 " elapsed_ms=" + std::to_string(elapsed_ms_since(start_)) +
                                 " pct=" + std::to_string(pct) + " op=" + op);
  }

 private:
  std::uint64_t job_;
  std::chrono::steady_clock::time_point start_;
  int last_bucket_ = -1;
  std::string last_text_;
};

std::uint64_t existing_bytes(const std::vector<std::string>& paths) {
  std::uint64_t total = 0;
  for (const std::string& path : paths) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(utf8_path(path), ec);
    if (!ec) total += size;
  }
  return total;
}

// The first folder of the job's printer files that cannot be written stops the job before any
// work, in words the operator can act on (the writer's own failure names errno and offsets).
void refuse_unwritable_output_folders(const std::vector<std::string>& planned,
                                      const RipSettings& settings) {
  std::string checked;
  for (const std::string& path : planned) {
    const std::string folder = path_utf8(utf8_path(path).parent_path());
    if (folder == checked) continue;
    checked = folder;
    if (std::string problem = output_folder_write_problem(path, settings); !problem.empty()) {
      throw std::runtime_error(problem);
    }
  }
}

// The job's note in its pending folder (runtime/core/rip_job_note.h), before anything of it is
// written there: a kill during the RIP leaves the next start its title. A RIP to Folder writes
// in the operator's folder, where no note goes.
void note_job_folder(const std::vector<std::string>& planned, const RuntimeRipJobRequest& request) {
  if (planned.empty()) return;
  try {
    const fs::path folder = utf8_path(planned.front()).parent_path().lexically_normal();
    if (folder.parent_path() != ready_rip_outputs_dir().lexically_normal() ||
        path_utf8(folder.filename()).rfind(kPendingJobFolderPrefix, 0) != 0) {
      return;
    }
    (void)write_rip_job_note(folder, {request.row_id, request.title.empty() ? request.row_id : request.title, {}});
  } catch (const std::exception&) {
    // No note: a kill leaves the folder unnamed, as before.
  }
}

}  // namespace

std::string output_folder_write_problem(const std::string& output_path,
                                        const RipSettings& settings) {
  fs::path folder = utf8_path(output_path).parent_path();
  if (folder.empty()) folder = ".";
  // An unnamed file is what the writer's own open would meet (the same credentials, the same
  // file system) and leaves nothing behind, not even after a crash.
  const int probe = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (probe >= 0) {
    ::close(probe);
    return {};
  }
  const int error = errno;
  // Anything else (a file system without unnamed files, a folder still missing) is the writer's
  // to say.
  if (error != EACCES && error != EROFS && error != EPERM) return {};
  const std::string where = path_utf8(folder);
  const std::string why = " cannot be written (" + system_error_text(error) + ")";
  if (path_utf8(folder.filename()).rfind("pending_job_", 0) == 0) {
    return "Cannot save the printer file: the ready-jobs folder " + where + why +
           ". Give this user write access to it.";
  }
  if (settings.custom_output_folder_enabled) {
    return "Cannot save the printer file: the custom output folder " + where + why +
           ". Choose a folder you can write to in Settings > Output Settings.";
  }
  return "Cannot save the printer file beside the artwork: its folder " + where + why +
         ". Turn on \"Use custom output folder\" in Settings > Output Settings and choose a folder "
         "you can write to, or copy the artwork to such a folder.";
}

std::string rip_completion_message(const std::vector<std::string>& outputs) {
  if (outputs.empty()) return "RIP output completed.";
  std::string message = absolute_normal_path_utf8(outputs.front());
  if (outputs.size() > 1) {
    message += " and " + std::to_string(outputs.size() - 1) + " more file(s)";
  }
  return message;
}

std::vector<std::string> planned_sheet_output_paths(const std::string& base,
                                                    std::size_t sheet_count, const JobSettings& job,
                                                    const std::string& extension) {
  std::vector<std::string> paths;
  if (base.empty()) return paths;
  const std::size_t n = sheet_count > 0 ? sheet_count : 1;
  const std::string ext = extension.empty() ? default_output_extension(job.device) : extension;
  for (std::size_t i = 1; i <= n; ++i) {
    paths.push_back(base + (sheet_count > 1 ? "_S" + std::to_string(i) : std::string()) + ext);
  }
  return paths;
}

RipWorkerPipeline default_rip_worker_pipeline() {
  RipWorkerPipeline pipeline;
  pipeline.single = [](const RuntimeRipJobRequest& r, const SheetRipCallbacks& callbacks) {
    return rip_single_source(r.source_path, r.output_path, r.rip_settings, r.job_settings.icc,
                             r.print_width_in, r.print_height_in, callbacks, &r.job_settings,
                             r.title);
  };
  pipeline.sheets = [](const RuntimeRipJobRequest& r, const SheetRipCallbacks& callbacks) {
    return rip_sheet_layout(r.sheets, r.output_base_path, r.rip_settings, r.job_settings.icc,
                            callbacks, &r.job_settings, r.output_extension);
  };
  return pipeline;
}

std::int64_t elapsed_ms_since(std::chrono::steady_clock::time_point start) {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
          .count();
  return static_cast<std::int64_t>(ns / 1000000);
}

void report_rip_worker_progress(std::atomic<int>& percent, std::mutex& text_mutex,
                                std::string& operation_text, float value, const std::string& text) {
  percent.store(clamp_percent(value), std::memory_order_release);
  std::lock_guard<std::mutex> lock(text_mutex);
  operation_text = text;
}

RuntimeRipJobCompletion run_runtime_rip_worker(RuntimeRipJobRequest request,
                                               std::shared_ptr<std::atomic<bool>> cancel,
                                               std::shared_ptr<std::atomic<int>> percent,
                                               std::shared_ptr<std::mutex> text_mutex,
                                               std::shared_ptr<std::string> operation_text,
                                               const RipWorkerPipeline& pipeline) {
  ScopedWorkerThreadPriority priority;
  const std::string job = std::to_string(request.sequence);

  const HardwareThreadBudget budget = query_hardware_thread_budget();
  if (budget.reserved_threads > 0) {
    write_runtime_perf_telemetry("event=rip_live_print_resource_protection system_threads=" +
                                 std::to_string(budget.hardware_threads) +
                                 " reserved_threads=" + std::to_string(budget.reserved_threads) +
                                 " rip_threads=" + std::to_string(budget.usable_threads));
  }

  RuntimeRipJobCompletion completion;
  completion.sequence = request.sequence;
  completion.job_id = request.job_id;
  completion.row_id = request.row_id;
  completion.title = request.title;
  completion.preview_sheets = request.preview_sheets;
  completion.output_path_deconflicted = request.output_path_deconflicted;
  completion.sendable = request.tcp_output || request.hoson_direct;
  completion.save_to_folder = false;
  completion.auto_send = request.tcp_output && request.rip_settings.output_tcp_auto_send;
  const auto worker_start = std::chrono::steady_clock::now();

  auto report = [&](float value, const std::string& text) {
    report_rip_worker_progress(*percent, *text_mutex, *operation_text, value, text);
  };
  ProgressTelemetry telemetry(request.sequence, worker_start);
  SheetRipCallbacks callbacks;
  callbacks.progress = [&](const ProgressInfo& info) {
    const std::string text = info.text.empty() ? std::string("Ripping...") : info.text;
    report(info.percent, text);
    telemetry.log(info.percent, info.text);
  };
  callbacks.cancel = [cancel] { return cancel->load(std::memory_order_acquire); };
  // The names were planned free and are held for this job: whatever stands at one now is not its
  // own and stays.
  callbacks.keep_existing_files = true;

  std::vector<std::string> planned;
  std::vector<std::string> produced;
  // A name something else took before the file could be published there is not this job's: what
  // stands there stays.
  std::string taken;
  auto cleanup = [&] {
    std::vector<std::string> own = planned.empty() ? produced : planned;
    if (!taken.empty()) std::erase(own, taken);
    cleanup_pending_job_files(own);
  };
  // The PDF workers that wait idle (those of the previews and of the page counts, each with
  // its document open) go before the RIP's own start: the RIP's pages render in workers
  // started for it, and the previews that come meanwhile start theirs again. Those go too
  // once the RIP has ended, cancelled or not: each holds its document whole.
  end_idle_pdf_workers();
  struct EndIdleWorkersAtTheEnd {
    ~EndIdleWorkersAtTheEnd() { end_idle_pdf_workers(); }
  } end_idle_workers_at_the_end;
  try {
    const auto pipeline_start = std::chrono::steady_clock::now();
    const std::string mode = request.single_file ? "single" : "sheet";
    write_runtime_perf_telemetry(
        "event=rip_worker_pipeline_start job=" + job + " mode=" + mode +
        " sheets=" + std::to_string(request.single_file ? std::size_t{1} : request.sheets.size()) +
        " title=" + request.title);
    if (request.single_file) {
      planned = {request.output_path};
      refuse_unwritable_output_folders(planned, request.rip_settings);
      if (request.journal_outputs) (void)journal_rip_job_outputs(request.row_id, planned);
      note_job_folder(planned, request);
      report(0.0f, "Ripping file...");
      const std::string written = pipeline.single(request, callbacks);
      produced = {written.empty() ? request.output_path : written};
    } else {
      planned = planned_sheet_output_paths(request.output_base_path, request.sheets.size(),
                                           request.job_settings, request.output_extension);
      refuse_unwritable_output_folders(planned, request.rip_settings);
      if (request.journal_outputs) (void)journal_rip_job_outputs(request.row_id, planned);
      note_job_folder(planned, request);
      report(0.0f, "Ripping sheet layout...");
      produced = pipeline.sheets(request, callbacks);
    }
    const std::uint64_t bytes = existing_bytes(produced);
    write_runtime_perf_telemetry("event=rip_worker_pipeline_done job=" + job + " mode=" + mode +
                                 " ms=" + std::to_string(elapsed_ms_since(pipeline_start)) +
                                 " outputs=" + std::to_string(produced.size()) +
                                 " bytes=" + std::to_string(bytes) + " title=" + request.title);
    // A cancellation that arrives after the pipeline finished still counts.
    if (cancel->load(std::memory_order_acquire)) throw RipCancelledError();
    completion.ok = true;
    completion.output_paths = std::move(produced);
    completion.message = rip_completion_message(completion.output_paths);
    // The files still lie in the job's work folder, which the completion moves to the output's
    // own folder at once: the last progress line names no path (the completion's line names the
    // files where they stay).
    report(100.0f, "Printer files written.");
    write_runtime_perf_telemetry(
        "event=rip_worker_done job=" + job +
        " ok=1 total_ms=" + std::to_string(elapsed_ms_since(worker_start)) +
        " outputs=" + std::to_string(completion.output_paths.size()) +
        " bytes=" + std::to_string(bytes) + " tcp=" + (request.tcp_output ? "1" : "0") +
        " auto_send=" + (completion.auto_send ? "1" : "0") + " title=" + request.title);
  } catch (const RipCancelledError& error) {
    completion.cancelled = true;
    completion.error = error.what();
    cleanup();
    report(0.0f, "RIP cancelled.");
    write_runtime_perf_telemetry(
        "event=rip_worker_done job=" + job + " ok=0 cancelled=1 total_ms=" +
        std::to_string(elapsed_ms_since(worker_start)) + " error=" + completion.error);
  } catch (const std::exception& error) {
    completion.error = error.what();
    if (const auto* refused = dynamic_cast<const PrintFileTakenError*>(&error)) taken = refused->target_path();
    cleanup();
    report(0.0f, "RIP failed.");
    write_runtime_perf_telemetry(
        "event=rip_worker_done job=" + job + " ok=0 cancelled=0 total_ms=" +
        std::to_string(elapsed_ms_since(worker_start)) + " error=" + completion.error);
  } catch (...) {
    completion.error = "unknown RIP error";
    cleanup();
    report(0.0f, "RIP failed.");
    write_runtime_perf_telemetry(
        "event=rip_worker_done job=" + job + " ok=0 cancelled=0 total_ms=" +
        std::to_string(elapsed_ms_since(worker_start)) + " error=unknown RIP error");
  }
  // Its files are on disk under their names now, or removed: the names are free to plan again.
  if (request.output_names) request.output_names->release();
  return completion;
}

std::future<RuntimeRipJobCompletion> launch_rip_worker_task(RuntimeRipJobRequest request,
                                                            RipJobWorkerState state) {
  return std::async(
      std::launch::async, [request = std::move(request), state = std::move(state)]() mutable {
        return run_runtime_rip_worker(std::move(request), state.cancel_requested, state.percent,
                                      state.text_mutex, state.operation_text);
      });
}

}  // namespace ryn::gui::runtime
