#pragma once

// Installing the AI pack from the runtime: the start command, the worker that reads the signed
// component list, downloads the pack's installer (with the mirror fallback), checks its size and
// SHA-256, runs it silently and checks that the model is in place, and the snapshot step that
// applies the outcome on the GUI thread. The service owns one install session.

#include <cstdint>
#include <memory>
#include <string>

#include "input/import/import_session.h"
#include "runtime/core/ai_pack_install_session.h"

namespace ryn::gui::runtime {

class ProductQtRuntimeService;
struct RuntimeUpdateState;

inline constexpr const char* kAiPackInstallInitialProgress = "Preparing AI pack install...";

// What the worker uses: the service's update state, for the locked update check (the worker
// keeps it alive).
struct AiPackInstallContext {
  std::shared_ptr<RuntimeUpdateState> updates;
};

// The worker's download progress text: "AI pack download primary 50% (1.0 MB / 2.0 MB) 3.00 MB/s";
// a total of 0 is replaced by the entry's size, the percentage never passes 100.
std::string ai_pack_download_progress_text(const std::string& label, std::uint64_t done,
                                           std::uint64_t total, std::uint64_t bytes_per_second,
                                           std::uint64_t size_bytes);

// The worker; runs on the session's task thread.
ProductGuiBackgroundAiPackInstallCompletion run_background_ai_pack_install_worker(
    const AiPackInstallContext& context, const AiPackInstallCancelQuery& is_cancelled,
    const AiPackInstallProgressSink& report_progress);

// GUI thread.
qtui::CommandResult start_background_ai_pack_install_with_result(ProductQtRuntimeService& service,
                                                                 const qtui::UiWindowContext& window);
void apply_background_ai_pack_install_completion(ProductQtRuntimeService& service);
bool ai_pack_install_running(ProductQtRuntimeService& service);
void shutdown_ai_pack_install(ProductQtRuntimeService& service);

}  // namespace ryn::gui::runtime
