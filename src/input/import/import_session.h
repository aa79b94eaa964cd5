#pragma once

// The import session: turns dropped or chosen paths (files, folders, ZIP archives, PDFs) into
// preparation rows and, when the settings ask for it, into new nests. It owns no rows: every
// effect on the preparation list, the selection, the preview, the log panel and the trace log
// goes through the callbacks the runtime service installs. Everything runs synchronously on
// the calling thread, except that the pages of PDFs may be counted, ZIP archives extracted and
// big folders listed apart (imports_prepared): the session then keeps the requests that wait for
// them; and the rows of a big new nest (a PDF of thousands of pages, a folder or archive of
// thousands of files) may be made apart by the runtime (add_nest_whole).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "input/import/import_cache.h"
#include "input/import/import_preparations.h"

namespace ryn::qtui {

// The result of a command: status 0 success, 1 unavailable, 3 failed, 5 cancelled; a dotted
// code and an English message.
struct CommandResult {
  std::int32_t status = 0;
  std::string code;
  std::string message;
};

// The window a command came from.
struct UiWindowContext {
  std::uint64_t native_window_id = 0;
  std::string toolkit;
};

}  // namespace ryn::qtui

namespace ryn::gui {

// One row to add.
struct FileImportSpec {
  std::string path;
  std::uint32_t page_index = 0;  // from 0
  std::uint32_t page_count = 1;
  std::string title;
};

// The members of a new nest whose rows are made apart (the session's add_nest_whole): the pages
// of the PDF at `pdf_path` when `pdf_pages` is set, else `specs`, one row each, in order. Their
// specs are made on any thread.
struct NewNestMembers {
  std::string pdf_path;
  std::uint32_t pdf_pages = 0;
  std::vector<FileImportSpec> specs;

  std::size_t size() const { return pdf_pages != 0 ? pdf_pages : specs.size(); }
  FileImportSpec spec(std::size_t index) const;
  const std::string& path(std::size_t index) const { return pdf_pages != 0 ? pdf_path : specs[index].path; }
};

// One scanned folder.
struct FileImportFolderGroup {
  std::string folder;  // as the request gave it
  std::vector<std::string> images;
  std::int64_t scan_ms = 0;
};

}  // namespace ryn::gui

