// The operator's road through the program as it runs: the real main window over the real runtime
// service with the program's hooks, offscreen. A folder of artwork is dropped on the window, the
// nest is sent to RIP with the window's own button, and the printer file lands where the output
// rules put it.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QApplication>
#include <QTimer>
#include <QTextEdit>
#include <QMenuBar>
#include <QDialog>
#include <QAction>
#include <QImageReader>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QLabel>
#include <QSettings>
#include <QSplitter>
#include <QToolButton>
#include <QStatusBar>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/product_controller.h"
#include "core/build_identity.h"
#include "input/codecs/png_codec.h"
#include "input/pdf_fixture.h"
#include "runtime/core/main_window_service.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_desktop.h"
#include "runtime/jobs/rip_job_state.h"
#include "runtime/wiring/program_runtime_hooks.h"
#include "runtime/wiring/runtime_updates.h"
#include "settings/device_catalog.h"
#include "support/fake_upscaler.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "ui/mainwindow/log_panel.h"
#include "ui/mainwindow/main_window.h"
#include "ui/mainwindow/preparation_widgets.h"
#include "ui/mainwindow/preview_effect_state.h"
#include "core/http_client.h"
#include "runtime/core/runtime_results.h"
#include "runtime/core/updater_start.h"
#include "support/file_bytes.h"
#include "support/file_size_limit.h"
#include "support/https_test_server.h"
#include "update/manifest_signing.h"
#include "update/package_download.h"
#include "updater/payload_signatures.h"
#include "updater/updater_entry.h"
#include "updater/updater_test_support.h"
#include "updater/updater_window_ui.h"
#include "app/gui_session.h"
#include "program_road_support.h"

