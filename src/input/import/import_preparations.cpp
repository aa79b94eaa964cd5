#include "input/import/import_preparations.h"

#include <exception>
#include <utility>

#include "core/logger.h"
#include "core/rip_cancelled_error.h"
#include "input/base/source_paths.h"
#include "input/zip/zip_entry_names.h"

namespace ryn::gui::runtime {

namespace {

std::mutex gate_mutex;
std::function<void(const std::string&)>& gate() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

}  // namespace

void set_import_preparation_gate_for_testing(std::function<void(const std::string& path)> hook) {
  const std::lock_guard<std::mutex> lock(gate_mutex);
  gate() = std::move(hook);
}

void pass_import_preparation_gate(const std::string& path) {
  std::function<void(const std::string&)> hold;
  {
    const std::lock_guard<std::mutex> lock(gate_mutex);
    hold = gate();
  }
  if (hold) hold(path);
}

bool import_needs_preparation(const std::string& path) {
  return is_pdf_path(path) || is_zip_path(path);
}

ImportPreparations::ImportPreparations(Prepare prepare, std::function<void()> taken)
    : prepare_(std::move(prepare)), taken_(std::move(taken)) {}

ImportPreparations::~ImportPreparations() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
    queue_.clear();
  }
  if (thread_.joinable()) thread_.join();
}

bool ImportPreparations::ready(const std::vector<std::string>& paths) {
  bool all = true;
  std::unique_lock<std::mutex> lock(mutex_);
  for (const std::string& path : paths) {
    if (!import_needs_preparation(path) || prepared_locked(path) != nullptr) continue;
    all = false;
    if (asked_.insert(path).second) queue_.push_back(path);
  }
  if (all) return true;
  if (!running_ && !queue_.empty() && !ending_) {
    running_ = true;
    std::thread finished = std::move(thread_);
    lock.unlock();
    if (finished.joinable()) finished.join();  // past its last file: at most its `taken` call
    thread_ = std::thread([this] { run(); });
  }
  return false;
}

std::optional<ImportPrepared> ImportPreparations::prepared_of(const std::string& path) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const ImportPrepared* what = prepared_locked(path);
  if (what == nullptr) return std::nullopt;
  return *what;
}

const ImportPrepared* ImportPreparations::prepared_locked(const std::string& path) {
  const auto it = prepared_.find(path);
  if (it == prepared_.end()) return nullptr;
  // A file written since it was prepared (a hot folder's file made anew under its name, a file
  // saved again while its import waited) is prepared again.
  if (it->second.signature != file_identity_signature(path)) {
    forget_locked(path);
    return nullptr;
  }
  return &it->second.what;
}

void ImportPreparations::forget_locked(const std::string& path) {
  const auto it = prepared_.find(path);
  if (it == prepared_.end()) return;
  if (const std::shared_ptr<const ZipExtractResult> archive = it->second.what.archive) {
    for (const std::string& file : archive->files) prepared_.erase(file);
  }
  prepared_.erase(path);
}

void ImportPreparations::forget(const std::vector<std::string>& paths) {
  const std::lock_guard<std::mutex> lock(mutex_);
  for (const std::string& path : paths) forget_locked(path);
}

bool ImportPreparations::take_news() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(news_, false);
}

void ImportPreparations::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!queue_.empty() && !ending_) {
    const std::string path = queue_.front();
    queue_.pop_front();
    lock.unlock();
    const std::string signature = file_identity_signature(path);
    std::vector<std::pair<std::string, ImportPrepared>> learnt;
    try {
      learnt = prepare_(path);
    } catch (const RipCancelledError&) {
      // The program is ending: the import that asked is not going to be made.
    } catch (const std::exception& e) {
      Logger::warn("Import preparation failed for '", path, "': ", e.what());
    }
    std::vector<std::string> signatures;  // the asked file's, and those of the files it holds
    for (const auto& [file, what] : learnt) {
      signatures.push_back(file == path ? signature : file_identity_signature(file));
    }
    lock.lock();
    asked_.erase(path);
    prepared_[path] = {ImportPrepared{}, signature};  // replaced below by what was learnt of it
    for (std::size_t i = 0; i < learnt.size(); ++i) {
      prepared_[learnt[i].first] = {std::move(learnt[i].second), std::move(signatures[i])};
    }
  }
  running_ = false;
  news_ = true;
  const bool ending = ending_;
  lock.unlock();
  if (!ending && taken_) taken_();
}

}  // namespace ryn::gui::runtime
