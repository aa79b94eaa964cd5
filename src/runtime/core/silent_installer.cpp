#include "runtime/core/silent_installer.h"

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include "core/process_runner.h"
#include "runtime/core/runtime_text_rules.h"

namespace ryn::gui::runtime {
namespace {

std::uint64_t steady_now_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

bool fail(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
  return false;
}

}  // namespace

std::filesystem::path silent_installer_log_path(const std::filesystem::path& installer_path) {
  return installer_path.parent_path() / (installer_path.stem().string() + ".install.log");
}

ModelGrowthReporter::ModelGrowthReporter(std::filesystem::path model_path, std::uint64_t expected_bytes,
                                         std::function<void(const std::string&)> progress)
    : model_path_(std::move(model_path)), expected_bytes_(expected_bytes), progress_(std::move(progress)) {}

void ModelGrowthReporter::check() {
  if (model_path_.empty() || expected_bytes_ == 0) return;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(model_path_, ec) || ec) return;
  const std::uintmax_t size = std::filesystem::file_size(model_path_, ec);
  if (ec || size == 0) return;
  check_size(static_cast<std::uint64_t>(size));
}

void ModelGrowthReporter::check_size(std::uint64_t size) {
  if (expected_bytes_ == 0 || size == 0) return;
  const std::uint64_t percent = size * 100 / expected_bytes_;
  if (percent >= next_percent_) {
    while (next_percent_ <= percent) next_percent_ += kModelProgressPercentStep;
    while (next_bytes_ <= size) next_bytes_ += kModelProgressByteStep;
  } else if (size >= next_bytes_) {
    while (next_bytes_ <= size) next_bytes_ += kModelProgressByteStep;
  } else if (size < expected_bytes_) {
    return;
  }
  if (!progress_) return;
  progress_("AI pack installer writing model " + std::to_string(std::min<std::uint64_t>(percent, 100)) + "% (" +
            format_megabytes_text(size) + " / " + format_megabytes_text(expected_bytes_) + ")");
}

bool run_ai_pack_silent_installer(const ProductGuiSilentInstallerRequest& request, std::string* error,
                                  const SilentInstallerWatch& watch) {
  if (error != nullptr) error->clear();
  if (request.installer_path.empty()) return fail(error, "Installer path is empty.");

  const std::filesystem::path log_path = silent_installer_log_path(request.installer_path);
  std::error_code ignored;
  std::filesystem::remove(log_path, ignored);  // an old log must not be read as this run's

  ProcessRequest process;
  process.executable = request.installer_path.string();
  process.arguments = {"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/SP-", "/LOG=" + log_path.string()};
  process.working_directory = request.installer_path.parent_path().string();
  ProcessStart start = ProcessRunner::start(process);
  if (!start.child.started()) {
    return fail(error, "Cannot launch AI pack installer. posix_spawn error=" + std::to_string(start.spawn_errno));
  }
  ChildProcess& child = start.child;

  const auto now_ms = watch.now_ms ? watch.now_ms : std::function<std::uint64_t()>(steady_now_ms);
  const auto wait_slice = [&watch](ChildProcess& c, std::chrono::milliseconds slice) {
    return watch.wait ? watch.wait(c, slice) : c.wait_for(slice);
  };
  ModelGrowthReporter model(request.model_path, request.model_expected_bytes, request.progress);
  const std::uint64_t started_ms = now_ms();
  std::uint64_t next_running_text_ms = kSilentInstallerRunningTextMs;
  bool timed_out = false;
  while (!wait_slice(child, std::chrono::milliseconds(kSilentInstallerSliceMs))) {
    const std::uint64_t elapsed = now_ms() - started_ms;
    model.check();
    if (elapsed >= next_running_text_ms) {
      if (request.progress) request.progress("AI pack installer running: " + std::to_string(elapsed / 1000) + "s");
      next_running_text_ms = (elapsed / kSilentInstallerRunningTextMs + 1) * kSilentInstallerRunningTextMs;
    }
    if (request.cancel_requested && request.cancel_requested()) {
      child.kill_group();
      return fail(error, "AI pack installer cancelled.");
    }
    if (elapsed >= kSilentInstallerTimeLimitMs) {
      timed_out = true;
      break;
    }
  }
  if (timed_out) {
    child.kill_group();
    return fail(error, "AI pack installer timed out.");
  }
  const std::uint32_t exit_code = child.finished() ? child.exit_code() : 1;
  model.check();
  if (exit_code != 0) return fail(error, "AI pack installer failed. Exit code=" + std::to_string(exit_code));
  return true;
}

}  // namespace ryn::gui::runtime