namespace {

using namespace program_road;

// A PNG whose header claims `w` x `h` pixels, with a tiny picture stream (one zero byte): the
// probe reads its size, no decoder could hold it.
void write_png_header_claiming(const fs::path& path, std::uint32_t w, std::uint32_t h) {
  const auto crc32 = [](const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
      crc ^= static_cast<std::uint8_t>(c);
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
  };
  const auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  std::string png("\x89PNG\r\n\x1a\n", 8);
  const auto chunk = [&](const std::string& type, const std::string& data) {
    png += be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(crc32(type + data));
  };
  chunk("IHDR", be32(w) + be32(h) + std::string("\x08\x06\x00\x00\x00", 5));  // 8-bit RGBA
  chunk("IDAT", std::string("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9));
  chunk("IEND", "");
  std::ofstream(path, std::ios::binary) << png;
}

TEST_F(ProgramRoad, FolderImportToPrinterFileBesideTheArtwork) {
  const fs::path folder = home.path() / "artwork";
  fs::create_directories(folder);
  const std::vector<Art> art = {{"badge.png", 96, 48, 96.0f},   {"logo.png", 150, 150, 100.0f},
                                {"tall.png", 40, 160, 80.0f},   {"wide.png", 240, 60, 120.0f},
                                {"small.png", 30, 30, 60.0f},   {"square.png", 72, 72, 72.0f}};
  for (const Art& a : art) write_art(folder / a.name, a);
  const fs::path started = home.path() / "started_here";
  fs::create_directories(started);
  const ScopedWorkingFolder cwd(started);

  window->import_dropped_paths({folder.string()});

  // Every member gets its real size, none stays on its placeholder.
  ASSERT_TRUE(wait([&] {
    const std::vector<PreparationRow> files = rows_of_kind("nest_file");
    if (files.size() != art.size()) return false;
    for (const PreparationRow& row : files) {
      const auto meta = service->file_preview_meta.find(row.id);
      if (meta == service->file_preview_meta.end() || !meta->second.loaded) return false;
      if (row.size_text.empty() || row.size_text == "Loading..." || !row.thumbnail.is_valid()) {
        return false;
      }
    }
    return true;
  })) << "members left on their placeholders";
  for (const PreparationRow& row : rows_of_kind("nest_file")) {
    const RuntimeFilePreviewMeta& meta = service->file_preview_meta.at(row.id);
    for (const Art& a : art) {
      if (fs::path(meta.source_path).filename() != a.name) continue;
      EXPECT_EQ(meta.pixel_width, a.w) << a.name;
      EXPECT_EQ(meta.pixel_height, a.h) << a.name;
      EXPECT_NEAR(meta.print_width_in, a.w / a.dpi, 0.01) << a.name;
    }
  }
  const std::vector<PreparationRow> nests = rows_of_kind("nest");
  ASSERT_EQ(nests.size(), 1u);
  const std::string nest_id = nests[0].id;
  ASSERT_NE(window->find_preparation_item(QString::fromStdString(nest_id)), nullptr);

  // Send to RIP with the window's button: the click says at once that the RIP is being prepared.
  window->select_preparation_row(QString::fromStdString(nest_id), Qt::NoModifier);
  turn();
  ASSERT_NE(send_button(), nullptr);
  ASSERT_TRUE(send_button()->isEnabled());
  // What the status line shows while the click runs: in a fast build the preparation may be over,
  // and the RIP under way, before the click returns.
  std::vector<QString> shown;
  const QMetaObject::Connection watch = QObject::connect(
      window->statusBar(), &QStatusBar::messageChanged, [&shown](const QString& text) { shown.push_back(text); });
  send_button()->click();
  QObject::disconnect(watch);
  EXPECT_NE(std::find(shown.begin(), shown.end(), window->rip_preparing_text()), shown.end())
      << status_text().toStdString();

  // The printer file appears beside the artwork (no custom output folder), the working folder
  // stays empty, and the nest leaves the preparation list.
  ASSERT_TRUE(wait([&] {
    return !files_with_extension(folder, ".prt").empty() && service->find_row(nest_id) == nullptr &&
           !service->background_work_active();
  })) << status_text().toStdString() << "\n" << window->fetch_main_window_snapshot().log_text;
  EXPECT_TRUE(fs::is_empty(started));
  const std::vector<fs::path> outputs = files_with_extension(folder, ".prt");
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_GT(fs::file_size(outputs[0]), 0u);
  EXPECT_EQ(outputs[0].filename().string().rfind(nests[0].title, 0), 0u) << outputs[0];
}

// Low-resolution artwork with AI upscale on, the stand-in upscaler named by the environment: the
// preview panel's AI button shows the upscaled picture, and the RIP of a nest prints from x4
// copies made before the sheet is composed.
TEST_F(ProgramRoad, LowResolutionArtworkIsUpscaledForThePreviewAndTheRip) {
  const qelvo_test::FakeUpscaler fake(home.path() / "upscaler");
  qelvo_test::ScopedEnv exe("RYN_RIP_REALESRGAN_EXE", fake.exe().string());
  service->image_processing.ai_upscale_enabled = true;
  service->rip_settings.image_processing.ai_upscale_enabled = true;

  const fs::path single = home.path() / "patch.png";
  write_art(single, {"patch.png", 48, 36, 96.0f});
  const std::string id = import_one_file(single);
  ASSERT_FALSE(id.empty());
  window->select_preparation_row(QString::fromStdString(id), Qt::NoModifier);
  QToolButton* ai = nullptr;
  ASSERT_TRUE(wait([&] { return (ai = shown_tool_button("AI")) != nullptr; }))
      << "the AI button is not offered for a 96 dpi picture";
  ai->click();
  ASSERT_TRUE(wait([&] {
    const auto it = service->ai_upscale_results.find(id);
    return it != service->ai_upscale_results.end() && it->second.enabled && !it->second.running &&
           it->second.image.is_valid();
  })) << window->fetch_main_window_snapshot().log_text;
  EXPECT_EQ(service->ai_upscale_results[id].image.width, 48 * 4);
  EXPECT_NE(window->fetch_main_window_snapshot().log_text.find(
                "[OK] AI upscale preview completed: " + service->ai_upscale_results[id].output_path),
            std::string::npos);
  EXPECT_EQ(fake.run_count(), 1u);

  const fs::path folder = home.path() / "lowres";
  fs::create_directories(folder);
  write_art(folder / "badge.png", {"badge.png", 60, 30, 96.0f});
  write_art(folder / "mark.png", {"mark.png", 30, 30, 72.0f});
  window->import_dropped_paths({folder.string()});
  ASSERT_TRUE(wait([&] { return rows_of_kind("nest").size() == 1; }));
  const std::string nest_id = rows_of_kind("nest")[0].id;
  ASSERT_TRUE(wait([&] {
    window->select_preparation_row(QString::fromStdString(nest_id), Qt::NoModifier);
    return send_button() != nullptr && send_button()->isEnabled();
  }));
  send_button()->click();
  ASSERT_TRUE(wait([&] {
    return !files_with_extension(folder, ".prt").empty() && !service->background_work_active();
  })) << status_text().toStdString() << "\n" << window->fetch_main_window_snapshot().log_text;
  EXPECT_EQ(fake.run_count(), 3u);  // one upscale per nested source
}

// Sources that cannot be read say so at import, and such a row cannot be sent. An empty file
// holds no picture: it is refused at intake, named in the log, and makes no row.
TEST_F(ProgramRoad, UnreadableSourcesShowTheirFailureAndCannotBeSent) {
  const fs::path folder = home.path() / "broken";
  fs::create_directories(folder);
  {
    std::ofstream(folder / "empty.png", std::ios::binary);
    std::ofstream(folder / "notes.png", std::ios::binary) << "these are notes, not a picture\n";
    write_art(folder / "whole.png", {"whole.png", 200, 100, 100.0f});
    const std::uintmax_t size = fs::file_size(folder / "whole.png");
    fs::copy_file(folder / "whole.png", folder / "cut.png");
    fs::resize_file(folder / "cut.png", size / 2);
    fs::remove(folder / "whole.png");
  }
  std::vector<std::string> paths;
  for (const char* name : {"notes.png", "cut.png"}) paths.push_back((folder / name).string());
  std::vector<std::string> dropped = paths;
  dropped.insert(dropped.begin(), (folder / "empty.png").string());
  window->import_dropped_paths(dropped);
  ASSERT_TRUE(wait([&] {
    const std::vector<PreparationRow> files = rows_of_kind("file");
    if (files.size() != paths.size()) return false;
    for (const PreparationRow& row : files) {
      if (row.source_error.empty()) return false;
    }
    return true;
  })) << "a failure did not reach its row";

  const ryn::qtui::MainWindowSnapshot s = window->fetch_main_window_snapshot();
  EXPECT_NE(s.log_text.find("Import refused: " + (folder / "empty.png").string() +
                            " is empty (0 bytes): there is no picture to import; copy or save the artwork "
                            "again, whole, and add it again."),
            std::string::npos)
      << s.log_text;
  for (const PreparationRow& row : rows_of_kind("file")) {
    const std::string name = fs::path(row.thumbnail_path).filename().string();
    EXPECT_NE(s.log_text.find("Cannot read " + name + ": "), std::string::npos) << s.log_text;
    QListWidgetItem* item = window->find_preparation_item(QString::fromStdString(row.id));
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(item->data(ryn::qtui::kPrepRoleSourceError).toString().isEmpty()) << name;
    window->select_preparation_row(QString::fromStdString(row.id), Qt::NoModifier);
    turn();
    EXPECT_TRUE(window->selected_ripable_preparation_ids().empty()) << name;
    // The runtime refuses it too, with the reason.
    const ryn::qtui::CommandResult result =
        service->hooks().start_rip_from_selection(*service, {row.id}, {});
    EXPECT_NE(result.status, 0) << name;
    EXPECT_NE(result.message.find(row.source_error), std::string::npos) << result.message;
  }
}

// Artwork on a flat colour that reaches two edges of the picture (a tree against the sky, its
// crown at the left edge, its trunk and the grass at the bottom), with four red fruit. Without an
// AI pack Remove Background takes the colour and its tolerance from the picture's edges, where
// the tree is measured with the sky: everything but the fruit goes. The operator is told in the
// log panel as soon as the preview is made (before a RIP), and once.
TEST_F(ProgramRoad, ARemovalThatLeavesAlmostNothingIsSaidBeforeARip) {
  constexpr std::uint32_t kW = 435, kH = 500;
  std::vector<std::uint8_t> rgba(std::size_t{kW} * kH * 4);
  const auto fill = [&](auto inside, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    for (std::uint32_t y = 0; y < kH; ++y) {
      for (std::uint32_t x = 0; x < kW; ++x) {
        if (!inside(static_cast<int>(x), static_cast<int>(y))) continue;
        std::uint8_t* p = rgba.data() + (std::size_t{y} * kW + x) * 4;
        p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
      }
    }
  };
  const auto disc = [](int cx, int cy, int radius) {
    return [=](int x, int y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius; };
  };
  fill([](int, int) { return true; }, 0x7f, 0xb0, 0xd8);                       // the sky
  fill(disc(90, 200, 130), 0x2e, 0x6b, 0x2f);                                   // the crown
  fill([](int x, int y) { return x >= 70 && x < 125 && y >= 300; }, 0x5a, 0x3d, 0x22);  // trunk
  fill([](int x, int y) { return x < 300 && y >= 470; }, 0x4d, 0x7f, 0x2c);     // grass
  for (const auto& [x, y] : {std::pair{60, 150}, {120, 120}, {160, 240}, {40, 230}}) {
    fill(disc(x, y, 6), 0xe0, 0x10, 0x10);  // fruit: far from the sky, it stays
  }
  const fs::path tree = home.path() / "tree.png";
  std::string error;
  ASSERT_TRUE(ryn::write_png_rgba(tree.string(), kW, kH, 96.0f, rgba, &error)) << error;
  const std::string id = import_one_file(tree);
  ASSERT_FALSE(id.empty());
  window->select_preparation_row(QString::fromStdString(id), Qt::NoModifier);
  QToolButton* bg = nullptr;
  ASSERT_TRUE(wait([&] { return (bg = shown_tool_button("BG")) != nullptr; }));
  bg->click();

  const std::string said = "[WARN] Remove Background left almost nothing of tree.png (";
  const auto log = [&] { return window->fetch_main_window_snapshot().log_text; };
  ASSERT_TRUE(wait([&] { return log().find(said) != std::string::npos; })) << log();
  // The preview and the processed source the RIP reads both measured it: said once.
  ASSERT_TRUE(wait([&] { return !service->background_work_active(); }));
  turn();
  const std::string text = log();
  const std::size_t at = text.find(said);
  EXPECT_EQ(text.find(said, at + 1), std::string::npos) << text;
  const std::string line = text.substr(at, text.find('\n', at) - at);
  EXPECT_NE(line.find("% of the picture kept): the background colour and how far from it a colour "
                      "counts as background are judged from the picture's edges"),
            std::string::npos)
      << line;
}

// A PDF page over the render budget is refused within a second or two of the import, and the
// row and the log line say which limit (before, the page took minutes or a gigabyte, and the log
// said only that the source could not be opened). These limits are the RIP's as well: the row
// is refused as the RIP would refuse it, not left to be nested and ripped (a page withheld only
// from its preview is: PdfArtworkProgram.APreviewRefusedByItsLimitsLeavesTheRowToBeRipped).
TEST_F(ProgramRoad, APdfPageOverTheRenderBudgetSaysWhy) {
  failures_expected = true;
  const fs::path huge = home.path() / "huge_image.pdf";
  const fs::path nested = home.path() / "saved_states.pdf";
  std::string saves;
  for (int i = 0; i < 200000; ++i) saves += "q\n";
  qelvo_test::write_text_file(
      huge.string(),
      qelvo_test::one_page_pdf("[0 0 612 792]", "<< /XObject << /Im0 5 0 R >> >>",
                               "q 612 0 0 792 0 0 cm /Im0 Do Q",
                               {qelvo_test::pdf_stream("/Type /XObject /Subtype /Image /Width "
                                                       "100000 /Height 100000 /ColorSpace "
                                                       "/DeviceGray /BitsPerComponent 8",
                                                       "\x80\x80\x80\x80")}));
  qelvo_test::write_text_file(nested.string(),
                              qelvo_test::one_page_pdf("[0 0 612 792]", "<< >>", saves));
  window->import_dropped_paths({huge.string(), nested.string()});
  ASSERT_TRUE(wait([&] {
    const std::vector<PreparationRow> files = rows_of_kind("file");
    if (files.size() != 2) return false;
    for (const PreparationRow& row : files) {
      if (row.source_error.empty()) return false;
    }
    return true;
  })) << window->fetch_main_window_snapshot().log_text;
  const std::string log = window->fetch_main_window_snapshot().log_text;
  const std::pair<const char*, const char*> expected[] = {
      {"huge_image.pdf",
       "PDF page 1 is refused: it holds an image of 100000 x 100000 pixels, more than the "
       "268435456 pixels (16384 x 16384) an image may have; placed 8.5 x 11 inches, it prints at "
       "300 dpi from 2550 x 3300 pixels: make it that size where the PDF is made"},
      {"saved_states.pdf",
       "PDF page 1 is refused: its graphics states are nested more than 1024 levels deep; make the "
       "PDF again more simply (print it to a new PDF, or flatten its transparency and use fewer or "
       "smaller images) and add it again"}};
  for (const auto& [name, reason] : expected) {
    EXPECT_NE(log.find(std::string("[WARN] Cannot read ") + name +
                       ": it stays in the list, marked, but cannot be nested or ripped. Reason: " +
                       reason),
              std::string::npos)
        << log;
  }
  EXPECT_EQ(log.find("it can still be nested and ripped"), std::string::npos) << log;
  for (const PreparationRow& row : rows_of_kind("file")) {
    EXPECT_EQ(row.size_text, "Cannot read file") << row.title;
  }
}

// Artwork that cannot be placed on the sheet at its size cannot be sent: the window does not
// offer it for RIP, and the runtime refuses it at once with the reason. A header that claims
// 200000 x 200000 pixels over a tiny picture stream cannot be read either; a readable picture
// at 10 dpi is 40 x 40 in, wider than the sheet either way round.
TEST_F(ProgramRoad, ArtworkThatCannotBePlacedOnTheSheetCannotBeSent) {
  write_png_header_claiming(home.path() / "huge.png", 200000, 200000);
  write_art(home.path() / "poster.png", {"poster.png", 400, 400, 10.0f});
  window->import_dropped_paths(
      {(home.path() / "huge.png").string(), (home.path() / "poster.png").string()});
  const auto readable = [](const PreparationRow& row) { return row.title == "poster.png"; };
  ASSERT_TRUE(wait([&] {
    const std::vector<PreparationRow> files = rows_of_kind("file");
    if (files.size() != 2) return false;
    for (const PreparationRow& row : files) {
      const auto meta = service->file_preview_meta.find(row.id);
      if (meta == service->file_preview_meta.end() || !meta->second.loaded) return false;
      if (readable(row) ? !row.thumbnail.is_valid() : row.source_error.empty()) return false;
    }
    return true;
  })) << window->fetch_main_window_snapshot().log_text;

  const ryn::qtui::MainWindowSnapshot s = window->fetch_main_window_snapshot();
  for (const PreparationRow& row : rows_of_kind("file")) {
    SCOPED_TRACE(row.title);
    window->preparation_list()->clearSelection();
    if (readable(row)) {
      bool shown = false;
      for (const PreparationRow& shown_row : s.preparation_rows) {
        if (shown_row.id != row.id) continue;
        shown = true;
        EXPECT_TRUE(shown_row.does_not_fit_width);
        EXPECT_NE(shown_row.size_text, "Cannot read file");  // read, but too large
      }
      EXPECT_TRUE(shown);
    }
    window->select_preparation_row(QString::fromStdString(row.id), Qt::NoModifier);
    turn();
    EXPECT_TRUE(window->selected_ripable_preparation_ids().empty());
    ASSERT_NE(send_button(), nullptr);
    EXPECT_FALSE(send_button()->isEnabled());

    const ryn::qtui::CommandResult result =
        service->hooks().start_rip_from_selection(*service, {row.id}, {});
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.message.find(row.title), std::string::npos) << result.message;
    EXPECT_NE(result.message.find(readable(row) ? std::string("does not fit") : row.source_error),
              std::string::npos)
        << result.message;
    EXPECT_TRUE(rip_job_coordinator(*service).pending_requests.empty());
  }
  EXPECT_TRUE(window->fetch_main_window_snapshot().queue_rows.empty());
}

// The columns keep their widths when the selection brings the effect row; long names are cut
// with their full text as tool tip.
TEST_F(ProgramRoad, ColumnsKeepTheirWidthsWhenTheEffectRowAppears) {
  const fs::path art = home.path() / "a very long artwork name that never fits into the card column.png";
  write_art(art, {"", 120, 90, 60.0f});
  window->import_dropped_paths({art.string()});
  ASSERT_TRUE(wait([&] {
    const std::vector<PreparationRow> files = rows_of_kind("file");
    return files.size() == 1 && files[0].thumbnail.is_valid();
  }));
  const std::string id = rows_of_kind("file")[0].id;
  auto* splitter = window->findChild<QSplitter*>("mainHorizontalSplitter");
  ASSERT_NE(splitter, nullptr);
  // The shop screen's 1366 px, wider and narrower: the effect row never sets the window's width.
  for (const QSize size : {QSize(1440, 900), QSize(1366, 768), QSize(1240, 780)}) {
    window->resize(size);
    window->preparation_list()->clearSelection();
    turn();
    const QList<int> before = splitter->sizes();
    // As a click on the card: the list's selection reaches the runtime.
    window->preparation_list()->setCurrentItem(window->find_preparation_item(QString::fromStdString(id)));
    turn();
    turn();
    const QList<int> after = splitter->sizes();
    ASSERT_EQ(after.size(), 3);
    EXPECT_EQ(after[0], before[0]) << size.width();
    EXPECT_EQ(after[2], before[2]) << size.width();
    EXPECT_GE(after[0], 250) << size.width();
    EXPECT_LE(window->minimumSizeHint().width(), size.width()) << size.width();
    // The effect row is there: Halftone on it, or in its overflow menu when the preview is narrow.
    const ryn::qtui::PreviewPanelWidgets& p = window->preview_widgets();
    ASSERT_NE(p.halftone, nullptr);
    const bool overflowed = std::any_of(p.overflowed.begin(), p.overflowed.end(),
                                        [&](QToolButton* b) { return b == p.halftone.data(); });
    EXPECT_TRUE(p.halftone->isVisible() || (overflowed && p.more->isVisible())) << size.width();
  }
  auto* title = window->findChild<QLabel*>("prepTitle");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->toolTip().toStdString(), art.filename().string());
  EXPECT_EQ(title->minimumSizeHint().width(), 0);
}

// Large artwork is read at preview size through the project's decoders, never whole through Qt:
// with Qt's allocation limit lowered to 1 MB, a 4 MB picture still gets its preview.
TEST(PreviewFiles, LargePicturesAreReadAtPreviewSize) {
  qelvo_test::TempDir dir{"qelvo_large_preview"};
  const fs::path big = dir.path() / "big.png";
  const fs::path long_strip = dir.path() / "strip.png";
  write_art(big, {"", 1200, 900, 100.0f});
  write_art(long_strip, {"", 6000, 60, 100.0f});
  const int limit = QImageReader::allocationLimit();
  QImageReader::setAllocationLimit(1);
  const QPixmap big_pixmap = ryn::qtui::load_pixmap_file(big.string());
  QImageReader::setAllocationLimit(limit);
  ASSERT_FALSE(big_pixmap.isNull());
  EXPECT_EQ(big_pixmap.width(), 1200);
  EXPECT_EQ(big_pixmap.height(), 900);
  const QPixmap strip_pixmap = ryn::qtui::load_pixmap_file(long_strip.string());
  ASSERT_FALSE(strip_pixmap.isNull());
  EXPECT_LE(strip_pixmap.width(), ryn::qtui::kPreviewFileLongSide);
  EXPECT_NEAR(double(strip_pixmap.width()) / strip_pixmap.height(), 100.0, 5.0);
}

// Runs `answer` on the next modal dialog once it shows.
void answer_modal(std::function<void(QDialog*)> answer, int tries = 2000) {
  QTimer::singleShot(10, [answer = std::move(answer), tries]() mutable {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (dialog != nullptr && dialog->isVisible()) {
      answer(dialog);
    } else if (tries > 0) {
      answer_modal(std::move(answer), tries - 1);
    }
  });
}

QAction* menu_action(QWidget* window, const QString& text) {
  for (QAction* action : window->findChildren<QAction*>()) {
    if (action->text() == text) return action;
  }
  return nullptr;
}

// The update machinery in the real window, with the update check faked to offer a mandatory
// update: the button shows the time left in the phase's colour; it and Help > Update... open
// the Update dialog with the notes and "Update now" enabled; Help > What's New... shows the
// notes that lie beside the program.
TEST_F(ProgramRoad, UpdateButtonAndHelpMenuOpenTheUpdateDialogs) {
  install_product_gui_runtime_desktop(ryn::app::make_program_runtime_desktop());
  const ryn::BuildIdentity id = ryn::build_identity();
  const fs::path notes_folder = home.path() / "program";
  fs::create_directories(notes_folder);
  std::ofstream(notes_folder / "release_notes.json")
      << R"({"schema_version":1,"version":")" << id.version << R"(","build_id":")" << id.build_id
      << R"(","title":{"default":"This build"},"body":{"default":"Nests pack tighter."}})";
  set_release_notes_directory_for_testing(notes_folder.string());
  ryn::UpdateCheckResult offer;
  offer.response_received = offer.manifest_verified = offer.ok = true;
  offer.http_status = 200;
  offer.update_available = offer.mandatory = true;
  offer.latest_version = "2.0.0";
  offer.latest_build_id = "b7";
  offer.download_url = "https://downloads.example/qelvo-2.0.0.zip";
  offer.sha256 = std::string(64, 'a');
  offer.release_notes =
      R"({"schema_version":1,"version":"2.0.0","build_id":"b7","title":{"default":"Faster RIP"},"body":{"default":"Sheets ripen sooner."}})";
  service->updates = std::make_shared<RuntimeUpdateState>(
      [offer](const ryn::UpdateCheckRequest&) { return offer; });
  RuntimeUpdateManager& manager = update_state(*service).manager;
  manager.locked_run_update_check();
  manager.locked_record_update_activity(86400 - 4000, false);
  turn();

  QPushButton* button = window->findChild<QPushButton*>("updateStatusButton");
  ASSERT_NE(button, nullptr);
  EXPECT_TRUE(button->isVisible());
  EXPECT_TRUE(button->isEnabled());
  EXPECT_EQ(button->text().toStdString(), "Update · 1h 07m");
  EXPECT_EQ(button->property("updatePhase").toString(), "orange");
  EXPECT_TRUE(button->styleSheet().contains("#9a5800")) << button->styleSheet().toStdString();

  struct Seen {
    QString title, notes;
    bool install_enabled = false;
  };
  std::vector<Seen> seen;
  auto read_update_dialog = [&](QDialog* dialog) {
    Seen s;
    s.title = dialog->windowTitle();
    for (QTextEdit* text : dialog->findChildren<QTextEdit*>()) s.notes = text->toPlainText();
    for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>()) {
      if (b->text() == "Update now") s.install_enabled = b->isEnabled();
    }
    seen.push_back(s);
    dialog->reject();
  };
  answer_modal(read_update_dialog);
  button->click();
  QAction* update_action = menu_action(window.get(), "&Update...");
  ASSERT_NE(update_action, nullptr);
  answer_modal(read_update_dialog);
  update_action->trigger();
  ASSERT_EQ(seen.size(), 2u);
  for (const Seen& s : seen) {
    EXPECT_EQ(s.title, "Update Status");
    EXPECT_EQ(s.notes.toStdString(), "Faster RIP\n\nSheets ripen sooner.");
    EXPECT_TRUE(s.install_enabled);
  }

  QString whats_new_title, whats_new_body;
  answer_modal([&](QDialog* dialog) {
    whats_new_title = dialog->windowTitle();
    for (QTextEdit* text : dialog->findChildren<QTextEdit*>()) whats_new_body = text->toPlainText();
    dialog->accept();
  });
  QAction* whats_new_action = menu_action(window.get(), "&What's New...");
  ASSERT_NE(whats_new_action, nullptr);
  whats_new_action->trigger();
  set_release_notes_directory_for_testing({});
  install_product_gui_runtime_desktop({});
  EXPECT_EQ(whats_new_title, "What's New");
  EXPECT_EQ(whats_new_body, "Nests pack tighter.");
}

