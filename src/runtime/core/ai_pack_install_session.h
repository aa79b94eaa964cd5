#pragma once

// The one background task that installs the AI pack: the session starts it with a cancel query
// and a progress sink, the GUI thread polls the latest progress text and, once, the completion,
// and the service's destructor stops it. The worker itself is the runtime's
// (runtime/wiring/runtime_ai_pack.h); here it is only a function object. Also the small
// functions that worker uses to read the signed component list and to build names and texts.
// Session operations: GUI thread only.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/update_check.h"

namespace ryn::gui::runtime {

struct ProductGuiBackgroundAiPackInstallCompletion {
  bool success = false;
  bool cancelled = false;               // the cancel query's answer when the failure was recorded
  bool downloaded_from_mirror = false;  // only together with success
  std::string download_url;             // effective URL; only together with success
  std::string installer_path;           // UTF-8; as soon as the component entry is known
  std::string message;
};

struct ProductGuiBackgroundAiPackInstallPoll {
  std::optional<std::string> progress;  // absent when idle or the text is empty
  bool progress_changed = false;
  std::optional<ProductGuiBackgroundAiPackInstallCompletion> completion;  // exactly once per task
};

using AiPackInstallCancelQuery = std::function<bool()>;
using AiPackInstallProgressSink = std::function<void(std::string)>;
using AiPackInstallWorker = std::function<ProductGuiBackgroundAiPackInstallCompletion(
    AiPackInstallCancelQuery, AiPackInstallProgressSink)>;

class ProductGuiBackgroundAiPackInstallSession {
 public:
  ProductGuiBackgroundAiPackInstallSession() = default;
  ProductGuiBackgroundAiPackInstallSession(const ProductGuiBackgroundAiPackInstallSession&) = delete;
  ProductGuiBackgroundAiPackInstallSession& operator=(const ProductGuiBackgroundAiPackInstallSession&) =
      delete;
  ~ProductGuiBackgroundAiPackInstallSession() { shutdown(); }

  // False (nothing changes) while a task is held, finished or not, or for an empty worker.
  bool start(std::string initial_progress, AiPackInstallWorker worker);
  // A task is held, also a finished one whose completion nobody took yet.
  bool running() const;
  // The held task has not finished. A finished task's completion is collected and discarded
  // (an exception it ended with is rethrown) and the session becomes idle.
  bool busy();
  // Never waits. An exception the worker ended with comes out of the poll that collects it; the
  // session is idle afterwards all the same.
  ProductGuiBackgroundAiPackInstallPoll poll();
  // Sets the cancel query, waits for the held task, discards its completion; never throws.
  void shutdown();

 private:
  bool finished() const;
  void release();

  std::shared_ptr<std::atomic<bool>> cancel_requested_;
  std::shared_ptr<std::mutex> progress_mutex_;
  std::shared_ptr<std::string> progress_text_;
  std::string last_reported_progress_;
  std::future<ProductGuiBackgroundAiPackInstallCompletion> task_;
};

// The first entry whose id is exactly "background-removal.ben2-winml".
std::optional<UpdateComponent> find_ai_pack_component(const std::vector<UpdateComponent>& components);
// The model file's entry: "background_removal_models/ben2_base_fp16.onnx" with "\" read as "/",
// a safe relative path and a size other than 0.
std::optional<UpdateComponentFile> resolve_ben2_model_path(const UpdateComponent& component);
// Refuses an empty or absolute path ("/", "\", "C:" + separator) and one with an empty, "." or
// ".." element; "/" and "\" both separate.
bool is_safe_relative_path(std::string_view path);
// The private temporary folder (the working folder when it cannot be had) joined with
// "qelvo_background-removal.ben2-winml_<version>.exe".
std::filesystem::path ai_pack_installer_download_path(const UpdateComponent& component);
// "? MB/s" for 0, else MiB per second with two decimals.
std::string format_download_speed(std::uint64_t bytes_per_second);
// The authority of a URL without user information; "unknown-host" when empty.
std::string url_host(std::string_view url);

}  // namespace ryn::gui::runtime
