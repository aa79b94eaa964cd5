#pragma once

// The runtime disk cache's deletions, apart from the GUI thread. When rows leave the list the
// GUI thread works out which cache files and which AI upscale source folders no remaining row
// uses and hands them over in one batch; a thread of the cleanup's own deletes them, batch after
// batch in the order handed over, and logs one line per batch as the GUI thread did. A removal of
// thousands of rows so never holds the window for its deletions.
//
// A file a row takes up again before its deletion ran (the same source added back, a cache file
// made anew under the same name) is spared: spare() and each deletion hold one lock, so once
// spare() returns the file is never deleted by a batch handed over earlier. Nothing here is
// stored: a kill before a batch ran leaves its files on disk, unused, and never a row without
// its files.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/batch_thread.h"

namespace ryn::gui::runtime {

struct RuntimeCacheCleanupBatch {
  std::uint64_t sequence = 0;      // set by submit
  std::string context;             // the removal's reason, for the log line
  std::vector<std::string> files;  // cache files (UTF-8) no remaining row lists
  // AI upscale sources whose cache folder goes: absolute normal path -> the path as the row had
  // it; those in `kept_sources` (absolute normal) stay.
  std::map<std::string, std::string> sources;
  std::set<std::string> kept_sources;
};

class RuntimeCacheCleanup {
 public:
  RuntimeCacheCleanup() = default;
  RuntimeCacheCleanup(const RuntimeCacheCleanup&) = delete;
  RuntimeCacheCleanup& operator=(const RuntimeCacheCleanup&) = delete;

  // GUI thread: hands a batch over and returns at once. A batch with nothing to delete is dropped.
  void submit(RuntimeCacheCleanupBatch batch);
  // GUI thread: a row uses `path` again; no batch handed over so far deletes it, nor the AI
  // upscale source folder that holds it. Waits at most for the one deletion running.
  void spare(const std::string& path);
  // Returns once every batch handed over so far has run (a hold is released).
  void wait() { batches_.wait(); }
  // Batches handed over and not yet finished.
  std::size_t pending() const { return batches_.pending(); }
  // While held no batch starts (a test looks at what waits); release lets them run.
  void hold(bool held) { batches_.hold(held); }

 private:
  bool spared_locked(const std::string& path, bool folder, std::uint64_t sequence) const;
  void run_batch(const RuntimeCacheCleanupBatch& batch);

  // Held by spare() and by each deletion.
  mutable std::mutex mutex_;
  // Paths taken up again since every batch handed over last ran, each with the sequence of the
  // last batch handed over before: that batch and those before it leave the path.
  std::map<std::string, std::uint64_t> spared_;
  std::uint64_t submitted_ = 0;  // the sequence of the last batch handed over
  std::uint64_t finished_ = 0;   // of the last batch run
  // Last: its thread ends first, running every batch still waiting (the deletions are due).
  BatchThread batches_;
};

}  // namespace ryn::gui::runtime
