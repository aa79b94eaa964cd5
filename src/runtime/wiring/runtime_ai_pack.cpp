#include "runtime/wiring/runtime_ai_pack.h"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <utility>

#include "ai/ai_pack_location.h"
#include "ai/onnx_session_cache.h"
#include "core/error_catalogue.h"
#include "core/platform_paths.h"
#include "core/platform_features.h"
#include "runtime/core/platform_services.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_results.h"
#include "runtime/core/runtime_state.h"
#include "runtime/core/runtime_text_rules.h"
#include "runtime/wiring/runtime_updates.h"
#include "update/package_download.h"

namespace ryn::gui::runtime {

namespace {

namespace fs = std::filesystem;

ProductGuiBackgroundAiPackInstallSession& install_session(ProductQtRuntimeService& service) {
  if (!service.ai_pack_install) {
    service.ai_pack_install = std::make_unique<ProductGuiBackgroundAiPackInstallSession>();
  }
  return *service.ai_pack_install;
}

std::string fixed(double value, int decimals) {
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, decimals);
  return std::string(buffer, r.ptr);
}

std::string megabytes(std::uint64_t bytes) { return fixed(static_cast<double>(bytes) / 1048576.0, 1) + " MB"; }

}  // namespace

std::string ai_pack_download_progress_text(const std::string& label, std::uint64_t done,
                                           std::uint64_t total, std::uint64_t speed,
                                           std::uint64_t size_bytes) {
  if (total == 0) total = size_bytes;
  std::string text = std::string("AI pack download ") + (label == kFallbackDownloadLabel ? "mirror " : "primary ");
  if (total != 0) {
    // done * 100 in 64 bits, as designed; a download past 2^64/100 bytes is far above any cap.
    const std::uint64_t percent = std::min<std::uint64_t>(done * 100 / total, 100);
    text += std::to_string(percent) + "% (" + megabytes(done) + " / " + megabytes(total) + ")";
  } else {
    text += megabytes(done);
  }
  return text + " " + format_download_speed(speed);
}

namespace {

// Empty when the downloaded installer has the entry's size and SHA-256.
std::string validate_download(const fs::path& path, const UpdateComponent& entry,
                              const AiPackInstallProgressSink& report_progress) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return "AI pack download size probe failed: " + system_error_text(ec.value());
  if (size != entry.size_bytes) {
    return "AI pack download size mismatch: expected=" + std::to_string(entry.size_bytes) +
           " actual=" + std::to_string(size);
  }
  report_progress("Validating AI pack checksum...");
  std::string error;
  if (!verify_package_sha256(path.string(), entry.sha256, &error)) {
    return "AI pack checksum validation failed: " + error;
  }
  return {};
}

}  // namespace

ProductGuiBackgroundAiPackInstallCompletion run_background_ai_pack_install_worker(
    const AiPackInstallContext& context, const AiPackInstallCancelQuery& is_cancelled,
    const AiPackInstallProgressSink& report_progress) {
  ProductGuiBackgroundAiPackInstallCompletion completion;
  const auto fail = [&](std::string text) {
    completion.success = false;
    completion.cancelled = is_cancelled();
    completion.message = std::move(text);
    return completion;
  };
  if (is_cancelled()) return fail("AI pack install cancelled.");
  report_progress("Checking AI pack metadata...");
  const RuntimeUpdateCheckOutcome checked = context.updates->manager.locked_run_update_check_with_result();
  const UpdateCheckResult& check = checked.check;
  if (is_cancelled()) return fail("AI pack install cancelled.");
  if (!check.ok) {
    return fail("AI pack metadata unavailable: " + (check.error.empty() ? std::string("update check failed")
                                                                         : check.error));
  }
  const std::optional<UpdateComponent> found = find_ai_pack_component(check.components);
  if (!found) {
    return fail(std::string("AI pack component is not available in update metadata: ") + kAiPackComponentId +
                ". Fallback: " + ai_pack_download_page_url());
  }
  const UpdateComponent& entry = *found;
  const fs::path installer = ai_pack_installer_download_path(entry);
  completion.installer_path = installer.string();
  report_progress("Downloading AI pack from " + url_host(entry.download_url) + "...");

  AiPackDownloadSources sources;
  sources.primary_url = entry.download_url;
  sources.fallback_url = entry.fallback_download_url;
  sources.output_path = installer.string();
  sources.on_progress = [&](const std::string& label, std::uint64_t done, std::uint64_t total,
                            std::uint64_t speed) {
    report_progress(ai_pack_download_progress_text(label, done, total, speed, entry.size_bytes));
  };
  sources.is_cancelled = is_cancelled;
  AiPackDownloadResult d = download_with_fallback(sources);
  if (!d.ok) {
    if (is_cancelled()) return fail("AI pack download cancelled.");
    return fail("AI pack download failed: " + d.error);
  }
  std::string invalid = validate_download(installer, entry, report_progress);
  if (!invalid.empty() && !d.used_fallback && !entry.fallback_download_url.empty() &&
      entry.fallback_download_url != entry.download_url) {
    std::error_code ignored;
    fs::remove(installer, ignored);
    report_progress("Primary AI pack validation failed; trying mirror...");
    AiPackDownloadSources mirror = sources;
    mirror.primary_url = entry.fallback_download_url;
    mirror.primary_label = kFallbackDownloadLabel;
    mirror.fallback_url.clear();
    AiPackDownloadResult m = download_with_fallback(mirror);
    if (m.ok) {
      d = std::move(m);
      d.used_fallback = true;
      invalid = validate_download(installer, entry, report_progress);
    } else {
      invalid += "; mirror download failed: " + m.error;
    }
  }
  if (!invalid.empty()) return fail(std::move(invalid));
  if (is_cancelled()) return fail("AI pack install cancelled.");

  // Only a checked installer is made executable, and for its owner alone.
  std::error_code mode_error;
  fs::permissions(installer, fs::perms::owner_all, fs::perm_options::replace, mode_error);
  if (mode_error) {
    return fail("AI pack installer could not be made executable: " + system_error_text(mode_error.value()));
  }

  ProductGuiPlatformServices& platform = product_gui_platform_services();
  ProductGuiSilentInstallerRequest request;
  request.installer_path = installer;
  request.cancel_requested = is_cancelled;
  request.progress = [&](const std::string& text) { report_progress(text); };
  if (const std::optional<UpdateComponentFile> model = resolve_ben2_model_path(entry)) {
    const fs::path dir = platform.components_directory(entry.id);
    if (!dir.empty()) {
      std::string relative = model->path;
      std::replace(relative.begin(), relative.end(), '\\', '/');
      const fs::path model_path = dir / relative;
      std::error_code ec;
      const bool complete = fs::is_regular_file(model_path, ec) && !ec &&
                            fs::file_size(model_path, ec) == model->size_bytes && !ec;
      if (!complete) {
        request.model_path = model_path;
        request.model_expected_bytes = model->size_bytes;
      }
    }
  }
  report_progress("Installing AI pack...");
  std::string installer_error;
  if (!platform.run_silent_installer(request, &installer_error)) {
    if (is_cancelled()) return fail("AI pack installer cancelled.");
    return fail(installer_error.empty() ? std::string("AI pack installer failed.") : installer_error);
  }
  if (!locate_ai_pack().model_present) {
    return fail("AI pack installer finished, but the local model was not found.");
  }
  completion.success = true;
  completion.cancelled = false;
  completion.downloaded_from_mirror = d.used_fallback;
  completion.download_url = d.url;
  completion.message = d.used_fallback ? "AI pack installed. Downloaded from mirror." : "AI pack installed.";
  return completion;
}

