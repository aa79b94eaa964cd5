#pragma once

// What an import must know of a file before it makes rows, learnt apart from the window thread:
// the page count of a PDF (opening it may take seconds: a big file, a renderer busy with other
// pages), what a ZIP archive holds, which is known only once it is extracted (seconds for a
// big archive), with the page counts of the PDFs among its files, and the files of a big folder
// (a listing of tens of thousands of entries, each examined). An import waits for these instead
// of learning them itself. Archives are extracted one after another on a thread of their own,
// folders listed on another and the pages of PDFs counted on a third, each in the order they
// were asked for, so that a PDF asked for while an archive is extracted is not held for the
// whole extraction. An archive whose files alone would take the preparation list past its row
// limit is refused from its catalog, before it is extracted. What was learnt stays until the
// import that asked for it forgets it, so that a later import of a file prepares it again, and
// holds only while the file is as it was when prepared.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "input/import/import_cache.h"

namespace ryn::gui::runtime {

// A file under an import file's name that an import passes over without opening it.
struct ImportRefusal {
  std::string path;
  std::string reason;  // the sentence after the path: one of the kImportRefused* texts
};

// What a folder holds for an import (scan_import_folder).
struct FolderListing {
  std::vector<std::string> images;
  std::vector<ImportRefusal> refused;
};

// What was learnt of one file.
struct ImportPrepared {
  std::uint32_t pages = 0;  // a PDF's page count; 0 when it could not be counted
  std::shared_ptr<const ZipExtractResult> archive;  // a ZIP archive's extraction
  std::int64_t ms = 0;                              // how long the preparation took
  // An archive not extracted because the list had no room for its files: how many its catalog
  // lists for the import, and how many of them are PDFs.
  bool refused_unextracted = false;
  std::uint64_t archive_files = 0;
  std::uint64_t archive_pdfs = 0;
  std::shared_ptr<const FolderListing> listing = nullptr;  // a folder's files
};

// Why the import of an archive not extracted for want of room cannot be made while the list
// holds `listed` rows, a sentence that begins with `subject`; empty when the list takes its
// files. Each file counts as one row (a PDF among them holds at least one page), and `nest`
// (its files go into a nest of their own) one row more.
std::string unextracted_archive_refusal(const std::string& subject, const ImportPrepared& prepared,
                                        std::uint64_t listed, bool nest);

// Whether an import prepares `path` before it makes rows of it: a PDF or a ZIP archive.
bool import_needs_preparation(const std::string& path);

class ImportPreparations {
 public:
  // What `prepare` learnt of a file, keyed by path: the file itself and, for an archive, each
  // PDF it holds. It may throw (the file is then taken as a PDF of no counted page).
  using Prepare =
      std::function<std::vector<std::pair<std::string, ImportPrepared>>(const std::string&)>;

  // What `list` learnt of a folder. `ending` turns true once the preparations are being
  // destroyed: the listing then stops (it may throw RipCancelledError) and is not kept.
  using List = std::function<ImportPrepared(const std::string& folder,
                                            const std::function<bool()>& ending)>;

  // `taken` runs on a preparing thread each time it has prepared every file asked of it so far
  // (the PDFs' pages, the archives, or the folders). Without `list` no folder is listed apart.
  ImportPreparations(Prepare prepare, std::function<void()> taken, List list = {});
  // The files not prepared yet are left; the one in hand is waited for (a listing stops at its
  // next entry).
  ~ImportPreparations();
  ImportPreparations(const ImportPreparations&) = delete;
  ImportPreparations& operator=(const ImportPreparations&) = delete;

  // True when every PDF and archive among `paths` is prepared; else those not asked for yet are
  // asked for. Given the rows the list holds (`listed`), an archive is not extracted while its
  // files alone would take the list past its row limit (judged again at each later call: one
  // passed over so is extracted once the list takes its files). Each of `folders` is listed
  // (prepared_of gives its listing), when the preparations have a `list`.
  bool ready(const std::vector<std::string>& paths,
             std::optional<std::uint64_t> listed = std::nullopt,
             const std::vector<std::string>& folders = {});
  // What was learnt of the file or folder, if it was prepared and is as it was then.
  std::optional<ImportPrepared> prepared_of(const std::string& path);
  // Forgets the files, and for an archive the files it holds.
  void forget(const std::vector<std::string>& paths);
  // Forgets the listings of those of `paths` that were listed as folders, whatever they are now.
  void forget_listings(const std::vector<std::string>& paths);
  // True once after files were prepared since the last call.
  bool take_news();

 private:
  struct Learnt {
    ImportPrepared what;
    std::string signature;  // the file's identity when it was prepared
  };

  // Files prepared one after another on a thread of the lane's own.
  struct Lane {
    std::deque<std::string> queue;
    bool running = false;
    std::thread thread;
  };

  void run(Lane& lane);
  // What is learnt of an archive whose files the list has no room for, without extracting it;
  // nothing when it has room or the archive cannot be listed (its extraction then says why).
  std::optional<ImportPrepared> refused_from_catalog(const std::string& path);
  const ImportPrepared* prepared_locked(const std::string& path);
  void forget_locked(const std::string& path);

  Prepare prepare_;
  std::function<void()> taken_;
  List list_;
  mutable std::mutex mutex_;
  Lane counts_;    // PDFs' pages
  Lane archives_;  // ZIP archives' extractions
  Lane listings_;  // folders' files
  std::set<std::string> asked_;
  std::map<std::string, Learnt> prepared_;
  std::optional<std::uint64_t> listed_;  // as the last call of ready gave it
  bool ending_ = false;
  std::atomic<bool> stopping_{false};  // ending_, read by a listing at each entry
  bool news_ = false;
};

// For tests: called before each PDF is counted, each archive extracted and each folder listed
// apart, on whichever thread does it (a test holds a page count, an extraction or a listing
// there); empty for none.
void set_import_preparation_gate_for_testing(std::function<void(const std::string& path)> gate);
// Where a count or an extraction begins: waits while a test's gate holds it.
void pass_import_preparation_gate(const std::string& path);

}  // namespace ryn::gui::runtime