namespace ryn::gui::runtime {

qtui::CommandResult make_failed_result(std::string code, std::string message);

// The most rows an import may bring the preparation list to, on every road into it (File > Add,
// a drop, folders, ZIP archives, the pages of a PDF, the hot folder). The workspace file holds
// the whole list and is read back under a 64 MiB cap (kWorkspaceSessionReadCap); a row with its
// source identity takes 0.7 to 1.5 KB there with ordinary paths, so 20,000 rows stay well under
// the cap, and twice the 10,000-file drop the window is measured with (docs/PERFORMANCE.md). An
// import is counted before any row is made: a PDF by its page count, read before a page is
// rendered.
inline constexpr std::uint64_t kPreparationRowLimit = 20000;

// The files of an archive whose import's rows are counted, and whether the pages of its PDFs
// were counted (when not, each PDF counts as the one page it holds at least).
struct ArchiveRowCount {
  std::uint64_t files = 0;
  bool pages_counted = true;
};

// Why an import of `rows` rows (for `pages` pages) cannot join the `listed` rows of the list,
// a sentence that begins with `subject` (what was imported); empty when the list takes them.
// For an archive the rows are said to be for the files it holds.
std::string preparation_row_limit_refusal(const std::string& subject, std::uint64_t listed,
                                          std::uint64_t rows, std::uint64_t pages,
                                          const std::optional<ArchiveRowCount>& archive = {});

struct ProductGuiImportSessionSettings {
  std::uint8_t pdf_auto_nest_pages = 0;
  std::int32_t folder_import_mode = 0;  // 0 import_to_list; anything else a new nest
  std::int32_t archive_import_mode = 0;
};

struct ProductGuiImportSessionMetrics {
  std::uint64_t prep_rows = 0;
  std::uint64_t preview_pending = 0;
  std::uint64_t preview_active = 0;
};

// Each member may be empty; the session then uses the documented fallback.
struct ProductGuiImportSessionCallbacks {
  std::function<ProductGuiImportSessionSettings()> import_settings;
  std::function<ProductGuiImportSessionMetrics()> import_metrics;
  std::function<std::optional<std::string>(const FileImportSpec&)> add_file_row;
  std::function<std::vector<std::string>(const std::vector<std::string>& ids,
                                         const std::string& title, bool expanded,
                                         bool refresh_preview)>
      move_rows_to_new_nest;
  std::function<std::string()> focused_row_id;
  std::function<void(std::vector<std::string> ids, const qtui::UiWindowContext& window)>
      select_rows;
  std::function<void()> refresh_preview;
  std::function<void(const std::string&)> report_status;
  std::function<void(const std::string&)> trace_line;
  std::function<std::string(const std::string&)> status_path_text;
  std::function<std::string(const std::string&)> trace_path_text;
  std::function<std::string(const std::string&)> nest_title_for;
  std::function<ZipExtractResult(const std::string&)> extract_zip;
  std::function<bool()> select_first_only;
  // When set, takes the members of a new nest of more than kNestMembersAddedOneByOne rows whole
  // (the pages of a PDF whose pages are nested, the files of a folder or archive imported to a
  // nest): a new nest of one row a member, closed and selected, whose rows are made apart from the
  // importing thread (no spec is made of each page here; the members' ids are not among those an
  // import returns). Returns the rows it is going to add, or 0 when the members are to be added
  // one row each (add_file_row) and then moved into their nest (move_rows_to_new_nest), as when
  // it is unset.
  std::function<std::size_t(NewNestMembers members, const std::string& title)> add_nest_whole;
  // When set, the PDFs' pages are counted, the ZIP archives extracted (extract_zip, then the
  // PDFs among their files counted) and the folders of more than kFolderEntriesListedInPlace
  // entries listed apart from the importing thread, which then never opens a PDF or an archive
  // nor lists a big folder: add_paths answers "Reading the folder ...", "Extracting ..." or
  // "Counting the pages of ..." and is made again by resume_prepared_imports once they are
  // prepared, and this runs (on the preparing thread) each time files were prepared. Unset,
  // they are prepared where the import runs.
  std::function<void()> imports_prepared;
};

// Why a file is passed over: it is a named pipe, a socket or a device; it holds no byte; it is
// a link inside a folder (whose links are not followed).
inline constexpr const char* kImportRefusedNotRegular = " is not a regular file.";
inline constexpr const char* kImportRefusedEmpty =
    " is empty (0 bytes): there is no picture to import; copy or save the artwork again, whole, and "
    "add it again.";
inline constexpr const char* kImportRefusedLink =
    " is a link: links inside a folder are not followed.";

struct ImportPathClassification {
  std::vector<std::string> direct_files;
  std::vector<std::string> zip_files;
  std::vector<FileImportFolderGroup> folders;  // only groups with at least one image
  // Files under import file names, given or met in a folder, that are not imported.
  std::vector<ImportRefusal> refused;
  // Folders too big to be listed where the import runs, not listed yet: the import waits for
  // their listings (their files and refusals are then missing above).
  std::vector<std::string> unlisted_folders;
};

// The most entries of a folder (files, sub-folders and whatever else, at any depth) listed
// where the import runs when the folders are listed apart: a bigger folder is listed apart and
// its import waits for the listing.
inline constexpr std::size_t kFolderEntriesListedInPlace = 64;

// The most members of a new nest added one row each where the import runs; a bigger nest (a PDF
// of thousands of pages) has its rows made apart, and the window makes and refreshes no card for
// each of them.
inline constexpr std::uint32_t kNestMembersAddedOneByOne = 500;
// A new nest of more members than the preparation list shows at once below it (six cards of its
// files on the shop's 1366 x 768 screen) is made folded, so that the rows after it stay in
// sight; it stays as the operator leaves it (the workspace keeps it).
inline constexpr std::uint32_t kNestMembersListedOpen = 6;

struct FileImportPlanEntry {
  std::string path;
  std::uint32_t page_count = 1;
  // One per page, up to kNestMembersAddedOneByOne pages. A file of more pages has them made only
  // when its rows are added one each (a PDF's pages taken whole by add_nest_whole never are); one
  // of more than kPreparationRowLimit pages is refused by its count.
  std::vector<FileImportSpec> specs;
};

// What the session reads besides its callbacks. Tests replace them; empty members use the
// metadata probe and the steady clock.
struct ProductGuiImportSessionServices {
  // Page count of a PDF (0 counts as 1); may throw a standard exception.
  std::function<std::uint32_t(const std::string& path)> pdf_page_count;
  // Monotonic time in nanoseconds.
  std::function<std::int64_t()> monotonic_ns;
};

class ProductGuiImportSession {
 public:
  ProductGuiImportSession() = default;
  explicit ProductGuiImportSession(ProductGuiImportSessionServices services);

