/*
 * Turns the paths of an import request into rows of the preparation list, for single files,
 * folders and ZIP archives. add_paths sorts the paths, has slow work done apart when there is a
 * preparer, plans the pages, checks the planned rows against the row limit and then makes rows
 * through the callbacks. A request whose files are not ready is parked, and
 * resume_prepared_imports makes it again once there is news. Folders and archives share the
 * planning and the row making. Trouble reaches the user through the status callback or the
 * returned result.
 */
#include "input/import/import_session.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <filesystem>
#include <iterator>
#include <limits>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/error_catalogue.h"
#include "core/logger.h"
#include "core/platform_paths.h"
#include "core/rip_cancelled_error.h"
#include "core/utf8_path.h"
#include "input/base/source_paths.h"
#include "input/decode/image_metadata_probe.h"
#include "input/zip/zip_entry_names.h"

namespace ryn::gui::runtime {
namespace {

// Thresholds past which an operation writes its timing trace line.
constexpr std::int64_t kSlowMs = 50;
constexpr std::int64_t kSlowSpecsMs = 40;
constexpr std::size_t kManyPaths = 5;
constexpr std::size_t kManySpecs = 50;
constexpr std::size_t kManyImages = 25;

// What an archive that adds nothing holds, and what to do.
constexpr std::string_view kNoImportableFileInArchive =
    "it holds no picture or PDF that can be imported (TIFF, PNG, JPEG, BMP, WebP, PDF, PSD or "
    "PSB); put the artwork into the archive and add it again.";

// "event=<name>" followed by " field=value" pairs.
class TraceLine {
 public:
  // For example, TraceLine("folder_scan").field("ms", 60).field("images", 3) gives
  // "event=folder_scan ms=60 images=3". Values that convert to std::string are appended as they
  // are, the others through std::to_string.
  explicit TraceLine(const char* event) : text_(std::string("event=") + event) {}
  template <class T>
  TraceLine& field(const char* name, const T& value) {
    text_ += ' ';
    text_ += name;
    text_ += '=';
    if constexpr (std::is_convertible_v<T, std::string>) {
      text_ += value;
    } else {
      text_ += std::to_string(value);
    }
    return *this;
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// One spec a page.
std::vector<FileImportSpec> page_import_specs(const std::string& path, std::uint32_t page_count) {
  std::vector<FileImportSpec> specs;
  specs.reserve(page_count);
  // For 3 pages the indexes run 0, 1, 2, and each spec carries the total 3 for its title. A count
  // of 0 would give no spec and so no row, which is why plan_file_import raises it to 1.
  for (std::uint32_t i = 0; i < page_count; ++i) specs.push_back(page_import_spec(path, i, page_count));
  return specs;
}

// Whether the archive import_zip_archive was last given added rows: add_paths counts only the
// archives that did (the import runs on the GUI thread, one at a time).
thread_local bool zip_import_added_rows = false;

qtui::CommandResult failed_input(const char* code, const std::string& message) {
  return make_failed_result(code, format_recovery_error(RecoveryErrorFlow::input, message));
}

// A refusal says what was refused and why; it is no failed recovery, so it carries no error id.
qtui::CommandResult refused_input(const char* code, const std::string& message) {
  return make_failed_result(code, message);
}

std::uint32_t probe_pdf_page_count(const std::string& path) {
  // A count that is not above zero becomes 0, which stands for "could not be counted".
  // plan_file_import still makes one row of such a file.
  const ImageMetadata meta = probe_image_metadata_for_page(path, 0);
  return meta.page_count > 0 ? static_cast<std::uint32_t>(meta.page_count) : 0u;
}

// The codes of a request of add_paths that waits for its files to be prepared.
constexpr const char* kWaitingForPageCounts = "product_gui_runtime.import_counting_pages";
constexpr const char* kWaitingForExtraction = "product_gui_runtime.import_extracting_archives";
constexpr const char* kWaitingForListing = "product_gui_runtime.import_reading_folders";

// resume_prepared_imports tells by these codes whether a request is still parked. A new waiting
// code has to be added here too, or its waiting result would be handed out as the final one.
bool waits_for_preparations(const qtui::CommandResult& result) {
  return result.code == kWaitingForPageCounts || result.code == kWaitingForExtraction ||
         result.code == kWaitingForListing;
}

std::int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The page count of a PDF, 0 when it cannot be counted (said in the log).
std::uint32_t pdf_pages_or_none(const std::string& path,
                                const std::function<std::uint32_t(const std::string&)>& count) {
  pass_import_preparation_gate(path);
  try {
    return count ? count(path) : probe_pdf_page_count(path);
  } catch (const RipCancelledError&) {
    // Cancellation says nothing about the file, so it is passed on instead of becoming 0 pages.
    // ImportPreparations::run catches it when the count is made apart; a count made in place ends
    // the import with it.
    throw;
  } catch (const std::exception& e) {
    // The file's row says why it cannot be read, once its reading fails the same way.
    Logger::debug("PDF import page-count probe failed for '", path, "': ", e.what());
    return 0;
  }
}

// A failure thrown by the extraction becomes a result that carries its message, so
// import_zip_archive reports it the same way as one the extraction returns itself. Cancellation is
// passed on instead, as in the page count.
ZipExtractResult extract_or_refuse(
    const std::string& zip_path,
    const std::function<ZipExtractResult(const std::string&)>& extract) {
  pass_import_preparation_gate(zip_path);
  ZipExtractResult extracted;
  if (!extract) {
    extracted.error = "ZIP extraction callback is unavailable.";
    return extracted;
  }
  try {
    return extract(zip_path);
  } catch (const RipCancelledError&) {
    throw;
  } catch (const std::exception& e) {
    extracted.ok = false;
    extracted.error = e.what();
    return extracted;
  }
}

// What an import must know of a PDF (its page count) or of a ZIP archive (its extraction, and
// the page counts of the PDFs among its files), learnt apart from the importing thread.
std::vector<std::pair<std::string, ImportPrepared>> prepare_import_file(
    const std::string& path, const std::function<std::uint32_t(const std::string&)>& count,
    const std::function<ZipExtractResult(const std::string&)>& extract) {
  std::vector<std::pair<std::string, ImportPrepared>> learnt;
  const std::int64_t start = steady_ms();
  if (!is_zip_path(path)) {
    learnt.emplace_back(path, ImportPrepared{pdf_pages_or_none(path, count), nullptr, 0});
    learnt.back().second.ms = steady_ms() - start;
    return learnt;
  }
  auto archive = std::make_shared<ZipExtractResult>(extract_or_refuse(path, extract));
  // The time is taken before the PDFs inside are counted, so it covers the extraction alone, as
  // the zip_extract trace reports it. A failed archive keeps its entry with the error in it, and
  // the import can say why without extracting again.
  learnt.emplace_back(path, ImportPrepared{0, archive, steady_ms() - start});
  if (!archive->ok) return learnt;
  // The PDFs inside get entries of their own under their extracted paths, where plan_file_import
  // looks them up. Forgetting the archive removes them as well.
  for (const std::string& file : archive->files) {
    if (!is_pdf_path(file)) continue;
    learnt.emplace_back(file, ImportPrepared{pdf_pages_or_none(file, count), nullptr, 0});
  }
  return learnt;
}

// A folder's files, listed apart from the importing thread.
ImportPrepared list_folder_apart(const std::string& folder, const std::function<bool()>& ending) {
  pass_import_preparation_gate(folder);
  const std::int64_t start = steady_ms();
  ImportPrepared listed;
  // With the largest std::size_t as its budget the listing cannot run out of entries and come back
  // as nothing, so it may be dereferenced unchecked. A smaller budget here would need a test.
  listed.listing = std::make_shared<const FolderListing>(
      *list_import_folder(folder, std::numeric_limits<std::size_t>::max(), ending));
  listed.ms = steady_ms() - start;
  return listed;
}

}  // namespace

// Status 3 covers failed and refused requests alike; the code tells them apart. add_paths also
// returns 0 for an accepted or a waiting-free request and 1 when archives were all there was to
// import and none of them added rows.
qtui::CommandResult make_failed_result(std::string code, std::string message) {
  qtui::CommandResult result;
  result.status = 3;
  result.code = std::move(code);
  result.message = std::move(message);
  return result;
}

ProductGuiImportSession::ProductGuiImportSession(ProductGuiImportSessionServices services)
    : services_(std::move(services)) {}

void ProductGuiImportSession::set_callbacks(ProductGuiImportSessionCallbacks callbacks) {
  // Destroying the old preparer first waits for its threads, so none still runs with the old
  // callbacks once the new ones are in place. The new one gets copies of the functions it calls,
  // and its threads do not read callbacks_. Without imports_prepared there is no preparer, and
  // counting, extracting and listing happen in place on the calling thread.
  preparations_.reset();
  callbacks_ = std::move(callbacks);
  if (callbacks_.imports_prepared) {
    preparations_ = std::make_unique<ImportPreparations>(
        [count = services_.pdf_page_count,
         extract = callbacks_.extract_zip](const std::string& path) {
          return prepare_import_file(path, count, extract);
        },
        callbacks_.imports_prepared, list_folder_apart);
  }
}

bool ProductGuiImportSession::prepared(const std::vector<std::string>& paths) {
  // Asking has an effect: ready queues the files that are missing. The row count passed along lets
  // the archive lane refuse an archive too big for the list before it is extracted. Without a
  // preparer everything counts as prepared, and the work is done during the import.
  return !preparations_ || preparations_->ready(paths, metrics().prep_rows);
}

void ProductGuiImportSession::forget_prepared(const std::vector<std::string>& paths) {
  if (preparations_) preparations_->forget(paths);
}

std::vector<qtui::CommandResult> ProductGuiImportSession::resume_prepared_imports() {
  std::vector<qtui::CommandResult> results;
  if (!preparations_ || !preparations_->take_news()) return results;
  // Each waiting request is made again in its order; one whose files are still being prepared
  // (or were changed meanwhile) waits again.
  std::vector<WaitingAdd> waiting = std::exchange(waiting_adds_, {});
  // waiting_adds_ was emptied before this loop because add_paths parks a request behind any that
  // it holds; left in place, the first request would wait behind itself. If the first must wait
  // again it goes back in, and the later ones line up behind it even when their own files are
  // ready, so the order holds.
  for (WaitingAdd& add : waiting) {
    qtui::CommandResult result = add_paths(std::move(add.paths), add.window);
    if (!waits_for_preparations(result)) results.push_back(std::move(result));
  }
  return results;
}

std::int64_t ProductGuiImportSession::now_ns() const {
  if (services_.monotonic_ns) return services_.monotonic_ns();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Whole milliseconds, the rest cut off: 1999999 ns gives 1. `start_ns` has to come from now_ns,
// since an injected clock may count from another starting point than steady_clock.
std::int64_t ProductGuiImportSession::elapsed_ms(std::int64_t start_ns) const {
  return (now_ns() - start_ns) / 1000000;
}

ProductGuiImportSessionSettings ProductGuiImportSession::settings() const {
  // The callbacks are optional. Without this one the default settings apply; the small wrappers
  // that follow likewise fall back to defaults, do nothing, or give the path back unchanged.
  return callbacks_.import_settings ? callbacks_.import_settings()
                                    : ProductGuiImportSessionSettings{};
}

ProductGuiImportSessionMetrics ProductGuiImportSession::metrics() const {
  return callbacks_.import_metrics ? callbacks_.import_metrics() : ProductGuiImportSessionMetrics{};
}

void ProductGuiImportSession::report(const std::string& text) const {
  if (callbacks_.report_status) callbacks_.report_status(text);
}

void ProductGuiImportSession::report_refusal(const std::string& text) const {
  report("[WARN] " + text);
}

void ProductGuiImportSession::trace(const std::string& text) const {
  if (callbacks_.trace_line) callbacks_.trace_line(text);
}

std::string ProductGuiImportSession::status_path(const std::string& path) const {
  return callbacks_.status_path_text ? callbacks_.status_path_text(path) : path;
}

std::string ProductGuiImportSession::trace_path(const std::string& path) const {
  return callbacks_.trace_path_text ? callbacks_.trace_path_text(path) : path;
}

std::string ProductGuiImportSession::nest_title(const std::string& path) const {
  return callbacks_.nest_title_for ? callbacks_.nest_title_for(path) : path;
}

// Runs from the start each time, also when a parked request is made again: sort the paths, wait if
// something is not prepared, check the row limit, then make rows. No row is made before the limit
// check, so the earlier returns leave the list as it was. Keep new steps that can refuse or wait
// ahead of the first import call, or a request made again would add its rows twice.
qtui::CommandResult ProductGuiImportSession::add_paths(std::vector<std::string> paths,
                                                       const qtui::UiWindowContext& window) {
  const std::int64_t start = now_ns();
  if (paths.empty()) {
    return failed_input("product_gui_runtime.import_empty", "Import request had no paths.");
  }
  // Each folder's scan is traced once the request is made, not at each time a request that
  // waits is looked at again.
  struct Scan {
    std::string folder;
    std::size_t images = 0;
    std::int64_t ms = 0;
  };
  std::vector<Scan> scans;
  const ImportPathClassification classification =
      classify_import_paths(paths, [&scans](const FileImportFolderGroup& group) {
        scans.push_back({group.folder, group.images.size(), group.scan_ms});
      });
  // The PDFs' pages are counted and the archives extracted apart first: the request is made
  // again once they are.
  std::vector<std::string> pdfs = classification.direct_files;
  // Despite its name, the list holds every direct file and every folder file, pictures included.
  // ready passes over those that need no preparation, and forgetting a path without a result does
  // nothing.
  for (const FileImportFolderGroup& group : classification.folders) {
    pdfs.insert(pdfs.end(), group.images.begin(), group.images.end());
  }
  std::vector<std::string> to_prepare = pdfs;
  to_prepare.insert(to_prepare.end(), classification.zip_files.begin(),
                    classification.zip_files.end());
  // The archives not extracted yet, counted before their extraction starts (it may end at once).
  std::size_t extracting = 0;
  for (const std::string& zip : classification.zip_files) {
    // This number only chooses the wording of the wait. An archive passed over for want of room
    // already has a result and is not counted as one to extract.
    extracting += preparations_ && !preparations_->prepared_of(zip) ? 1 : 0;
  }
  // The big folders are listed apart too, and their files prepared once they are known.
  const std::vector<std::string>& unlisted = classification.unlisted_folders;
  // preparations_ is set here, because classify_import_paths leaves a folder unlisted only when
  // there is a preparer. No row count is given, so the one from an earlier call stays in force.
  if (!unlisted.empty()) (void)preparations_->ready({}, std::nullopt, unlisted);
  // A request made while earlier ones wait waits behind them, so that the rows come in the order
  // the requests were made; its own files are prepared meanwhile.
  if (const bool ready = prepared(to_prepare) && unlisted.empty(); !ready || !waiting_adds_.empty()) {
    qtui::CommandResult waiting;
    if (!waiting_adds_.empty()) {
      // The first waiting request lends its code and text, as it is the one everything else waits
      // for. The code is thereby one of the waiting codes, by which resume_prepared_imports
      // recognises a parked request.
      waiting.code = waiting_adds_.front().code;
      waiting.message = waiting_adds_.front().message;
      waiting_adds_.push_back({std::move(paths), window, waiting.code, waiting.message});
      return waiting;
    }
    if (!unlisted.empty()) {
      waiting.code = kWaitingForListing;
      waiting.message = unlisted.size() == 1
                            ? "Reading the folder " + status_path(unlisted.front()) + "..."
                            : "Reading " + std::to_string(unlisted.size()) + " folders...";
    } else if (extracting > 0) {
      waiting.code = kWaitingForExtraction;
      waiting.message = "Extracting " +
                        (classification.zip_files.size() == 1
                             ? status_path(classification.zip_files.front())
                             : std::to_string(classification.zip_files.size()) + " ZIP archives") +
                        "...";
    } else {
      waiting.code = kWaitingForPageCounts;
      // A folder has no pages: the PDFs found in it have.
      const bool one_folder = paths.size() == 1 && classification.direct_files.empty() &&
                              classification.zip_files.empty();
      waiting.message =
          paths.size() != 1 ? "Counting the pages of the PDFs among " +
                                  std::to_string(paths.size()) + " paths..."
          : one_folder      ? "Counting the pages of the PDFs in " + status_path(paths.front()) + "..."
                            : "Counting the pages of " + status_path(paths.front()) + "...";
    }
    waiting_adds_.push_back({std::move(paths), window, waiting.code, waiting.message});
    return waiting;
  }
  // The folders' listings are in the classification now (a folder removed meanwhile is passed
  // over as a file): a later import of a folder lists it again.
  if (preparations_) preparations_->forget_listings(paths);
  for (const Scan& scan : scans) trace_folder_scan(scan.folder, scan.images, scan.ms);
  const bool nothing_to_import = classification.direct_files.empty() &&
                                 classification.zip_files.empty() && classification.folders.empty();
  // Each file passed over is said once: here when anything else is imported, else as the
  // request's failure below.
  if (!nothing_to_import) {
    for (const std::string& line : refusal_lines(classification.refused)) report_refusal(line);
  }
  const ProductGuiImportSessionSettings current = settings();
  const bool pdf_nests = current.pdf_auto_nest_pages != 0;

  // The files and folders are counted together, before any row is made: the request is taken
  // whole or refused whole. An archive's files are known only once it is extracted; each is
  // counted then, against the list as it is by that time.
  const std::vector<FileImportPlanEntry> direct = plan_file_imports(classification.direct_files);
  std::vector<std::vector<FileImportPlanEntry>> folder_plans;
  std::uint64_t rows = 0;
  std::uint64_t pages = 0;
  const auto count = [&](const std::vector<FileImportPlanEntry>& plans, bool group_nest) {
    const auto [plan_rows, plan_pages] = planned_rows(plans, pdf_nests, group_nest);
    rows += plan_rows;
    pages += plan_pages;
  };
  count(direct, false);
  for (const FileImportFolderGroup& group : classification.folders) {
    folder_plans.push_back(plan_file_imports(group.images));
    count(folder_plans.back(), current.folder_import_mode != 0);
  }
  if (rows > 0) {
    const std::string subject =
        paths.size() == 1 ? status_path(paths.front()) : std::to_string(paths.size()) + " paths";
    if (std::string refused =
            preparation_row_limit_refusal(subject, metrics().prep_rows, rows, pages);
        !refused.empty()) {
      // A refused request gives up what was prepared for it, the archives' extractions included,
      // so that adding the same paths later prepares them from the files as they are then.
      forget_prepared(to_prepare);
      return refused_input("product_gui_runtime.import_row_limit", "Import refused: " + refused);
    }
  }

  forget_prepared(pdfs);  // each archive's extraction is forgotten by its import
  // Only direct files feed the selection made below. Rows from folders and archives are not
  // selected, and neither are the pages of a big PDF taken whole, for which import_planned has no
  // ids.
  std::vector<std::string> selected_ids;
  if (!direct.empty()) selected_ids = import_planned(direct, pdf_nests);
  for (std::size_t i = 0; i < classification.folders.size(); ++i) {
    import_folder_planned(classification.folders[i].folder, folder_plans[i]);
  }
  std::size_t zips_imported = 0;
  for (const std::string& zip : classification.zip_files) {
    // import_zip_archive returns nothing and only ever sets this flag. Without the reset, a failed
    // archive after a good one would count as imported.
    zip_import_added_rows = false;
    import_zip_archive(zip);
    if (zip_import_added_rows) ++zips_imported;
  }
  const std::size_t zips_failed = classification.zip_files.size() - zips_imported;

  if (nothing_to_import) {
    if (!classification.refused.empty()) {
      std::string text;
      for (const std::string& line : refusal_lines(classification.refused)) {
        text += text.empty() ? line : " " + line;
      }
      return refused_input("product_gui_runtime.import_refused", text);
    }
    return failed_input("product_gui_runtime.import_no_supported_paths",
                        "No supported image, PDF, folder, or ZIP files were found.");
  }

  const std::string focused =
      callbacks_.focused_row_id ? callbacks_.focused_row_id() : std::string();
  // A row that has the focus keeps it: the new rows are selected only when none is focused. In the
  // other cases the preview alone is refreshed.
  if (selected_ids.empty() || !focused.empty() || !callbacks_.select_rows) {
    if (callbacks_.refresh_preview) callbacks_.refresh_preview();
  } else {
    std::vector<std::string> selection = selected_ids;
    if (selection.size() >= 2 && callbacks_.select_first_only && callbacks_.select_first_only()) {
      selection.resize(1);
    }
    callbacks_.select_rows(std::move(selection), window);
  }

  const std::size_t folder_images = count_folder_images(classification.folders);
  const std::int64_t ms = elapsed_ms(start);
  // Requests with folders or archives are traced however fast they were; one of direct files alone
  // needs at least 50 ms or 5 paths.
  if (ms >= kSlowMs || paths.size() >= kManyPaths || !classification.folders.empty() ||
      !classification.zip_files.empty()) {
    const ProductGuiImportSessionMetrics m = metrics();
    trace(TraceLine("add_paths")
              .field("ms", ms)
              .field("input_paths", paths.size())
              .field("direct_files", classification.direct_files.size())
              .field("zip_files", classification.zip_files.size())
              .field("folders", classification.folders.size())
              .field("folder_images", folder_images)
              .field("selected_ids", selected_ids.size())
              .field("prep_rows", m.prep_rows)
              .field("preview_pending", m.preview_pending)
              .field("preview_active", m.preview_active)
              .text());
  }

  qtui::CommandResult result;
  result.status = 0;
  result.code = "product_gui_runtime.import_paths";
  // An archive counts as accepted only when it added rows; one that failed has said why through
  // the status line and is counted apart.
  result.message = "Import accepted: " + std::to_string(classification.direct_files.size()) +
                   " direct file(s), " + std::to_string(folder_images) +
                   " file(s) from folder(s), " + std::to_string(zips_imported) +
                   " ZIP archive(s).";
  if (zips_failed > 0) {
    result.message += " " + std::to_string(zips_failed) + " ZIP archive(s) not imported.";
    // Two failing archives on their own give status 1 and the code for a failed ZIP import. With
    // one direct file beside them the request stays accepted, and the text merely adds that 2
    // archives were not imported.
    if (classification.direct_files.empty() && classification.folders.empty() &&
        zips_imported == 0) {
      result.status = 1;
      result.code = "product_gui_runtime.import_zip_failed";
      result.message = std::to_string(zips_failed) + " ZIP archive(s) not imported.";
    }
  }
  return result;
}

ImportPathClassification ProductGuiImportSession::classify_import_paths(
    const std::vector<std::string>& paths,
    const std::function<void(const FileImportFolderGroup&)>& on_folder_scanned) {
  ImportPathClassification out;
  for (const std::string& path : paths) {
    if (path.empty()) continue;
    std::error_code ec;
    const std::filesystem::file_status status =
        std::filesystem::symlink_status(utf8_path(path), ec);
    // symlink_status does not follow links, so a link to a folder is not walked: it takes the file
    // branch and is dropped there unless its name has a supported extension. A path whose status
    // cannot be read goes the same way.
    if (ec || !std::filesystem::is_directory(status)) {
      const bool zip = is_zip_path(path);
      if (!zip && !is_supported_image_extension(path)) continue;
      // What the name leads to, a link followed: a named pipe or a device is never opened, and
      // a picture of no byte is no picture. A path that cannot be examined is left to the row.
      struct stat target {};
      if (::stat(path.c_str(), &target) == 0) {
        if (!S_ISREG(target.st_mode) && !S_ISDIR(target.st_mode)) {
          out.refused.push_back({path, kImportRefusedNotRegular});
          continue;
        }
        // An empty ZIP file is not refused here. It goes on to the archive import, which words the
        // failure itself.
        if (!zip && S_ISREG(target.st_mode) && target.st_size == 0) {
          out.refused.push_back({path, kImportRefusedEmpty});
          continue;
        }
      }
      (zip ? out.zip_files : out.direct_files).push_back(path);
      continue;
    }
    const std::int64_t start = now_ns();
    FileImportFolderGroup group;
    group.folder = path;
    const auto take = [&](const FolderListing& listing) {
      group.images = listing.images;
      out.refused.insert(out.refused.end(), listing.refused.begin(), listing.refused.end());
    };
    // There are three ways to a listing. Without a preparer the folder is read in place whatever
    // its size; a listing already made apart is used as it is; otherwise up to
    // kFolderEntriesListedInPlace entries are read in place. A folder past that goes into
    // unlisted_folders, and add_paths has it listed apart before it classifies the paths again.
    if (!preparations_) {
      group.images = scan_import_folder(path, &out.refused);
      group.scan_ms = elapsed_ms(start);
    } else if (const std::optional<ImportPrepared> done = preparations_->prepared_of(path)) {
      // Listed apart for this request (a listing cut short by the program's end holds nothing).
      if (done->listing) take(*done->listing);
      group.scan_ms = done->ms;
    } else if (const std::optional<FolderListing> small =
                   list_import_folder(path, kFolderEntriesListedInPlace)) {
      take(*small);
      group.scan_ms = elapsed_ms(start);
    } else {
      out.unlisted_folders.push_back(path);
      continue;
    }
    if (on_folder_scanned) on_folder_scanned(group);
    // A folder in which nothing can be imported makes no group, so a request of nothing but such
    // folders ends as one with nothing to import. Its refused files are still in out.refused and
    // give the reason.
    if (!group.images.empty()) out.folders.push_back(std::move(group));
  }
  return out;
}

void ProductGuiImportSession::trace_folder_scan(const FileImportFolderGroup& group) {
  trace_folder_scan(group.folder, group.images.size(), group.scan_ms);
}

void ProductGuiImportSession::trace_folder_scan(const std::string& folder, std::size_t images,
                                                std::int64_t scan_ms) {
  // Skipped only when the scan was both quick and small: 10 ms with 30 images is traced, 10 ms
  // with 24 is not.
  if (scan_ms < kSlowMs && images < kManyImages) return;
  trace(TraceLine("folder_scan")
            .field("ms", scan_ms)
            .field("images", images)
            .field("folder", trace_path(folder))
            .text());
}

std::vector<FileImportPlanEntry> ProductGuiImportSession::plan_file_imports(
    const std::vector<std::string>& paths) {
  std::vector<FileImportPlanEntry> plans;
  plans.reserve(paths.size());
  for (const std::string& path : paths) plans.push_back(plan_file_import(path));
  return plans;
}

FileImportPlanEntry ProductGuiImportSession::plan_file_import(const std::string& path) {
  FileImportPlanEntry entry;
  entry.path = path;
  entry.page_count = 1;
  if (is_pdf_path(path)) {
    // A count made apart is used even when it is 0, so a PDF that failed there is not opened again
    // here. Without a result the pages are counted in place, which may hold up the calling thread.
    const std::optional<ImportPrepared> counted =
        preparations_ ? preparations_->prepared_of(path) : std::nullopt;
    const std::uint32_t pages =
        counted ? counted->pages : pdf_pages_or_none(path, services_.pdf_page_count);
    entry.page_count = pages == 0 ? 1u : pages;
  }
  // A file of more pages than the list may hold is refused by its count: no row is planned. The
  // pages of a big PDF are planned only if they are added one row each (import_planned).
  if (entry.page_count > kNestMembersAddedOneByOne) return entry;
  // An entry that leaves before this line has a page count but no specs. import_planned takes that
  // as the sign to plan the pages late, and import_nest_whole as the sign to keep off.
  entry.specs = page_import_specs(path, entry.page_count);
  return entry;
}

std::pair<std::uint64_t, std::uint64_t> ProductGuiImportSession::planned_rows(
    const std::vector<FileImportPlanEntry>& plans, bool pdf_auto_nest_pages, bool group_nest) {
  // Each page is a row, and each nest is one more. A folder of 3 pictures and a 4-page PDF, with
  // both kinds of nest on, has 3 + 4 = 7 pages and 2 nests, so 9 rows; with both off it has 7.
  std::uint64_t pages = 0;
  std::uint64_t nests = group_nest && !plans.empty() ? 1 : 0;
  for (const FileImportPlanEntry& entry : plans) {
    pages += entry.page_count;
    if (pdf_auto_nest_pages && entry.page_count >= 2) ++nests;
  }
  return {pages + nests, pages};
}

bool ProductGuiImportSession::refuses(const std::string& subject,
                                      const std::vector<FileImportPlanEntry>& plans,
                                      bool pdf_auto_nest_pages, bool group_nest,
                                      std::string* refusal, bool archive) const {
  const auto [rows, pages] = planned_rows(plans, pdf_auto_nest_pages, group_nest);
  // An archive is judged here after its extraction, with its PDFs counted, so its page count is
  // given as known. unextracted_archive_refusal is the counterpart that has the catalog alone to
  // go by.
  return refuse(preparation_row_limit_refusal(
                    subject, metrics().prep_rows, rows, pages,
                    archive ? std::optional<ArchiveRowCount>({plans.size(), true}) : std::nullopt),
                refusal);
}

// The reason is told in one place: a caller that passes `refusal` gets the text and has to show
// it, else it goes to the status line. An empty reason means there is nothing to refuse.
bool ProductGuiImportSession::refuse(std::string reason, std::string* refusal) const {
  if (reason.empty()) return false;
  if (refusal != nullptr) {
    *refusal = std::move(reason);
  } else {
    report_refusal("Import refused: " + reason);
  }
  return true;
}

std::vector<std::string> ProductGuiImportSession::import_files(
    const std::vector<std::string>& paths, bool pdf_auto_nest_pages, std::string* refusal) {
  if (refusal != nullptr) refusal->clear();
  const std::vector<FileImportPlanEntry> plans = plan_file_imports(paths);
  // Forgotten only after the planning, which reads the page counts from what was prepared. The
  // other way round, each PDF would be counted again on this thread.
  forget_prepared(paths);
  const std::string subject =
      paths.size() == 1 ? status_path(paths.front()) : std::to_string(paths.size()) + " files";
  if (refuses(subject, plans, pdf_auto_nest_pages, false, refusal)) return {};
  return import_planned(plans, pdf_auto_nest_pages);
}

std::vector<std::string> ProductGuiImportSession::import_planned(
    const std::vector<FileImportPlanEntry>& plans, bool pdf_auto_nest_pages, std::size_t* rows) {
  std::vector<std::string> ids;
  // The returned ids are those of rows made one by one, while add_nest_whole gives a number and no
  // ids. The pages it took are summed here and reach the caller through `rows`; judged by the ids
  // alone, a big PDF would look as if nothing had been added.
  std::size_t taken_whole = 0;
  const auto nested = [&](const FileImportPlanEntry& entry, const std::string& title) {
    report("Multi-page PDF imported to nest: " + title + " (" + std::to_string(entry.page_count) +
           " page(s)).");
  };
  for (const FileImportPlanEntry& entry : plans) {
    // A PDF of thousands of pages whose rows the runtime makes apart, straight into their nest.
    if (pdf_auto_nest_pages && entry.page_count > kNestMembersAddedOneByOne &&
        entry.page_count <= kPreparationRowLimit && callbacks_.add_nest_whole) {
      const std::string title = nest_title(entry.path);
      NewNestMembers pages;
      pages.pdf_path = entry.path;
      pages.pdf_pages = entry.page_count;
      // A result of 0 means the nest was not taken whole. The entry then falls through to the code
      // below and gets one row for each page. The specs are not yet made at this point, which
      // spares them when the nest is taken.
      if (const std::size_t added = callbacks_.add_nest_whole(std::move(pages), title); added > 0) {
        taken_whole += added;
        nested(entry, title);
        continue;
      }
    }
    std::vector<FileImportSpec> planned_now;  // a big PDF's pages, planned once they are added
    // The late specs live for one turn of the loop, so those of several big PDFs are not held at
    // the same time. An entry past the row limit gets none and adds no row.
    if (entry.specs.empty() && entry.page_count <= kPreparationRowLimit) {
      planned_now = page_import_specs(entry.path, entry.page_count);
    }
    const std::vector<std::string> added = import_file_specs(planned_now.empty() ? entry.specs : planned_now);
    ids.insert(ids.end(), added.begin(), added.end());
    // The rows that were really added count as well as the pages: if fewer than two came in, they
    // stay in the list without a nest, and the nest is not reported.
    if (pdf_auto_nest_pages && entry.page_count >= 2 && added.size() >= 2 &&
        callbacks_.move_rows_to_new_nest) {
      const std::string title = nest_title(entry.path);
      // Open only when its pages fit in the list below it: the rows after it stay in sight.
      callbacks_.move_rows_to_new_nest(added, title, entry.page_count <= kNestMembersListedOpen,
                                       true);
      nested(entry, title);
    }
  }
  if (rows != nullptr) *rows = ids.size() + taken_whole;
  return ids;
}

std::size_t ProductGuiImportSession::import_nest_whole(const std::vector<FileImportPlanEntry>& plans,
                                                       bool pdf_auto_nest_pages, const std::string& title) {
  if (!callbacks_.add_nest_whole) return 0;
  std::size_t count = 0;
  // The group is taken whole or not at all: one unfit entry sends all of them back. The 0 returned
  // then means that the caller has to make the rows itself, not that the import failed.
  for (const FileImportPlanEntry& entry : plans) {
    // A PDF nested apart, or one whose pages are planned only as they are added, keeps the road
    // of one row each.
    if ((pdf_auto_nest_pages && entry.page_count >= 2) || entry.specs.size() != entry.page_count) return 0;
    count += entry.specs.size();
  }
  // A group of exactly kNestMembersAddedOneByOne specs still gets single rows; one more makes it a
  // whole nest.
  if (count <= kNestMembersAddedOneByOne) return 0;
  NewNestMembers members;
  members.specs.reserve(count);
  for (const FileImportPlanEntry& entry : plans) {
    members.specs.insert(members.specs.end(), entry.specs.begin(), entry.specs.end());
  }
  return callbacks_.add_nest_whole(std::move(members), title);
}

std::vector<std::string> ProductGuiImportSession::import_file_specs(
    const std::vector<FileImportSpec>& specs) {
  const std::int64_t start = now_ns();
  std::vector<std::string> ids;
  for (const FileImportSpec& spec : specs) {
    if (spec.path.empty() || !callbacks_.add_file_row) continue;
    std::optional<std::string> id = callbacks_.add_file_row(spec);
    // A row that the callback declines, with no id or an empty one, is left out. The ids may
    // therefore be fewer than the specs, and they do not line up with them by position.
    if (id && !id->empty()) ids.push_back(std::move(*id));
  }
  const std::int64_t ms = elapsed_ms(start);
  if (ms >= kSlowSpecsMs || specs.size() >= kManySpecs) {
    const ProductGuiImportSessionMetrics m = metrics();
    trace(TraceLine("import_file_specs")
              .field("ms", ms)
              .field("specs", specs.size())
              .field("added", ids.size())
              .field("prep_rows", m.prep_rows)
              .field("preview_pending", m.preview_pending)
              .field("preview_active", m.preview_active)
              .text());
  }
  return ids;
}

// Imports a folder whose files the caller has already listed. It makes the row-limit check that
// add_paths makes for all its folders and files together, then joins it in import_folder_planned.
void ProductGuiImportSession::import_folder_group(const std::string& folder,
                                                  const std::vector<std::string>& images,
                                                  std::string* refusal) {
  if (refusal != nullptr) refusal->clear();
  if (images.empty()) return;
  const std::vector<FileImportPlanEntry> plans = plan_file_imports(images);
  forget_prepared(images);
  const ProductGuiImportSessionSettings current = settings();
  if (!refuses(status_path(folder), plans, current.pdf_auto_nest_pages != 0,
               current.folder_import_mode != 0, refusal)) {
    import_folder_planned(folder, plans);
  }
}

// Does not look at the row limit: add_paths and import_folder_group have both checked it before
// they call this, and a new caller has to do the same.
void ProductGuiImportSession::import_folder_planned(const std::string& folder,
                                                    const std::vector<FileImportPlanEntry>& plans) {
  if (plans.empty()) return;
  const std::int64_t start = now_ns();
  const ProductGuiImportSessionSettings current = settings();
  const bool pdf_nests = current.pdf_auto_nest_pages != 0;
  // With folder nests on, the whole nest is tried first. If that gives 0, import_planned makes
  // single rows and overwrites `rows` with its own number, so one test for 0 afterwards serves
  // both ways.
  std::size_t rows = current.folder_import_mode != 0 ? import_nest_whole(plans, pdf_nests, nest_title(folder)) : 0;
  const std::vector<std::string> ids = rows == 0 ? import_planned(plans, pdf_nests, &rows) : std::vector<std::string>();
  if (rows == 0) return;
  const std::string count = " (" + std::to_string(rows) + " file(s)).";
  if (current.folder_import_mode != 0) {
    // After a whole nest `ids` is empty, and the move is skipped because the rows are in their
    // nest already. Moving is for rows that were added to the list one by one.
    if (callbacks_.move_rows_to_new_nest && !ids.empty()) {
      callbacks_.move_rows_to_new_nest(ids, nest_title(folder), false, false);
    }
    const std::int64_t ms = elapsed_ms(start);
    if (ms >= kSlowMs || plans.size() >= kManyImages) {
      const ProductGuiImportSessionMetrics m = metrics();
      trace(TraceLine("folder_import_to_nest")
                .field("ms", ms)
                .field("images", plans.size())
                .field("added", rows)
                .field("prep_rows", m.prep_rows)
                .field("folder", trace_path(folder))
                .text());
    }
    report("Folder imported to nest: " + status_path(folder) + count);
  } else {
    report("Folder imported to list: " + status_path(folder) + count);
  }
}

ZipExtractResult ProductGuiImportSession::extract_archive(const std::string& zip_path,
                                                          std::int64_t start, std::int64_t* ms) {
  // The extraction made apart, when there is one (import_zip_archive forgets it).
  if (const std::optional<ImportPrepared> done =
          preparations_ ? preparations_->prepared_of(zip_path) : std::nullopt) {
    *ms = done->ms;
    // A result without an archive comes from a preparation that was cancelled or threw, for which
    // ImportPreparations::run stores an empty entry. It is reported as a cancelled extraction
    // instead of being tried again on this thread.
    if (done->archive) return *done->archive;
    ZipExtractResult cancelled;
    cancelled.error = "the extraction was cancelled.";
    return cancelled;
  }
  ZipExtractResult extracted = extract_or_refuse(zip_path, callbacks_.extract_zip);
  *ms = elapsed_ms(start);
  return extracted;
}

void ProductGuiImportSession::import_zip_archive(const std::string& zip_path,
                                                 std::string* refusal) {
  if (refusal != nullptr) refusal->clear();
  if (zip_path.empty()) return;
  // Refused from its catalog, before its extraction, while the list has no room for its files.
  if (const std::optional<ImportPrepared> counted =
          preparations_ ? preparations_->prepared_of(zip_path) : std::nullopt;
      counted && counted->refused_unextracted) {
    // Forgotten before it is judged again, now with the nest row and the list as it is. If there
    // is room after all, extract_archive finds no result and extracts the archive in place.
    forget_prepared({zip_path});
    if (refuse(unextracted_archive_refusal(status_path(zip_path), *counted, metrics().prep_rows,
                                           settings().archive_import_mode != 0),
               refusal)) {
      return;
    }
  }
  const std::int64_t start = now_ns();
  std::int64_t extract_ms = 0;
  const ZipExtractResult extracted = extract_archive(zip_path, start, &extract_ms);
  // What was prepared of the archive and its PDFs is taken once, whatever comes of the import,
  // so that a later import of the archive extracts it again.
  struct Forget {
    ProductGuiImportSession& session;
    const std::string& path;
    // Runs at every return below and also when an exception leaves the function. It must not run
    // earlier: plan_file_imports still needs the page counts of the PDFs inside, which go together
    // with the archive's entry. Both members are references, so the session and the path have to
    // outlive the guard, as they do within this call.
    ~Forget() { session.forget_prepared({path}); }
  } forget{*this, zip_path};
  if (extract_ms >= kSlowMs || extracted.files.size() >= kManyImages) {
    trace(TraceLine("zip_extract")
              .field("ms", extract_ms)
              .field("ok", extracted.ok ? 1 : 0)
              .field("images", extracted.files.size())
              .field("zip", trace_path(zip_path))
              .text());
  }
  if (!extracted.ok) {
    // When the source was not ready, the words from not_an_archive_words come first and replace
    // the extraction's error. Otherwise the error stands in brackets, followed by advice if there
    // is any: an error "X" without advice gives "ZIP import failed: a.zip (X)".
    std::string text = "ZIP import failed: " + status_path(zip_path);
    const std::string none =
        extracted.source_not_ready ? not_an_archive_words(zip_path, ArchiveMetIn::import) : std::string();
    if (!none.empty()) {
      text += ": " + none + ".";
    } else if (!extracted.error.empty()) {
      const std::string then = archive_refusal_what_to_do(extracted.error, ArchiveMetIn::import);
      text += " (" + extracted.error + ")" + then + (then.empty() ? "" : ".");
    }
    // Goes to the status line even when the caller passed `refusal`; that string carries only
    // refusals for want of room in the list.
    report_refusal(text);
    return;
  }
  if (extracted.files.empty()) {
    report_refusal("ZIP import has no supported images: " + status_path(zip_path) + ": " +
                   std::string(kNoImportableFileInArchive));
    return;
  }
  const ProductGuiImportSessionSettings current = settings();
  const std::vector<FileImportPlanEntry> plans = plan_file_imports(extracted.files);
  // The limit is checked again with the real page counts. The catalog check took each file for one
  // row, but a PDF of 40 pages among them brings 40, and the list may have grown since.
  if (refuses(status_path(zip_path), plans, current.pdf_auto_nest_pages != 0,
              current.archive_import_mode != 0, refusal, true)) {
    return;
  }
  const bool pdf_nests = current.pdf_auto_nest_pages != 0;
  std::size_t rows = current.archive_import_mode != 0 ? import_nest_whole(plans, pdf_nests, nest_title(zip_path)) : 0;
  const std::vector<std::string> ids = rows == 0 ? import_planned(plans, pdf_nests, &rows) : std::vector<std::string>();
  if (rows == 0) return;
  // Set past the last early return, so add_paths counts the archive only when it really added
  // rows.
  zip_import_added_rows = true;
  const std::string count = " (" + std::to_string(rows) + " file(s)).";
  if (current.archive_import_mode != 0) {
    if (callbacks_.move_rows_to_new_nest && !ids.empty()) {
      callbacks_.move_rows_to_new_nest(ids, nest_title(zip_path), false, false);
    }
    const std::int64_t ms = elapsed_ms(start);
    if (ms >= kSlowMs || extracted.files.size() >= kManyImages) {
      const ProductGuiImportSessionMetrics m = metrics();
      trace(TraceLine("zip_import_to_nest")
                .field("ms", ms)
                .field("images", extracted.files.size())
                .field("added", rows)
                .field("prep_rows", m.prep_rows)
                .field("zip", trace_path(zip_path))
                .text());
    }
    report("ZIP imported to nest: " + status_path(zip_path) + count);
  } else {
    report("ZIP imported to list: " + status_path(zip_path) + count);
  }
}

std::vector<std::string> scan_import_folder(const std::string& folder,
                                            std::vector<ImportRefusal>* refused) {
  // The budget is the largest std::size_t, so a listing always comes back and can be dereferenced.
  // A walk that fails part of the way gives the files found up to then.
  FolderListing listing = *list_import_folder(folder, std::numeric_limits<std::size_t>::max());
  if (refused != nullptr) {
    // Appended and not assigned, because classify_import_paths gathers the refusals of several
    // paths in one vector.
    refused->insert(refused->end(), std::make_move_iterator(listing.refused.begin()),
                    std::make_move_iterator(listing.refused.end()));
  }
  return std::move(listing.images);
}

std::optional<FolderListing> list_import_folder(const std::string& folder, std::size_t entry_budget,
                                                const std::function<bool()>& ending) {
  FolderListing listing;
  std::vector<std::string>& images = listing.images;
  if (folder.empty()) return listing;
  const auto refuse = [&](std::string path, const char* reason) {
    listing.refused.push_back({std::move(path), reason});
  };
  namespace fs = std::filesystem;
  std::size_t entries = 0;
  try {
    for (fs::recursive_directory_iterator it(utf8_path(folder)), end; it != end; ++it) {
      // Every entry met counts, subfolders and unsupported files too, since each costs time. With
      // a budget of 3 the fourth entry returns nothing, and the part already listed is dropped.
      if (++entries > entry_budget) return std::nullopt;
      if (ending && ending()) throw RipCancelledError("the folder's listing was stopped.");
      std::string path = path_utf8(it->path());
      if (!is_supported_image_extension(path)) continue;
      // The entry's own kind and size, from one lstat: links are not followed, a named pipe or
      // a device under a picture's name is never opened, and an empty file holds no picture.
      struct stat own {};
      if (::lstat(path.c_str(), &own) != 0) {
        Logger::warn("ProductGuiRuntimeMain: folder import skipped ", path, ": ",
                     system_error_text(errno));
        continue;
      }
      if (S_ISDIR(own.st_mode)) continue;
      if (S_ISLNK(own.st_mode)) {
        refuse(std::move(path), kImportRefusedLink);
      } else if (!S_ISREG(own.st_mode)) {
        refuse(std::move(path), kImportRefusedNotRegular);
      } else if (own.st_size == 0) {
        refuse(std::move(path), kImportRefusedEmpty);
      } else {
        images.push_back(std::move(path));
      }
    }
  } catch (const RipCancelledError&) {
    // Passed on so that a stopped listing is not taken for the folder's content. Another failure
    // of the walk is logged instead, and the files found before it are kept.
    throw;
  } catch (const std::exception& e) {
    Logger::warn("ProductGuiRuntimeMain: folder import scan failed for ", folder, ": ", e.what());
  }
  // The directory iterator promises no order, so the sort makes the order of the rows the same at
  // each import. Paths compare as plain text: "a10.png" comes before "a2.png".
  std::sort(images.begin(), images.end());
  return listing;
}

std::vector<std::string> ProductGuiImportSession::refusal_lines(
    const std::vector<ImportRefusal>& refused) const {
  // A folder of thousands of links is not said file by file.
  constexpr std::size_t kNamedRefusals = 20;
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < refused.size() && i < kNamedRefusals; ++i) {
    // The reason follows the path with nothing in between, so its text has to bring its own
    // punctuation or space.
    lines.push_back("Import refused: " + status_path(refused[i].path) + refused[i].reason);
  }
  // For 23 refusals there are 20 lines with names and a last one that says 3 more. With exactly 20
  // the last line is left out.
  if (refused.size() > kNamedRefusals) {
    lines.push_back("Import refused " + std::to_string(refused.size() - kNamedRefusals) +
                    " more file(s): links inside a folder, empty files or files that are not "
                    "regular files.");
  }
  return lines;
}

std::string import_path_file_name(const std::string& path) {
  auto cut = path.rfind('\\');
  if (cut == std::string::npos) cut = path.rfind('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string import_file_title(const std::string& path, std::uint32_t page_index,
                              std::uint32_t page_count) {
  std::string title = import_path_file_name(path);
  if (page_count <= 1) return title;
  // The index counts from 0 and the title from 1: index 2 of 5 pages of "book.pdf" gives "book.pdf
  // p. 3/5". A file of a single page keeps its plain name.
  return title + " p. " + std::to_string(page_index + 1) + "/" + std::to_string(page_count);
}

FileImportSpec page_import_spec(const std::string& path, std::uint32_t page_index, std::uint32_t page_count) {
  FileImportSpec spec;
  spec.path = path;
  spec.page_index = page_index;
  spec.page_count = page_count;
  spec.title = import_file_title(path, page_index, page_count);
  return spec;
}

std::string preparation_row_limit_refusal(const std::string& subject, std::uint64_t listed,
                                          std::uint64_t rows, std::uint64_t pages,
                                          const std::optional<ArchiveRowCount>& archive) {
  // `listed` is compared first because the subtraction is unsigned: with more rows listed than the
  // limit it would wrap to a huge number and let the import through. Filling the list exactly is
  // allowed: if the limit were 100 with 90 rows listed, 10 more would pass and 11 would be
  // refused.
  if (listed <= kPreparationRowLimit && rows <= kPreparationRowLimit - listed) return {};
  std::string what = std::to_string(rows) + " row(s) for " + std::to_string(pages) + " page(s)";
  if (archive) {
    // An archive's rows are for its files; its PDFs add a row for each page past their first.
    what = (archive->pages_counted ? "" : "at least ") + std::to_string(rows) + " row(s) for the " +
           std::to_string(archive->files) + " file(s) it holds";
    // For 3 files not yet extracted the text begins "at least 3 row(s) for the 3 file(s) it
    // holds". Once they are counted and come to 7 pages without a nest, it reads "7 row(s) for the
    // 3 file(s) it holds", with the 7 pages named in brackets.
    if (!archive->pages_counted) {
      what += " (a row for each page of its PDFs)";
    } else if (pages != archive->files) {
      what += " (" + std::to_string(pages) + " page(s): a row for each page of its PDFs)";
    }
  }
  return subject + " would add " + what + " to the " + std::to_string(listed) +
         " row(s) listed; the preparation list holds at most " +
         std::to_string(kPreparationRowLimit) + " rows.";
}

std::size_t count_folder_images(const std::vector<FileImportFolderGroup>& folders) {
  std::size_t total = 0;
  for (const FileImportFolderGroup& group : folders) total += group.images.size();
  return total;
}

}  // namespace ryn::gui::runtime

namespace ryn::gui {

FileImportSpec NewNestMembers::spec(std::size_t index) const {
  // pdf_pages decides between two kinds of nest: ready specs, read by index, or the pages of one
  // PDF, whose specs are made on demand so that thousands need not be stored. The index is not
  // checked here and has to be below the number of members.
  if (pdf_pages == 0) return specs[index];
  return runtime::page_import_spec(pdf_path, static_cast<std::uint32_t>(index), pdf_pages);
}

}  // namespace ryn::gui
