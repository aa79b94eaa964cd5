#pragma once

// The RIP output store: the rows the RIP Outputs list shows, in display order, and a record per
// output id. A job with one printer file per sheet is a group row ("rip_output_group") followed
// by one child row per sheet ("rip_output_child"). The operations here keep that structure
// consistent (regrouping, erasing), pick the outputs a selection acts on and build the items of
// a TCP/IP send. GUI thread only; none of them touches files except to read file sizes.

#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "runtime/core/queue_rows.h"
#include "runtime/core/rip_output_sends.h"
#include "runtime/core/runtime_records.h"

namespace ryn {
struct RipSettings;
}

namespace ryn::gui::runtime {

class TcpSendRecord;  // runtime/wiring/tcp_send_record.h

inline constexpr const char* kRipOutputGroupKind = "rip_output_group";
inline constexpr const char* kRipOutputChildKind = "rip_output_child";

struct RipOutputStore {
  std::vector<RuntimeQueueRowState> rows;          // display order
  std::map<std::string, RipOutputRecord> records;  // by output id
  // The files the restored state named that are not its outputs' own printer files: taken by no
  // output, neither sent nor deleted, and left by the start's sweep of the ready-outputs folder.
  std::set<std::string> refused_files;

  // The TCP/IP sends: requests waiting behind the active one, and the active send. state.json
  // keeps both (the active one first) with their numbers; the send record (made by the program's
  // first send or start) what reached the printer of each file.
  std::deque<TcpOutputSendQueueEntry> send_queue;
  std::uint64_t next_send_request = 1;
  TcpOutputSendQueueEntry active_send_request;  // what the active send was asked to send
  std::shared_ptr<TcpSendRecord> send_record;
  std::set<std::string> sending_again;  // rows of files sent again whole after a cut send
  std::string active_send_endpoint;
  std::vector<RuntimeTcpOutputSendItem> active_send_items;
  bool active_send_delete_after_send = false;
  std::shared_ptr<RuntimeTcpOutputSendCancelState> active_send_cancel;
  std::shared_ptr<RuntimeTcpOutputSendProgressState> active_send_progress;
  std::uint64_t active_send_last_progress_revision = 0;  // of the last report shown
  std::string active_send_waiting_said;  // the file whose wait for the printer the log said
  std::string active_send_waiting_what;  // its words: the title, and the file of a nest
  std::future<RuntimeTcpOutputSendCompletion> active_send;

  // Replaces the active send (the old items and states are released; no report is shown yet).
  void set_active_send(std::string endpoint, std::vector<RuntimeTcpOutputSendItem> items,
                       bool delete_after_send,
                       std::shared_ptr<RuntimeTcpOutputSendCancelState> cancel,
                       std::shared_ptr<RuntimeTcpOutputSendProgressState> progress,
                       std::future<RuntimeTcpOutputSendCompletion> task);
  // A send task was started and its result not yet taken.
  bool has_active_send() const { return active_send.valid(); }
  // ... and that result is ready now.
  bool active_send_finished() const;
  // The newest progress report when it was not shown yet (it counts as shown from now on).
  std::optional<RuntimeTcpOutputSendProgress> take_send_progress();
  // The finished send with its items, endpoint and flag; the active send is empty afterwards.
  // None while the task runs or when no send is active.
  std::optional<FinishedTcpOutputSend> take_finished_send();
  // The non-empty row ids of the active send's items and of every queued request, its groups
  // opened up to their children.
  std::set<std::string> queued_or_sending_ids(const std::string& group_kind) const;
  // Queues the top-level ids that are not queued or sent already, directly or through their
  // group or children, as one request.
  TcpOutputSendQueueResult queue_sends(const std::vector<std::string>& top_level_ids,
                                       bool auto_send, const std::string& group_kind);
  // Tells the active send to skip the selected outputs, or the selected children's files.
  // `before`, when given, has the ids to cancel before the send can see them (the send record
  // notes them there).
  RipOutputSendCancelResult cancel_sends(const std::set<std::string>& selected,
                                         const std::function<void(const std::set<std::string>&)>& before = {});
  // Removes from every queued send each output id selected directly or through its group;
  // entries left empty go. Returns the removed ids, each once.
  std::vector<std::string> remove_from_tcp_send_queue(const std::set<std::string>& selected,
                                                      const std::string& group_kind);

  // Stores the record under the row's id (a record already stored there is kept) and appends
  // the row at the end; the caller sorts.
  void append_rip_output_row(RuntimeQueueRowState row, RipOutputRecord record);
  // Every row's selected flag becomes whether its id is in the set.
  void mark_selected_rows(const std::set<std::string>& ids);

  // The selected ids in selection order without duplicates, unknown ids and empty ids, and
  // without a child whose group is selected too.
  std::vector<std::string> top_level_selection(const std::vector<std::string>& ids,
                                               const std::string& group_kind) const;
  // The ids with each group opened up to its children, plus every group all of whose children
  // are listed (appended in ascending id order). Ids without a record are kept.
  std::vector<std::string> expanded_selection(const std::vector<std::string>& ids,
                                              const std::string& group_kind) const;
  // Erases the outputs, the children of erased groups and rows whose parent is erased; rebuilds
  // the groups that lost children (a group left without children goes too; a group that lost
  // none is left as it is, child rows or not) and re-sorts the rows by order index. Returns every erased id; the caller deletes their files.
  std::set<std::string> erase_outputs(const std::vector<std::string>& ids,
                                      const std::string& group_kind,
                                      const std::string& display_units);
  // One item per selected top-level output that still has a file not taken by an earlier item;
  // an output listed in `only` sends just the files listed there.
  std::vector<RuntimeTcpOutputSendItem> build_tcp_send_items(
      const std::vector<std::string>& selection, const std::string& group_kind,
      const std::map<std::string, std::vector<std::string>>& only = {}) const;
  // The row of `id`; null where there is none.
  const RuntimeQueueRowState* row(const std::string& id) const;
  RuntimeQueueRowState* row(const std::string& id);
  // The sheet rows of the top-level output `top` (its row) that a send of it leaves out: of a
  // nest (`group_kind`) that is partly sent, those the printer has (sheet_skipped_by_resend);
  // else none. In the nest's order of sheets.
  std::vector<const RuntimeQueueRowState*> sheets_at_printer(const RuntimeQueueRowState& top,
                                                             const std::string& group_kind) const;
  // The files a send of `top` sends: its files less those of sheets_at_printer.
  std::vector<std::string> files_to_send(const RuntimeQueueRowState& top, const std::string& group_kind) const;
};

// Stable sort by order index ascending, order index 0 counting as the largest value.
void sort_rip_output_rows(std::vector<RuntimeQueueRowState>& rows);

// Gives every group with two or more files and no children one child per file, renumbers the
// children, refreshes the groups' child counts and details, and drops children whose group is
// gone. Replaces the rows only when something changed; returns whether it did.
bool group_rip_outputs_by_sheet(RipOutputStore& store, const std::string& group_kind,
                                const std::string& child_kind, const std::string& display_units);

// "tcp" for TCP/IP output, "hoson_direct" for Direct Print, "file" otherwise.
std::string rip_output_mode_name(const RipSettings& settings);

// Moves the kept Direct Print items to the front, in their order, and returns the new end. An
// item goes when it is selected, not in a printer run, and queued, sent, failed, cancelled or
// completed. The caller erases the tail.
std::vector<DirectPrintQueueItem>::iterator remove_selected_direct_print_items(
    std::vector<DirectPrintQueueItem>& items, const std::set<std::string>& selected_ids);

}  // namespace ryn::gui::runtime
