#include "runtime/core/ai_pack_install_session.h"

#include <charconv>
#include <chrono>
#include <system_error>
#include <utility>

#include "ai/ai_pack_location.h"
#include "core/platform_paths.h"

namespace ryn::gui::runtime {

namespace {

constexpr std::string_view kBen2ModelEntry = "background_removal_models/ben2_base_fp16.onnx";

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool ProductGuiBackgroundAiPackInstallSession::start(std::string initial_progress,
                                                     AiPackInstallWorker worker) {
  if (task_.valid() || !worker) return false;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto mutex = std::make_shared<std::mutex>();
  auto text = std::make_shared<std::string>(std::move(initial_progress));
  auto body = [cancel, mutex, text, worker = std::move(worker)]() {
    AiPackInstallCancelQuery is_cancelled = [cancel] { return cancel->load(); };
    AiPackInstallProgressSink report = [mutex, text](std::string progress) {
      std::lock_guard lock(*mutex);
      *text = std::move(progress);
    };
    return worker(std::move(is_cancelled), std::move(report));
  };
  task_ = std::async(std::launch::async, std::move(body));
  cancel_requested_ = std::move(cancel);
  progress_mutex_ = std::move(mutex);
  progress_text_ = std::move(text);
  last_reported_progress_.clear();
  return true;
}

bool ProductGuiBackgroundAiPackInstallSession::running() const { return task_.valid(); }

bool ProductGuiBackgroundAiPackInstallSession::finished() const {
  return task_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

void ProductGuiBackgroundAiPackInstallSession::release() {
  cancel_requested_.reset();
  progress_mutex_.reset();
  progress_text_.reset();
  last_reported_progress_.clear();
}

bool ProductGuiBackgroundAiPackInstallSession::busy() {
  if (!task_.valid()) return false;
  if (!finished()) return true;
  std::future<ProductGuiBackgroundAiPackInstallCompletion> task = std::move(task_);
  release();
  (void)task.get();  // discarded; an exception the worker ended with comes out here
  return false;
}

ProductGuiBackgroundAiPackInstallPoll ProductGuiBackgroundAiPackInstallSession::poll() {
  ProductGuiBackgroundAiPackInstallPoll answer;
  if (!task_.valid()) return answer;
  {
    std::lock_guard lock(*progress_mutex_);
    if (!progress_text_->empty()) {
      answer.progress = *progress_text_;
      if (*progress_text_ != last_reported_progress_) {
        answer.progress_changed = true;
        last_reported_progress_ = *progress_text_;
      }
    }
  }
  if (!finished()) return answer;
  std::future<ProductGuiBackgroundAiPackInstallCompletion> task = std::move(task_);
  release();
  answer.completion = task.get();
  return answer;
}

void ProductGuiBackgroundAiPackInstallSession::shutdown() {
  if (!task_.valid()) return;
  cancel_requested_->store(true);
  task_.wait();
  std::future<ProductGuiBackgroundAiPackInstallCompletion> task = std::move(task_);
  release();
  try {
    (void)task.get();
  } catch (...) {
    // shutdown only waits; what the worker ended with is dropped with its completion
  }
}

std::optional<UpdateComponent> find_ai_pack_component(const std::vector<UpdateComponent>& components) {
  for (const UpdateComponent& c : components) {
    if (c.id == kAiPackComponentId) return c;
  }
  return std::nullopt;
}

std::optional<UpdateComponentFile> resolve_ben2_model_path(const UpdateComponent& component) {
  for (const UpdateComponentFile& file : component.files) {
    std::string normal = file.path;
    for (char& c : normal) {
      if (c == '\\') c = '/';
    }
    if (normal == kBen2ModelEntry && is_safe_relative_path(file.path) && file.size_bytes != 0) return file;
  }
  return std::nullopt;
}

bool is_safe_relative_path(std::string_view path) {
  if (path.empty() || is_separator(path.front())) return false;
  if (path.size() >= 3 && is_ascii_letter(path[0]) && path[1] == ':' && is_separator(path[2])) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t end = start;
    while (end < path.size() && !is_separator(path[end])) ++end;
    const std::string_view element = path.substr(start, end - start);
    if (element.empty() || element == "." || element == "..") return false;
    if (end == path.size()) return true;
    start = end + 1;
  }
}

std::filesystem::path ai_pack_installer_download_path(const UpdateComponent& component) {
  std::filesystem::path folder;
  const AppPathResult temp = temp_home(product_app_dir_name());
  if (temp.ok && !temp.path.empty()) {
    folder = std::filesystem::path(temp.path);
  } else {
    std::error_code ec;
    folder = std::filesystem::current_path(ec);
  }
  std::string version = component.version.empty() ? std::string("current") : component.version;
  for (char& c : version) {
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '-' && c != '.' && c != '_') c = '_';
  }
  return folder / ("qelvo_" + std::string(kAiPackComponentId) + "_" + version + ".exe");
}

std::string format_download_speed(std::uint64_t bytes_per_second) {
  if (bytes_per_second == 0) return "? MB/s";
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof(buffer),
                               static_cast<double>(bytes_per_second) / 1048576.0,
                               std::chars_format::fixed, 2);
  return std::string(buffer, r.ptr) + " MB/s";
}

std::string url_host(std::string_view url) {
  std::size_t start = 0;
  if (url.size() >= 3) {
    const std::size_t scheme = url.find("://");
    if (scheme != std::string_view::npos) start = scheme + 3;
  }
  std::size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  std::string_view authority = url.substr(start, end - start);
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  return authority.empty() ? std::string("unknown-host") : std::string(authority);
}

}  // namespace ryn::gui::runtime