// A menu command that fails says why in the window's log panel, once. Settings > Nesting
// Settings... whose settings.json cannot be written (the disk takes no file that large) says so
// on a "[WARN]" line; refused for a settings.json that cannot be read, its own "[ERROR]" line
// and warning box say it, and no second line repeats the reason.
TEST_F(ProgramRoad, AFailedMenuCommandSaysWhyInTheLogPanelOnce) {
  install_product_gui_runtime_desktop(ryn::app::make_program_runtime_desktop());
  QAction* nesting = menu_action(window.get(), "&Nesting Settings...");
  ASSERT_NE(nesting, nullptr);
  const auto lines_holding = [&](const QString& text) {
    int n = 0;
    for (const QString& line : window->log_view()->toPlainText().split('\n')) n += line.contains(text) ? 1 : 0;
    return n;
  };

  const QString not_saved = "Nesting settings could not be saved; live settings were not changed.";
  answer_modal([](QDialog* dialog) { dialog->accept(); });
  {
    const qelvo_test::FileSizeLimit full_disk(3000);
    nesting->trigger();
  }
  EXPECT_EQ(lines_holding("[WARN] " + not_saved), 1) << window->log_view()->toPlainText().toStdString();
  turn();
  EXPECT_EQ(lines_holding(not_saved), 1);

  const fs::path settings = home.path() / "config" / "QELVO" / "settings.json";
  fs::create_directories(settings.parent_path());
  std::ofstream(settings, std::ios::binary) << "{\"display_units\": ";
  QString box;
  answer_modal([&](QDialog* dialog) {
    box = dialog->windowTitle();
    dialog->accept();
  });
  nesting->trigger();
  turn();
  EXPECT_EQ(box, "Settings file cannot be used");
  const QString refused = "Nesting settings editing cannot continue safely: settings file '";
  EXPECT_EQ(lines_holding("[ERROR] " + refused), 1) << window->log_view()->toPlainText().toStdString();
  EXPECT_EQ(lines_holding(refused), 1);
  install_product_gui_runtime_desktop({});
}

