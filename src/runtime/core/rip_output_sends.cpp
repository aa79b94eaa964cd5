/*
 * Runs the store's side of a TCP/IP send: requests wait in a queue, one send is active at a time,
 * and polling collects its progress and its result. Starting a send stores the future together
 * with the cancel and progress states shared with the task; from then on progress is read and
 * cancelled ids are added under the mutex of the state concerned. Taking the finished result
 * empties the active slot for the next send. Queueing and cancelling compare row ids, so that a
 * group and its sheets are matched against each other.
 */
#include "runtime/core/rip_output_sends.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "runtime/core/rip_output_store.h"

namespace ryn::gui::runtime {

// The revision seen last goes back to 0, so the new task's first report counts as new even if the
// previous send reached the same number. An earlier send has to be taken out first: assigning over
// an unfinished future from std::async waits for its task to end.
void RipOutputStore::set_active_send(std::string endpoint,
                                     std::vector<RuntimeTcpOutputSendItem> items,
                                     bool delete_after_send,
                                     std::shared_ptr<RuntimeTcpOutputSendCancelState> cancel,
                                     std::shared_ptr<RuntimeTcpOutputSendProgressState> progress,
                                     std::future<RuntimeTcpOutputSendCompletion> task) {
  active_send_endpoint = std::move(endpoint);
  active_send_items = std::move(items);
  active_send_delete_after_send = delete_after_send;
  active_send_cancel = std::move(cancel);
  active_send_progress = std::move(progress);
  active_send_last_progress_revision = 0;
  active_send = std::move(task);
}

// The zero timeout makes this a question without a wait. valid() has to be tested first, since
// wait_for on an empty future is undefined, and the future is empty once the result has been
// taken.
bool RipOutputStore::active_send_finished() const {
  return active_send.valid() &&
         active_send.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// Hands out a report at most once, and only the newest: if the task publishes revisions 4, 5 and 6
// between two polls, the caller gets 6 and then nothing until 7. The copy is made while the lock
// is still held.
std::optional<RuntimeTcpOutputSendProgress> RipOutputStore::take_send_progress() {
  if (!active_send_progress) return std::nullopt;
  std::lock_guard<std::mutex> lock(active_send_progress->mutex);
  const RuntimeTcpOutputSendProgress& latest = active_send_progress->latest;
  if (latest.revision == 0 || latest.revision == active_send_last_progress_revision) {
    return std::nullopt;
  }
  active_send_last_progress_revision = latest.revision;
  return latest;
}

std::optional<FinishedTcpOutputSend> RipOutputStore::take_finished_send() {
  if (!active_send_finished()) return std::nullopt;
  FinishedTcpOutputSend finished;
  try {
    // get() rethrows what the task threw and uses up the future, so it can run only once for each
    // send.
    finished.completion = active_send.get();
  } catch (const std::exception& error) {
    // The task catches every failure of a file; this is a failure around them (memory).
    finished.completion.ok = false;
    RuntimeTcpOutputSendItemResult result;
    // This must come before the items are moved out below. The exception does not say which item
    // it met, so the first one carries the message.
    if (!active_send_items.empty()) result.item = active_send_items.front();
    result.ok = false;
    result.error = error.what();
    finished.completion.results.push_back(std::move(result));
  }
  finished.items = std::move(active_send_items);
  finished.endpoint_text = std::move(active_send_endpoint);
  finished.delete_after_send = active_send_delete_after_send;
  active_send_items.clear();
  active_send_endpoint.clear();
  active_send_delete_after_send = false;
  active_send_cancel.reset();
  active_send_progress.reset();
  active_send_last_progress_revision = 0;
  active_send_request = {};
  active_send_waiting_said.clear();
  active_send_waiting_what.clear();
  active_send = {};
  return finished;
}

// The active items already carry their expanded rows, while queue entries hold only the requested
// ids and are expanded here against the records as they now stand.
std::set<std::string> RipOutputStore::queued_or_sending_ids(const std::string& group_kind) const {
  std::set<std::string> ids;
  if (has_active_send()) {
    for (const RuntimeTcpOutputSendItem& item : active_send_items) {
      for (const std::string& id : item.row_ids) {
        if (!id.empty()) ids.insert(id);
      }
    }
  }
  for (const TcpOutputSendQueueEntry& entry : send_queue) {
    for (const std::string& id : expanded_selection(entry.ids, group_kind)) {
      if (!id.empty()) ids.insert(id);
    }
  }
  return ids;
}

// Accepts an id only if no row it covers is queued, being sent or accepted earlier in this call.
// For a group G with sheets A and B, asking for G and then A queues G alone and marks G, A and B;
// asking for A and then G queues A alone, because G covers A. The accepted ids share one queue
// entry.
TcpOutputSendQueueResult RipOutputStore::queue_sends(const std::vector<std::string>& top_level_ids,
                                                     bool auto_send,
                                                     const std::string& group_kind) {
  TcpOutputSendQueueResult result;
  std::set<std::string> blocked = queued_or_sending_ids(group_kind);
  std::set<std::string> marked;
  for (const std::string& id : top_level_ids) {
    std::vector<std::string> covered = expanded_selection({id}, group_kind);
    if (covered.empty()) covered.push_back(id);
    const bool taken = std::any_of(covered.begin(), covered.end(), [&](const std::string& c) {
      return !c.empty() && blocked.count(c) != 0;
    });
    if (taken) continue;
    result.queued_ids.push_back(id);
    for (const std::string& c : covered) {
      if (c.empty()) continue;
      blocked.insert(c);
      if (marked.insert(c).second) result.marked_ids.push_back(c);
    }
  }
  if (!result.queued_ids.empty()) {
    TcpOutputSendQueueEntry entry;
    entry.ids = result.queued_ids;
    entry.auto_send = auto_send;
    send_queue.push_back(std::move(entry));
  }
  return result;
}

RipOutputSendCancelResult RipOutputStore::cancel_sends(const std::set<std::string>& selected,
                                                       const std::function<void(const std::set<std::string>&)>& before) {
  RipOutputSendCancelResult result;
  if (!has_active_send() || active_send_finished() || selected.empty() || !active_send_cancel) {
    return result;
  }
  // The position is copied out so that the progress mutex is released before the cancel mutex is
  // taken; the two are never held together here.
  bool has_current = false;
  std::string current_output;
  std::uint64_t current_item = 0;
  std::uint64_t current_file = 0;
  if (active_send_progress) {
    std::lock_guard<std::mutex> lock(active_send_progress->mutex);
    const RuntimeTcpOutputSendProgress& latest = active_send_progress->latest;
    has_current = latest.revision != 0;
    current_output = latest.item_id;
    current_item = latest.item_index;
    current_file = latest.file_index;
  }

  std::set<std::string> to_cancel;
  std::set<std::string> reported;
  auto report = [&reported](const std::string& id, std::vector<std::string>& list) {
    if (!id.empty() && reported.insert(id).second) list.push_back(id);
  };
  for (std::size_t i = 0; i < active_send_items.size(); ++i) {
    const RuntimeTcpOutputSendItem& item = active_send_items[i];
    // Selecting the item's own id stops all of it, whatever has been sent already, and counts at
    // least 1. Otherwise the files are judged one by one by the rows that own them.
    if (selected.count(item.id) != 0) {
      result.changed = true;
      to_cancel.insert(item.id);
      result.count += static_cast<int>(std::max<std::size_t>(1, item.files.size()));
      for (const std::string& id : item.row_ids) report(id, result.cancelling_ids);
      continue;
    }
    for (std::size_t f = 0; f < item.file_row_ids.size(); ++f) {
      const std::vector<std::string>& owners = item.file_row_ids[f];
      const bool chosen = std::any_of(owners.begin(), owners.end(), [&](const std::string& id) {
        return selected.count(id) != 0;
      });
      if (!chosen) continue;
      result.changed = true;
      const std::uint64_t position = f + 1;
      const bool current_item_here = item.id == current_output;
      // Progress counts from 1, while i and f count from 0. With the task at item 2, file 3, all
      // of item 1 and files 1 and 2 of item 2 are past; file 3 is being stopped and file 4 is
      // still waiting.
      if (has_current && (i + 1 < current_item || (current_item_here && position < current_file))) {
        continue;  // already sent
      }
      ++result.count;
      // Before the first report the position is unknown, so a chosen file is then listed as being
      // stopped, not as dequeued.
      const bool sending_now = !has_current || (current_item_here && position == current_file);
      std::vector<std::string>& list = sending_now ? result.cancelling_ids : result.dequeued_ids;
      for (const std::string& id : owners) {
        if (id.empty()) continue;
        to_cancel.insert(id);
        report(id, list);
      }
    }
  }
  if (result.changed && !to_cancel.empty()) {
    // The callback runs before the task can see the new ids and without the cancel mutex held, so
    // it may take that mutex itself.
    if (before) before(to_cancel);
    std::lock_guard<std::mutex> lock(active_send_cancel->mutex);
    active_send_cancel->cancelled_ids.insert(to_cancel.begin(), to_cancel.end());
    ++active_send_cancel->cancel_requests;
  }
  return result;
}

std::vector<std::string> RipOutputStore::remove_from_tcp_send_queue(
    const std::set<std::string>& selected, const std::string& group_kind) {
  // An id is chosen directly or through its selected group. The direct test needs no record, so an
  // output whose record is gone can still be taken out of the queue.
  auto chosen = [&](const std::string& id) {
    if (selected.count(id) != 0) return true;
    const auto it = records.find(id);
    if (it == records.end() || it->second.record_parent_id.empty()) return false;
    const std::string& parent = it->second.record_parent_id;
    const auto group = records.find(parent);
    return selected.count(parent) != 0 && group != records.end() &&
           group->second.record_kind == group_kind;
  };
  std::vector<std::string> removed;
  std::set<std::string> seen;
  for (TcpOutputSendQueueEntry& entry : send_queue) {
    std::vector<std::string> kept;
    for (const std::string& id : entry.ids) {
      if (!chosen(id)) {
        kept.push_back(id);
      } else if (seen.insert(id).second) {
        removed.push_back(id);
      }
    }
    entry.ids = std::move(kept);
  }
  std::erase_if(send_queue, [](const TcpOutputSendQueueEntry& e) { return e.ids.empty(); });
  return removed;
}

}  // namespace ryn::gui::runtime
