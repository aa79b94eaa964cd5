/*
 * Holds the main window's state and tells subscribers about part of it: the log, status, notice,
 * update, install, history and row setters store their values first and publish a journal event
 * last, while the selection setters store silently. A log line is escaped, written to the log
 * file, added to a bounded ring under the state mutex, and published once that mutex is released,
 * so a subscriber can read the state back. Notices become log lines later, through a pending slot
 * that the next notice or an explicit call empties. Snapshots pass both ways: one method copies
 * rows and preview details out of a snapshot, another puts output selection and log text into one.
 */
#include "runtime/core/runtime_state.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "core/log_text.h"
#include "core/logger.h"

namespace ryn::gui::runtime {

namespace {

// A line of the log panel in the log file: its "[WARN] " or "[ERROR] " tag becomes the file's
// level (INFO otherwise, the tag dropped when it says INFO), so support reads in the file what
// the operator read in the panel.
void write_panel_line_to_log_file(const std::string& line) {
  struct Tag {
    std::string_view text;
    LogLevel level;
  };
  static constexpr Tag kTags[] = {
      {"[ERROR] ", LogLevel::ERROR}, {"[WARN] ", LogLevel::WARN}, {"[INFO] ", LogLevel::INFO}};
  std::string_view message = line;
  LogLevel level = LogLevel::INFO;
  for (const Tag& tag : kTags) {
    // substr clamps its length, so a line shorter than the tag compares unequal instead of
    // throwing.
    if (message.substr(0, tag.text.size()) == tag.text) {
      level = tag.level;
      message.remove_prefix(tag.text.size());
      break;
    }
  }
  Logger::instance().log(level, message);
}

}  // namespace

RuntimeEvent RuntimeEventJournal::publish(RuntimeEvent event) {
  std::vector<Subscriber> subscribers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Numbering and storing share one lock, so the deque stays in sequence order; after 513 events
    // it holds 2 to 513.
    event.sequence = next_sequence_++;
    events_.push_back(event);
    while (events_.size() > kMaxEvents) events_.pop_front();
    subscribers.reserve(subscribers_.size());
    // Works from a copy, so a callback may subscribe or unsubscribe without disturbing this loop.
    // A subscriber removed after the copy is taken can still receive this event.
    for (const auto& entry : subscribers_) subscribers.push_back(entry.second);
  }
  // Outside the lock: a subscriber may publish again or read the runtime state.
  for (const Subscriber& subscriber : subscribers) {
    // Calling an empty std::function would throw, so empty entries are skipped.
    if (subscriber) subscriber(event);
  }
  return event;
}

std::uint64_t RuntimeEventJournal::subscribe(Subscriber subscriber) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Ids only count up and are not reused after an unsubscribe, so a stale id cannot remove a later
  // subscriber.
  const std::uint64_t id = next_subscriber_id_++;
  subscribers_.emplace(id, std::move(subscriber));
  return id;
}

void RuntimeEventJournal::unsubscribe(std::uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An unknown or already removed id erases nothing.
  subscribers_.erase(id);
}

std::vector<RuntimeEvent> RuntimeEventJournal::events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {events_.begin(), events_.end()};
}

void ProductGuiRuntimeState::append_log_line(std::string line) {
  (void)push_log_line(std::move(line));
}

void ProductGuiRuntimeState::append_log_line(std::string line, const std::string& support) {
  (void)push_log_line(std::move(line), support);
}

std::uint64_t ProductGuiRuntimeState::push_log_line(std::string line, const std::string& support) {
  // Escaping comes before any copy is made, so the ring and the event hold identical text, and the
  // file the same text less its tag.
  line = escape_for_log(line);  // one line, whatever names it carries
  RuntimeEvent event;
  event.kind = RuntimeEventKind::log_line;
  event.message = line;
  write_panel_line_to_log_file(support.empty() ? line : line + " [" + escape_for_log(support) + "]");
  std::uint64_t number = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    log_ring_.push_back(std::move(line));
    while (log_ring_.size() > kMaxLogLines) log_ring_.pop_front();
    // Counted under the same lock as the push, so the ring's last line always has number
    // log_line_total_. After 801 lines the ring holds 2 to 801.
    number = ++log_line_total_;
  }
  journal_.publish(std::move(event));
  return number;
}

std::uint64_t ProductGuiRuntimeState::log_line_total() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_line_total_;
}

