#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "runtime/core/product_qt_runtime_service.h"
#include "runtime_command_fakes.h"

namespace {

using namespace ryn::gui::runtime;
using qelvo_test::CommandFixture;
using qelvo_test::Strings;
using ryn::qtui::CommandResult;

class EditSizeTest : public ::testing::Test {
 protected:
  CommandFixture f;
  ProductQtRuntimeService& s = *f.service;

  void SetUp() override {
    f.add_row("file:1", "file");
    f.add_row("file:2", "file");
    f.add_row("file:3", "file");
    f.add_row("nest:4", "nest", 0);
    f.add_row("nestfile:4:5", "nest_file", 1, "nest:4");
    f.hooks->sizes = {{"file:1", {4.0, 2.0}}, {"file:2", {3.0, 6.0}}, {"file:3", {2.0, 2.0}},
                      {"nestfile:4:5", {1.0, 2.0}}};
  }
  CommandResult edit(const std::string& target, Strings ids = {}) {
    ProductGuiSideEffectPlan plan;
    plan.action = ProductGuiSideEffectAction::edit_size;
    plan.target_id = target;
    plan.ids = std::move(ids);
    return s.execute_side_effect_plan(plan, {3, "qt"});
  }
  void answer(float width, float height, bool longest = false, float side = 0.0f) {
    EditSizeDialogResult result;
    result.accepted = true;
    result.width_in = width;
    result.height_in = height;
    result.longest_side = longest;
    result.longest_side_in = side;
    f.desktop->edit_size = result;
  }
  std::pair<double, double> override_of(const std::string& id) {
    const auto it = s.size_overrides.find(id);
    return it == s.size_overrides.end() ? std::pair<double, double>{-1, -1} : it->second;
  }
  // Edit Size writes no file itself: the snapshot poll saves the changed list.
  int workspace_saves() const {
    int count = 0;
    for (const std::string& call : f.hooks->calls) count += call == "save_ws";
    return count;
  }
};

TEST_F(EditSizeTest, TheSelectionOrTheTargetAloneIsEdited) {
  s.runtime_state.selected_preparation_ids = {"file:3", "file:1", "file:2"};
  answer(8.0f, 0.0f);
  CommandResult result = edit("file:2");
  EXPECT_EQ(result.code, "product_gui_runtime.size_group");
  EXPECT_EQ(result.message, "Size updated for 3 selected files.");
  ASSERT_EQ(f.desktop->edit_size_requests.size(), 1u);
  const EditSizeDialogRequest& request = f.desktop->edit_size_requests[0];
  EXPECT_TRUE(request.group);
  EXPECT_TRUE(request.title.empty());
  EXPECT_EQ(request.width_in, 0.0f);
  EXPECT_EQ(override_of("file:3"), (std::pair<double, double>{8.0, 8.0}));
  EXPECT_EQ(workspace_saves(), 0);

  // A target outside the selection is edited alone.
  f.hooks->sizes["file:9"] = {0.005, 0.005};
  f.add_row("file:9", "file");
  answer(0.0f, 0.0f);
  result = edit("file:9");
  EXPECT_EQ(result.code, "product_gui_runtime.size");
  EXPECT_FALSE(f.desktop->edit_size_requests.back().group);
  EXPECT_EQ(f.desktop->edit_size_requests.back().width_in, 0.01f);  // at least 0.01 in
  EXPECT_EQ(override_of("file:9"), (std::pair<double, double>{0.01, 0.01}));
  EXPECT_EQ(result.message, "Size updated: file:9 (0.010 x 0.010 in)");
  EXPECT_EQ(s.find_row("file:9")->size_text, "0.010 x 0.010 in");
}

// Without the file's size (still being read, or unreadable) there is nothing to edit from: the
// command says so, alone or in a group, and opens no dialog.
TEST_F(EditSizeTest, ARowWithoutASizeIsRefusedWithTheReason) {
  f.hooks->sizes["file:2"] = {0.0, 0.0};
  answer(8.0f, 0.0f);
  struct Case {
    const char* what;
    std::string error;
    Strings ids;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"being read", "", {}, "The print size of T-file:2 is not known yet: its file is still being read."},
      {"unreadable", "RasterSource(PNG): libpng row read failed.", {},
       "The print size of T-file:2 is unknown: its file cannot be read."},
      {"in a group", "RasterSource(PNG): libpng row read failed.", {"file:1", "file:2"},
       "The print size of T-file:2 is unknown: its file cannot be read."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    s.find_row("file:2")->source_error = c.error;
    const CommandResult result = edit("file:2", c.ids);
    EXPECT_EQ(result.code, "product_gui_runtime.size_unknown");
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(s.runtime_state.status_text(), c.message);  // said, not only returned
  }
  // A header that read while the picture did not: its size is no size to edit from.
  f.hooks->sizes["file:2"] = {2.0, 1.0};
  s.find_row("file:2")->source_error = "the file is incomplete";
  EXPECT_EQ(edit("file:2", {}).message, "The print size of T-file:2 is unknown: its file cannot be read.");
  EXPECT_TRUE(f.desktop->edit_size_requests.empty());
  EXPECT_TRUE(s.size_overrides.empty());
}

TEST_F(EditSizeTest, SingleModeUsesTheDisplayUnits) {
  s.rip_settings.display_units = "mm";
  answer(2.0f, 1.0f);
  const CommandResult result = edit("nestfile:4:5");
  EXPECT_EQ(result.message, "Size updated: T-nestfile:4:5 (50.8 x 25.4 mm)");
  EXPECT_EQ(f.desktop->edit_size_requests[0].title, "T-nestfile:4:5");
  EXPECT_EQ(f.desktop->edit_size_requests[0].width_in, 1.0f);
  EXPECT_EQ(f.desktop->edit_size_requests[0].height_in, 2.0f);
  EXPECT_EQ(f.desktop->edit_size_requests[0].display_units, ryn::DisplayUnits::mm);
  EXPECT_EQ(workspace_saves(), 0);
}

TEST_F(EditSizeTest, GroupSizesKeepTheAspectRatio) {
  struct Case {
    float width, height;
    bool longest;
    float side;
    std::pair<double, double> first, second;
  };
  const std::vector<Case> cases = {
      {0, 0, true, 10.0f, {10.0, 5.0}, {5.0, 10.0}},
      {8.0f, 0, false, 0, {8.0, 4.0}, {8.0, 16.0}},
      {0, 3.0f, false, 0, {6.0, 3.0}, {1.5, 3.0}},
  };
  for (const Case& c : cases) {
    s.size_overrides.clear();
    answer(c.width, c.height, c.longest, c.side);
    EXPECT_EQ(edit("file:1", {"file:1", "file:2", "file:1"}).message,
              "Size updated for 2 selected files.");
    EXPECT_EQ(override_of("file:1"), c.first);
    EXPECT_EQ(override_of("file:2"), c.second);
  }
}

TEST_F(EditSizeTest, GroupFailuresAndNoChangeLeaveEverythingAsItWas) {
  const Strings group = {"file:1", "file:2"};
  answer(8.0f, 4.0f);  // both given
  CommandResult result = edit("file:1", group);
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.code, "product_gui_runtime.size_group_invalid");
  EXPECT_EQ(result.message, "Group Edit Size could not preserve a selected file's aspect ratio.");

