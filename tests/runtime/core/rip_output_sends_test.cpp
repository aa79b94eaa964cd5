/*
 * Exercises the sending side of RipOutputStore: cancelling parts of a running send, filling and
 * pruning the send queue, and collecting progress and the finished send. A promise plays the send
 * task: its future goes to set_active_send, and the store counts the send as running until the
 * test sets the value. Cancel requests and progress pass through shared state objects which the
 * tests hold too, so they can write a report or read the requested ids from outside. The queue
 * tests fill the records by hand, because group and child links decide what counts as the same
 * output.
 */
#include "runtime/core/rip_output_sends.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "runtime/core/rip_output_store.h"

namespace {

using namespace ryn::gui::runtime;
using Strings = std::vector<std::string>;

TcpOutputSendQueueEntry queued(Strings ids, bool auto_send) {
  TcpOutputSendQueueEntry entry;
  entry.ids = std::move(ids);
  entry.auto_send = auto_send;
  return entry;
}

// Builds an item whose file f feeds the rows in owners[f]. With id "G" and owners {{"G:1"},
// {"G:2"}} the files are /out/G_1.prt and /out/G_2.prt and row_ids is G, G:1, G:2. An output that
// owns its single file, such as "B", is listed twice in row_ids.
RuntimeTcpOutputSendItem send_item(std::string id, std::vector<Strings> owners) {
  RuntimeTcpOutputSendItem item;
  item.id = id;
  item.row_ids = {id};
  for (std::size_t f = 0; f < owners.size(); ++f) {
    item.files.push_back("/out/" + id + "_" + std::to_string(f + 1) + ".prt");
    for (const std::string& owner : owners[f]) item.row_ids.push_back(owner);
  }
  // Moved only now, since the loop above still reads owners.
  item.file_row_ids = std::move(owners);
  return item;
}

// An active send of three outputs: a group G (sent already), the single output B (being sent)
// and a group C whose two files wait.
class ActiveSend : public ::testing::Test {
 protected:
  RipOutputStore store;
  std::promise<RuntimeTcpOutputSendCompletion> task;
  std::shared_ptr<RuntimeTcpOutputSendCancelState> cancel =
      std::make_shared<RuntimeTcpOutputSendCancelState>();
  std::shared_ptr<RuntimeTcpOutputSendProgressState> progress =
      std::make_shared<RuntimeTcpOutputSendProgressState>();

