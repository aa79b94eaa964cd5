// The queue lists' shared vocabulary: state text ids, tones, sheet numbers, state texts and the
// item predicates.

#include <QListWidgetItem>

#include "core/ui_text.h"
#include "main_window_test_support.h"
#include "ui/mainwindow/queue_rows_ui.h"

namespace {

using ryn::qtui::QueueItemState;
using ryn::qtui::QueueRow;
using ryn::qtui::QueueRowTone;

// Sets just the fields that the tone and text functions are tested on; id, flags and sheet number
// keep their defaults until a test fills them in.
QueueRow row(const std::string& kind, QueueItemState state, const std::string& text = "") {
  QueueRow r;
  r.kind = kind;
  r.state = state;
  r.state_text = text;
  return r;
}

TEST(QueueStates, TokensLabelsAndTextIds) {
  // Ties the enum's numbers to the text table: state n has text id 338 + n, so the twelve states
  // take 338 to 349. Inserting or reordering a state without moving the texts fails here.
  for (int value = 0; value <= 11; ++value) {
    const auto state = static_cast<QueueItemState>(value);
    EXPECT_EQ(ryn::qtui::queue_item_state_text_id(state), 338 + value);
    EXPECT_EQ(ryn::ui_text(ryn::qtui::queue_item_state_text_id(state), ryn::UiLanguage::English),
              ryn::qtui::queue_item_state_label(state));
    // Value 0 is outside the round trip. Its text id, 338, is also the fallback for a number past
    // the end, as the check with 12 shows.
    if (value > 0) {
      EXPECT_EQ(ryn::qtui::parse_queue_item_state(ryn::qtui::queue_item_state_name(state)), state);
    }
  }
  EXPECT_STREQ(ryn::qtui::queue_item_state_name(static_cast<QueueItemState>(12)), "unknown");
  EXPECT_EQ(ryn::qtui::queue_item_state_text_id(static_cast<QueueItemState>(12)), 338);
  // Parsing is exact: a capital letter or a trailing space is enough to make a token unknown.
  for (const char* text : {"Queued", "queued ", "", "unknown"}) {
    EXPECT_EQ(ryn::qtui::parse_queue_item_state(text), QueueItemState::unknown) << text;
  }
  // Pins one number outright, because the loop above would not notice two states that trade places
  // together with their names and texts.
  EXPECT_EQ(static_cast<int>(ryn::qtui::parse_queue_item_state("partially_sent")), 7);
}

TEST(QueueStates, TonesAndSheetNumbers) {
  // The same state gets a different tone by kind: running is "printing" for a Direct Print row and
  // "in_progress" for the rest. The kind counts as Direct Print by the prefix "direct_print_" with
  // its last underscore, so "direct_print" falls on the other side. A state outside the enum, such
  // as 200, gets the normal tone.
  const struct {
    const char* kind;
    QueueItemState state;
    QueueRowTone tone;
  } cases[] = {
      {"direct_print_job", QueueItemState::failed, QueueRowTone::failed},
      {"direct_print_job", QueueItemState::cancelled, QueueRowTone::finished},
      {"direct_print_job", QueueItemState::running, QueueRowTone::printing},
      {"direct_print_feed_job", QueueItemState::completed, QueueRowTone::printed},
      {"rip_output_child", QueueItemState::ready, QueueRowTone::child},
      {"rip_output_group", QueueItemState::ready, QueueRowTone::normal},
      {"", QueueItemState::sending, QueueRowTone::in_progress},
      {"", QueueItemState::partially_sent, QueueRowTone::partially_sent},
      {"direct_print", QueueItemState::running, QueueRowTone::in_progress},
      {"direct_print_", QueueItemState::running, QueueRowTone::printing},
      {"", static_cast<QueueItemState>(200), QueueRowTone::normal},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ryn::qtui::queue_row_tone(row(c.kind, c.state)), c.tone) << c.kind << static_cast<int>(c.state);
  }
  QueueRow child = row("rip_output_child", QueueItemState::ready);
  child.sheet_index = 3;
  // The sheet number is taken from child rows only and is not let below 0: 3 stays 3, -1 becomes
  // 0, and the same 3 on a group gives 0.
  EXPECT_EQ(ryn::qtui::queue_row_child_index(child), 3);
  child.sheet_index = -1;
  EXPECT_EQ(ryn::qtui::queue_row_child_index(child), 0);
  QueueRow group = row("rip_output_group", QueueItemState::ready);
  group.sheet_index = 3;
  EXPECT_EQ(ryn::qtui::queue_row_child_index(group), 0);
}

