// The main action button over real lists: its text, state and tool tip for preparation, RIP
// output and Direct Print selections in each output mode, and what a click sends.

#include <QApplication>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

#include <QtTest/QTest>

#include <algorithm>

#include "preparation_test_support.h"
#include "ui/mainwindow/preparation_widgets.h"

namespace {

using ryn::qtui::MainWindowCallbacks;
using ryn::qtui::MainWindowSnapshot;
using ryn::qtui::NativeWindowId;
using ryn::qtui::QtMainWindowPreview;
using ryn::qtui::QueueItemState;
using ryn::qtui::QueueRow;
using Ids = std::vector<std::string>;

// Each nest is followed by its one member file, whose last argument names the nest as its parent:
// nest:1, nestfile:1:1, nest:2, nestfile:2:1. Tests that index preparation_rows rely on this
// order, with the first nest at index 0.
MainWindowSnapshot nests_snapshot(const std::string& mode) {
  MainWindowSnapshot s;
  s.output_mode = mode;
  for (int n = 1; n <= 2; ++n) {
    const std::string nest = "nest:" + std::to_string(n);
    auto row = qelvo_test::prep_row(nest, "nest", "Nest " + std::to_string(n));
    row.expanded = true;
    s.preparation_rows.push_back(row);
    s.preparation_rows.push_back(
        qelvo_test::prep_row("nestfile:" + std::to_string(n) + ":1", "nest_file", "art_" + std::to_string(n), nest));
  }
  QueueRow group;
  group.id = "ripout:9";
  group.title = "Nest 9";
  group.kind = "rip_output_group";
  // This count, not the number of selected rows, is what the button shows for a group: selecting
  // this one row gives "Send 3 to Printer".
  group.child_count = 3;
  group.state = QueueItemState::ready;
  group.sendable = true;
  group.order_index = 9;
  // Copied once the group is filled in, so the ready state, the sendable flag and the title carry
  // over. The lines below undo what makes the row a group.
  QueueRow single = group;
  single.id = "ripout:8";
  single.kind.clear();
  single.child_count = 0;
  single.order_index = 8;
  // Set after the copy, so the group never carries this flag. In file mode it leads to "Save to
  // Folder" and the save_to_folder action.
  single.save_to_folder = mode == "file";
  s.rip_output_rows = {single, group};
  return s;
}

// Each callback records what the window sends in a vector of its own, so a test can tell which
// route a click took. The records last for the whole test, across several windows, and are not
// cleared by build().
class MainActionListsTest : public qelvo_test::MainWindowTest {
 protected:
  // The lambdas write into this fixture through the captured pointer, so they are only valid while
  // the fixture lives. The native window id is dropped because no test here compares it.
  MainWindowCallbacks callbacks() {
    MainWindowCallbacks c;
    c.auto_refresh = false;
    c.run_queue_action = [this](Ids ids, std::string action, NativeWindowId) {
      queue_actions.emplace_back(std::move(ids), std::move(action));
    };
    c.print_rip_outputs = [this](Ids ids, NativeWindowId) { printed.push_back(std::move(ids)); };
    c.run_direct_print_queue_command = [this](Ids ids, std::string command, NativeWindowId) {
      direct_commands.emplace_back(std::move(ids), std::move(command));
    };
    c.send_to_rip = [this](Ids ids, NativeWindowId) { ripped.push_back(std::move(ids)); };
    return c;
  }
  // Starts from an empty snapshot and then applies the real one, so the rows under test arrive
  // through the same call as a later refresh. It can be called repeatedly in one test.
  void build(const MainWindowSnapshot& s) {
    // The new window is constructed before the assignment destroys the previous one, so both exist
    // for a moment.
    window = std::make_unique<QtMainWindowPreview>(MainWindowSnapshot{}, callbacks());
    window->show();
    window->apply_main_window_snapshot(s);
    QApplication::processEvents();
    // Looked up again on every build, since the earlier button died with its window. The lookup
    // goes by object name.
    button = window->findChild<QPushButton*>("sendToRipButton");
  }
  // Adds to the selection without clearing it first. An id that is not in the list selects
  // nothing, so a mistyped id shows up only in the expectations that follow.
  void select_outputs(std::initializer_list<const char*> ids) {
    QListWidget* list = window->rip_output_list();
    for (int i = 0; i < list->count(); ++i) {
      const std::string id = list->item(i)->data(Qt::UserRole).toString().toStdString();
      for (const char* wanted : ids) {
        if (id == wanted) list->item(i)->setSelected(true);
      }
    }
    QApplication::processEvents();
  }

