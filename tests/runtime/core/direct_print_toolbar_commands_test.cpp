#include "runtime/core/direct_print_toolbar_commands.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/ui_text.h"

namespace {

using ryn::qtui::DirectPrintToolbarCommand;

// What the runtime does with each command a toolbar button can send, and with near misses.
TEST(DirectPrintToolbarCommands, DispatchOfEachCommand) {
  struct Case {
    const char* command;
    const char* operation;
    bool held;
    bool release;
  };
  const Case cases[] = {
      {"nozzle_check", "nozzle_check", false, false},
      {"clean_small", "clean_small", false, false},
      {"clean_medium", "clean_medium", false, false},
      {"clean_large", "clean_large", false, false},
      {"home", "home", false, false},
      {"x_offset", "x_offset", false, false},
      {"jog_left_start", "jog_left", true, false},
      {"feed_back_start", "feed_back", true, false},
      {"jog_right_release", "", false, true},
      {"feed_forward_release", "", false, true},
      // A held motion's bare name, job controls, window commands and strangers start nothing here.
      {"jog_left", "", false, false},
      {"pause", "", false, false},
      {"cancel", "", false, false},
      {"settings", "", false, false},
      {"retry", "", false, false},
      {"home_start", "", false, false},
      {"_start", "", false, false},
      {"nozzle_check_release", "", false, false},
      {"", "", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const ryn::qtui::DirectPrintToolbarDispatch d =
        ryn::qtui::direct_print_toolbar_dispatch(c.command);
    EXPECT_EQ(d.operation, c.operation);
    EXPECT_EQ(d.held, c.held);
    EXPECT_EQ(d.release, c.release);
  }
}

// Names, object names and probe keys are each unique, and every text id is assigned.
TEST(DirectPrintToolbarCommands, RowsAreDistinctAndNamed) {
  std::set<std::string> names;
  std::set<std::string> objects;
  std::set<std::string> probe_keys;
  for (const DirectPrintToolbarCommand& row : ryn::qtui::direct_print_toolbar_commands()) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(names.insert(row.name).second);
    EXPECT_TRUE(objects.insert(row.object_name).second);
    EXPECT_TRUE(probe_keys.insert(row.probe_key).second);
    EXPECT_FALSE(ryn::ui_text_key(row.text).empty());
    EXPECT_EQ(ryn::qtui::find_direct_print_toolbar_command(row.name), &row);
    if (row.press == ryn::qtui::DirectPrintPress::confirm) {
      EXPECT_FALSE(ryn::ui_text_key(row.confirm_title).empty());
      EXPECT_FALSE(ryn::ui_text_key(row.confirm_message).empty());
    }
  }
  EXPECT_EQ(ryn::qtui::find_direct_print_toolbar_command("up"), nullptr);
}

}  // namespace
