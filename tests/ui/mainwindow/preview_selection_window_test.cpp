// The window over a real runtime service: selecting an imported picture shows its single-file
// sheet with the thumbnail on the preview canvas, and selecting a nest shows its sheets once the
// layout is applied.

#include <gtest/gtest.h>

#include <QApplication>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "runtime/previews/preview_panel.h"
#include "runtime/previews/preview_test_support.h"  // tests/runtime/previews
#include "support/require_tool.h"
#include "ui/mainwindow/main_window.h"
#include "ui/mainwindow/preview_canvas.h"

namespace {

using namespace ryn::gui::runtime;
using ryn::qtui::MainWindowSnapshot;
using ryn::qtui::PreparationRow;
using ryn::qtui::PreviewCanvas;

constexpr const char* kArtwork = "/usr/share/openclipart/png/shapes/jigsaw/jigsaw_blue_12.png";

TEST(PreviewSelectionWindow, TheCanvasShowsTheSelectedFileAndThenTheNest) {
  // The picture comes from a system package rather than the test tree, so its presence is checked
  // before any service or window is built.
  QELVO_REQUIRE_SETUP(std::filesystem::exists(kArtwork),
                      kArtwork << " (Debian package openclipart-png)");
  qelvo_test::PreviewService<> s(8);
  s.hooks->rebuild = [](ProductQtRuntimeService& service) { rebuild_preview(service); };
  ryn::qtui::QtMainWindowPreview window(MainWindowSnapshot{}, {});
  window.resize(1200, 800);
  PreviewCanvas* canvas = window.findChild<PreviewCanvas*>(QStringLiteral("previewCanvas"));
  ASSERT_NE(canvas, nullptr);

  // The window's refresh: pull a snapshot, apply it, let Qt run.
  const auto poll = [&](const std::function<bool()>& done) {
    // Up to 3000 passes with a 10 ms sleep after each failed one give a slow thumbnail or layout
    // at least 30 seconds; success returns at once.
    for (int i = 0; i < 3000; ++i) {
      window.apply_main_window_snapshot(s->build_main_window_snapshot());
      QApplication::processEvents();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  const std::optional<std::string> id = s->hooks().add_file_row(*s, {kArtwork, 0, 1, ""});
  ASSERT_TRUE(id.has_value());
  // The thumbnail has to be valid before going on, because the nest member below is a copy of this
  // row and takes its thumbnail along.
  ASSERT_TRUE(poll([&] { return s->find_row(*id)->thumbnail.is_valid(); }));
  (void)s->select_preparation_rows({*id});
  // The size checks come first so that early passes, when the canvas may still be empty, never
  // index a missing sheet or item.
  ASSERT_TRUE(poll([&] {
    return canvas->sheets().size() == 1 && canvas->sheets()[0].items.size() == 1 &&
           canvas->sheets()[0].items[0].thumbnail_image.is_valid();
  }));
  EXPECT_EQ(canvas->sheets()[0].id, *id + ":single");

  PreparationRow nest;
  nest.id = "nest:1";
  nest.kind = "nest";
  nest.title = "Puzzle";
  nest.nest_mode = "box";
  s->preparation_rows.push_back(nest);
  // Copying the row by value keeps the artwork's other fields and leaves the original row
  // unchanged when the id, kind and parent are replaced.
  PreparationRow member = *s->find_row(*id);
  member.id = "nestfile:1:" + *id;
  member.kind = "nest_file";
  member.parent_id = "nest:1";
  s->preparation_rows.push_back(member);
  (void)s->select_preparation_rows({"nest:1"});
  // The single-file sheet may still be showing, so a non-empty canvas proves nothing; matching the
  // member's own id tells the nest layout from it.
  ASSERT_TRUE(poll([&] {
    return !canvas->sheets().empty() && !canvas->sheets()[0].items.empty() &&
           canvas->sheets()[0].items[0].source_id == member.id;
  }));
  EXPECT_FALSE(canvas->grab().isNull());
}

}  // namespace
