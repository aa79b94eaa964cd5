/*
 * Checks the free functions that turn command outcomes, status texts, paths, sizes and names into
 * what the window shows and the log keeps. The command tests pass a fresh ProductGuiRuntimeState
 * to a report function and then read the returned result, the pending notice, the status text and
 * the log lines. Refreshes and breadcrumbs leave through hooks that are shared by the whole
 * process, so a HookCounter installs its own for one test and takes them out again. The remaining
 * tests are mostly tables of input and expected answer, with the edge cases beside the plain ones.
 */
#include "runtime/core/runtime_results.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "input/import/import_session.h"
#include "nesting/label_layout.h"
#include "nesting/sheet_layout.h"
#include "runtime/core/runtime_text_rules.h"
#include "settings/sheet_annotation.h"
#include "support/comma_locale.h"
#include "support/require_tool.h"
#include "support/temp_dir.h"

namespace {

using namespace ryn::gui::runtime;
using ryn::qtui::CommandResult;
using ryn::qtui::PreparationRow;

// Counts refresh requests and breadcrumbs through the hooks for one test.
class HookCounter {
 public:
  // Both hooks capture this, so the counter has to stay at one address for as long as they are
  // installed. It is therefore a local of the test and is declared before the state that reports
  // through it.
  HookCounter() {
    install_main_window_refresh_hook([this] { ++refreshes; });
    install_diagnostics_breadcrumb_hook(
        [this](const std::string& name, const DiagnosticsBreadcrumbFields& fields) {
          breadcrumbs.emplace_back(name, fields);
        });
  }
  // Clearing the hooks here also covers a test that an ASSERT leaves early. Otherwise the next
  // report would call into a counter that no longer exists.
  ~HookCounter() {
    install_main_window_refresh_hook(nullptr);
    install_diagnostics_breadcrumb_hook(nullptr);
  }
  int refreshes = 0;
  std::vector<std::pair<std::string, DiagnosticsBreadcrumbFields>> breadcrumbs;
};

TEST(CommandResultFunctions, FailureLeavesANoticeAndAsksOnceForARefresh) {
  HookCounter hooks;
  ProductGuiRuntimeState state;
  std::vector<RuntimeEvent> events;
  state.journal().subscribe([&](const RuntimeEvent& e) { events.push_back(e); });

  const CommandResult result =
      report_command_failure(state, "Printer is busy.", "product_gui_runtime.printer_busy");
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.code, "product_gui_runtime.printer_busy");
  EXPECT_EQ(result.message, "Printer is busy.");
  ASSERT_EQ(hooks.breadcrumbs.size(), 1u);
  EXPECT_EQ(hooks.breadcrumbs[0].first, "runtime_command_failed");
  // The breadcrumb carries the code alone. The message, which can hold file or printer names, must
  // not turn up among its fields, and comparing the whole field list catches any extra one.
  EXPECT_EQ(hooks.breadcrumbs[0].second,
            (DiagnosticsBreadcrumbFields{{"code", "product_gui_runtime.printer_busy"}}));
  EXPECT_TRUE(state.notice_pending);
  EXPECT_EQ(state.notice.title, "Runtime command unavailable");
  EXPECT_EQ(state.notice.code, "product_gui_runtime.printer_busy");
  EXPECT_EQ(state.notice.message, "Printer is busy.");
  EXPECT_TRUE(state.notice.detail.empty());
  EXPECT_FALSE(state.notice.blocking);
  EXPECT_TRUE(state.notice.warning);
  EXPECT_EQ(state.status_text(), "Printer is busy.");
  // The state publishes two events for this failure, yet the window is asked to refresh once,
  // after both the notice and the status text are in place to be read.
  EXPECT_EQ(hooks.refreshes, 1);
  ASSERT_EQ(events.size(), 2u);  // the notice, then the status text
  EXPECT_TRUE(events[0].has_notice);
  EXPECT_FALSE(events[1].has_notice);
}