qtui::CommandResult start_background_ai_pack_install_with_result(ProductQtRuntimeService& service,
                                                                 const qtui::UiWindowContext& window) {
  ProductGuiBackgroundAiPackInstallSession& session = install_session(service);
  if (session.busy()) {
    return report_command_success(service.runtime_state, "AI pack install is already running.",
                                  "product_gui_runtime.background_ai_pack_install");
  }
  qtui::CommandResult blocked = mandatory_update_block_result(service, window.native_window_id, "AI pack install");
  if (blocked.status != 0) return blocked;

  AiPackInstallContext context;
  update_state(service);
  context.updates = service.updates;
  AiPackInstallWorker worker = [context](AiPackInstallCancelQuery is_cancelled,
                                         AiPackInstallProgressSink report_progress) {
    return run_background_ai_pack_install_worker(context, is_cancelled, report_progress);
  };
  ProductGuiRuntimeState& state = service.runtime_state;
  if (!session.start(kAiPackInstallInitialProgress, std::move(worker))) {
    const std::string text = "AI pack install could not start.";
    set_runtime_status_text(state, text);
    state.append_log_line("[ERROR] " + text);
    qtui::CommandResult result;
    result.status = 4;
    result.code = "product_gui_runtime.background_ai_pack_install_start_failed";
    result.message = text;
    return result;
  }
  state.set_ai_pack_install_inflight(true);
  state.ai_pack_status_text = kAiPackInstallInitialProgress;
  set_runtime_status_text(state, kAiPackInstallInitialProgress);
  state.append_log_line("[INFO] Background removal AI pack install requested.");
  request_main_window_refresh();
  qtui::CommandResult result;
  result.status = 0;
  result.code = "product_gui_runtime.background_ai_pack_install";
  result.message = "AI pack install started.";
  return result;
}

void apply_background_ai_pack_install_completion(ProductQtRuntimeService& service) {
  if (!service.ai_pack_install) return;
  ProductGuiRuntimeState& state = service.runtime_state;
  const ProductGuiBackgroundAiPackInstallPoll p = service.ai_pack_install->poll();
  if (p.progress) {
    set_runtime_status_text(state, *p.progress);
    state.ai_pack_status_text = *p.progress;
    if (p.progress_changed) state.append_log_line("[INFO] Background removal AI pack install: " + *p.progress);
  }
  if (!p.completion) return;
  const ProductGuiBackgroundAiPackInstallCompletion& x = *p.completion;
  state.set_ai_pack_install_inflight(false);
  state.ai_pack_status_text.clear();
  if (x.success) {
    clear_onnx_session_cache("AI pack installed");
    state.append_log_line("[INFO] Background removal AI pack install complete: " + x.message);
    set_runtime_status_text(state, x.message.empty() ? std::string("AI pack installed.") : x.message);
  } else {
    std::string text = x.message.empty() ? std::string("AI pack install failed.") : x.message;
    if (!x.cancelled) text = format_recovery_error(RecoveryErrorFlow::ai, text);
    state.append_log_line("[ERROR] Background removal AI pack install failed: " + text);
    set_runtime_status_text(state, text);
    state.set_notice(make_runtime_notice(x.cancelled ? "product_gui_runtime.background_ai_pack_cancelled"
                                                     : "product_gui_runtime.background_ai_pack_install_failed",
                                         "AI Background Removal Pack", text));
  }
  request_main_window_refresh();
}

bool ai_pack_install_running(ProductQtRuntimeService& service) {
  return service.ai_pack_install && service.ai_pack_install->running();
}

void shutdown_ai_pack_install(ProductQtRuntimeService& service) {
  if (service.ai_pack_install) service.ai_pack_install->shutdown();
}

}  // namespace ryn::gui::runtime
