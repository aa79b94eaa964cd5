#pragma once

// The runtime's record of what the main window shows besides its row lists: selections, the
// status line, the pending notice, update and AI-pack indicators, the last hot-folder entry, the
// log panel's lines and copies of the last snapshot's queue rows. Changes others may follow are
// published as numbered events into the state's journal.
//
// Threads: the log ring and the status text may be written from any thread (state mutex); the
// journal has its own mutex; everything else belongs to the GUI thread. The two locks are never
// held together and subscribers run outside both.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "runtime/core/main_window_snapshot.h"
#include "runtime/core/queue_rows.h"

namespace ryn::gui::runtime {

struct RuntimeNotice {
  std::string code;  // a dotted result code
  std::string title;
  std::string message;
  std::string detail;
  // Two presentation flags: a failed command sets only the second, the mandatory-update guard
  // both. In the log panel a notice with the second flag is a "[WARN] " line, any other an
  // "[ERROR] " line.
  bool blocking = false;
  bool warning = false;
};

enum class RuntimeEventKind : std::int32_t {
  log_line = 0,
  status = 1,
  rows = 9,
  update_state = 12,
  history = 13,
  ai_pack_install = 15,
};

struct RuntimeEvent {
  RuntimeEventKind kind = RuntimeEventKind::status;
  std::string text1;
  std::string message;
  std::string text3;
  std::vector<std::string> ids;
  RuntimeNotice notice;
  bool has_notice = false;
  std::uint64_t sequence = 0;  // given by the journal
};

// The last 512 events, numbered from 1 across all kinds, and the subscribers that see each one.
class RuntimeEventJournal {
 public:
  static constexpr std::size_t kMaxEvents = 512;
  using Subscriber = std::function<void(const RuntimeEvent&)>;

  // Numbers and stores the event, then calls every subscriber (in id order, outside the lock,
  // on this thread) and returns the numbered event. A subscriber may publish again.
  RuntimeEvent publish(RuntimeEvent event);
  std::uint64_t subscribe(Subscriber subscriber);
  void unsubscribe(std::uint64_t id);
  std::vector<RuntimeEvent> events() const;  // oldest first

 private:
  mutable std::mutex mutex_;
  std::deque<RuntimeEvent> events_;
  std::map<std::uint64_t, Subscriber> subscribers_;
  std::uint64_t next_sequence_ = 1;
  std::uint64_t next_subscriber_id_ = 1;
};

class ProductGuiRuntimeState {
 public:
  static constexpr std::size_t kMaxLogLines = 800;

  // Any thread.
  void append_log_line(std::string line);
  // The same line, and in the log file `support` after it in brackets: what the operator is not
  // shown but support reads (a reader's own words for a file it refused), on the one line.
  void append_log_line(std::string line, const std::string& support);
  // True the first time `key` is asked about in this session: a thing said once per session
  // (a missing optional runtime) asks here before it writes its log line.
  bool first_said(const std::string& key);
  std::string status_text() const;
  std::vector<std::string> log_lines() const;

  // GUI thread.
  void set_selection(std::set<std::string> ids, std::string nest_id, std::string nest_file_id,
                     bool empty);
  void clear_selection();         // the RIP output selection stays
  void clear_output_selection();  // the preparation selection stays
  // Drops the focus and selection the next snapshot would ask the list widget to show.
  void clear_selection_request();
  // Stores the notice as pending and publishes a status event that carries it. A notice still
  // pending is shown first, so a second notice before the next snapshot loses none.
  void set_notice(RuntimeNotice notice);
  // Shows the pending notice once, as a line of the log panel: "[WARN] " or "[ERROR] " (by its
  // warning flag) and its message (its title when the message is empty); then nothing is
  // pending. A caller that logs a failure in its own words does so before it sets the notice:
  // when a line logged after the previous notice and before this one holds the message already,
  // no second line is written. A caller that shows a notice its own way clears `notice_pending`
  // after setting it. The snapshot builder calls this before it fills the log text.
  void show_pending_notice();
  void set_update_state(const std::string& phase, std::string message, bool launch_in_progress);
  void set_ai_pack_install_inflight(bool inflight);
  void record_history(std::string message, std::string source_path,
                      std::string archive_fingerprint);
  void mirror_rows(const qtui::MainWindowSnapshot& snapshot);
  void fill_snapshot(qtui::MainWindowSnapshot& snapshot) const;

  RuntimeEventJournal& journal() { return journal_; }

  // Fields the runtime service reads and writes directly (GUI thread).
  std::set<std::string> selected_preparation_ids;
  std::string selected_nest_id;
  std::string selected_nest_file_id;
  std::string single_copy_edit_row_id;
  std::string current_rip_output_id;
  std::set<std::string> selected_rip_output_ids;
  std::uint8_t selection_empty = 0;
  std::string default_nest_mode;
  std::string output_target;
  std::string display_units;
  std::string preview_title_text;
  std::string ai_pack_status_text;
  std::string requested_focus_id;
  std::vector<std::string> requested_selection;
  std::string update_message;
  bool update_launch_in_progress = false;
  bool ai_pack_install_inflight = false;
  std::string history_message;
  std::string history_source_path;
  std::string history_archive_fingerprint;
  std::uint64_t history_revision = 0;
  std::uint64_t revision = 0;  // raised whenever the RIP queue or output rows change
  std::vector<RuntimeQueueRowState> mirrored_queue_rows;
  std::vector<RuntimeQueueRowState> mirrored_rip_output_rows;
  std::uint64_t snapshot_count = 0;
  // Kept from the last snapshot.
  std::string snapshot_output_target;
  bool snapshot_preview_sheets_shown = false;
  std::string snapshot_preview_title;
  std::string first_preview_sheet_id;
  std::string first_preview_sheet_anchor_key;
  std::uint64_t first_preview_sheet_signature = 0;
  bool has_preview_sheets = false;
  RuntimeNotice notice;
  bool notice_pending = false;

 private:
  friend void set_runtime_status_text(ProductGuiRuntimeState& state, std::string text);

  std::uint64_t push_log_line(std::string line, const std::string& support = {});  // its number
  std::uint64_t log_line_total() const;

  mutable std::mutex mutex_;  // guards status_text_, log_ring_ and log_line_total_
  std::string status_text_;
  std::deque<std::string> log_ring_;
  std::uint64_t log_line_total_ = 0;  // lines ever appended; the ring holds the last of them
  // GUI thread. The pending notice's caller lines are numbered after `from` up to `to`; the next
  // notice's begin after `next_from` (never before a line a notice wrote itself).
  std::uint64_t notice_lines_from_ = 0;
  std::uint64_t notice_lines_to_ = 0;
  std::uint64_t notice_lines_next_from_ = 0;
  std::set<std::string> said_once_;  // guarded by mutex_
  RuntimeEventJournal journal_;
};

// Any thread: replaces the status text and publishes a status event.
void set_runtime_status_text(ProductGuiRuntimeState& state, std::string text);

// A line of the log panel's form ("[WARN] ..."), written to the log file only, as the panel's
// lines are written there: the details of what the panel says in one line (each of the
// thousands of sources of a nest skipped or deleted). Any thread.
void write_log_file_line(const std::string& line);

}  // namespace ryn::gui::runtime
