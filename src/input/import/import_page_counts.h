#pragma once

// The page counts of the PDFs an import adds, taken apart from the window thread: opening a PDF
// to count its pages may take seconds (a big file, a renderer busy with other pages), and an
// import makes one row per page, so it waits for the count instead of taking it itself. The
// files are counted one after another on a thread of the counter's own; the counts stay until
// the import that asked for them forgets them, so that a later import of a file counts again.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace ryn::gui::runtime {

class ImportPageCounts {
 public:
  // `count` counts a file's pages and may throw (the count is then 0, and the failure is
  // logged); `taken` runs on the counting thread each time the files asked for so far are all
  // counted.
  ImportPageCounts(std::function<std::uint32_t(const std::string&)> count,
                   std::function<void()> taken);
  ~ImportPageCounts();  // the files not counted yet are left; the count running is waited for
  ImportPageCounts(const ImportPageCounts&) = delete;
  ImportPageCounts& operator=(const ImportPageCounts&) = delete;

  // The PDFs among `paths` that are counted, or nothing while any of them is not: those not
  // asked for yet are asked for.
  std::optional<std::map<std::string, std::uint32_t>> counted(
      const std::vector<std::string>& paths);
  // The count of one file (0 when it could not be counted), if taken and the file is as it was
  // when counted.
  std::optional<std::uint32_t> count_of(const std::string& path);
  void forget(const std::vector<std::string>& paths);
  // True once after counts were taken since the last call.
  bool take_news();

 private:
  struct Count {
    std::uint32_t pages = 0;
    std::string signature;  // the file's identity when it was counted
  };

  void run();
  std::optional<std::uint32_t> count_locked(const std::string& path);

  std::function<std::uint32_t(const std::string&)> count_;
  std::function<void()> taken_;
  mutable std::mutex mutex_;
  std::deque<std::string> queue_;
  std::set<std::string> asked_;
  std::map<std::string, Count> counts_;
  bool running_ = false;
  bool ending_ = false;
  bool news_ = false;
  std::thread thread_;
};

// For tests: called on the counting thread before each file is counted (a test holds a count
// there); empty for none.
void set_pdf_page_count_gate_for_testing(std::function<void(const std::string& path)> gate);

}  // namespace ryn::gui::runtime
