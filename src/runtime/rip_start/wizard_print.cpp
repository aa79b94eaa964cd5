/*
 * Turns chart files into RIP requests and runs them one after the other, holding the calling
 * thread until the last job ends or one fails. The caller's settings are first merged with the
 * service's current output section, and the requests, the TCP check and the closing message read
 * that merged copy. The policy verdict, extensions, output paths and printer address are settled
 * before the first worker starts, so a refusal there leaves nothing ripped. During a job the
 * calling thread polls counters shared with the worker; the result comes back through a future and
 * is then registered with the service.
 */
#include "runtime/rip_start/wizard_print.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <utility>

#include "directprint/protocol/tcp_output_endpoint.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/rip_output_paths.h"
#include "runtime/core/wizard_output_preview.h"
#include "runtime/jobs/rip_job_completion.h"
#include "runtime/jobs/rip_job_coordinator.h"
#include "runtime/jobs/rip_output_actions.h"
#include "runtime/jobs/rip_output_registration.h"
#include "runtime/previews/rip_output_preview_sheets.h"
#include "runtime/rip_start/rip_request_start.h"
#include "settings/output_naming.h"
#include "settings/output_settings.h"

namespace ryn::gui::runtime {

namespace {

using WizardTaskSession = ProductGuiRipJobTaskSession<RuntimeRipJobCompletion, RipJobWeightEstimate>;

// A wizard job has no queue row, no preparation row and the unit weight.
WizardTaskSession make_wizard_rip_task_session(RipJobWorkerState worker,
                                               std::future<RuntimeRipJobCompletion> future) {
  WizardTaskSession session;
  session.sequence = 0;
  session.weight = RipJobWeightEstimate{};
  // The session and the running task hold copies of one worker state. Percent and text are reached
  // through pointers, so what the worker writes shows in the session's copy.
  session.worker = std::move(worker);
  // -1 differs from a percent of 0, so the first poll of a job is reported even when it has made
  // no progress yet.
  session.last_logged_percent = -1;
  session.completion = std::move(future);
  return session;
}

// The fallback stands in for an empty reason: chart "a.tif" with no reason and "RIP failed." gives
// "Wizard print failed for 'a.tif': RIP failed."
std::string failure_for(const std::string& chart, const std::string& reason,
                        const char* fallback) {
  return "Wizard print failed for '" + chart + "': " + (reason.empty() ? fallback : reason);
}

}  // namespace

std::string linearization_chart_kind(const std::string& chart_name) {
  return chart_name.size() >= 5 && chart_name.find("final") != std::string::npos ? "final"
                                                                                 : "draft";
}

RipSettings wizard_rip_settings(const ProductQtRuntimeService& service,
                                const RipSettings& settings) {
  const RipSettings& current = service.rip_settings;
  RipSettings out = settings;
  // Replaces the whole output section, extension fields included, so the two restores below must
  // come after it; placed before, they would be overwritten.
  out.output_settings() = current.output_settings();
  // The File Output extension stays as the wizard gave it.
  out.output_file_extension_mode = settings.output_file_extension_mode;
  out.output_file_custom_extension = settings.output_file_custom_extension;
  out.rip_performance = current.rip_performance;
  out.ui_language = current.ui_language;
  out.display_units = current.display_units;
  return out;
}

void build_wizard_rip_output_preview(ProductQtRuntimeService& service,
                                     const std::string& chart_path,
                                     RuntimeRipJobRequest& request) {
  WizardOutputPreviewServices services;
  services.build_sheets = build_single_image_preview_sheets;
  fill_wizard_rip_output_preview(service.runtime_state, chart_path, request, services);
}

bool build_wizard_rip_requests(ProductQtRuntimeService& service,
                               const std::vector<std::string>& chart_paths,
                               const RipSettings& given, const JobSettings& job_settings,
                               const std::string& step_suffix,
                               std::vector<RuntimeRipJobRequest>& out, std::string& error) {
  // Emptied at once and filled from `built` only at the end, so a chart that fails halfway leaves
  // the caller no partial batch.
  out.clear();
  error.clear();
  const RipSettings settings = wizard_rip_settings(service, given);
  // Taken from the merged settings, because the caller's own copy may still name another output
  // target.
  const RipOutputTarget target = rip_output_target(settings);
  std::vector<RuntimeRipJobRequest> built;
  for (const std::string& chart : chart_paths) {
    if (chart.empty()) continue;
    RuntimeRipJobRequest request;
    // Must come first: the row id, and for a printer the output path, are built from
    // request.sequence. A sequence of 7 gives the row id "wizard:7".
    begin_rip_request(service, "wizard_queue:", target, request);
    request.row_id = "wizard:" + std::to_string(request.sequence);
    // A stem of "chart" with the suffix "_final" gives "chart_final"; the same title goes into the
    // output path below.
    request.title = output_stem_from_path(chart) + step_suffix;
    request.single_file = true;
    request.source_path = chart;
    request.rip_settings = settings;
    request.job_settings = job_settings;
    std::string extension_reason;
    if (!set_output_extension(settings, target, job_settings.device, request, extension_reason)) {
      error = failure_for(chart, extension_reason, "invalid File Output extension.");
      return false;
    }
    build_wizard_rip_output_preview(service, chart, request);
    // A printer target gets a path made from the sequence and title and cannot fail here; a file
    // target needs its folder prepared, and a failure there refuses the whole batch.
    if (target.printer) {
      request.output_path =
          make_sheet_rip_output_path(request.sequence, job_settings, nullptr, request.title);
    } else {
      std::string path;
      std::string reason;
      if (!make_output_file_path(chart, request.title, settings, job_settings.device, path,
                                 &reason)) {
        error = failure_for(chart, reason, "cannot prepare output folder.");
        return false;
      }
      request.output_path = path;
    }
    built.push_back(std::move(request));
  }
  // Empty paths were skipped above, so a list of nothing but empty paths ends here too. Success
  // therefore means at least one request, which run_linearization_wizard_rip relies on when it
  // calls requests.front().
  if (built.empty()) {
    error = "No files selected for wizard print.";
    return false;
  }
  out = std::move(built);
  return true;
}

std::string format_rip_completion_message(const std::string& step_suffix,
                                          const RipSettings& settings,
                                          const std::vector<std::string>& output_paths) {
  // The suffix alone picks the step: "_final" leads to Step 4, anything without "final", an empty
  // suffix included, to Step 2.
  const std::string next_step = linearization_chart_kind(step_suffix) == "final" ? "4" : "2";
  std::string message;
  if (settings.output_target == "tcp") {
    if (settings.output_tcp_auto_send) {
      message = "RIP files are complete and queued for TCP/IP sending to " +
                settings.output_tcp_host + ":" + std::to_string(settings.output_tcp_port) + ".";
      if (!settings.output_tcp_delete_after_send) {
        message += "\nThey are also kept in RIP Outputs for resend.";
      }
    } else {
      message = "RIP files are complete and waiting in RIP Outputs for TCP/IP sending.";
    }
  } else {
    // Folders are named instead of files, so several charts saved in one folder give a single
    // line.
    const std::vector<std::string> folders = unique_parent_folders(output_paths);
    if (folders.empty()) {
      message = "RIP files are complete and saved.";
    } else if (folders.size() == 1) {
      message = "RIP files are complete and saved in folder:\n" + folders.front();
    } else {
      message = "RIP files are complete and saved in folders:";
      for (const std::string& folder : folders) message += "\n- " + folder;
    }
  }
  message += "\n\nAfter printing and scanning these charts in i1Profiler, go to Step " +
             next_step + " and load the measurement results.";
  return message;
}

bool run_linearization_wizard_rip(ProductQtRuntimeService& service,
                                  const std::vector<std::string>& chart_paths,
                                  const RipSettings& settings, const JobSettings& job_settings,
                                  const std::string& chart_name,
                                  const std::function<void(const std::string&)>& progress,
                                  std::vector<std::string>& outputs, std::string& message,
                                  std::string& error, const PreRipUpdateStage& update_stage,
                                  const RipWorkerPipeline& pipeline) {
  outputs.clear();
  message.clear();
  error.clear();
  const auto say = [&](const std::string& text) {
    // The callback may be empty, and calling an empty std::function throws.
    if (progress) progress(text);
  };
  const std::string kind = linearization_chart_kind(chart_name);
  say("Preparing " + kind + " linearization RIP...");

  // Asked before any request is built, so a refusal prepares no output path.
  const PreRipPolicyGuardResult verdict = run_pre_rip_policy(update_stage);
  if (!verdict.allow_rip) {
    error = verdict.reason;
    service.runtime_state.append_log_line("[WARN] " + error);
    return false;
  }
  std::vector<RuntimeRipJobRequest> requests;
  if (!build_wizard_rip_requests(service, chart_paths, settings, job_settings, chart_name,
                                 requests, error)) {
    return false;
  }
  // The first request speaks for the batch, since the builder gives the same settings to each one.
  if (is_tcp_output(requests.front().rip_settings)) {
    const TcpOutputEndpoint endpoint =
        tcp_output_endpoint_from_settings(requests.front().rip_settings);
    // The endpoint falls back to the loopback host; an operator who left the host blank has
    // not chosen a printer, so the blank setting itself is refused.
    std::string host = requests.front().rip_settings.output_tcp_host;
    // Strips leading blanks. For a host of blanks alone find_first_not_of returns npos, so the
    // erase empties the string and the test below refuses it.
    host.erase(0, host.find_first_not_of(" \t\r\n"));
    if (endpoint.host.empty() || host.empty() || endpoint.port == 0) {
      error = "TCP output is enabled, but host or port is empty. Open Settings > Output...";
      return false;
    }
  }
  // Needs the complete batch: charts of the same name from different folders can end up with the
  // same output path.
  if (!deconflict_rip_output_paths(service, requests, error)) {
    if (error.empty()) error = "Wizard print failed: cannot prepare output paths.";
    return false;
  }
  const RipSettings kept = requests.front().rip_settings;
  const std::size_t n = requests.size();
  for (std::size_t i = 0; i < n; ++i) {
    const RuntimeRipJobRequest& request = requests[i];
    RipJobWorkerState worker = make_worker_state("Starting wizard RIP...");
    // std::launch::async is required: wait_for never reports a deferred task as ready, so the loop
    // below would not end. The request and worker state are copied, but the pipeline is captured
    // by reference; that holds because the future is waited for before this function is left, even
    // by an exception, as its destructor blocks.
    std::future<RuntimeRipJobCompletion> future =
        std::async(std::launch::async, [request, worker, &pipeline] {
          return run_runtime_rip_worker(request, worker.cancel_requested, worker.percent,
                                        worker.text_mutex, worker.operation_text, pipeline);
        });
    WizardTaskSession session = make_wizard_rip_task_session(worker, std::move(future));
    while (session.completion.wait_for(std::chrono::milliseconds(100)) !=
           std::future_status::ready) {
      const int percent = session.worker.percent->load();
      std::string text;
      {
        // The lock covers just the copy, so a slow progress callback does not hold up the worker.
        std::lock_guard<std::mutex> lock(*session.worker.text_mutex);
        text = *session.worker.operation_text;
      }
      // Both must be unchanged to stay silent; a new operation at the same percent is still
      // reported.
      if (percent == session.last_logged_percent && text == session.last_logged_text) continue;
      session.last_logged_percent = percent;
      session.last_logged_text = text;
      say("Ripping " + kind + " linearization (" + std::to_string(i + 1) + "/" +
          std::to_string(n) + "): " + std::to_string(percent) + "%" +
          (text.empty() ? std::string() : " - " + text));
    }
    // get() rethrows whatever the worker threw, so such an exception leaves this function instead
    // of becoming an error text.
    RuntimeRipJobCompletion done = session.completion.get();
    if (!done.ok) {
      error = failure_for(request.source_path, done.error, "RIP failed.");
      return false;
    }
    // A success that lists no files is neither registered nor queued for sending; the planned path
    // is still passed on to the caller and to the folder list of the closing message.
    if (done.output_paths.empty()) {
      if (!request.output_path.empty()) outputs.push_back(request.output_path);
      continue;
    }
    const std::string title = done.title.empty() ? request.title : done.title;
    const std::string id =
        register_rip_job_outputs(service, title, done.output_paths, done.preview_sheets,
                                 done.output_state, done.sendable, done.save_to_folder,
                                 request.sequence);
    // Sending works by the registered id, so an empty one skips it. The output is queued first,
    // then the queue is started.
    if (done.auto_send && !id.empty()) {
      service.hooks().queue_tcp_output_send(service, {id}, true);
      service.hooks().start_next_queued_rip_output_send(service);
    }
    outputs.insert(outputs.end(), done.output_paths.begin(), done.output_paths.end());
  }
  message = format_rip_completion_message(chart_name, kept, outputs);
  say("Linearization wizard RIP complete.");
  return true;
}

}  // namespace ryn::gui::runtime