TEST(CommandResultFunctions, SuccessAndOkResults) {
  HookCounter hooks;
  ProductGuiRuntimeState state;
  const CommandResult success =
      report_command_success(state, "Quantity updated: 3", "product_gui_runtime.quantity");
  EXPECT_EQ(success.status, 0);
  EXPECT_EQ(success.message, "Quantity updated: 3");
  EXPECT_EQ(state.status_text(), "Quantity updated: 3");
  EXPECT_EQ(state.log_lines(), std::vector<std::string>{"Quantity updated: 3"});
  EXPECT_EQ(hooks.refreshes, 1);
  EXPECT_TRUE(hooks.breadcrumbs.empty());

  const CommandResult ok = make_ok_result("product_gui_runtime.selection");
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.code, "product_gui_runtime.selection");
  EXPECT_TRUE(ok.message.empty());
  // The count is still 1: make_ok_result only builds a result, while make_success_result below
  // builds a similar one and also asks for a refresh, which takes the count to 2.
  EXPECT_EQ(hooks.refreshes, 1);

  const CommandResult refreshed = make_success_result("product_gui_runtime.output_selection");
  EXPECT_EQ(refreshed.status, 0);
  EXPECT_TRUE(refreshed.message.empty());
  EXPECT_EQ(hooks.refreshes, 2);
}

// A failure the window shows only through the runtime's log stands there once, as a warning,
// however it came: plain, reported already, or logged by its caller first. An import's refusal
// is a warning too, except an archive's, which has said why itself.
TEST(CommandResultFunctions, AFailureTheWindowLeavesToTheLogIsOneWarningLine) {
  // The counter is here for its hooks alone; its counts are not read. The cases share words and
  // plain by reference, so both must outlive the table.
  HookCounter hooks;
  const std::string words = "2 of 3 rows cannot be sent to RIP (they are selected now): a: b.";
  const CommandResult plain = make_failed_result("product_gui_runtime.rip_target_missing", words);
  const struct {
    const char* name;
    std::function<CommandResult(ProductGuiRuntimeState&)> fail;
    std::vector<std::string> lines;
  } cases[] = {
      {"plain", [&](ProductGuiRuntimeState& s) { return report_unsaid_failure(s, plain); },
       {"[WARN] " + words}},
      {"reported",
       [&](ProductGuiRuntimeState& s) {
         // Here the failure has already left a notice in the state when report_unsaid_failure sees
         // it, so the same words could reach the log by two ways. One line is allowed.
         return report_unsaid_failure(s, report_command_failure(s, words, plain.code));
       },
       {"[WARN] " + words}},
      {"logged first",
       [&](ProductGuiRuntimeState& s) {
         (void)log_warning(s, words);
         // The caller's own warning is already in the log, so the report has to notice the equal
         // line and add nothing.
         return report_unsaid_failure(s, plain);
       },
       {"[WARN] " + words}},
      {"success",
       [&](ProductGuiRuntimeState& s) { return report_unsaid_failure(s, make_ok_result("ok")); },
       {}},
      {"import", [&](ProductGuiRuntimeState& s) { return report_import_failure(s, plain); },
       {"[WARN] " + words}},
      {"archive",
       [&](ProductGuiRuntimeState& s) {
         // The words are those of the import case above; only the code differs. That code alone
         // decides that no line is written.
         return report_import_failure(
             s, make_failed_result("product_gui_runtime.import_zip_failed", words));
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProductGuiRuntimeState state;
    const CommandResult result = c.fail(state);
    // Flushing before the comparison brings out a second line that a notice still waiting would
    // add later.
    state.show_pending_notice();  // as the next snapshot does
    EXPECT_EQ(state.log_lines(), c.lines);
    // The success and archive cases expect no line, and their results differ from each other, so
    // the checks on status, message and status text apply to the four warning cases only.
    if (!c.lines.empty()) {
      EXPECT_NE(result.status, 0);
      EXPECT_EQ(result.message, words);
      EXPECT_EQ(state.status_text(), words);
    }
  }
}

TEST(CommandResultFunctions, WithoutHooksNothingHappens) {
  ProductGuiRuntimeState state;
  // One call asks for a refresh and the other leaves a breadcrumb as well, so between them they
  // reach both hooks while neither is installed. An empty hook must be skipped, not called.
  EXPECT_EQ(make_success_result("x").status, 0);
  EXPECT_EQ(report_command_failure(state, "m", "c").status, 3);
}

TEST(StatusClass, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "empty"},
      {"Reading 3 files", "reading_files"},
      {"Ripping file...", "ripping"},
      {"2 RIP jobs waiting", "ripping"},
      {"Preview ready", "preview_or_nest"},
      {"Recalculating nest...", "preview_or_nest"},
      {"Sending to printer", "tcp_output"},
      {"TCP output done", "tcp_output"},
      {"Update available", "updater"},
      {"Hot folder paused", "hotfolder"},
      {"All READY", "ready"},
      {"Waiting", "other"},
  };
  // The order of the rules shows where a text fits two classes: "Preview ready" is a preview and
  // not ready, "Ripping file..." is ripping and not file reading. Case does not matter, as "All
  // READY" shows.
  for (const auto& [text, expected] : cases) EXPECT_EQ(runtime_status_text(text), expected) << text;
}

