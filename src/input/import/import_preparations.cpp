/*
 * Prepares PDFs, archives and folders for an import on three lanes, each with its own queue and
 * thread, and keeps what was learnt under the path. A call of ready tells whether everything is
 * prepared and queues what is not; run drains a lane, stores the results with the file's
 * signature, sets the news flag and calls `taken`, so that the caller can ask again. The lanes
 * share one mutex, released during the slow work. A result goes when it is forgotten or when the
 * signature no longer matches.
 */
#include "input/import/import_preparations.h"

#include <chrono>
#include <exception>
#include <utility>

#include "core/logger.h"
#include "core/rip_cancelled_error.h"
#include "input/base/source_paths.h"
#include "input/import/import_session.h"
#include "input/zip/zip_entry_names.h"

namespace ryn::gui::runtime {

namespace {

std::mutex gate_mutex;
std::function<void(const std::string&)>& gate() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

std::int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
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

std::string unextracted_archive_refusal(const std::string& subject, const ImportPrepared& prepared,
                                        std::uint64_t listed, bool nest) {
  // With 10 files and a nest, 11 rows are judged against the list. The count is passed on as exact
  // only when the archive holds no PDF, since a PDF may bring more rows than the one assumed for
  // it here.
  const std::uint64_t files = prepared.archive_files;
  return preparation_row_limit_refusal(subject, listed, files + (nest ? 1 : 0), files,
                                       ArchiveRowCount{files, prepared.archive_pdfs == 0});
}

ImportPreparations::ImportPreparations(Prepare prepare, std::function<void()> taken, List list)
    : prepare_(std::move(prepare)), taken_(std::move(taken)), list_(std::move(list)) {}

ImportPreparations::~ImportPreparations() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
    stopping_ = true;
    // The queues of all lanes are cleared before the first join, so that the lanes wind down side
    // by side instead of one after another.
    for (Lane* lane : {&counts_, &archives_, &listings_}) lane->queue.clear();
  }
  for (Lane* lane : {&counts_, &archives_, &listings_}) {
    if (lane->thread.joinable()) lane->thread.join();
  }
}

bool ImportPreparations::ready(const std::vector<std::string>& paths,
                               std::optional<std::uint64_t> listed,
                               const std::vector<std::string>& folders) {
  bool all = true;
  std::unique_lock<std::mutex> lock(mutex_);
  // A call without `listed` leaves the last known number in place, and refused_from_catalog goes
  // on judging archives by it.
  if (listed) listed_ = listed;
  if (list_) {
    for (const std::string& folder : folders) {
      if (prepared_locked(folder) != nullptr) continue;
      all = false;
      if (asked_.insert(folder).second) listings_.queue.push_back(folder);
    }
  }
  for (const std::string& path : paths) {
    if (!import_needs_preparation(path)) continue;
    if (const ImportPrepared* what = prepared_locked(path)) {
      // Passed over for want of room that the list has now: extracted after all.
      if (!what->refused_unextracted || !listed ||
          !unextracted_archive_refusal({}, *what, *listed, false).empty()) {
        continue;
      }
      // Dropping the refusal lets the path be queued again just below; the archive lane then
      // judges it anew.
      forget_locked(path);
    }
    all = false;
    if (asked_.insert(path).second) {
      (is_zip_path(path) ? archives_ : counts_).queue.push_back(path);
    }
  }
  if (all) return true;
  std::vector<Lane*> starting;
  std::vector<std::thread> finished;
  for (Lane* lane : {&counts_, &archives_, &listings_}) {
    if (lane->running || lane->queue.empty() || ending_) continue;
    lane->running = true;
    starting.push_back(lane);
    // The lane's old thread has left its loop but may still be in its `taken` call, so it is moved
    // out here and joined without the lock. Assigning a new thread over one that is still joinable
    // would end the program.
    finished.push_back(std::move(lane->thread));
  }
  lock.unlock();
  for (std::thread& thread : finished) {
    if (thread.joinable()) thread.join();  // past its last file: at most its `taken` call
  }
  for (Lane* lane : starting) lane->thread = std::thread([this, lane] { run(*lane); });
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
  // The pointer leads into the map and holds only while the mutex does, which is why prepared_of
  // hands out a copy.
  return &it->second.what;
}

