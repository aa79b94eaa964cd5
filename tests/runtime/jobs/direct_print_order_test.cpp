/*
 * Checks how a waiting direct print item moves up or down and what the move does to the order
 * indexes. The tests fill the service's queue by hand, call the move, and compare the ids with
 * their indexes, the number of saves and the state revision. Without a run the whole queue is
 * renumbered from 1, while an active run keeps its items and the existing index values in place.
 */
#include "runtime/jobs/direct_print_order.h"

#include "nest_fixture.h"

namespace nest_test {
namespace {

DirectPrintQueueItem item(std::string id, ryn::qtui::QueueItemState state, std::uint64_t order) {
  DirectPrintQueueItem i;
  i.id = std::move(id);
  i.state_code = state;
  i.order_index = order;
  return i;
}

constexpr ryn::qtui::QueueItemState kWaiting = ryn::qtui::QueueItemState::queued;
constexpr ryn::qtui::QueueItemState kPrinting = ryn::qtui::QueueItemState::running;
constexpr ryn::qtui::QueueItemState kDone = ryn::qtui::QueueItemState::completed;

class DirectPrintOrderTest : public NestTest {
 protected:
  // Lists items by their place in the vector, with the index beside each, so one comparison covers
  // both the position and the number.
  Strings order() const {
    Strings out;
    for (const DirectPrintQueueItem& i : service->direct_print_queue) {
      out.push_back(i.id + "=" + std::to_string(i.order_index));
    }
    return out;
  }
};

// C goes up past the printing B and trades places with A, while B keeps the middle. The indexes 4,
// 7, 9 become 1, 2, 3 and the next free order becomes 4, with one save and one revision step for
// the move.
TEST_F(DirectPrintOrderTest, AWaitingItemPassesOverItemsThatCannotMove) {
  s().direct_print_queue = {item("A", kWaiting, 4), item("B", kPrinting, 7),
                            item("C", kWaiting, 9)};
  s().next_direct_print_order = 10;
  const std::uint64_t revision = s().runtime_state.revision;
  move_direct_print_queue_item(s(), "C", -1);
  EXPECT_EQ(order(), (Strings{"C=1", "B=2", "A=3"}));
  EXPECT_EQ(s().next_direct_print_order, 4u);
  EXPECT_EQ(hooks->saved_queue, 1);
  EXPECT_EQ(s().runtime_state.revision, revision + 1);

  // A direction of 5 moves one place, like 1.
  move_direct_print_queue_item(s(), "C", 5);
  EXPECT_EQ(order(), (Strings{"A=1", "B=2", "C=3"}));
  EXPECT_EQ(hooks->saved_queue, 2);
}

TEST_F(DirectPrintOrderTest, MovesThatCannotHappenChangeAndSaveNothing) {
  s().direct_print_queue = {item("A", kWaiting, 5), item("B", kWaiting, 6), item("C", kDone, 7),
                            item("D", kWaiting, 8)};
  // Its state still says queued, so the flag alone is what holds the item in place.
  s().direct_print_queue[3].in_run = true;  // the item the run prints
  const Strings before = order();
  const std::uint64_t revision = s().runtime_state.revision;
  const std::vector<std::pair<std::string, std::int32_t>> moves = {
      {"A", -1},  // already first
      {"B", 1},   // the items below cannot move
      {"C", -1},  // finished
      {"D", -1},  // the current run prints it
      {"X", 1},   // unknown
      {"B", 0}};  // no direction
  for (const auto& [id, direction] : moves) move_direct_print_queue_item(s(), id, direction);
  EXPECT_EQ(order(), before);
  EXPECT_EQ(hooks->saved_queue, 0);
  EXPECT_EQ(s().runtime_state.revision, revision);
}

TEST_F(DirectPrintOrderTest, AResumePointWithoutARunHoldsNothing) {
  s().direct_print_queue = {item("A", kWaiting, 8), item("B", kWaiting, 9)};
  // Both indexes lie below 10 and would be held if a run were active. No run is, so B moves and
  // the queue is renumbered.
  s().direct_print_resume_order = 10;
  move_direct_print_queue_item(s(), "B", -1);
  EXPECT_EQ(order(), (Strings{"B=1", "A=2"}));
  EXPECT_EQ(hooks->saved_queue, 1);
}

TEST_F(DirectPrintOrderTest, AStoppedRunKeepsItsItemsAndIndexes) {
  // The stopped run holds A and B (below the resume point 10); C, D and E wait after it.
  s().direct_print_queue = {item("A", kWaiting, 8), item("C", kWaiting, 12), item("B", kWaiting, 9),
                            item("D", kWaiting, 15), item("E", kWaiting, 20)};
  s().next_direct_print_order = 21;
  s().direct_print_queue_run_active = true;
  s().direct_print_resume_order = 10;
  move_direct_print_queue_item(s(), "B", 1);   // part of the stopped run
  move_direct_print_queue_item(s(), "C", -1);  // nothing movable above it
  EXPECT_EQ(hooks->saved_queue, 0);

  // D trades with C, the nearest movable item above it: D takes index 12 and C takes 15.
  // Renumbering from 1 would put C, D and E below the resume point 10 and so into the stopped run.
  move_direct_print_queue_item(s(), "D", -1);  // skips B
  EXPECT_EQ(order(), (Strings{"A=8", "D=12", "B=9", "C=15", "E=20"}));
  EXPECT_EQ(s().next_direct_print_order, 21u);
  EXPECT_EQ(hooks->saved_queue, 1);
}

}  // namespace
}  // namespace nest_test
