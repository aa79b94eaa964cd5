#include "runtime/hotfolder/hotfolder_intake.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "hotfolder/hot_folder_service.h"
#include "hotfolder/hot_folder_session.h"
#include "hotfolder/hot_folder_state.h"
#include "runtime/core/preparation_display.h"
#include "runtime/core/preparation_row_lookup.h"
#include "runtime/core/preparation_row_source.h"
#include "runtime/core/preparation_selection.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/rip_exit_words.h"
#include "runtime/core/runtime_results.h"
#include "runtime/core/runtime_state.h"
#include "runtime/core/source_identity_matching.h"
#include "runtime/hotfolder/hotfolder_lifecycle.h"
#include "runtime/jobs/preparation_rows.h"
#include "runtime/jobs/rip_job_state.h"
#include "runtime/jobs/workspace_session.h"
#include "runtime/previews/file_preview_queue.h"
#include "runtime/previews/preview_rows.h"
#include "runtime/previews/preview_state.h"

namespace ryn::gui::runtime {

namespace {

// Indexes of the telemetry counters.
constexpr std::int32_t kImported = 1;
constexpr std::int32_t kQueuedForRip = 2;
constexpr std::int32_t kDroppedInvalid = 7;
constexpr std::int32_t kDroppedDuplicate = 8;

// Ready files imported per poll at most, and the time after which a poll stops taking more: the
// drain's whole work counts (the events, the rows made ready for matching, the imports), so that
// with the batch's writes, the snapshot and the window's apply a frame stays under 100 ms.
constexpr std::size_t kIntakeBatchFiles = 100;
constexpr auto kIntakeBatchBudget = std::chrono::milliseconds(30);
// While files keep arriving, a batch saves the workspace unless a batch saved it less than this
// long ago: a save writes the whole list, and after every small batch of a long drop it would
// take more of the GUI thread than the imports. The batch that empties the backlog always saves.
constexpr auto kIntakeSaveInterval = std::chrono::seconds(1);
// While an auto-RIP item is still being read for the first time, the queue is looked at again
// this long after a poll (the window polls only every 30 s when nothing else runs): the item
// goes to the RIP as soon as it has been read.
constexpr int kIntentCheckPollMs = 250;
constexpr auto kIntentCheckCheap = std::chrono::milliseconds(5);
constexpr int kIntentCheckSpacing = 20;

std::int64_t now_seconds(const ProductGuiHotFolderSession& session) {
  if (session.now_unix_seconds) return session.now_unix_seconds();
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::chrono::steady_clock::time_point now_steady(const ProductGuiHotFolderSession& session) {
  return session.now_steady ? session.now_steady() : std::chrono::steady_clock::now();
}

void log_line(ProductQtRuntimeService& service, std::string line) {
  service.runtime_state.append_log_line(std::move(line));
}

// Why auto RIP cannot take an item without the operator: artwork too large for the sheet at its
// size (a nest, through its members). Only the operator can change that; retrying would repeat
// the refusal at every trigger and every start, hold back the items queued with it, and, once the
// operator has resized the item, rip and send a job nobody asked for.
std::string operator_needed_reason(ProductQtRuntimeService& service,
                                   const qtui::PreparationRow& row) {
  if (row.kind != "nest") return row_sheet_fit_error(service, row);
  for (const qtui::PreparationRow& member : service.preparation_rows) {
    if (member.kind != "nest_file" || member.parent_id != row.id) continue;
    if (std::string reason = row_sheet_fit_error(service, member); !reason.empty()) return reason;
  }
  return {};
}

// The intent leaves the queue once, with its reason, in the history; the item stays in the
// list. The log panel hears of it unless the reason was said there already: a file that cannot
// be read is said once, on its row, when it is found (runtime/previews/file_preview_queue.h).
void leave_to_operator(ProductQtRuntimeService& service, const HotFolderAutoRipIntent& intent,
                       const std::string& reason, bool said) {
  ProductGuiHotFolderSession& session = service.hotfolder_session;
  session.runtime.forget_intent_key(intent);
  session.runtime.add_counter(session.service.get(), kDroppedInvalid, 1);
  HotFolderEvent event;
  event.level = HotFolderEventLevel::warning;
  event.kind = HotFolderEventKind::dropped_invalid;
  event.message = "Hot Folder auto RIP left to the operator: " + reason;
  if (!said) log_line(service, "[WARN] " + event.message);
  record_hotfolder_event(service, std::move(event));
}

// Where an item stands with its first read (the metadata probe, then the thumbnail's decode of
// the whole picture): a truncated file fails there, long before a RIP would read it.
enum class ItemCheck { passed, waiting, failed };

ItemCheck file_check(ProductQtRuntimeService& service, const qtui::PreparationRow& row,
                     std::string* reason) {
  if (!row.source_error.empty()) {
    *reason = (row.title.empty() ? row.id : row.title) + " cannot be read: " + row.source_error;
    return ItemCheck::failed;
  }
  return service.file_preview_pending_for_row(row.id) ? ItemCheck::waiting : ItemCheck::passed;
}

// A nest stands with its files: failed with the first that failed (the nest named, as it is
// what waits), else waiting while any is read.
ItemCheck item_check(ProductQtRuntimeService& service, const qtui::PreparationRow& row,
                     std::string* reason) {
  if (row.kind != "nest") return file_check(service, row, reason);
  ItemCheck check = ItemCheck::passed;
  for (const qtui::PreparationRow& member : service.preparation_rows) {
    if (member.kind != "nest_file" || member.parent_id != row.id) continue;
    const ItemCheck own = file_check(service, member, reason);
    if (own == ItemCheck::failed) {
      *reason = "the nest " + (row.title.empty() ? row.id : row.title) +
                " is not ripped, as its file " + *reason;
      return own;
    }
    if (own == ItemCheck::waiting) check = own;
  }
  return check;
}

// Pending intents whose item failed its first read, or that only the operator can fit, leave the
// queue now with their line, whether or not a RIP may start: not at the next start of the
// program, and never as a RIP of a file that cannot be read. The keys of the intents whose item is
// still being read come back; `changed` is set when an intent left.
std::set<std::string> settle_checked_intents(ProductQtRuntimeService& service, bool& changed) {
  HotFolderRuntime& runtime = service.hotfolder_session.runtime;
  std::set<std::string> reading;
  std::deque<HotFolderAutoRipIntent> kept;
  for (HotFolderAutoRipIntent& intent : runtime.pending_intents) {
    const std::string key = hotfolder_intent_key(intent);
    const qtui::PreparationRow* row =
        runtime.pending_intent_keys.count(key) != 0 ? service.find_row(intent.id) : nullptr;
    // The size is known from the metadata, before the thumbnail's read ends.
    std::string reason;
    const ItemCheck check = row != nullptr ? item_check(service, *row, &reason) : ItemCheck::passed;
    if (check != ItemCheck::failed && row != nullptr)
      reason = operator_needed_reason(service, *row);
    if (!reason.empty()) {
      // A file's failure was said by its read; a nest's wait for it was not.
      leave_to_operator(service, intent, reason, check == ItemCheck::failed && row->kind != "nest");
      changed = true;
      continue;
    }
    if (check == ItemCheck::waiting) reading.insert(key);
    kept.push_back(std::move(intent));
  }
  runtime.pending_intents = std::move(kept);
  return reading;
}

// An auto-RIP job a start found without its row (a kill came after the hot folder saved the job
// but before the list held its row) waits for nothing once rows hold its file again: the file is
// theirs, and their own jobs, if any, rip it. Left, it would read as waiting for good.
void forget_intents_left_without_rows(ProductQtRuntimeService& service, const SourceIdentitySnapshot& identity) {
  ProductGuiHotFolderSession& session = service.hotfolder_session;
  std::vector<HotFolderAutoRipIntent>& left = session.runtime.unresolved_intents;
  const auto dropped = std::erase_if(left, [&identity](const HotFolderAutoRipIntent& intent) {
    return sources_equal(intent.source_snapshot, identity);
  });
  if (dropped == 0) return;
  log_line(service, "[INFO] Hot Folder: " + normalize_path_utf8(identity.normalized_path) +
                        " is in the list again; the auto-RIP job a start found without its row is "
                        "dropped.");
  session.persist_runtime_state();
}

// The row (`listed` when it is in the list) marked as holding the hot-folder source.
void adopt_row(ProductQtRuntimeService& service, const std::string& row_id, const qtui::PreparationRow* listed,
               const SourceIdentitySnapshot& identity) {
  RuntimeFilePreviewMeta& meta = service.file_preview_meta[row_id];
  meta.identity = identity;
  meta.has_identity = true;
  meta.source_lifecycle_managed = true;
  if (!meta.source_path.empty() || listed == nullptr) return;
  meta.source_path = preparation_row_source_path(*listed);
  meta.page_index = listed->page_index;
  meta.page_count = listed->page_count == 0 ? 1 : listed->page_count;
}

RuntimeRowSourceEntry row_source_entry(ProductQtRuntimeService& service,
                                       const qtui::PreparationRow& row) {
  RuntimeRowSourceEntry entry;
  entry.row_id = row.id;
  entry.kind = row.kind;
  entry.source_path = preparation_row_source_path(row);
  if (const RuntimeFilePreviewMeta* meta = file_preview_meta_for_row(service, row)) {
    entry.identity = meta->identity;
    entry.managed = meta->source_lifecycle_managed;
  }
  return entry;
}

// What a batch of the intake keeps from one ready file to the next: the rows made ready for
// matching (kept in step with the list as files are imported and rows adopted), and what is to
// be written at the batch's end: the runtime state and the workspace, once each. One file
// imported alone has a batch of its own.
struct IntakeBatch {
  RuntimeRowSourceIndex rows;
  bool save_workspace = false;
  bool persist_runtime_state = false;
  bool persist_history = false;
  bool drained = false;  // a batch of the drain (else one file imported alone)
  // Items the auto-RIP backlog refused, by their labels: said together at the batch's end.
  std::vector<std::string> backlog_skipped;
  // Sources skipped as already in the list, and the line of the first (see skip_loaded_source).
  std::size_t loaded_skipped = 0;
  std::string first_loaded_line;
};

bool enqueue_intent(ProductQtRuntimeService& service, const HotFolderAutoRipIntent& intent,
                    const std::string& label, IntakeBatch* batch, bool save = true);
void queue_auto_rip_for_rows(ProductQtRuntimeService& service, const std::vector<std::string>& row_ids,
                             IntakeBatch* batch);

bool workspace_saved_within(ProductQtRuntimeService& service, std::chrono::seconds interval) {
  const auto& saved_at = preview_state(service).hotfolder_workspace_saved_at;
  return saved_at && now_steady(service.hotfolder_session) - *saved_at < interval;
}

// A ready file the import session refused (a list that would pass its row limit): said in the
// log, the status line and the history, and counted; the file stays in the folder. The refusal
// holds until the file changes or the operator adds it: `sources` (the file, or the files of a
// refused folder) are kept out of the next imports in the processed-sources journal, so a later
// start, or a list with room by then, does not take them unasked.
void refuse_ready_file(ProductQtRuntimeService& service, const std::string& import_path,
                       const std::string& reason, IntakeBatch& batch,
                       const std::vector<HotFolderReadyFile>& sources) {
  ProductGuiHotFolderSession& session = service.hotfolder_session;
  session.runtime.add_counter(session.service.get(), kDroppedInvalid, 1);
  batch.persist_runtime_state = true;
  HotFolderEvent event;
  event.level = HotFolderEventLevel::warning;
  event.kind = HotFolderEventKind::dropped_invalid;
  event.source_path = normalize_path_utf8(import_path);
  event.message = "Hot Folder import refused: " + reason;
  log_line(service, "[WARN] " + event.message);
  set_runtime_status_text(service.runtime_state, event.message);
  record_hotfolder_event(service, std::move(event));
  std::string error;
  if (sources.empty() || session.mark_processed(sources, error)) return;
  log_line(service, "[WARN] Hot Folder: " + normalize_path_utf8(import_path) +
                        " may be taken again at a later scan: " + error);
}

// An event of a batch: in the history and the status line at once, the history written once at
// the batch's end (a PDF of thousands of pages queued for auto RIP past the backlog's limit
// brings an event per page, and a write after each held the window for minutes).
void record_batch_event(ProductQtRuntimeService& service, HotFolderEvent event, IntakeBatch* batch) {
  if (batch == nullptr) {
    record_hotfolder_event(service, std::move(event));
    return;
  }
  ProductGuiHotFolderSession& session = service.hotfolder_session;
  session.runtime.append_event(event, now_seconds(session));
  if (!event.message.empty() && session.callbacks.event_recorded) session.callbacks.event_recorded(event);
  batch->persist_history = true;
}

// Items the auto-RIP backlog refused, said at once in the log and the status line, in one line
// however many (a PDF of thousands of pages brings a row each): they stay in the list and wait
// for the operator's Send to RIP. The history keeps an event per item.
void say_backlog_skipped(ProductQtRuntimeService& service, const std::vector<std::string>& labels) {
  if (labels.empty()) return;
  constexpr std::size_t kNamed = 3;
  std::string names;
  for (std::size_t i = 0; i < labels.size() && i < kNamed; ++i) {
    names += (i == 0 ? "" : ", ") + labels[i];
  }
  if (labels.size() > kNamed) names += " and " + std::to_string(labels.size() - kNamed) + " more";
  const std::int64_t limit = effective_max_pending_intents(service.hotfolder_session.settings);
  const bool one = labels.size() == 1;
  const std::string text =
      "Hot Folder auto RIP skipped " +
      (one ? names : std::to_string(labels.size()) + " items (" + names + ")") + ": " +
      std::to_string(limit) + " item(s) already wait for auto RIP, the most allowed. " +
      (one ? "It stays" : "They stay") + " in the list for Send to RIP.";
  log_line(service, "[WARN] " + text);
  set_runtime_status_text(service.runtime_state, text);
}

// A source skipped as already in the list. One in a batch is said in the log panel as it is. The
// hot folder's first scan after a start offers again every source not done yet, those of the
// nests restored with the list too (a folder nest of thousands of files in one go): of two or
// more, each line goes to the log file only, and the batch's end says how many in the panel.
void skip_loaded_source(IntakeBatch& batch, std::string line) {
  if (++batch.loaded_skipped == 1) {
    batch.first_loaded_line = std::move(line);
    return;
  }
  if (batch.loaded_skipped == 2) {
    write_log_file_line(std::exchange(batch.first_loaded_line, {}));
  }
  write_log_file_line(line);
}

void say_loaded_skipped(ProductQtRuntimeService& service, std::size_t& skipped, std::string& first_line) {
  if (skipped == 1) {
    log_line(service, std::move(first_line));
  } else if (skipped > 1) {
    log_line(service, "[INFO] Hot Folder skipped " + std::to_string(skipped) +
                      " already loaded sources (each is named in the log file).");
  }
  skipped = 0;
  first_line.clear();
}

// The sources a drain skipped as already listed are said together with those of the polls
// before and after it while the same arrival goes on: a start's scans offer again every source
// not done yet, a scan's worth at a time and, on a busy machine, a file or two a poll (each poll's
// share of the work is bounded), and each poll said its own (a line per file). They are said once
// no ready file waits and no scan has offered more for a scan interval and a second, or once the
// first of them is kAtMost old whatever comes.
void settle_loaded_skipped(ProductQtRuntimeService& service, bool files_wait) {
  RuntimePreviewState& state = preview_state(service);
  if (state.hotfolder_loaded_skipped == 0) return;
  constexpr auto kAtMost = std::chrono::seconds(10);
  const ProductGuiHotFolderSession& session = service.hotfolder_session;
  const auto quiet = std::chrono::seconds(std::max(session.settings.scan_interval_seconds, 1) + 1);
  const auto now = now_steady(session);
  if ((!files_wait && now - state.hotfolder_loaded_last_at >= quiet) ||
      now - state.hotfolder_loaded_first_at >= kAtMost) {
    say_loaded_skipped(service, state.hotfolder_loaded_skipped, state.hotfolder_first_loaded_line);
    return;
  }
  if (files_wait) return;  // the poll that takes them comes anyway
  const auto due = std::chrono::ceil<std::chrono::milliseconds>(state.hotfolder_loaded_last_at + quiet - now);
  (void)schedule_main_window_refresh(static_cast<int>(std::max<std::int64_t>(1, due.count())));
}

// The end of a batch: the runtime state, then the workspace, each written once. A batch of a
// drain has the workspace copied here and written apart from the GUI thread (a save of a long
// list would otherwise hold the window for as long as its JSON takes to make and write); one
// file imported alone is saved before the call returns.
void write_batch(ProductQtRuntimeService& service, IntakeBatch& batch) {
  if (!batch.drained) say_loaded_skipped(service, batch.loaded_skipped, batch.first_loaded_line);
  say_backlog_skipped(service, batch.backlog_skipped);
  batch.backlog_skipped.clear();
  if (batch.persist_history) service.hotfolder_session.persist_history();
  if (batch.persist_runtime_state) service.hotfolder_session.persist_runtime_state();
  // While sources of removed rows are still being deleted the list is saved by the poll that
  // ends the hold (ProductQtRuntimeService::workspace_save_holds).
  if (batch.save_workspace && service.workspace_save_holds == 0) {
    if (batch.drained) {
      save_workspace_session_in_background(service);
    } else {
      service.hooks().save_workspace_session(service);
    }
  }
  batch.persist_runtime_state = batch.save_workspace = false;
}

void index_all_rows(ProductQtRuntimeService& service, RuntimeRowSourceIndex& index) {
  index.clear();
  for (const qtui::PreparationRow& row : service.preparation_rows) {
    index.set(row_source_entry(service, row));
  }
}

// Whether the index's entry still says what row_source_entry would say of the row now.
bool entry_holds_row(ProductQtRuntimeService& service, const RuntimeRowSourceEntry& entry,
                     const qtui::PreparationRow& row) {
  if (entry.row_id != row.id || entry.kind != row.kind ||
      entry.source_path != preparation_row_source_path(row)) {
    return false;
  }
  const RuntimeFilePreviewMeta* meta = file_preview_meta_for_row(service, row);
  return meta != nullptr
             ? entry.identity == meta->identity && entry.managed == meta->source_lifecycle_managed
             : entry.identity == SourceIdentity{} && !entry.managed;
}

// Rows made ready between two looks at the clock while the index catches up with the list.
constexpr std::size_t kIndexClockSpacing = 64;

// The first place at which the index holds another row than the list; the index's size when
// all it holds is in its place.
std::size_t first_out_of_place(const RuntimeRowSourceIndex& index, const std::vector<qtui::PreparationRow>& rows) {
  const std::size_t held = std::min(index.size(), rows.size());
  for (std::size_t i = 0; i < held; ++i) {
    if (index.entry(i).row_id != rows[i].id) return i;
  }
  return held;
}

// Brings the index kept from the last batch up to the list as it is now, as far as `until`
// allows: true once it holds every row. The rows it lacks are made ready a slice at a time, so
// that a long list restored at a start (or changed all through) costs a poll about `until` and
// not the whole list at once; the ready files wait in the backlog until the index holds the
// whole list, as an answer from a part of the list could import a source it already holds.
// A row to add that the index already holds at an earlier place means rows were put in before
// the ones it holds (a new nest goes above the list's files): the index keeps the rows before
// the first that moved and goes on from there (taking that row again in place would leave the
// index short of the list for ever, and the hot folder taking no file).
// Once it reaches the list's end the index is looked over against the list (the poll that then
// takes files): a row changed in its place is made ready again alone, and what was seen of the
// files is forgotten (a batch looks at them again); a row gone, moved or put in before others
// puts every later row out of place, and the index keeps the rows before it and makes the rest
// ready again.
bool catch_up_index(ProductQtRuntimeService& service, RuntimeRowSourceIndex& index,
                    std::chrono::steady_clock::time_point until) {
  const std::vector<qtui::PreparationRow>& rows = service.preparation_rows;
  for (;;) {
    while (index.size() < rows.size()) {
      const std::size_t end = std::min(rows.size(), index.size() + kIndexClockSpacing);
      for (std::size_t i = index.size(); i < end; ++i) {
        if (index.contains(rows[i].id)) {
          index.truncate(first_out_of_place(index, rows));
          break;
        }
        index.set(row_source_entry(service, rows[i]));
      }
      if (index.size() < rows.size() && now_steady(service.hotfolder_session) >= until) return false;
    }
    std::size_t out_of_place = rows.size();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (index.entry(i).row_id != rows[i].id) {
        out_of_place = i;
        break;
      }
      if (!entry_holds_row(service, index.entry(i), rows[i])) index.set(row_source_entry(service, rows[i]));
    }
    index.truncate(out_of_place);
    if (out_of_place == rows.size()) break;
  }
  index.forget_looks();
  return true;
}

// The places of the rows of `ids`. A file matched to its rows looks up one or a few of them:
// through the list's memory of where each row is, as a walk of the list for each file of a big
// drop held the window (3,000 listed files checked against 13,000 rows after a start: 450 ms).
// The many rows an import adds are found in one walk (new ids are not in that memory yet).
std::vector<std::size_t> places_of_rows(ProductQtRuntimeService& service,
                                        const std::vector<std::string>& ids) {
  constexpr std::size_t kLookedUpAlone = 16;
  if (ids.size() > kLookedUpAlone) return preparation_row_places(service.preparation_rows, ids);
  std::vector<std::size_t> places;
  places.reserve(ids.size());
  for (const std::string& id : ids) {
    const qtui::PreparationRow* row = service.find_row(id);
    places.push_back(row == nullptr ? kRowNotListed
                                    : static_cast<std::size_t>(row - service.preparation_rows.data()));
  }
  return places;
}

void index_rows(ProductQtRuntimeService& service, RuntimeRowSourceIndex& index,
                const std::vector<std::string>& ids) {
  for (const std::size_t place : places_of_rows(service, ids)) {
    if (place != kRowNotListed)
      index.set(row_source_entry(service, service.preparation_rows[place]));
  }
}

// The rows an import added, made ready for matching. An import that also took rows away or put
// them in before others leaves the index out of place: it is made again from the first row that
// moved, a slice a poll (catch_up_index), and the batch takes no more files meanwhile.
void index_added_rows(ProductQtRuntimeService& service, RuntimeRowSourceIndex& index,
                      const std::vector<std::string>& added) {
  if (index.size() + added.size() == service.preparation_rows.size()) {
    index_rows(service, index, added);
  } else {
    (void)catch_up_index(service, index, now_steady(service.hotfolder_session));
  }
}

// The rows of the list the index does not hold yet, in list order. An import appends its rows,
// so the list's tail is looked at first; anything else is found by going through the list.
std::vector<std::string> rows_not_indexed(const ProductQtRuntimeService& service,
                                          const RuntimeRowSourceIndex& index) {
  const std::vector<qtui::PreparationRow>& rows = service.preparation_rows;
  std::vector<std::string> added;
  if (rows.size() >= index.size()) {
    bool tail = true;
    for (std::size_t i = index.size(); i < rows.size() && tail; ++i) {
      tail = !index.contains(rows[i].id);
    }
    if (tail) {
      for (std::size_t i = index.size(); i < rows.size(); ++i) added.push_back(rows[i].id);
      return added;
    }
  }
  for (const qtui::PreparationRow& row : rows) {
    if (!index.contains(row.id)) added.push_back(row.id);
  }
  return added;
}

// True when the ready file is not to be imported: an empty file (refused: it holds no picture, and
// a row of it could only say "Cannot read file"; it stays in the folder like a file the import
// refuses, and a writer that fills it later makes a new version that the scan offers again), or
// a source already listed (its unmanaged rows adopted, counted as a duplicate).
bool refused_or_loaded(ProductQtRuntimeService& service, const HotFolderReadyFile& ready,
                       const std::string& import_path, IntakeBatch& batch) {
  if (ready.kind != 1 && ready.size_bytes == 0) {
    refuse_ready_file(service, import_path,
                      normalize_path_utf8(import_path) +
                          " is empty (0 bytes): there is no picture to import; copy or save the artwork "
                          "into the hot folder again, whole.",
                      batch, {ready});
    return true;
  }
  ProductGuiHotFolderSession& session = service.hotfolder_session;
  // Offered by a scan and marked processed since (its RIP, queued again at the start, ended in
  // between): the same file is not imported and ripped a second time.
  if (ready.kind != 1) {
    const HotFolderProcessedSource same{ready.normalized_path, ready.size_bytes,
                                        ready.last_write_unix_seconds, ready.content_signature};
    const std::vector<HotFolderProcessedSource>& processed = session.processed_sources;
    if (std::find(processed.begin(), processed.end(), same) != processed.end()) {
      session.runtime.add_counter(session.service.get(), kDroppedDuplicate, 1);
      batch.persist_runtime_state = true;
      log_line(service, "[INFO] Hot Folder skipped already processed source: " +
                            normalize_path_utf8(import_path));
      return true;
    }
  }
  // A list changed behind the batch's back (a row removed) is made ready again.
  if (batch.rows.size() != service.preparation_rows.size()) index_all_rows(service, batch.rows);
  RuntimeRowSourceMatch match = batch.rows.match(ready);
  if (!match.any_match) return false;
  if (!match.row_ids.empty()) {
    adopt_rows_for_hotfolder_source(service, match.row_ids, ready);
    index_rows(service, batch.rows, match.row_ids);
    batch.save_workspace = true;
  }
  session.runtime.add_counter(session.service.get(), kDroppedDuplicate, 1);
  batch.persist_runtime_state = true;
  std::string line =
      "[INFO] Hot Folder skipped already loaded source: " + normalize_path_utf8(import_path);
  if (!match.reason.empty()) line += " (" + match.reason + ")";
  skip_loaded_source(batch, std::move(line));
  return true;
}

// The source the rows of an imported file hold, by the file's path; none for a file of no
// hot-folder source.
using SourceOfFile = std::function<std::optional<HotFolderReadyFile>(const std::string&)>;

// The nests among an import's rows whose members a worker makes (a big PDF's pages, taken whole:
// runtime/wiring/page_nest_import.h) are followed: the members of each slice are marked as
// holding their source and indexed as they enter the list, and once the nest is whole the import
// is counted and the nest queued for auto RIP, for exactly the rows it ended with, as its rows
// made one each would have been at once. The other rows come back.
std::vector<std::string> follow_filling_nests(ProductQtRuntimeService& service, const std::vector<std::string>& added,
                                              const SourceOfFile& source_of) {
  const std::string nest_prefix = make_nest_row_id("");
  std::vector<std::string> whole;
  whole.reserve(added.size());
  // One copy of what names the sources (a folder's names every file it holds), shared by the
  // followers: a follower's copy for each of a folder's thousands of rows was a copy of
  // thousands of files each.
  std::shared_ptr<const SourceOfFile> shared_source_of;
  for (const std::string& id : added) {
    if (id.rfind(nest_prefix, 0) != 0) {
      whole.push_back(id);
      continue;
    }
    if (!shared_source_of) shared_source_of = std::make_shared<const SourceOfFile>(source_of);
    PageNestFollower follower;
    follower.put_in = [shared_source_of](ProductQtRuntimeService& s, std::size_t first, std::size_t end) {
      RuntimeRowSourceIndex& index = preview_state(s).hotfolder_row_index;
      for (std::size_t at = first; at < end; ++at) {
        const qtui::PreparationRow& row = s.preparation_rows[at];
        if (const std::optional<HotFolderReadyFile> source = (*shared_source_of)(preparation_row_source_path(row))) {
          adopt_row(s, row.id, &row, source_identity_from_entry(*source));
        }
        // Only in its place: rows the index does not reach yet are made ready by its catch-up.
        if (index.size() == at) index.set(row_source_entry(s, row));
      }
    };
    follower.ended = [id](ProductQtRuntimeService& s, std::size_t members, bool listed) {
      ProductGuiHotFolderSession& session = s.hotfolder_session;
      session.runtime.add_counter(session.service.get(), kImported, members + 1);
      session.persist_runtime_state();
      if (listed) queue_auto_rip_for_rows(s, {id}, nullptr);
    };
    follower.source_of = [shared_source_of](const std::string& path) { return (*shared_source_of)(path); };
    if (service.hooks().follow_page_nest_import(service, id, std::move(follower))) continue;
    whole.push_back(id);
  }
  return whole;
}

std::vector<std::string> import_ready_file(ProductQtRuntimeService& service,
                                           const HotFolderReadyFile& ready, IntakeBatch& batch) {
  const std::string import_path = ready.path.empty() ? ready.normalized_path : ready.path;
  if (import_path.empty()) return {};
  if (refused_or_loaded(service, ready, import_path, batch)) {
    // What was prepared of it is not used: a later version of the file is prepared afresh.
    service.import_session.forget_prepared({import_path});
    return {};
  }
  ProductGuiHotFolderSession& session = service.hotfolder_session;
  std::string refusal;
  if (ready.kind == 1) {
    service.import_session.import_zip_archive(import_path, &refusal);
  } else {
    (void)service.import_session.import_files({import_path}, session.settings.pdf_auto_nest_pages,
                                              &refusal);
  }
  if (!refusal.empty()) {
    refuse_ready_file(service, import_path, refusal, batch, {ready});
    return {};
  }
  const std::vector<std::string> added = rows_not_indexed(service, batch.rows);
  adopt_rows_for_hotfolder_source(service, added, ready);
  index_added_rows(service, batch.rows, added);
  if (added.empty()) return added;
  log_line(service, "[INFO] Hot Folder imported source: " + normalize_path_utf8(import_path));
  // A ZIP archive's rows hold the archive, a file's rows the file.
  std::vector<std::string> whole =
      follow_filling_nests(service, added, [ready](const std::string&) { return ready; });
  session.runtime.add_counter(session.service.get(), kImported, whole.size());
  batch.persist_runtime_state = true;
  return whole;
}

// A dropped folder through the import session's folder import: its files become a new nest or
// rows of the list as `folder_import_mode` says. Each row is marked as holding its own file, so
// each file is finalized (deleted or marked processed) with its rows, as a file dropped alone.
std::vector<std::string> import_ready_folder(ProductQtRuntimeService& service,
                                             const HotFolderReadyFolder& folder,
                                             IntakeBatch& batch) {
  const std::string folder_path = folder.path.empty() ? folder.normalized_path : folder.path;
  if (folder_path.empty()) return {};
  std::vector<std::string> paths;
  std::map<std::string, const HotFolderReadyFile*> by_path;
  for (const HotFolderReadyFile& file : folder.files) {
    if (file.path.empty()) continue;
    if (refused_or_loaded(service, file, file.path, batch)) {
      service.import_session.forget_prepared({file.path});
      continue;
    }
    paths.push_back(file.path);
    by_path.emplace(file.path, &file);
  }
  if (paths.empty()) return {};
  std::string refusal;
  service.import_session.import_folder_group(folder_path, paths, &refusal);
  if (!refusal.empty()) {
    std::vector<HotFolderReadyFile> refused;
    for (const auto& [path, file] : by_path) refused.push_back(*file);
    refuse_ready_file(service, folder_path, refusal, batch, refused);
    return {};
  }
  const std::vector<std::string> added = rows_not_indexed(service, batch.rows);
  std::map<const HotFolderReadyFile*, std::vector<std::string>> rows_of_file;
  for (const std::size_t place : preparation_row_places(service.preparation_rows, added)) {
    if (place == kRowNotListed) continue;
    const qtui::PreparationRow& row = service.preparation_rows[place];
    const auto file = by_path.find(preparation_row_source_path(row));
    if (file != by_path.end()) rows_of_file[file->second].push_back(row.id);
  }
  for (const auto& [file, ids] : rows_of_file) adopt_rows_for_hotfolder_source(service, ids, *file);
  index_added_rows(service, batch.rows, added);
  if (added.empty()) return added;
  std::map<std::string, HotFolderReadyFile> files;
  for (const auto& [path, file] : by_path) files.emplace(path, *file);
  const std::vector<std::string> whole = follow_filling_nests(
      service, added,
      [files = std::move(files)](const std::string& path) -> std::optional<HotFolderReadyFile> {
        const auto file = files.find(path);
        if (file == files.end()) return std::nullopt;
        return file->second;
      });
  ProductGuiHotFolderSession& session = service.hotfolder_session;
  session.runtime.add_counter(session.service.get(), kImported, whole.size());
  batch.persist_runtime_state = true;
  const bool nest = session.settings.folder_import_mode != HotFolderImportMode::import_to_list;
  log_line(service, "[INFO] Hot Folder imported folder: " + normalize_path_utf8(folder_path) +
                        " (" + std::to_string(paths.size()) + " file(s) " +
                        (nest ? "as a new nest" : "to the list") + ").");
  return whole;
}

// Takes out of `files`, from `checked` on, those the list already holds or that are refused (each
// said and marked as refused_or_loaded does), until `until` (one file at least); `checked` becomes
// the count of files at the head looked at and kept. True once every file was looked at.
bool pass_over_listed_files(ProductQtRuntimeService& service, std::vector<HotFolderReadyFile>& files,
                            std::size_t& checked, IntakeBatch& batch,
                            std::chrono::steady_clock::time_point until) {
  std::size_t kept = checked;
  std::size_t next = checked;
  for (; next < files.size() && (next == checked || now_steady(service.hotfolder_session) < until); ++next) {
    const std::string& path = files[next].path;
    if (!path.empty() && refused_or_loaded(service, files[next], path, batch)) {
      service.import_session.forget_prepared({path});
      continue;
    }
    if (kept != next) files[kept] = std::move(files[next]);
    ++kept;
  }
  files.erase(files.begin() + static_cast<std::ptrdiff_t>(kept), files.begin() + static_cast<std::ptrdiff_t>(next));
  checked = kept;
  return checked == files.size();
}

}  // namespace

std::set<std::string> preparation_row_ids(const ProductQtRuntimeService& service) {
  std::set<std::string> ids;
  for (const qtui::PreparationRow& row : service.preparation_rows) ids.insert(row.id);
  return ids;
}

void record_hotfolder_event(ProductQtRuntimeService& service, HotFolderEvent event) {
  service.hotfolder_session.record_event(std::move(event));
}

bool drain_hotfolder_events(ProductQtRuntimeService& service) {
  const auto start = now_steady(service.hotfolder_session);
  HotFolderSessionInbox inbox = service.hotfolder_session.take_inbox();
  for (std::string& line : inbox.log_lines) {
    if (!line.empty()) log_line(service, std::move(line));
  }
  // The scan pass gives every event its log line (with its level) among the log lines above:
  // the event itself goes to the history and the status line, not a second time to the log.
  // The events of one poll are recorded together and the history is written once: a drop of
  // thousands of files brings as many events, and a write after each would hold the window for
  // minutes.
  ProductGuiHotFolderSession& session = service.hotfolder_session;
  for (const HotFolderEvent& event : inbox.events) {
    session.runtime.append_event(event, now_seconds(session));
    if (!event.message.empty() && session.callbacks.event_recorded) {
      session.callbacks.event_recorded(event);
    }
    if (!event.message.empty()) set_runtime_status_text(service.runtime_state, event.message);
  }
  if (!inbox.events.empty()) session.persist_history();
  for (const HotFolderMissingSource& missing : inbox.missing_sources) {
    handle_missing_hotfolder_source(service, missing);
  }
  // Archives the scan dropped as invalid (said in its events) stay out of the next imports, a
  // start's too, until they change.
  if (std::string error; !inbox.refused_files.empty() && !session.mark_processed(inbox.refused_files, error)) {
    log_line(service, "[WARN] Hot Folder: " + std::to_string(inbox.refused_files.size()) +
                          " invalid archive(s) may be looked at again at a later start: " + error);
  }
  // Items of the auto-RIP queue still being read when they were queued: looked at again.
  if (session.runtime.intents_wait_for_checks &&
      now_steady(session) >= session.runtime.next_intent_check) {
    service.hooks().queue_hotfolder_auto_rip(service);
  }
  // A batch per poll: at most kIntakeBatchFiles files and, after the first, no more than
  // kIntakeBatchBudget of work since the drain began, so that the list and the window are drawn
  // between batches. The rest waits in the backlog for the next poll, in its order. A batch
  // writes the runtime state once and saves the workspace once, at its end (see
  // kIntakeSaveInterval): the workspace follows the list as it grows, so a kill during a long
  // drop loses at most about a second.
  std::deque<HotFolderReadyFile>& backlog = preview_state(service).hotfolder_ready_backlog;
  for (HotFolderReadyFile& ready : inbox.ready_files) backlog.push_back(std::move(ready));
  std::deque<HotFolderReadyFolder>& folders = preview_state(service).hotfolder_folder_backlog;
  for (HotFolderReadyFolder& ready : inbox.ready_folders) folders.push_back(std::move(ready));
  if (backlog.empty() && folders.empty()) {
    settle_loaded_skipped(service, false);
    return false;
  }
  IntakeBatch batch;
  batch.drained = true;
  batch.rows = std::move(preview_state(service).hotfolder_row_index);
  batch.loaded_skipped = std::exchange(preview_state(service).hotfolder_loaded_skipped, 0);
  batch.first_loaded_line = std::exchange(preview_state(service).hotfolder_first_loaded_line, {});
  const std::size_t skipped_before = batch.loaded_skipped;
  (void)catch_up_index(service, batch.rows, start + kIntakeBatchBudget);
  std::size_t taken = 0;
  // No file is taken while the index lacks rows of the list: its answer could miss a source the
  // list holds.
  const auto batch_full = [&] {
    return batch.rows.size() != service.preparation_rows.size() || taken >= kIntakeBatchFiles ||
           (taken > 0 && now_steady(session) - start >= kIntakeBatchBudget);
  };
  // A PDF's pages are counted, and a ZIP archive extracted, apart from the window thread before
  // its rows are made. A file still being prepared holds back only itself: the ready files behind
  // it go on (a picture dropped after an archive of thousands is not kept waiting for the whole
  // extraction), and it keeps its place at the head of the line for the poll after its
  // preparation. At most a batch of such files is looked past in one poll.
  std::deque<HotFolderReadyFile> preparing;
  bool looked_far_enough = false;  // a batch of files being prepared: the rest waits unseen
  const auto prepared = [&](const std::vector<std::string>& paths) {
    return service.import_session.prepared(paths);
  };
  while (!backlog.empty() && !batch_full()) {
    HotFolderReadyFile& next = backlog.front();
    const std::string next_path = next.path.empty() ? next.normalized_path : next.path;
    // A file the list holds (a start's scans offer again every source not done yet), refused or
    // done is passed by before it is prepared: a PDF listed before is not counted again at every
    // start, nor a damaged one probed and its failure logged again.
    if (!next_path.empty() && refused_or_loaded(service, next, next_path, batch)) {
      service.import_session.forget_prepared({next_path});
      backlog.pop_front();
      ++taken;
      continue;
    }
    if (!prepared({next_path})) {
      if (preparing.size() >= kIntakeBatchFiles) {
        looked_far_enough = true;
        break;
      }
      preparing.push_back(std::move(next));
      backlog.pop_front();
      continue;
    }
    const HotFolderReadyFile ready = std::move(backlog.front());
    backlog.pop_front();
    ++taken;
    const std::vector<std::string> ids = import_ready_file(service, ready, batch);
    batch.save_workspace = batch.save_workspace || !ids.empty();
    queue_auto_rip_for_rows(service, ids, &batch);
  }
  // What waits for the next poll without waiting for a preparation.
  bool more_ready = !backlog.empty() && !looked_far_enough;
  for (auto it = preparing.rbegin(); it != preparing.rend(); ++it) backlog.push_front(std::move(*it));
  // A folder counts as many files as it holds; one is always taken when nothing was before.
  // Its files the list already holds (all of them, when the scan after a start offers again a
  // folder listed before the kill) are passed over first, a slice a poll: each is matched, marked
  // and said, and thousands of them held the window at once.
  std::size_t& checked = preview_state(service).hotfolder_folder_files_checked;
  while (!folders.empty() && !batch_full()) {
    std::vector<HotFolderReadyFile>& files = folders.front().files;
    if (!pass_over_listed_files(service, files, checked, batch, start + kIntakeBatchBudget)) {
      more_ready = true;
      break;
    }
    std::vector<std::string> paths;
    for (const HotFolderReadyFile& file : files) paths.push_back(file.path);
    if (!prepared(paths)) break;
    const HotFolderReadyFolder ready = std::move(folders.front());
    folders.pop_front();
    checked = 0;
    taken += std::max<std::size_t>(ready.files.size(), 1);
    const std::vector<std::string> ids = import_ready_folder(service, ready, batch);
    batch.save_workspace = batch.save_workspace || !ids.empty();
    queue_auto_rip_for_rows(service, ids, &batch);
  }
  more_ready = more_ready || (!folders.empty() && batch_full());
  if (folders.empty()) checked = 0;
  const bool left = !backlog.empty() || !folders.empty();
  {
    RuntimePreviewState& state = preview_state(service);
    if (batch.loaded_skipped > skipped_before) {
      state.hotfolder_loaded_last_at = now_steady(session);
      if (skipped_before == 0) state.hotfolder_loaded_first_at = state.hotfolder_loaded_last_at;
    }
    state.hotfolder_loaded_skipped = std::exchange(batch.loaded_skipped, 0);
    state.hotfolder_first_loaded_line = std::exchange(batch.first_loaded_line, {});
    settle_loaded_skipped(service, left);
  }
  if (left && batch.save_workspace && workspace_saved_within(service, kIntakeSaveInterval)) {
    batch.save_workspace = false;
  } else if (!left) {
    batch.save_workspace = true;  // rows of a batch that skipped its save are saved now
  }
  if (batch.save_workspace)
    preview_state(service).hotfolder_workspace_saved_at = now_steady(session);
  write_batch(service, batch);
  preview_state(service).hotfolder_row_index = std::move(batch.rows);
  if (!left) return false;
  // The rest waits for the next poll, which is asked for as a filled inbox asks for it, or by
  // the preparation it waits for.
  if (more_ready && session.callbacks.inbox_ready) session.callbacks.inbox_ready();
  return true;
}

std::vector<std::string> import_hotfolder_ready_file(ProductQtRuntimeService& service,
                                                     const HotFolderReadyFile& ready) {
  IntakeBatch alone;
  index_all_rows(service, alone.rows);
  std::vector<std::string> added = import_ready_file(service, ready, alone);
  write_batch(service, alone);
  return added;
}

bool match_ready_file_to_rows(ProductQtRuntimeService& service, const HotFolderReadyFile& ready,
                              std::vector<std::string>* adopt, std::string* reason) {
  RuntimeRowSourceIndex index;
  index_all_rows(service, index);
  RuntimeRowSourceMatch match = index.match(ready);
  if (adopt != nullptr) *adopt = std::move(match.row_ids);
  if (reason != nullptr) *reason = std::move(match.reason);
  return match.any_match;
}

void adopt_rows_for_hotfolder_source(ProductQtRuntimeService& service,
                                     const std::vector<std::string>& row_ids,
                                     const HotFolderReadyFile& ready) {
  if (row_ids.empty()) return;
  const SourceIdentitySnapshot identity = source_identity_from_entry(ready);
  forget_intents_left_without_rows(service, identity);
  const std::vector<std::size_t> places = places_of_rows(service, row_ids);
  for (std::size_t i = 0; i < row_ids.size(); ++i) {
    adopt_row(service, row_ids[i], places[i] == kRowNotListed ? nullptr : &service.preparation_rows[places[i]],
              identity);
  }
}

void queue_hotfolder_auto_rip_for_rows(ProductQtRuntimeService& service,
                                       const std::vector<std::string>& row_ids) {
  queue_auto_rip_for_rows(service, row_ids, nullptr);
}

bool enqueue_hotfolder_auto_rip_intent(ProductQtRuntimeService& service,
                                       const HotFolderAutoRipIntent& intent,
                                       const std::string& label, bool save) {
  return enqueue_intent(service, intent, label, nullptr, save);
}

void settle_ripping_hotfolder_intents(ProductQtRuntimeService& service) {
  HotFolderRuntime& runtime = service.hotfolder_session.runtime;
  // A ripped job's rows are gone from the list on disk once a save handed after their removal is
  // written: nothing is left for a start to take off.
  if (!runtime.ripped_intents.empty() && runtime.forget_ripped(workspace_save_written(service))) {
    service.hotfolder_session.persist_runtime_state();
  }
  if (runtime.ripping_intents.empty()) return;
  // The rows of the batches that wait for their files to be read (a start's restored rows wait
  // for their sources' first reads) and for the pre-RIP check, of the queued and of the running
  // jobs.
  std::set<std::string> held = queued_rip_row_ids(service);
  for (const RuntimeRipJobRequest& request : rip_job_coordinator(service).pending_requests) {
    if (!request.row_id.empty()) held.insert(request.row_id);
  }
  for (const RipListingWait& wait : rip_job_state(service).listing_waits) {
    held.insert(wait.row_ids.begin(), wait.row_ids.end());
  }
  const std::size_t before = runtime.ripping_intents.size();
  std::erase_if(runtime.ripping_intents, [&held](const HotFolderAutoRipIntent& intent) {
    return held.count(intent.id) == 0;
  });
  if (runtime.ripping_intents.size() != before) service.hotfolder_session.persist_runtime_state();
}

void queue_hotfolder_auto_rip(ProductQtRuntimeService& service) {
  ProductGuiHotFolderSession& session = service.hotfolder_session;
  HotFolderRuntime& runtime = session.runtime;
  runtime.intents_wait_for_checks = false;
  if (runtime.pending_intents.empty()) return;
  bool settled = false;
  // An item still being read (a nest of thousands of PDF pages may read for many minutes) keeps
  // its place in the queue, and the items read behind it go to the RIP without it: one large item
  // holds back no other. It is looked at again at the next polls until it has been read; a look
  // that took long (it walks every row of such a nest) is repeated only once twenty times its
  // time has passed, so that the looks take about a twentieth of the window thread at most.
  const auto look = now_steady(session);
  const std::set<std::string> reading = settle_checked_intents(service, settled);
  if (!reading.empty()) {
    runtime.intents_wait_for_checks = true;
    const auto took = now_steady(session) - look;
    runtime.next_intent_check =
        took < kIntentCheckCheap ? look : now_steady(session) + took * kIntentCheckSpacing;
    (void)schedule_main_window_refresh(kIntentCheckPollMs);
  }
  if (runtime.pending_intents.size() == reading.size() ||
      !service.hooks().running_rip_jobs(service).empty() ||
      service.hooks().pre_rip_guard_running(service) ||
      (session.service && session.service->pause_requested())) {
    if (settled) session.persist_runtime_state();
    return;
  }

  // The queue in its order: the intents taken for this request, the ones still being read (they
  // stay), the ones dropped.
  std::vector<std::string> row_ids;
  std::vector<HotFolderAutoRipIntent> taken;
  std::deque<HotFolderAutoRipIntent> order;  // taken and still-reading intents, as queued
  std::deque<HotFolderAutoRipIntent> still_reading;
  const std::size_t n = runtime.pending_intents.size();
  for (std::size_t i = 0; i < n && !runtime.pending_intents.empty(); ++i) {
    HotFolderAutoRipIntent intent = std::move(runtime.pending_intents.front());
    runtime.pending_intents.pop_front();
    const std::string key = hotfolder_intent_key(intent);
    if (runtime.pending_intent_keys.count(key) == 0) continue;
    if (reading.count(key) != 0) {
      order.push_back(intent);
      still_reading.push_back(std::move(intent));
      continue;
    }
    const qtui::PreparationRow* row = service.find_row(intent.id);
    const bool nest = ProductGuiHotFolderSession::is_nest_intent_kind(intent.kind);
    if (row != nullptr && row->kind == (nest ? "nest" : "file")) {
      row_ids.push_back(intent.id);
      order.push_back(intent);
      taken.push_back(std::move(intent));
    } else {
      runtime.forget_intent_key(intent);
      runtime.add_counter(session.service.get(), kDroppedInvalid, 1);
    }
  }
  runtime.pending_intents = std::move(still_reading);
  if (row_ids.empty()) {
    session.persist_runtime_state();
    return;
  }
  const qtui::CommandResult result =
      service.hooks().start_rip_from_selection(service, row_ids, qtui::UiWindowContext{});
  if (result.status != 0) {
    // The RIP side read the sources' sizes only now: an item it found too large goes to the
    // operator like one found before; the others wait for the next trigger, in their order.
    std::set<std::string> left;
    for (const HotFolderAutoRipIntent& intent : taken) {
      const qtui::PreparationRow* row = service.find_row(intent.id);
      if (std::string reason = row != nullptr ? operator_needed_reason(service, *row) : "";
          !reason.empty()) {
        leave_to_operator(service, intent, reason, false);
        left.insert(hotfolder_intent_key(intent));
      }
    }
    runtime.pending_intents.clear();
    for (HotFolderAutoRipIntent& intent : order) {
      if (left.count(hotfolder_intent_key(intent)) == 0) {
        runtime.pending_intents.push_back(std::move(intent));
      }
    }
    if (left.size() < taken.size()) {
      log_line(service, "[WARN] Hot Folder auto RIP was not queued: " + result.message);
      // The refusal's notice says the same: the line above is its one line in the panel.
      ProductGuiRuntimeState& state = service.runtime_state;
      if (state.notice_pending && state.notice.message == result.message) state.notice_pending = false;
    }
  } else {
    // They stay in the saved state until their RIP has ended (settle_ripping_hotfolder_intents).
    std::vector<std::string> titles;  // as the list shows the jobs' rows
    for (HotFolderAutoRipIntent& intent : taken) {
      const qtui::PreparationRow* row = service.find_row(intent.id);
      titles.push_back(row == nullptr || row->title.empty() ? intent.id : row->title);
      runtime.forget_intent_key(intent);
      runtime.ripping_intents.push_back(std::move(intent));
    }
    const std::string message = "Hot Folder auto RIP queued (" + std::to_string(taken.size()) +
                                " job(s)): " + listed_titles(titles) + ".";
    HotFolderEvent event;
    event.kind = HotFolderEventKind::queued;
    event.message = message;
    record_hotfolder_event(service, std::move(event));
    log_line(service, "[INFO] " + message);
    set_runtime_status_text(service.runtime_state, "Hot Folder auto RIP queued.");
  }
  session.persist_runtime_state();
}

namespace {

// A nest follows "Auto RIP nests the hot folder makes" alone, whatever it was made of; a row of its
// own the incoming files' mode.
void queue_auto_rip_for_rows(ProductQtRuntimeService& service, const std::vector<std::string>& row_ids,
                             IntakeBatch* batch) {
  ProductGuiHotFolderSession& session = service.hotfolder_session;
  const bool files_auto_rip = session.settings.incoming_file_mode == HotFolderIncomingFileMode::auto_rip;
  const bool nests_auto_rip = session.settings.archive_auto_rip;
  if (row_ids.empty() || (!files_auto_rip && !nests_auto_rip)) return;
  const std::vector<std::string> targets = preparation_rows_matching(service, row_ids);
  if (targets.empty()) return;
  bool queued = false;
  for (const std::size_t place : preparation_row_places(service.preparation_rows, targets)) {
    if (place == kRowNotListed) continue;
    const qtui::PreparationRow* row = &service.preparation_rows[place];
    if (!(row->kind == "nest" ? nests_auto_rip : files_auto_rip)) continue;
    HotFolderAutoRipIntent intent;
    intent.kind = row->kind == "nest" ? 1 : 0;
    intent.id = row->id;
    intent.source_snapshot = source_identity_for_row(service, *row);
    intent.created_at_unix_seconds = now_seconds(session);
    const std::string label = row->title.empty() ? row->id : row->title;
    (void)enqueue_intent(service, intent, label, batch);
    queued = true;
  }
  if (queued) service.hooks().queue_hotfolder_auto_rip(service);
}

// In a batch the runtime state is written at the batch's end; without `save`, by the caller.
bool enqueue_intent(ProductQtRuntimeService& service, const HotFolderAutoRipIntent& intent,
                    const std::string& label, IntakeBatch* batch, bool save) {
  if (intent.id.empty()) return false;
  ProductGuiHotFolderSession& session = service.hotfolder_session;
  HotFolderRuntime& runtime = session.runtime;
  HotFolderAutoRipIntent copy = intent;
  if (copy.created_at_unix_seconds < 1) copy.created_at_unix_seconds = now_seconds(session);
  const std::string key = hotfolder_intent_key(copy);
  const auto ripping = [&key](const HotFolderAutoRipIntent& other) {
    return hotfolder_intent_key(other) == key;
  };
  if (runtime.pending_intent_keys.count(key) != 0 ||
      std::any_of(runtime.ripping_intents.begin(), runtime.ripping_intents.end(), ripping)) {
    runtime.add_counter(session.service.get(), kDroppedDuplicate, 1);
    return false;
  }
  if (hot_folder_intent_backlog_full(session.settings, runtime.pending_intents.size())) {
    runtime.dropped_by_limits_total += 1;
    runtime.add_counter(session.service.get(), kDroppedInvalid, 1);
    HotFolderEvent event;
    event.level = HotFolderEventLevel::warning;
    event.kind = HotFolderEventKind::dropped_invalid;
    event.message = "Hot Folder auto RIP backlog limit reached (" +
                    std::to_string(effective_max_pending_intents(session.settings)) +
                    "); skipping intent: " + label;
    record_batch_event(service, std::move(event), batch);
    if (batch != nullptr) {
      batch->backlog_skipped.push_back(label);
    } else {
      say_backlog_skipped(service, {label});
    }
    return false;
  }
  runtime.pending_intent_keys.insert(key);
  runtime.pending_intents.push_back(std::move(copy));
  runtime.add_counter(session.service.get(), kQueuedForRip, 1);
  if (batch != nullptr) {
    batch->persist_runtime_state = true;
  } else if (save) {
    session.persist_runtime_state();
  }
  return true;
}

}  // namespace

}  // namespace ryn::gui::runtime
