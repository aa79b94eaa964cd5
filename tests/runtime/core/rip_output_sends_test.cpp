#include "runtime/core/rip_output_sends.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "runtime/core/rip_output_store.h"

namespace {

using namespace ryn::gui::runtime;
using Strings = std::vector<std::string>;

RuntimeTcpOutputSendItem send_item(std::string id, std::vector<Strings> owners) {
  RuntimeTcpOutputSendItem item;
  item.output_id = id;
  item.covered_ids = {id};
  for (std::size_t f = 0; f < owners.size(); ++f) {
    item.files.push_back("/out/" + id + "_" + std::to_string(f + 1) + ".prt");
    for (const std::string& owner : owners[f]) item.covered_ids.push_back(owner);
  }
  item.file_owners = std::move(owners);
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
    progress->has_current = true;
    progress->current_output_id = "B";
    progress->current_item_position = 2;
    progress->current_file_position = 1;
    store.set_active_send("127.0.0.1:9100",
                          {send_item("G", {{"G:1"}, {"G:2"}}), send_item("B", {{"B"}}),
                           send_item("C", {{"C:1"}, {"C:2"}})},
                          false, cancel, progress, task.get_future());
  }
  void TearDown() override {
    if (store.has_active_send() && !store.active_send_finished()) task.set_value({});
  }
};

TEST_F(ActiveSend, SelectedOutputsAndFilesAreCancelledByPosition) {
  EXPECT_TRUE(store.has_active_send());
  EXPECT_FALSE(store.active_send_finished());

  RipOutputSendCancelResult result = store.cancel_sends({"B", "C:2"});
  EXPECT_TRUE(result.changed);
  EXPECT_EQ(result.count, 2);
  EXPECT_EQ(result.cancelling_ids, Strings{"B"});
  EXPECT_EQ(result.dequeued_ids, Strings{"C:2"});
  {
    std::lock_guard<std::mutex> lock(cancel->mutex);
    EXPECT_EQ(cancel->cancelled_ids, (std::set<std::string>{"B", "C:2"}));
    EXPECT_EQ(cancel->generation, 1u);
  }

  // A file that was already sent changes nothing, though the selection counts as changed.
  result = store.cancel_sends({"G:1"});
  EXPECT_TRUE(result.changed);
  EXPECT_EQ(result.count, 0);
  EXPECT_TRUE(result.cancelling_ids.empty());
  EXPECT_TRUE(result.dequeued_ids.empty());
  EXPECT_EQ(cancel->generation, 1u);

  EXPECT_FALSE(store.cancel_sends({}).changed);
  task.set_value({});
  EXPECT_TRUE(store.active_send_finished());
  EXPECT_FALSE(store.cancel_sends({"C"}).changed);  // nothing runs any more
}

TEST(SendQueue, RemovesSelectedOutputsDirectlyOrThroughTheirGroup) {
  RipOutputStore store;
  store.records["G"].record_kind = kRipOutputGroupKind;
  store.records["G:1"].record_parent_id = "G";
  store.records["S"];
  store.send_queue = {{{"G"}, false}, {{"G:1", "S"}, true}, {{"S"}, false}};
  EXPECT_EQ(store.remove_from_tcp_send_queue({"G"}, kRipOutputGroupKind), (Strings{"G", "G:1"}));
  ASSERT_EQ(store.send_queue.size(), 2u);
  EXPECT_EQ(store.send_queue[0].ids, Strings{"S"});
  EXPECT_TRUE(store.send_queue[0].auto_send);
  EXPECT_EQ(store.remove_from_tcp_send_queue({"S"}, kRipOutputGroupKind), Strings{"S"});
  EXPECT_TRUE(store.send_queue.empty());
}

}  // namespace
