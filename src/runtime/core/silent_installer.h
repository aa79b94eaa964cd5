#pragma once

// Runs the downloaded AI pack installer silently: an argument vector (the installer,
// "/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/SP-", "/LOG=<log>"), a process group of its
// own, the installer's folder as working folder. It is watched in slices of 250 ms: a running
// text every 5 s, the model file's growth, cancellation and a 45-minute limit; cancel and
// time-out kill the whole group, and whatever the installer leaves running ends with it.
// Blocks the calling worker thread (never the GUI thread).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "runtime/core/platform_services.h"

namespace ryn {
class ChildProcess;
}

namespace ryn::gui::runtime {

inline constexpr std::uint64_t kSilentInstallerSliceMs = 250;
inline constexpr std::uint64_t kSilentInstallerRunningTextMs = 5000;
inline constexpr std::uint64_t kSilentInstallerTimeLimitMs = 2'700'000;  // 45 minutes
inline constexpr std::uint64_t kModelProgressPercentStep = 5;
inline constexpr std::uint64_t kModelProgressByteStep = 26'214'400;  // 25 MiB

// The clock and the wait of a run; tests put their own in so they need not wait.
struct SilentInstallerWatch {
  // Milliseconds on a steady clock; empty: std::chrono::steady_clock.
  std::function<std::uint64_t()> now_ms;
  // Waits up to the slice for the child to end; true once it has ended. Empty: the child's own wait.
  std::function<bool(ChildProcess& child, std::chrono::milliseconds slice)> wait;
};

// The installer's log: its folder, its file name without the extension + ".install.log".
std::filesystem::path silent_installer_log_path(const std::filesystem::path& installer_path);

// True only when the installer ran to its end with exit code 0. `error` (when given) is cleared
// first and set on every failure.
bool run_ai_pack_silent_installer(const ProductGuiSilentInstallerRequest& request, std::string* error,
                                  const SilentInstallerWatch& watch = {});

// Reports the model file's growth: at every 5 % and every 25 MiB, and at every check once the
// file is complete. The steps advance even without a progress callable.
class ModelGrowthReporter {
 public:
  ModelGrowthReporter(std::filesystem::path model_path, std::uint64_t expected_bytes,
                      std::function<void(const std::string&)> progress);
  void check();
  // The rule on a given size (check() reads the file's size and calls it).
  void check_size(std::uint64_t size);

 private:
  std::filesystem::path model_path_;
  std::uint64_t expected_bytes_;
  std::function<void(const std::string&)> progress_;
  std::uint64_t next_percent_ = kModelProgressPercentStep;
  std::uint64_t next_bytes_ = kModelProgressByteStep;
};

}  // namespace ryn::gui::runtime
