#pragma once

// The body of one RIP job, run on a thread of its own: the single-source or the sheet pipeline,
// progress into the state it shares with the GUI thread, timing lines into the runtime
// telemetry log, and every outcome (done, cancelled, failed) as a completion record. It never
// touches GUI state and never throws.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rip/pipeline/sheet_rip.h"
#include "runtime/core/runtime_records.h"
#include "settings/job_settings.h"

namespace ryn::gui::runtime {

// The printer files the sheet pipeline will write: base + ("_S<i>" for several sheets) +
// extension (the job's default extension when empty). Nothing for an empty base.
std::vector<std::string> planned_sheet_output_paths(const std::string& base,
                                                    std::size_t sheet_count, const JobSettings& job,
                                                    const std::string& extension);
// Why the folder of the printer file `output_path` cannot take it, in the operator's words with
// where the file can go instead (the artwork's own folder, the custom output folder, or the
// program's own folder); empty when the folder can be written. Looks at the folder (any thread).
std::string output_folder_write_problem(const std::string& output_path, const RipSettings& settings);
// The completion's text: the first printer file's absolute path, with " and <n> more file(s)"
// for several; "RIP output completed." for none.
std::string rip_completion_message(const std::vector<std::string>& outputs);
// Whole milliseconds from `start` to now (truncated).
std::int64_t elapsed_ms_since(std::chrono::steady_clock::time_point start);

// Stores the percentage rounded and clamped to 0..100 (0 for NaN or infinity), then, under the
// mutex, replaces the operation text.
void report_rip_worker_progress(std::atomic<int>& percent, std::mutex& text_mutex,
                                std::string& operation_text, float value, const std::string& text);

// The two pipeline entries the worker calls; a test may stand in for them.
struct RipWorkerPipeline {
  std::function<std::string(const RuntimeRipJobRequest&, const SheetRipCallbacks&)> single;
  std::function<std::vector<std::string>(const RuntimeRipJobRequest&, const SheetRipCallbacks&)>
      sheets;
};
// rip_single_source and rip_sheet_layout with the request's settings.
RipWorkerPipeline default_rip_worker_pipeline();

// Runs the job. Cancelling (the flag) makes the pipeline stop; a cancellation noticed after the
// pipeline finished still removes the files and reports the job cancelled.
RuntimeRipJobCompletion run_runtime_rip_worker(
    RuntimeRipJobRequest request, std::shared_ptr<std::atomic<bool>> cancel,
    std::shared_ptr<std::atomic<int>> percent, std::shared_ptr<std::mutex> text_mutex,
    std::shared_ptr<std::string> operation_text,
    const RipWorkerPipeline& pipeline = default_rip_worker_pipeline());

// The coordinator's launcher: std::async (its own thread) of run_runtime_rip_worker.
std::future<RuntimeRipJobCompletion> launch_rip_worker_task(RuntimeRipJobRequest request,
                                                            RipJobWorkerState state);

}  // namespace ryn::gui::runtime
