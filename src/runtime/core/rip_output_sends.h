#pragma once

// The TCP/IP sends of the RIP output store: the queue of requested sends and the one active
// send with the two states it shares with the send task. The task skips every output or file
// whose id is in the cancel state (checked by generation); it publishes where it is in the
// progress state. Both states are guarded by their own mutex; everything else is GUI thread.

#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace ryn::gui::runtime {

struct RuntimeTcpOutputSendItem;

// The send task's result, taken by the snapshot poll once the task is ready. Its fields come
// with the send task itself; the store only holds the future.
struct RuntimeTcpOutputSendCompletion {};

struct RuntimeTcpOutputSendCancelState {
  std::mutex mutex;
  std::set<std::string> cancelled_ids;
  std::uint64_t generation = 0;  // incremented at every change
};

struct RuntimeTcpOutputSendProgressState {
  std::mutex mutex;
  bool has_current = false;  // a file has started
  std::string current_output_id;
  std::uint64_t current_item_position = 0;  // 1-based
  std::uint64_t current_file_position = 0;  // 1-based within the item
};

// One requested send: the top-level output ids it was asked for.
struct TcpOutputSendQueueEntry {
  std::vector<std::string> ids;
  bool auto_send = false;
};

struct RipOutputSendCancelResult {
  bool changed = false;
  int count = 0;                            // files affected
  std::vector<std::string> cancelling_ids;  // rows whose send is being stopped
  std::vector<std::string> dequeued_ids;    // rows whose files had not been sent yet
};

}  // namespace ryn::gui::runtime