void ImportPreparations::forget_locked(const std::string& path) {
  const auto it = prepared_.find(path);
  if (it == prepared_.end()) return;
  // The shared pointer is copied, so the list of names outlives the entries being erased. The PDFs
  // of an archive are stored under their own paths and would stay behind if only the archive's
  // entry went.
  if (const std::shared_ptr<const ZipExtractResult> archive = it->second.what.archive) {
    for (const std::string& file : archive->files) prepared_.erase(file);
  }
  prepared_.erase(path);
}

void ImportPreparations::forget(const std::vector<std::string>& paths) {
  const std::lock_guard<std::mutex> lock(mutex_);
  for (const std::string& path : paths) forget_locked(path);
}

void ImportPreparations::forget_listings(const std::vector<std::string>& paths) {
  const std::lock_guard<std::mutex> lock(mutex_);
  for (const std::string& path : paths) {
    const auto it = prepared_.find(path);
    if (it != prepared_.end() && it->second.what.listing) prepared_.erase(it);
  }
}

bool ImportPreparations::take_news() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(news_, false);
}

std::optional<ImportPrepared> ImportPreparations::refused_from_catalog(const std::string& path) {
  std::optional<std::uint64_t> listed;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    listed = listed_;
  }
  if (!listed) return std::nullopt;
  const std::int64_t start = steady_ms();
  ImportPrepared counted;
  std::string error;
  if (!count_zip_import_files(path, counted.archive_files, counted.archive_pdfs, error)) {
    return std::nullopt;
  }
  // The list as it is now: rows may have come or gone while the archive waited its turn. Its
  // files alone are counted (a nest row may come on top: the import judges that with its own
  // settings), so that an archive passed over here is refused by the import too.
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    listed = listed_;
  }
  if (unextracted_archive_refusal({}, counted, *listed, false).empty()) return std::nullopt;
  counted.refused_unextracted = true;
  counted.ms = steady_ms() - start;
  return counted;
}

void ImportPreparations::run(Lane& lane) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!lane.queue.empty() && !ending_) {
    const std::string path = lane.queue.front();
    lane.queue.pop_front();
    lock.unlock();
    const std::string signature = file_identity_signature(path);
    std::vector<std::pair<std::string, ImportPrepared>> learnt;
    try {
      if (&lane == &listings_) {
        learnt.emplace_back(path, list_(path, [this] { return stopping_.load(); }));
      } else if (std::optional<ImportPrepared> refused =
                     is_zip_path(path) ? refused_from_catalog(path) : std::nullopt) {
        learnt.emplace_back(path, *refused);
      } else {
        learnt = prepare_(path);
      }
    } catch (const RipCancelledError&) {
      // The program is ending: the import that asked is not going to be made.
    } catch (const std::exception& e) {
      Logger::warn("Import preparation failed for '", path, "': ", e.what());
    }
    std::vector<std::string> signatures;  // the asked file's, and those of the files it holds
    for (const auto& [file, what] : learnt) {
      // The asked file's signature dates from before its preparation, so that a rewrite during it
      // is noticed. The other files are known only now, so theirs are taken here, still without
      // the lock.
      signatures.push_back(file == path ? signature : file_identity_signature(file));
    }
    lock.lock();
    asked_.erase(path);
    // After a failure or a cancellation this empty entry stays: no pages, no archive, no listing.
    // It counts as prepared, so ready stops waiting for the file and the import deals with the
    // failure.
    prepared_[path] = {ImportPrepared{}, signature};  // replaced below by what was learnt of it
    for (std::size_t i = 0; i < learnt.size(); ++i) {
      prepared_[learnt[i].first] = {std::move(learnt[i].second), std::move(signatures[i])};
    }
  }
  lane.running = false;
  news_ = true;
  const bool ending = ending_;
  lock.unlock();
  if (!ending && taken_) taken_();
}

}  // namespace ryn::gui::runtime
