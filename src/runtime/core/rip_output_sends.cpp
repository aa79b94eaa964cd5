#include "runtime/core/rip_output_sends.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "runtime/core/rip_output_store.h"

namespace ryn::gui::runtime {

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
  active_send_counter = 0;
  active_send = std::move(task);
}

bool RipOutputStore::active_send_finished() const {
  return active_send.valid() &&
         active_send.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

RipOutputSendCancelResult RipOutputStore::cancel_sends(const std::set<std::string>& selected) {
  RipOutputSendCancelResult result;
  if (!has_active_send() || active_send_finished() || selected.empty() || !active_send_cancel) {
    return result;
  }
  bool has_current = false;
  std::string current_output;
  std::uint64_t current_item = 0;
  std::uint64_t current_file = 0;
  if (active_send_progress) {
    std::lock_guard<std::mutex> lock(active_send_progress->mutex);
    has_current = active_send_progress->has_current;
    current_output = active_send_progress->current_output_id;
    current_item = active_send_progress->current_item_position;
    current_file = active_send_progress->current_file_position;
  }

  std::set<std::string> to_cancel;
  std::set<std::string> reported;
  auto report = [&reported](const std::string& id, std::vector<std::string>& list) {
    if (!id.empty() && reported.insert(id).second) list.push_back(id);
  };
  for (std::size_t i = 0; i < active_send_items.size(); ++i) {
    const RuntimeTcpOutputSendItem& item = active_send_items[i];
    if (selected.count(item.output_id) != 0) {
      result.changed = true;
      to_cancel.insert(item.output_id);
      result.count += static_cast<int>(std::max<std::size_t>(1, item.files.size()));
      for (const std::string& id : item.covered_ids) report(id, result.cancelling_ids);
      continue;
    }
    for (std::size_t f = 0; f < item.file_owners.size(); ++f) {
      const std::vector<std::string>& owners = item.file_owners[f];
      const bool chosen = std::any_of(owners.begin(), owners.end(), [&](const std::string& id) {
        return selected.count(id) != 0;
      });
      if (!chosen) continue;
      result.changed = true;
      const std::uint64_t position = f + 1;
      const bool current_item_here = item.output_id == current_output;
      if (has_current && (i + 1 < current_item || (current_item_here && position < current_file))) {
        continue;  // already sent
      }
      ++result.count;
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
    std::lock_guard<std::mutex> lock(active_send_cancel->mutex);
    active_send_cancel->cancelled_ids.insert(to_cancel.begin(), to_cancel.end());
    ++active_send_cancel->generation;
  }
  return result;
}

std::vector<std::string> RipOutputStore::remove_from_tcp_send_queue(
    const std::set<std::string>& selected, const std::string& group_kind) {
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