bool ProductGuiRuntimeState::first_said(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  // insert reports true only when the key was new, so test and record are one step and two threads
  // asking at once cannot both get true.
  return said_once_.insert(key).second;
}

std::string ProductGuiRuntimeState::status_text() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return status_text_;
}

std::vector<std::string> ProductGuiRuntimeState::log_lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {log_ring_.begin(), log_ring_.end()};
}

void set_runtime_status_text(ProductGuiRuntimeState& state, std::string text) {
  text = escape_for_log(text);  // one line, as the log's, whatever names it carries
  RuntimeEvent event;
  event.kind = RuntimeEventKind::status;
  event.message = text;
  {
    std::lock_guard<std::mutex> lock(state.mutex_);
    state.status_text_ = std::move(text);
  }
  state.journal_.publish(std::move(event));
}

void ProductGuiRuntimeState::set_selection(std::set<std::string> ids, std::string nest_id,
                                           std::string nest_file_id, bool empty) {
  selected_preparation_ids = std::move(ids);
  selected_nest_id = std::move(nest_id);
  selected_nest_file_id = std::move(nest_file_id);
  // Taken from the caller as given, not derived from whether the ids are empty.
  selection_empty = empty ? 1 : 0;
}

void ProductGuiRuntimeState::clear_selection() {
  selected_preparation_ids.clear();
  selected_nest_id.clear();
  selected_nest_file_id.clear();
  // Also ends the single-copy edit, which set_selection leaves alone.
  single_copy_edit_row_id.clear();
  selection_empty = 1;
}

void ProductGuiRuntimeState::clear_output_selection() {
  current_rip_output_id.clear();
  selected_rip_output_ids.clear();
}

void ProductGuiRuntimeState::clear_selection_request() {
  requested_focus_id.clear();
  requested_selection.clear();
}

void ProductGuiRuntimeState::set_notice(RuntimeNotice value) {
  // The caller's own lines for this notice lie between the previous notice and now.
  const std::uint64_t from = notice_lines_next_from_;
  const std::uint64_t to = log_line_total();
  notice_lines_next_from_ = to;
  // Runs before the fields below are replaced, because it still needs the older notice and that
  // notice's own line range.
  show_pending_notice();  // its line, if any, comes after `to`
  notice = std::move(value);
  notice_pending = true;
  notice_lines_from_ = from;
  notice_lines_to_ = to;
  RuntimeEvent event;
  event.kind = RuntimeEventKind::status;
  event.message = notice.message;
  event.notice = notice;
  event.has_notice = true;
  journal_.publish(std::move(event));
}

void ProductGuiRuntimeState::show_pending_notice() {
  if (!notice_pending) return;
  // Cleared before the early returns, so a notice without text, or one already logged by its
  // caller, is not considered again.
  notice_pending = false;
  const std::string& text = notice.message.empty() ? notice.title : notice.message;
  if (text.empty()) return;
  // Ring lines are stored escaped, so the raw text could fail to match. The raw text is still what
  // gets pushed below, since push_log_line escapes it itself.
  const std::string logged = escape_for_log(text);  // as a line holds it
  {
    // The scope ends before push_log_line, which locks this same non-recursive mutex.
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint64_t first = log_line_total_ - log_ring_.size() + 1;  // the ring's first line
    // Starts at the later of the range's first line and the oldest line still kept, so n - first
    // cannot go below zero. For a range after 150 up to 205 with first at 201, it checks indexes 0
    // to 4.
    for (std::uint64_t n = std::max(notice_lines_from_ + 1, first); n <= notice_lines_to_; ++n) {
      if (log_ring_[n - first].find(logged) != std::string::npos) return;
    }
  }
  // Moving the mark to this line's number keeps it out of the next notice's range; otherwise the
  // same notice raised again would find this line and stay unlogged.
  notice_lines_next_from_ = push_log_line((notice.warning ? "[WARN] " : "[ERROR] ") + text);
}

void ProductGuiRuntimeState::set_update_state(const std::string& phase, std::string message,
                                              bool launch_in_progress) {
  update_message = std::move(message);
  update_launch_in_progress = launch_in_progress;
  RuntimeEvent event;
  event.kind = RuntimeEventKind::update_state;
  event.message = update_message;
  event.text3 = phase;
  journal_.publish(std::move(event));
}