  std::unique_ptr<QtMainWindowPreview> window;
  QPushButton* button = nullptr;
  std::vector<std::pair<Ids, std::string>> queue_actions;
  std::vector<Ids> printed;
  std::vector<Ids> ripped;
  std::vector<std::pair<Ids, std::string>> direct_commands;
};

TEST_F(MainActionListsTest, RipTextsFollowTheOutputMode) {
  struct Case {
    const char* mode;
    bool auto_send;
    const char* text;
  };
  // The button shows "RIP 2 & Send to Printer": its text doubles the ampersand.
  const Case cases[] = {{"tcp", true, "RIP 2 && Send to Printer"},
                        {"tcp", false, "RIP 2 to TCP Queue"},
                        {"file", true, "RIP 2 to Folder"},
                        {"hoson_direct", true, "RIP 2 to Ready Jobs"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    MainWindowSnapshot s = nests_snapshot(c.mode);
    s.output_tcp_auto_send = c.auto_send;
    s.direct_print_connected = true;
    // Only the nests are selected, not their member files, and each nest counts as one: hence the
    // 2 in all four texts.
    s.selected_preparation_ids = {"nest:1", "nest:2"};
    build(s);
    EXPECT_EQ(button->text(), c.text);
    EXPECT_TRUE(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    // Calling back() on an empty vector is undefined, so the test must stop here if no RIP was
    // sent. The vector grows from case to case, which is why the last entry is compared.
    ASSERT_FALSE(ripped.empty());
    EXPECT_EQ(ripped.back(), (Ids{"nest:1", "nest:2"}));
  }
  // A nest and one of its files count once.
  MainWindowSnapshot s = nests_snapshot("file");
  s.selected_preparation_ids = {"nest:1", "nestfile:1:1"};
  build(s);
  EXPECT_EQ(button->text(), "RIP 1 to Folder");
}

// Before the press, the button counts the rows of the selection a RIP would refuse (a source
// that cannot be read) of all the rows the RIP is made of (nests and files of no nest; a nest's
// member is its nest's): "N of M cannot be ripped", pressable while some can be ripped.
TEST_F(MainActionListsTest, TheButtonCountsTheRowsThatCannotBeRippedOfAllTheSelection) {
  struct Case {
    Ids selected;
    Ids unreadable;
    const char* text;
    bool enabled;  // and, when some rows cannot be ripped, the tool tip says the RIP is whole or not at all
  };
  // In the third case nestfile:1:1 belongs to the selected nest:1, so three ids make two rows, one
  // of them unreadable: "1 of 2". In the last case the unreadable file:6 is not selected, so the
  // plain text with 3 stays.
  const Case cases[] = {
      {{"nest:1", "nest:2", "file:5", "file:6", "file:7"}, {"file:6"}, "1 of 5 cannot be ripped", true},
      {{"nest:1", "nest:2", "file:5", "file:6", "file:7"}, {"file:6", "nest:2"}, "2 of 5 cannot be ripped", true},
      {{"nest:1", "nestfile:1:1", "file:6"}, {"file:6"}, "1 of 2 cannot be ripped", true},
      {{"file:5", "file:6"}, {"file:5", "file:6"}, "2 of 2 cannot be ripped", false},
      {{"nest:1", "file:5", "file:7"}, {"file:6"}, "RIP 3 to Folder", true},
  };
  const QString whole = "The selection is ripped whole or not at all: press to have the rows that cannot be ripped "
                        "named and selected.";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    MainWindowSnapshot s = nests_snapshot("file");
    for (const char* id : {"file:5", "file:6", "file:7"}) s.preparation_rows.push_back(qelvo_test::prep_row(id, "file", id));
    for (ryn::qtui::PreparationRow& row : s.preparation_rows) {
      // Marks rows by id whether or not they are selected, which lets a case hold an unreadable
      // row outside the selection.
      if (std::find(c.unreadable.begin(), c.unreadable.end(), row.id) != c.unreadable.end()) {
        row.source_error = "Cannot read file";
      }
    }
    s.selected_preparation_ids = c.selected;
    build(s);
    EXPECT_EQ(button->text(), c.text);
    EXPECT_EQ(button->isEnabled(), c.enabled);
    // The " of " tells the refusal texts from "RIP 3 to Folder". The tip is expected only with a
    // refusal and an enabled button, so "2 of 2" expects an empty one.
    EXPECT_EQ(button->toolTip(), c.enabled && QString(c.text).contains(" of ") ? whole : QString());
  }
}

TEST_F(MainActionListsTest, UnplacedNestBlocks) {
  MainWindowSnapshot s = nests_snapshot("file");
  // Index 0 is nest:1, the row selected below.
  s.preparation_rows[0].unplaced_count = 2;
  s.selected_preparation_ids = {"nest:1"};
  build(s);
  EXPECT_EQ(button->text(), "Not all items fit");
  EXPECT_FALSE(button->isEnabled());
  EXPECT_EQ(button->toolTip(), "Not all items fit");
}

TEST_F(MainActionListsTest, OutputsSaveOrSend) {
  build(nests_snapshot("file"));
  select_outputs({"ripout:8"});
  EXPECT_EQ(button->text(), "Save to Folder");
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_EQ(queue_actions.size(), 1u);
  EXPECT_EQ(queue_actions[0], (std::pair<Ids, std::string>{{"ripout:8"}, "save_to_folder"}));

  build(nests_snapshot("tcp"));
  // One group id is selected and one id is sent, although the text counts its three children.
  select_outputs({"ripout:9"});
  EXPECT_EQ(button->text(), "Send 3 to Printer");
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(printed[0], Ids{"ripout:9"});

  MainWindowSnapshot s = nests_snapshot("hoson_direct");
  s.direct_print_available = true;
  s.direct_print_connected = true;
  build(s);
  select_outputs({"ripout:9"});
  EXPECT_EQ(button->text(), "Add 3 to Queue");
}

TEST_F(MainActionListsTest, DirectPrintJobs) {
  MainWindowSnapshot s = nests_snapshot("hoson_direct");
  // Leaves the direct print job as the only queue row in the snapshot.
  s.rip_output_rows.clear();
  s.direct_print_available = true;
  s.direct_print_connected = true;
  // A job is current while no printer operation runs (the button is enabled).
  s.direct_print_job_active = true;
  QueueRow running;
  running.id = "direct:1";
  running.title = "Shirts";
  running.kind = "direct_print_job";
  running.state = QueueItemState::running;
  running.state_text = "Printing";
  s.direct_print_rows = {running};
  s.selected_direct_print_ids = {"direct:1"};
  build(s);
  EXPECT_EQ(button->text(), "Print");
  EXPECT_TRUE(button->isEnabled());
  QTest::mouseClick(button, Qt::LeftButton);
  // A running job leaves the button enabled, but the click sends no command and writes a line to
  // the log instead.
  EXPECT_TRUE(direct_commands.empty());
  // No object name is given, so this takes the first plain text edit found in the window.
  auto* log = window->findChild<QPlainTextEdit*>();
  EXPECT_TRUE(log->toPlainText().contains("Nothing selected to send."));

  // A queued job: Print only while available, connected, idle and not blocked.
  QueueRow queued = running;
  queued.id = "direct:2";
  queued.state = QueueItemState::queued;
  queued.state_text = "Waiting";
  s.direct_print_rows = {queued};
  s.selected_direct_print_ids = {"direct:2"};
  s.direct_print_task_active = false;
  s.direct_print_job_active = false;
  struct Case {
    bool available, connected, task, blocked, enabled;
  };
  // The fields are available, connected, task, blocked and the expected state. Each later case
  // changes one condition of the first, and that alone must disable the button.
  const Case cases[] = {{true, true, false, false, true},
                        {false, true, false, false, false},
                        {true, true, true, false, false},
                        {true, true, false, true, false}};
  for (const Case& c : cases) {
    s.direct_print_available = c.available;
    s.direct_print_connected = c.connected;
    s.direct_print_task_active = c.task;
    s.direct_print_recovery_blocked = c.blocked;
    // Applied to the same window, so the button pointer stays valid and the changes of state are
    // tested as refreshes.
    window->apply_main_window_snapshot(s);
    EXPECT_EQ(button->text(), "Print");
    EXPECT_EQ(button->isEnabled(), c.enabled);
  }
  // The last case left the job blocked, so the flags are put back and applied before the click; a
  // disabled button would send nothing.
  s.direct_print_available = true;
  s.direct_print_task_active = false;
  s.direct_print_recovery_blocked = false;
  window->apply_main_window_snapshot(s);
  direct_commands.clear();
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_EQ(direct_commands.size(), 1u);
  EXPECT_EQ(direct_commands[0], (std::pair<Ids, std::string>{{"direct:2"}, "print"}));
}

}  // namespace