  answer(0.0f, 0.0f);
  result = edit("file:1", group);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.code, "product_gui_runtime.size_unchanged");
  EXPECT_EQ(result.message, "Size unchanged.");

  f.hooks->sizes["file:2"] = {std::numeric_limits<double>::quiet_NaN(), 6.0};
  answer(8.0f, 0.0f);
  EXPECT_EQ(edit("file:1", group).code, "product_gui_runtime.size_group_invalid");
  answer(0.0f, 0.0f, true, 10.0f);
  EXPECT_EQ(edit("file:1", group).code, "product_gui_runtime.size_group_invalid");
  EXPECT_TRUE(s.size_overrides.empty());
  EXPECT_EQ(workspace_saves(), 0);

  // A nest in the list fails before the dialog; so does a missing row.
  const std::size_t dialogs = f.desktop->edit_size_requests.size();
  result = edit("file:1", {"file:1", "nest:4"});
  EXPECT_EQ(result.code, "product_gui_runtime.size_target_unsupported");
  EXPECT_EQ(result.message, "Group Edit Size supports selected file rows only.");
  result = edit("file:1", {"file:1", "file:404"});
  EXPECT_EQ(result.code, "product_gui_runtime.size_target_missing");
  EXPECT_EQ(result.message, "A selected Edit Size target is missing.");
  EXPECT_EQ(f.desktop->edit_size_requests.size(), dialogs);

  f.desktop->edit_size.reset();  // cancelled
  result = edit("file:1");
  EXPECT_EQ(result.status, 5);
  EXPECT_EQ(result.code, "product_gui_runtime.size_cancelled");
  EXPECT_EQ(result.message, "Edit size dialog cancelled.");
  EXPECT_TRUE(s.size_overrides.empty());
  EXPECT_EQ(workspace_saves(), 0);
}

}  // namespace