  void SetUp() override {
    EXPECT_FALSE(store.has_active_send());
    EXPECT_FALSE(store.active_send_finished());
    progress->latest.revision = 7;
    progress->latest.item_id = "B";
    // Positions count from 1: B is the second item and its first file is on its way. G therefore
    // lies behind this position and C ahead of it, which is what cancelling goes by.
    progress->latest.item_index = 2;
    progress->latest.file_index = 1;
    store.set_active_send("127.0.0.1:9100",
                          {send_item("G", {{"G:1"}, {"G:2"}}), send_item("B", {{"B"}}),
                           send_item("C", {{"C:1"}, {"C:2"}})},
                          false, cancel, progress, task.get_future());
  }
  void TearDown() override {
    // A promise throws when it gets a second value, so it is completed only if the test has not
    // done so.
    if (store.has_active_send() && !store.active_send_finished()) task.set_value({});
  }
};

TEST_F(ActiveSend, SelectedOutputsAndFilesAreCancelledByPosition) {
  EXPECT_TRUE(store.has_active_send());
  EXPECT_FALSE(store.active_send_finished());

  // B is in progress and can only be asked to stop, so it is reported as cancelling. C:2 has not
  // started and is reported as dequeued.
  RipOutputSendCancelResult result = store.cancel_sends({"B", "C:2"});
  EXPECT_TRUE(result.changed);
  EXPECT_EQ(result.count, 2);
  EXPECT_EQ(result.cancelling_ids, Strings{"B"});
  EXPECT_EQ(result.dequeued_ids, Strings{"C:2"});
  {
    std::lock_guard<std::mutex> lock(cancel->mutex);
    EXPECT_EQ(cancel->cancelled_ids, (std::set<std::string>{"B", "C:2"}));
    // One call counts as one request, although it named two ids.
    EXPECT_EQ(cancel->cancel_requests, 1u);
  }

  // A file that was already sent changes nothing, though the selection counts as changed.
  result = store.cancel_sends({"G:1"});
  EXPECT_TRUE(result.changed);
  EXPECT_EQ(result.count, 0);
  EXPECT_TRUE(result.cancelling_ids.empty());
  EXPECT_TRUE(result.dequeued_ids.empty());
  EXPECT_EQ(cancel->cancel_requests, 1u);

  EXPECT_FALSE(store.cancel_sends({}).changed);
  // The finished send has not been taken out of the store yet; a completed task is enough to make
  // the next cancel change nothing.
  task.set_value({});
  EXPECT_TRUE(store.active_send_finished());
  EXPECT_FALSE(store.cancel_sends({"C"}).changed);  // nothing runs any more
}

TEST(SendQueue, RemovesSelectedOutputsDirectlyOrThroughTheirGroup) {
  RipOutputStore store;
  store.records["G"].record_kind = kRipOutputGroupKind;
  store.records["G:1"].record_parent_id = "G";
  // The bare lookup inserts a default record, so S exists as an output without kind or parent.
  store.records["S"];
  // Removing G empties the first entry, which is dropped, and cuts the second to S because the
  // parent of G:1 is G. The third is untouched, so two entries stay, and auto_send at the front
  // shows that the second one moved up.
  store.send_queue = {queued({"G"}, false), queued({"G:1", "S"}, true), queued({"S"}, false)};
  EXPECT_EQ(store.remove_from_tcp_send_queue({"G"}, kRipOutputGroupKind), (Strings{"G", "G:1"}));
  ASSERT_EQ(store.send_queue.size(), 2u);
  EXPECT_EQ(store.send_queue[0].ids, Strings{"S"});
  EXPECT_TRUE(store.send_queue[0].auto_send);
  // S stands in both remaining entries but is returned once.
  EXPECT_EQ(store.remove_from_tcp_send_queue({"S"}, kRipOutputGroupKind), Strings{"S"});
  EXPECT_TRUE(store.send_queue.empty());
}

// Queued and sending outputs block a later request for themselves, their group or their
// children; ids of one request that overlap are taken once.
TEST(SendQueue, QueuesOnlyWhatIsNeitherQueuedNorSending) {
  RipOutputStore store;
  store.records["G"].record_kind = kRipOutputGroupKind;
  store.records["G"].child_ids = {"G:1", "G:2"};
  store.records["G:1"].record_parent_id = "G";
  store.records["G:2"].record_parent_id = "G";
  store.records["S"];
  store.records["A"];
  std::promise<RuntimeTcpOutputSendCompletion> task;
  store.set_active_send("h:1", {send_item("A", {{"A"}})}, false, nullptr, nullptr,
                        task.get_future());

  TcpOutputSendQueueResult result = store.queue_sends({"G:2", "S", "S"}, true, kRipOutputGroupKind);
  EXPECT_EQ(result.queued_ids, (Strings{"G:2", "S"}));
  EXPECT_EQ(result.marked_ids, (Strings{"G:2", "S"}));
  ASSERT_EQ(store.send_queue.size(), 1u);
  EXPECT_TRUE(store.send_queue[0].auto_send);

  // G is refused because its child G:2 is queued, G:2 because it is queued itself, and A because
  // it is being sent.
  for (const Strings& again : {Strings{"G"}, Strings{"G:2"}, Strings{"A"}}) {
    result = store.queue_sends(again, false, kRipOutputGroupKind);
    EXPECT_TRUE(result.queued_ids.empty()) << again[0];
  }
  // A queued sibling does not block: G:1 gets an entry of its own while G:2 waits in the first.
  result = store.queue_sends({"G:1"}, false, kRipOutputGroupKind);
  EXPECT_EQ(result.queued_ids, Strings{"G:1"});
  EXPECT_EQ(store.send_queue.size(), 2u);
  // A comes from the active send, the rest from the queue. G is not listed, though both of its
  // children are.
  EXPECT_EQ(store.queued_or_sending_ids(kRipOutputGroupKind),
            (std::set<std::string>{"A", "G:1", "G:2", "S"}));
  task.set_value({});
}

TEST(ActiveSendTaking, ProgressOnceAndTheFinishedSendOnce) {
  RipOutputStore store;
  auto progress = std::make_shared<RuntimeTcpOutputSendProgressState>();
  auto cancel = std::make_shared<RuntimeTcpOutputSendCancelState>();
  std::promise<RuntimeTcpOutputSendCompletion> task;
  store.set_active_send("h:1", {send_item("A", {{"A"}})}, true, cancel, progress,
                        task.get_future());
  EXPECT_FALSE(store.take_send_progress());
  // A changed revision is what makes a report new; it need not follow the last one by 1.
  progress->latest.revision = 3;
  progress->latest.item_id = "A";
  ASSERT_TRUE(store.take_send_progress());
  EXPECT_FALSE(store.take_send_progress()) << "the same report is shown once";
  EXPECT_FALSE(store.take_finished_send()) << "the task still runs";

  RuntimeTcpOutputSendCompletion completion;
  completion.cancelled = true;
  task.set_value(completion);
  const std::optional<FinishedTcpOutputSend> finished = store.take_finished_send();
  ASSERT_TRUE(finished);
  EXPECT_TRUE(finished->completion.cancelled);
  EXPECT_EQ(finished->endpoint_text, "h:1");
  EXPECT_TRUE(finished->delete_after_send);
  ASSERT_EQ(finished->items.size(), 1u);
  // Taking the finished send also clears the active send and the store's hold on its cancel state,
  // so a second take finds nothing.
  EXPECT_FALSE(store.has_active_send());
  EXPECT_FALSE(store.active_send_cancel);
  EXPECT_FALSE(store.take_finished_send());
}

}  // namespace