void ProductGuiRuntimeState::set_ai_pack_install_inflight(bool inflight) {
  // An unchanged value publishes nothing, so subscribers see only real transitions.
  if (inflight == ai_pack_install_inflight) return;
  ai_pack_install_inflight = inflight;
  RuntimeEvent event;
  event.kind = RuntimeEventKind::ai_pack_install;
  event.text3 =
      inflight ? "background_ai_pack_install_inflight" : "background_ai_pack_install_idle";
  journal_.publish(std::move(event));
}

void ProductGuiRuntimeState::record_history(std::string message, std::string source_path,
                                            std::string archive_fingerprint) {
  history_message = std::move(message);
  history_source_path = std::move(source_path);
  history_archive_fingerprint = std::move(archive_fingerprint);
  // Raised on every call, even when the same entry is recorded twice.
  ++history_revision;
  RuntimeEvent event;
  event.kind = RuntimeEventKind::history;
  event.text1 = history_source_path;
  event.message = history_message;
  event.text3 = "history";
  // ids stays empty when there is no fingerprint, rather than carrying an empty string.
  if (!history_archive_fingerprint.empty()) event.ids.push_back(history_archive_fingerprint);
  journal_.publish(std::move(event));
}

void ProductGuiRuntimeState::mirror_rows(const qtui::MainWindowSnapshot& snapshot) {
  std::vector<std::string> ids;
  ids.reserve(snapshot.queue_rows.size() + snapshot.rip_output_rows.size());
  std::vector<RuntimeQueueRowState> queue;
  queue.reserve(snapshot.queue_rows.size());
  for (const qtui::QueueRow& row : snapshot.queue_rows) {
    queue.push_back(queue_row_state_from_row(row));
    // The event lists queue ids first and output ids after them, in row order.
    ids.push_back(row.id);
  }
  std::vector<RuntimeQueueRowState> outputs;
  outputs.reserve(snapshot.rip_output_rows.size());
  for (const qtui::QueueRow& row : snapshot.rip_output_rows) {
    outputs.push_back(queue_row_state_from_row(row));
    ids.push_back(row.id);
  }
  // Both lists are built in full before either mirror is replaced, so an exception while
  // converting a row leaves the previous mirrors in place.
  mirrored_queue_rows = std::move(queue);
  mirrored_rip_output_rows = std::move(outputs);
  ++snapshot_count;

  // Comes from this state's own output_target at this moment, not from the snapshot.
  snapshot_output_target = output_target;
  snapshot_preview_sheets_shown = snapshot.preview_sheets_shown;
  snapshot_preview_title = snapshot.preview_title;
  if (!snapshot.preview_sheets.empty()) {
    const qtui::PreviewSheet& first = snapshot.preview_sheets.front();
    first_preview_sheet_id = first.id;
    first_preview_sheet_anchor_key = first.source_anchor_key;
    first_preview_sheet_signature = first.content_signature;
    has_preview_sheets = true;
  } else {
    // Without sheets the earlier sheet's identity is wiped, so it cannot be compared with a later
    // one.
    first_preview_sheet_id.clear();
    first_preview_sheet_anchor_key.clear();
    first_preview_sheet_signature = 0;
    has_preview_sheets = false;
  }

  RuntimeEvent event;
  event.kind = RuntimeEventKind::rows;
  event.ids = std::move(ids);
  journal_.publish(std::move(event));
}

void ProductGuiRuntimeState::fill_snapshot(qtui::MainWindowSnapshot& snapshot) const {
  if (!current_rip_output_id.empty()) snapshot.current_id = current_rip_output_id;
  // With no output selection here, the rows keep the flags they came with; otherwise each output
  // row's flag is overwritten, which also deselects rows outside the set.
  if (!selected_rip_output_ids.empty()) {
    for (qtui::QueueRow& row : snapshot.rip_output_rows) {
      row.selected = selected_rip_output_ids.count(row.id) != 0;
    }
  }
  // Log text already in the snapshot wins. The return sits after the selection steps, so those
  // apply either way.
  if (!snapshot.log_text.empty()) return;
  std::string text;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& line : log_ring_) {
      // A separator only once something has been written: a leading empty line adds none.
      if (!text.empty()) text += '\n';
      text += line;
    }
  }
  snapshot.log_text = std::move(text);
}

void write_log_file_line(const std::string& line) {
  // Escaped here because the helper writes its text as given; neither the ring nor the journal
  // sees this line.
  write_panel_line_to_log_file(escape_for_log(line));
}

}  // namespace ryn::gui::runtime