// The whole file in one read (the byte-by-byte stream read is slow for a program file).
std::string read_whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(static_cast<std::size_t>(fs::file_size(path)), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return in ? bytes : std::string();
}

// Runs a tool with `arguments` and waits; true when it ended with 0.
bool run_tool(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The process running `program` (its /proc/<pid>/exe), 0 when none.
pid_t process_running(const fs::path& program) {
  const std::string wanted = fs::weakly_canonical(program).string();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link_error;
    if (fs::read_symlink(entry.path() / "exe", link_error).string() == wanted) return std::stoi(name);
  }
  return 0;
}

// From the real window to the new program: Help > Update... offers the loopback server's
// package (the check faked), "Update now" hands the request over and the program's window
// closes and its loop ends; the updater then runs that request (here in process, where the
// loopback server's certificate is trusted, and without waiting for the test process itself)
// in its own window, downloads, verifies and applies the package, and starts the new qelvo_gui
// from the installation, which comes up with the new files.
TEST_F(ProgramRoad, UpdateNowHandsOverToTheUpdaterWhichStartsTheNewProgram) {
  install_product_gui_runtime_desktop(ryn::app::make_program_runtime_desktop());
  qelvo_test::TrustedUpdateService trust;
  qelvo_test::LoopbackHttpsServer server;
  ryn::net::set_http_ca_bundle_for_testing(server.ca_file());
  const fs::path install = home.path() / "install";
  updater_test::write_file(install / "qelvo_gui", "#!/bin/sh\nexit 0\n", 0755);
  updater_test::write_file(install / "qelvo_updater", "#!/bin/sh\necho old updater\n", 0755);
  // The built program without its debug sections (a third of its size) stands for the new
  // version.
  const fs::path program = home.path() / "new_qelvo_gui";
  ASSERT_TRUE(run_tool({"strip", "--strip-debug", "-o", program.string(),
                        (fs::path(QELVO_BUILD_DIR) / "src" / "app" / "qelvo_gui").string()}));
  std::string program_sha;
  ASSERT_TRUE(ryn::compute_file_sha256(program.string(), program_sha));

  // The new version: the built qelvo_gui and an updater, listed and signed.
  const std::string updater = "#!/bin/sh\necho new updater\n";
  const fs::path updater_file = home.path() / "new_updater";
  updater_test::write_file(updater_file, updater, 0755);
  std::string updater_sha;
  ASSERT_TRUE(ryn::compute_file_sha256(updater_file.string(), updater_sha));
  const std::vector<ryn::updater::PayloadDigestEntry> entries = {{"qelvo_gui", program_sha},
                                                                 {"qelvo_updater", updater_sha}};
  const nlohmann::json list = {
      {"files", {{{"path", "qelvo_gui"}, {"sha256", program_sha}}, {{"path", "qelvo_updater"}, {"sha256", updater_sha}}}},
      {"signature",
       {{"value", qelvo_test::TestSigningKey::rsa().sign(ryn::updater::canonical_payload_digest_text(entries))},
        {"algorithm", "RS256"},
        {"key_id", qelvo_test::kTestKeyId},
        {"canonicalization", ryn::updater::kPayloadDigestCanonicalization}}}};
  const std::string zip = updater_test::zip_bytes({{"qelvo_gui", read_whole_file(program), 0100755, false},
                                                   {"qelvo_updater", updater, 0100755},
                                                   {ryn::updater::kPayloadDigestListName, list.dump(), 0100644}});
  const fs::path zip_file = home.path() / "served.zip";
  updater_test::write_file(zip_file, zip);
  std::string zip_sha;
  ASSERT_TRUE(ryn::compute_file_sha256(zip_file.string(), zip_sha));
  server.set_default_answer({200, zip, {}});

  ryn::UpdateCheckResult offer;
  offer.response_received = offer.manifest_verified = offer.ok = true;
  offer.http_status = 200;
  offer.update_available = true;
  offer.latest_version = "2.0.0";
  offer.latest_build_id = "b7";
  offer.download_url = server.origin() + "/qelvo-2.0.0.zip";
  offer.sha256 = zip_sha;
  service->updates = std::make_shared<RuntimeUpdateState>([offer](const ryn::UpdateCheckRequest&) { return offer; });

  // The program as installed; the updater start records what it is handed.
  set_current_executable_for_testing((install / "qelvo_gui").string());
  std::optional<ryn::UpdaterLaunchRequest> handed;
  set_updater_launch_function([&](const ryn::UpdaterLaunchRequest& request, std::string*) {
    handed = request;
    return true;
  });
  install_main_window_close_hook([&] { return window->close(); });
  install_application_exit_hook(&ryn::app::queue_qt_application_exit);
  answer_modal([&](QDialog* dialog) {
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
      if (button->text() == "Check now") button->click();
    }
    updater_test::screenshot_of(dialog, "1-update-dialog");
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
      if (button->text() == "Update now") button->click();
    }
  });
  QAction* update_action = menu_action(window.get(), "&Update...");
  ASSERT_NE(update_action, nullptr);
  QTimer::singleShot(0, update_action, &QAction::trigger);
  QTimer safety_net;  // only ends a loop that nothing else would end
  safety_net.setSingleShot(true);
  QObject::connect(&safety_net, &QTimer::timeout, [] { QCoreApplication::exit(1); });
  safety_net.start(60000);
  const int loop_code = QCoreApplication::exec();
  install_application_exit_hook({});
  install_main_window_close_hook({});
  set_updater_launch_function({});
  set_current_executable_for_testing({});
  EXPECT_EQ(loop_code, 0);
  EXPECT_FALSE(window->isVisible());
  ASSERT_TRUE(handed.has_value());
  EXPECT_EQ(handed->restart_exe, (install / "qelvo_gui").string());
  EXPECT_EQ(handed->download_url, offer.download_url);
  EXPECT_TRUE(handed->require_signed_payload_binaries);

  ryn::UpdaterLaunchRequest request = *handed;
  request.pid = 0;  // the program that handed over is this test process, which goes on running
  updater_test::WindowUi ui;
  std::vector<std::string> phases;
  ui.on_phase = [&](const std::string& status) {
    phases.push_back(status);
    if (status == "Verifying update package...") updater_test::screenshot("3-updater-verifying");
    if (status == "Installing update...") updater_test::screenshot("4-updater-installing");
  };
  bool download_seen = false;
  ui.on_progress = [&](std::uint64_t done, std::uint64_t total) {
    if (download_seen || done == 0 || done >= total) return;
    download_seen = true;
    updater_test::screenshot("2-updater-downloading");
  };
  const int code = ryn::updater::run_updater(
      ryn::build_updater_command_line((install / "qelvo_updater").string(), request), ui);
  ryn::net::set_http_ca_bundle_for_testing("");
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(ui.boxes.empty());
  for (const char* status : {"Connecting to update server...", "Verifying update package...",
                             "Extracting update package...", "Installing update...", "Restarting application..."}) {
    EXPECT_NE(std::find(phases.begin(), phases.end(), status), phases.end()) << status;
  }
  std::string installed_sha;
  EXPECT_TRUE(ryn::compute_file_sha256((install / "qelvo_gui").string(), installed_sha));
  EXPECT_EQ(installed_sha, program_sha);
  EXPECT_EQ(qelvo_test::read_all(install / "qelvo_updater"), updater);
  pid_t restarted = 0;
  EXPECT_TRUE(qelvo_test::wait_until([&] { return (restarted = process_running(install / "qelvo_gui")) != 0; }));
  if (restarted != 0 && updater_test::screenshots_wanted()) {
    // The restarted program's own window, once it shows.
    qelvo_test::wait_until(
        [&] { return std::system(("xdotool search --pid " + std::to_string(restarted) + " >/dev/null").c_str()) == 0; },
        std::chrono::seconds(60));
    qelvo_test::wait_until([] { return false; }, std::chrono::seconds(5));  // let it paint
    updater_test::save_screen("5-restarted-program");
  }
  if (restarted != 0) {
    ::kill(restarted, SIGKILL);
    int status = 0;
    ::waitpid(restarted, &status, 0);
  }
  install_product_gui_runtime_desktop({});
}

}  // namespace