TEST(ClampPercent, Table) {
  const std::pair<float, int> cases[] = {
      {0.0f, 0},
      {49.5f, 50},
      {100.4f, 100},
      {100.6f, 100},
      {250.0f, 100},
      {-0.4f, 0},
      {-0.6f, 0},
      {-30.0f, 0},
      {12.49f, 12},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {std::numeric_limits<float>::infinity(), 0},
      {-std::numeric_limits<float>::infinity(), 0},
  };
  // Values are rounded first and then limited: 49.5 gives 50, 12.49 gives 12, and 100.6 rounds to
  // 101 and is cut to 100. Anything not finite gives 0, so positive infinity does not count as a
  // full bar although 250 does.
  for (const auto& [value, expected] : cases) EXPECT_EQ(clamp_percent(value), expected) << value;
}

TEST(RuntimePaths, WithinFolder) {
  EXPECT_TRUE(path_is_within_folder("/data/a/b/file.prt", "/data/a/b"));
  EXPECT_TRUE(path_is_within_folder("/data/a/b/file.prt", "/data/a/b/"));
  EXPECT_TRUE(path_is_within_folder("/data/a/x/../b/file.prt", "/data/a/b"));
  // A plain prefix test would accept this one, since "/data/a/bc" begins with "/data/a/b". The
  // match has to end at a separator.
  EXPECT_FALSE(path_is_within_folder("/data/a/bc/file.prt", "/data/a/b"));
  // The folder is not within itself, with or without a trailing slash. An empty path or an empty
  // folder is never a match either, rather than being read as the current directory.
  EXPECT_FALSE(path_is_within_folder("/data/a/b", "/data/a/b"));
  EXPECT_FALSE(path_is_within_folder("/data/a/b/", "/data/a/b"));
  EXPECT_FALSE(path_is_within_folder("", "/data"));
  EXPECT_FALSE(path_is_within_folder("/data/x", ""));
  EXPECT_EQ(absolute_normal_path_utf8(""), "");
  EXPECT_EQ(absolute_normal_path_utf8("/data/./a//b/../c"), "/data/a/c");
  EXPECT_EQ(absolute_normal_path_utf8("rel/x").front(), '/');
  // Whether or not a path is taken as its own normal form, the answer is the library's.
  for (const std::string path :
       {"/", "/a", "/a/b.png", "/a/b/", "/a/.b/c", "/a/..b/c", "/a/b..", "/a/./b", "/a/.", "/a/..",
        "/a/../b", "//a", "/a//b", "/a/b//", "/./a", "/../a", "/a\\b/c", "/a/b/./", "/a/b/../", ".", "a/./b"}) {
    SCOPED_TRACE(path);
    // The expected value is worked out by std::filesystem for each path. Backslashes are replaced
    // only after normalizing, so where a backslash is an ordinary character, "/a\b/c" is
    // normalized as two components and only then becomes "/a/b/c".
    std::string expected = std::filesystem::absolute(path).lexically_normal().string();
    std::replace(expected.begin(), expected.end(), '\\', '/');
    EXPECT_EQ(absolute_normal_path_utf8(path), expected);
  }
}

TEST(RuntimePaths, FileSizes) {
  qelvo_test::TempDir dir("runtime_files");
  const std::string file = dir.file("five.bin");
  // The stream is a temporary, closed at the end of this statement, so the five bytes are in the
  // file before its size is asked.
  std::ofstream(file, std::ios::binary) << "12345";
  EXPECT_EQ(file_size_or_zero(file), 5u);
  // Zero stands for a file that does not exist as well as for an empty one, so a caller cannot
  // tell the two apart by the size.
  EXPECT_EQ(file_size_or_zero(dir.file("missing.bin")), 0u);
  EXPECT_EQ(file_size_or_zero(""), 0u);
}