TEST(QueueStates, StateTexts) {
  // The second argument is the text that came with the row, which the function keeps, translates
  // or replaces by the state's own label.
  const auto text = [](QueueItemState state, const std::string& s, ryn::UiLanguage language) {
    return ryn::qtui::queue_row_state_text(row("", state, s), language).toStdString();
  };
  const ryn::UiLanguage en = ryn::UiLanguage::English, ru = ryn::UiLanguage::Russian;
  EXPECT_EQ(text(QueueItemState::sending, "", en), "Sending");
  // A text of blanks alone counts as no text, so the label of the state is used: 343 is 338 + 5,
  // sending.
  EXPECT_EQ(text(QueueItemState::sending, "  ", ru), ryn::ui_text(343, ru));
  // A known English phrase is translated and its tail kept, so "2/6" survives behind text 350.
  // That id lies past the state labels, which end at 349: it belongs to the phrase, not to the
  // state.
  EXPECT_EQ(text(QueueItemState::waiting, "Waiting printer 2/6", ru), ryn::ui_text(350, ru) + " 2/6");
  EXPECT_EQ(text(QueueItemState::waiting, "Waiting printers", en), "Waiting printers");
  EXPECT_EQ(text(QueueItemState::failed, "Send failed: refused", en), "Send failed: refused");
  EXPECT_EQ(text(QueueItemState::failed, "Send failed", ru), ryn::ui_text(352, ru));
  EXPECT_EQ(text(QueueItemState::running, "Running 38%", ru), ryn::ui_text(341, ru) + " 38%");
  EXPECT_EQ(text(QueueItemState::sent, "Sent ✓", en), "Sent ✓");
  // A text that matches no known phrase is shown as it came, so a new message is not lost.
  EXPECT_EQ(text(QueueItemState::ready, "Something else", en), "Something else");
}

TEST(QueueStates, ItemPredicates) {
  // The item belongs to no list, so the unique_ptr owns it. The predicates see just what
  // set_queue_item_data stored on it, which makes this a test of that storage as well.
  const auto item_for = [](const std::string& id, const std::string& kind, QueueItemState state, bool sendable,
                           bool folder, bool busy) {
    QueueRow r = row(kind, state);
    r.id = id;
    r.sendable = sendable;
    r.save_to_folder = folder;
    r.busy = busy;
    auto item = std::make_unique<QListWidgetItem>();
    ryn::qtui::set_queue_item_data(item.get(), r);
    return item;
  };
  auto group = item_for("ripout:1", "rip_output_group", QueueItemState::ready, true, false, false);
  auto child = item_for("ripout:2", "rip_output_child", QueueItemState::ready, true, true, false);
  auto job = item_for("queue:3", "", QueueItemState::completed, false, false, false);
  auto partial = item_for("ripout:4", "", QueueItemState::partially_sent, false, false, true);
  auto direct = item_for("direct:5", "direct_print_job", QueueItemState::waiting, false, false, false);
  // Has every flag on and a finished state but no id: the checks on it show that a row without a
  // key is neither sendable nor a finished job, whatever its flags say.
  auto header = item_for("", "", QueueItemState::sent, true, true, true);

  EXPECT_TRUE(ryn::qtui::is_rip_output_group(group.get()));
  EXPECT_TRUE(ryn::qtui::is_printer_rip_output(group.get()));
  // Folder and printer outputs exclude each other: among sendable outputs, save_to_folder decides
  // which one a row is, as the child shows the other way round.
  EXPECT_FALSE(ryn::qtui::is_folder_rip_output(group.get()));
  EXPECT_TRUE(ryn::qtui::is_rip_output_child(child.get()));
  EXPECT_TRUE(ryn::qtui::is_folder_rip_output(child.get()));
  EXPECT_FALSE(ryn::qtui::is_printer_rip_output(child.get()));
  EXPECT_TRUE(ryn::qtui::is_finished_rip_job_row(job.get()));
  EXPECT_FALSE(ryn::qtui::is_rip_output_row(job.get()));
  EXPECT_FALSE(ryn::qtui::is_finished_row(partial.get()));
  // Partially sent but still busy, so the row can be cancelled and does not count as finished.
  EXPECT_TRUE(ryn::qtui::is_cancellable_row(partial.get()));
  EXPECT_FALSE(ryn::qtui::is_printer_rip_output(partial.get()));  // not sendable
  EXPECT_TRUE(ryn::qtui::is_direct_print_row(direct.get()));
  EXPECT_EQ(ryn::qtui::row_kind(direct.get()), "direct_print_job");
  // A null item is a permitted argument here and in the last two checks, and gives an empty text
  // or false.
  EXPECT_EQ(ryn::qtui::row_parent_id(nullptr), "");
  EXPECT_FALSE(ryn::qtui::has_row_key(header.get()));
  EXPECT_FALSE(ryn::qtui::is_sendable_rip_output(header.get()));
  EXPECT_FALSE(ryn::qtui::is_finished_rip_job_row(header.get()));
  EXPECT_FALSE(ryn::qtui::has_row_key(nullptr));
  EXPECT_FALSE(ryn::qtui::is_finished_row(nullptr));
}

}  // namespace