  // Replaces the whole callback table.
  void set_callbacks(ProductGuiImportSessionCallbacks callbacks);
  const ProductGuiImportSessionCallbacks& callbacks() const { return callbacks_; }

  // An import that would take the list past kPreparationRowLimit adds no row. add_paths then
  // fails with "Import refused: " and the reason; the others report that text through
  // report_status, or hand the reason to the caller through `refusal` when one is given (else
  // they leave it empty).
  qtui::CommandResult add_paths(std::vector<std::string> paths,
                                const qtui::UiWindowContext& window);
  std::vector<std::string> import_files(const std::vector<std::string>& paths,
                                        bool pdf_auto_nest_pages, std::string* refusal = nullptr);
  void import_folder_group(const std::string& folder, const std::vector<std::string>& images,
                           std::string* refusal = nullptr);
  void import_zip_archive(const std::string& zip_path, std::string* refusal = nullptr);
  std::vector<std::string> import_file_specs(const std::vector<FileImportSpec>& specs);

  // True when the PDFs and ZIP archives among `paths` are prepared, or are prepared where the
  // import runs; else they are asked for (and imports_prepared runs once they are prepared).
  // import_files, import_folder_group and import_zip_archive prepare those that are not where
  // they run, and forget what they used.
  bool prepared(const std::vector<std::string>& paths);
  // Forgets what was prepared of files that are not going to be imported.
  void forget_prepared(const std::vector<std::string>& paths);
  // The requests of add_paths that waited for preparations, made now that files were prepared
  // (nothing when none were since the last call), with their results.
  std::vector<qtui::CommandResult> resume_prepared_imports();

  // Steps of the import.
  ImportPathClassification classify_import_paths(
      const std::vector<std::string>& paths,
      const std::function<void(const FileImportFolderGroup&)>& on_folder_scanned);
  void trace_folder_scan(const FileImportFolderGroup& group);
  std::vector<FileImportPlanEntry> plan_file_imports(const std::vector<std::string>& paths);
  FileImportPlanEntry plan_file_import(const std::string& path);