TEST(PreviewSheetLabels, CopiesTheLabelLayoutInOrder) {
  ryn::Sheet sheet;
  // The two items cover x from 1 to 5 and from 6 to 10, so the second ends exactly at the sheet
  // length of 10 set below.
  for (int i = 0; i < 2; ++i) {
    ryn::SheetItem item;
    item.id = "item" + std::to_string(i);
    item.image_path = "/art/logo_" + std::to_string(i) + ".png";
    item.x_in = 1.0f + 5.0f * static_cast<float>(i);
    item.y_in = 2.0f;
    item.width_in = 4.0f;
    item.height_in = 3.0f;
    sheet.items.push_back(item);
  }
  sheet.length_in = 10.0f;
  ryn::SheetAnnotationSettings settings;
  settings.item_labels_enabled = true;
  settings.label_color_rgb = 0x123456;

  // The layout function is called with the same arguments to get the reference. The test thus
  // checks that fields and order are carried over, not where a label belongs.
  const std::vector<ryn::SheetLabel> layout = ryn::layout_file_name_labels(sheet, settings, 23.0f);
  // An empty layout would let the loop below pass without comparing anything.
  ASSERT_FALSE(layout.empty());
  ryn::qtui::PreviewSheet preview;
  preview.labels.emplace_back();  // labels already present stay first
  build_preview_sheet_labels(preview, sheet, settings, 23.0f);
  ASSERT_EQ(preview.labels.size(), layout.size() + 1);
  for (std::size_t i = 0; i < layout.size(); ++i) {
    const ryn::qtui::PreviewSheetLabel& got = preview.labels[i + 1];
    const ryn::SheetLabel& want = layout[i];
    EXPECT_EQ(got.text, want.text);
    EXPECT_EQ(got.logo_path, want.logo_path);
    // Exact comparison is right here: each float widens to a double without rounding.
    EXPECT_EQ(got.x_in, static_cast<double>(want.x_in));
    EXPECT_EQ(got.y_in, static_cast<double>(want.y_in));
    EXPECT_EQ(got.width_in, static_cast<double>(want.width_in));
    EXPECT_EQ(got.height_in, static_cast<double>(want.height_in));
    EXPECT_EQ(got.font_height_in, static_cast<double>(want.font_height_in));
    EXPECT_EQ(got.logo_height_in, static_cast<double>(want.logo_height_in));
    EXPECT_EQ(got.color_rgb, want.color_rgb);
    EXPECT_EQ(got.font_family, want.font_family);
    EXPECT_EQ(got.bold, want.bold);
    EXPECT_EQ(got.has_logo, want.has_logo);
  }
  // The text comes from the image's file name without its extension, not from the item's id, which
  // is "item0".
  EXPECT_EQ(preview.labels[1].text, "logo_0");
}

TEST(ColorConfigNames, LabelThenIdThenDefault) {
  // The first label ends in a complete two-byte UTF-8 character and is used as it is. In the
  // others a lead byte without its continuation, or a byte UTF-8 does not use, rejects the whole
  // label; the id comes next, and the fixed text when the id is empty.
  EXPECT_EQ(color_config_display_name({"i3200a", "Matte film \xD0\x96", "x.ryncolor"}),
            "Matte film \xD0\x96");
  EXPECT_EQ(color_config_display_name({"i3200a", "bad \xC3", "x.ryncolor"}), "i3200a");
  EXPECT_EQ(color_config_display_name({"", "bad \xFF", "x.ryncolor"}), "Color config");
}

TEST(RuntimeTextRules, MegabytesInTheClassicForm) {
  // The numeric locale now writes a decimal comma, so formatting that follows the locale would
  // give "1,5 MB". The setup check keeps the test from passing on a system where that locale could
  // not be set.
  const qelvo_test::CommaLocale comma(LC_NUMERIC);
  QELVO_REQUIRE_SETUP(comma.active(), comma.missing());
  EXPECT_EQ(format_megabytes_text(0), "0.0 MB");
  EXPECT_EQ(format_megabytes_text(1048576), "1.0 MB");
  EXPECT_EQ(format_megabytes_text(1572864), "1.5 MB");
  // 52428 / 1048576 is 0.04999, just below the point where one decimal would round up to 0.1.
  EXPECT_EQ(format_megabytes_text(52428), "0.0 MB");
  // The ull suffix keeps the shift in 64 bits, as 5 GiB does not fit in 32. The unit stays MB
  // however large the size is.
  EXPECT_EQ(format_megabytes_text(5ull << 30), "5120.0 MB");
}

