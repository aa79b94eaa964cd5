// Screen-reader announcements of RIP output changes.

#include <QAccessible>

#include "main_window_test_support.h"
#include "ui/mainwindow/announcer.h"

namespace {

using ryn::qtui::QueueItemState;
using ryn::qtui::QueueRow;

// Feeds one announcer a series of queue row lists and checks its running count, last text and
// politeness after each, so every step depends on the lists before it. job() builds the rows, and
// the apply lambda passes them on with the same window and a lambda that turns a row's state into
// its label. Recorder counts name-change events from Qt, which matter only where accessibility is
// really active.
QueueRow job(const std::string& id, QueueItemState state, int percent, const std::string& kind = "") {
  QueueRow row;
  row.id = id;
  row.title = "Job " + id;
  row.state = state;
  row.percent = percent;
  row.kind = kind;
  return row;
}

// QAccessible takes a plain function pointer, so the handler is static and its count lives in a
// function-local static that is not reset.
struct Recorder {
  static void handler(QAccessibleEvent* event) {
    if (event->type() == QAccessible::NameChanged) ++events();
  }
  static int& events() {
    static int count = 0;
    return count;
  }
};

class AnnouncerTest : public qelvo_test::MainWindowTest {};

TEST_F(AnnouncerTest, BaselineStatesAndProgressBuckets) {
  QAccessible::setActive(true);
  QAccessible::installUpdateHandler(&Recorder::handler);
  QWidget window;
  ryn::qtui::RipOutputAnnouncer announcer;
  // The offscreen platform has no accessibility bridge, so QAccessible::isActive() stays false:
  // the announcer runs on its own switch here (as the self-test probe does).
  announcer.force_announcements = !QAccessible::isActive();
  const auto status = [](const QueueRow& row) { return QString(ryn::qtui::queue_item_state_label(row.state)); };
  const auto apply = [&](std::vector<QueueRow> rows) { announcer.announce_rip_output_changes(rows, &window, status); };

  apply({job("ripout:1", QueueItemState::running, 20), job("ripout:2", QueueItemState::ready, 0)});
  EXPECT_EQ(announcer.announcement_count, 0);  // baseline only
  // The step from 20 to 30 percent is announced; ripout:2, repeated unchanged, adds nothing.
  apply({job("ripout:1", QueueItemState::running, 30), job("ripout:2", QueueItemState::ready, 0)});
  EXPECT_EQ(announcer.announcement_count, 1);
  EXPECT_EQ(announcer.last_announcement_text, "Job ripout:1. 30%");
  apply({job("ripout:1", QueueItemState::running, 60)});
  EXPECT_EQ(announcer.announcement_count, 2);
  // 100 percent falls into bucket 0, as the checks at the end show, so a running job that reaches
  // it stays silent until its state changes.
  apply({job("ripout:1", QueueItemState::running, 100)});
  EXPECT_EQ(announcer.announcement_count, 2);
  apply({job("ripout:1", QueueItemState::ready, 100)});
  EXPECT_EQ(announcer.announcement_count, 3);
  EXPECT_EQ(announcer.last_announcement_text, "Job ripout:1. Ready");
  EXPECT_EQ(announcer.last_announcement_politeness, "polite");
  apply({job("ripout:1", QueueItemState::failed, 0), job("ripout:5", QueueItemState::running, 60)});
  EXPECT_EQ(announcer.last_announcement_politeness, "assertive");
  EXPECT_EQ(announcer.announcement_count, 4);  // a job first seen running says nothing
  // The step from failed to partially_sent is the one that counts, 4 to 5. The child row and the
  // row with an empty id add nothing.
  apply({job("ripout:1", QueueItemState::partially_sent, 0), job("ripout:9", QueueItemState::ready, 0, "rip_output_child"),
         job("", QueueItemState::ready, 0)});
  EXPECT_EQ(announcer.announcement_count, 5);
  EXPECT_EQ(announcer.last_announcement_politeness, "assertive");
  if (QAccessible::isActive()) { EXPECT_GT(Recorder::events(), 0); }
  // Handler and active flag belong to the whole process, so they are switched off for the tests
  // that follow.
  QAccessible::installUpdateHandler(nullptr);
  QAccessible::setActive(false);

  // Inactive: nothing is kept, so turning a reader on starts from a new baseline.
  announcer.force_announcements = false;
  apply({job("ripout:1", QueueItemState::sent, 0)});
  announcer.force_announcements = true;
  // This row is a first sighting again, so the count stays at 5 although ripout:1 was last
  // announced in another state.
  apply({job("ripout:1", QueueItemState::cancelled, 0)});
  EXPECT_EQ(announcer.announcement_count, 5);
  EXPECT_EQ(ryn::qtui::progress_bucket(100), 0);
  EXPECT_EQ(ryn::qtui::progress_bucket(99), 75);
  EXPECT_EQ(ryn::qtui::progress_bucket(-5), 0);
}

}  // namespace