 private:
  void trace_folder_scan(const std::string& folder, std::size_t images, std::int64_t scan_ms);
  std::int64_t now_ns() const;
  std::int64_t elapsed_ms(std::int64_t start_ns) const;
  ProductGuiImportSessionSettings settings() const;
  ProductGuiImportSessionMetrics metrics() const;
  void report(const std::string& text) const;
  // A refusal of what the operator asked to import, as a warning ("[WARN] " and the text).
  void report_refusal(const std::string& text) const;
  void trace(const std::string& text) const;
  std::string status_path(const std::string& path) const;
  std::string trace_path(const std::string& path) const;
  std::string nest_title(const std::string& path) const;
  // The rows the plans make (a nest row for each multi-page PDF when `pdf_auto_nest_pages`, and
  // one for the group when `group_nest`) and the pages they hold.
  static std::pair<std::uint64_t, std::uint64_t> planned_rows(
      const std::vector<FileImportPlanEntry>& plans, bool pdf_auto_nest_pages, bool group_nest);
  // True when `plans` would take the list past its row limit: the reason then goes to
  // `refusal`, or "Import refused: " and the reason to report_status when it is null.
  bool refuses(const std::string& subject, const std::vector<FileImportPlanEntry>& plans,
               bool pdf_auto_nest_pages, bool group_nest, std::string* refusal,
               bool archive = false) const;
  // Gives the reason to `refusal`, or "Import refused: " and the reason to report_status when
  // it is null; false when there is none.
  bool refuse(std::string reason, std::string* refusal) const;
  // The rows of the plans; the ids of those added one each are returned, and `rows` (when given)
  // counts every row added, those of the PDFs taken whole by add_nest_whole included.
  std::vector<std::string> import_planned(const std::vector<FileImportPlanEntry>& plans,
                                          bool pdf_auto_nest_pages, std::size_t* rows = nullptr);
  void import_folder_planned(const std::string& folder,
                             const std::vector<FileImportPlanEntry>& plans);
  // The files of a folder's or archive's new nest taken whole by add_nest_whole: the rows it is
  // going to add, or 0 when they are added one row each and moved. Taken only for a nest of more
  // than kNestMembersAddedOneByOne single rows: a PDF whose pages are nested has its own nest among
  // them.
  std::size_t import_nest_whole(const std::vector<FileImportPlanEntry>& plans, bool pdf_auto_nest_pages,
                                const std::string& title);
  // "Import refused: " + the path + the reason for each of the first 20 refusals, then one line
  // for the rest.
  std::vector<std::string> refusal_lines(const std::vector<ImportRefusal>& refused) const;

  // The archive's extraction made apart, else made now (timed from `start`).
  ZipExtractResult extract_archive(const std::string& zip_path, std::int64_t start,
                                   std::int64_t* ms);

  struct WaitingAdd {
    std::vector<std::string> paths;
    qtui::UiWindowContext window;
    std::string code;     // the answer while it waits
    std::string message;  // what the operator was told it waits for
  };

  ProductGuiImportSessionServices services_;
  ProductGuiImportSessionCallbacks callbacks_;
  std::vector<WaitingAdd> waiting_adds_;
  // Last: its thread, which prepares through services_, ends first.
  std::unique_ptr<ImportPreparations> preparations_;
};

// Regular files below the folder (links not followed) with an import-file extension and at
// least one byte, sorted byte-wise; ZIP archives are not collected. The other entries under
// import-file names (links, empty files, named pipes and devices) go to `refused` when given, in
// the order met. A scan that fails part way logs one WARN line and keeps what was found.
std::vector<std::string> scan_import_folder(const std::string& folder,
                                            std::vector<ImportRefusal>* refused = nullptr);
// The same scan, given up (nothing, no line logged) once it meets more than `entry_budget`
// entries; it throws RipCancelledError once `ending` (when given) turns true.
std::optional<FolderListing> list_import_folder(const std::string& folder, std::size_t entry_budget,
                                                const std::function<bool()>& ending = {});
// The file name, or "name p. <i+1>/<n>" for a page of a multi-page file.
std::string import_file_title(const std::string& path, std::uint32_t page_index,
                              std::uint32_t page_count);
// The spec of the page's row: the path, the page and its title. Pure: any thread.
FileImportSpec page_import_spec(const std::string& path, std::uint32_t page_index, std::uint32_t page_count);
// The text after the last '\\', else after the last '/', else the whole path.
std::string import_path_file_name(const std::string& path);
std::size_t count_folder_images(const std::vector<FileImportFolderGroup>& folders);

}  // namespace ryn::gui::runtime