TEST(RuntimeTextRules, CopiesTextAndFlags) {
  struct Case {
    const char* name;
    const char* kind;
    const char* parent;
    int quantity;
    const char* copies;
    bool multi_copy;
    bool single_copy_edit;
    int unplaced;
  };
  // Every row starts with "old", multi_copy and single-copy edit set and 2 unplaced.
  const Case cases[] = {
      {"file 1", "file", "", 1, "1 copy", false, false, 0},
      {"file 3", "file", "", 3, "3 copies", true, true, 0},
      {"nest file 3", "nest_file", "nest:1", 3, "3 copies", false, false, 2},
      {"file in a parent 3", "file", "nest:1", 3, "3 copies", false, false, 2},
      {"file 0", "file", "", 0, "old", false, false, 0},
      {"nest -2", "nest", "", -2, "old", false, false, 2},
  };
  // Only a top-level file row keeps its two flags, and only with more than one copy. A quantity
  // below 1 leaves the old text standing, yet the flags are still cleared. The unplaced count is
  // reset on top-level files alone, as nested rows and nests keep their 2.
  for (const Case& c : cases) {
    PreparationRow row;
    row.kind = c.kind;
    row.parent_id = c.parent;
    row.quantity = c.quantity;
    row.copies_text = "old";
    row.multi_copy = true;
    row.edit_single_copy_active = true;
    row.unplaced_count = 2;
    row.unplaced_text = "too wide";
    refresh_row_copies_text(row);
    EXPECT_EQ(row.copies_text, c.copies) << c.name;
    EXPECT_EQ(row.multi_copy, c.multi_copy) << c.name;
    EXPECT_EQ(row.edit_single_copy_active, c.single_copy_edit) << c.name;
    EXPECT_EQ(row.unplaced_count, c.unplaced) << c.name;
    // Count and reason go together: the text may remain only while the count is not zero.
    EXPECT_EQ(row.unplaced_text.empty(), c.unplaced == 0) << c.name;
  }
}

TEST(RuntimeTextRules, NestModesAndItemNames) {
  const std::pair<const char*, const char*> modes[] = {
      {"Contour", "vector"},
      {"VECTOR", "vector"},
      {"experimental_contour", "vector"},
      {"Group", "vector_grouped"},
      {"grouped_vector", "vector_grouped"},
      {"group_nest", "vector_grouped"},
      {"rectangles", "box"},
      {"", "box"},
      {"vector ", "box"},
      {"box", "box"},
  };
  // Case is ignored, but the whole text has to match: "vector " with its trailing space falls back
  // to box, as does every other unknown or empty mode in the table.
  for (const auto& [text, mode] : modes) EXPECT_EQ(normalize_nest_mode(text), mode) << text;

  const std::pair<const char*, const char*> names[] = {
      {"logo_12", "logo"}, {"my_logo_12", "my_logo_12"},
      {"logo_", "logo_"},  {"logo_1a", "logo_1a"},
      {"logo", "logo"},    {"_7", ""},
  };
  // The number is removed only if nothing but digits follows the underscore, so "logo_1a" and
  // "logo_" stay whole. A name with an earlier underscore, such as "my_logo_12", keeps its number
  // too, and "_7" leaves an empty name.
  for (const auto& [name, stripped] : names) EXPECT_EQ(strip_item_copy_number(name), stripped);

  const RuntimeNotice notice =
      make_runtime_notice("product_gui_runtime.rip_failed", "RIP failed", "Disk full.");
  EXPECT_EQ(notice.code, "product_gui_runtime.rip_failed");
  EXPECT_EQ(notice.title, "RIP failed");
  EXPECT_EQ(notice.message, "Disk full.");
  EXPECT_TRUE(notice.detail.empty());
  // Neither flag is set by default. That matters for the log: a notice without the warning flag is
  // written as an error, while the one from report_command_failure sets it and is written as a
  // warning.
  EXPECT_FALSE(notice.blocking || notice.warning);
}

}  // namespace
