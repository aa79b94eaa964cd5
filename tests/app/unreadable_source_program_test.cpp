// Artwork the program cannot read, as the operator meets it in the real main window over the
// runtime service with the program's hooks: added through File > Add, each file is said once, in
// the operator's words with the reader's reason, in the log panel and the log file; a restart
// that finds the files unchanged marks their rows again and says nothing; a file replaced
// meanwhile is read again.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QListWidgetItem>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/product_controller.h"
#include "core/logger.h"
#include "input/codecs/png_codec.h"
#include "program_road_support.h"
#include "runtime/core/runtime_desktop.h"
#include "runtime/previews/file_preview_queue.h"
#include "support/file_bytes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "ui/mainwindow/main_window.h"
#include "ui/mainwindow/preparation_widgets.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;
using ryn::qtui::MainWindowCommand;
using ryn::qtui::PreparationRow;

// A sprite of noise with a soft alpha, cut after its first 2,000 bytes: its header reads, its
// rows do not (its alpha makes the probe scan them for the transparent margins first).
void write_cut_sprite(const fs::path& path) {
  constexpr std::uint32_t kSide = 96;
  std::vector<std::uint8_t> rgba(std::size_t{kSide} * kSide * 4);
  std::uint32_t x = 12345;
  for (std::uint8_t& v : rgba) {
    x = x * 1103515245u + 12345u;
    v = static_cast<std::uint8_t>(x >> 24);
  }
  for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = static_cast<std::uint8_t>(rgba[i] | 1);
  std::string error;
  ASSERT_TRUE(ryn::write_png_rgba(path.string(), kSide, kSide, 300.0f, rgba, &error)) << error;
  ASSERT_GT(fs::file_size(path), 2000u);
  fs::resize_file(path, 2000);
}

// An RGB Photoshop document of 16 x 16 pixels; the reader takes CMYK and Multichannel only.
void write_rgb_psd(const fs::path& path) {
  std::string psd("8BPS\0\1\0\0\0\0\0\0\0\3", 14);
  const auto be32 = [&](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) psd += static_cast<char>(v >> shift);
  };
  be32(16);                          // height
  be32(16);                          // width
  psd += std::string("\0\x08\0\x03", 4);  // 8 bits, RGB
  be32(0);                           // colour mode data
  be32(0);                           // image resources
  be32(0);                           // layers and masks
  psd += std::string(2, '\0');       // raw pixels
  psd += std::string(3 * 16 * 16, '\x7f');
  std::ofstream(path, std::ios::binary) << psd;
}

class UnreadableSourceProgram : public ::testing::Test {
 protected:
  qelvo_test::TempDir home{"qelvo_unreadable_program"};
  qelvo_test::ScopedEnv config_env{"QELVO_CONFIG_HOME", home.file("config")};
  fs::path art = (fs::create_directories(home.path() / "art"), home.path() / "art");
  std::shared_ptr<ProductQtRuntimeService> service;
  ryn::qtui::MainWindowCallbacks callbacks;
  std::unique_ptr<ryn::qtui::QtMainWindowPreview> window;
  std::mutex mutex;
  std::vector<std::string> warnings;  // every WARN line of the log file, panel lines included
  ryn::ScopedLogSink sink{ryn::Logger::instance(), [this](ryn::LogLevel level, const std::string& line) {
                            std::lock_guard<std::mutex> lock(mutex);
                            if (level == ryn::LogLevel::WARN) warnings.push_back(line);
                          }};

  void SetUp() override {
    install_product_gui_runtime_desktop(ryn::app::make_program_runtime_desktop());
    window = program_road::show_program_window(service, callbacks);
  }
  void TearDown() override {
    stop();
    install_product_gui_runtime_desktop({});
  }
  void stop() {
    window.reset();
    callbacks = {};
    service.reset();  // saves the workspace
  }
  void restart() {
    stop();
    window = program_road::show_program_window(service, callbacks);
  }
  // File > Add with the open-files dialog answered by `paths`.
  void add_files(const std::vector<fs::path>& paths) {
    ProductGuiRuntimeDesktop desktop = ryn::app::make_program_runtime_desktop();
    desktop.choose_open_files = [paths](std::uint64_t, const std::string&, const std::string&,
                                        std::vector<std::string>& chosen) {
      for (const fs::path& path : paths) chosen.push_back(path.string());
      return true;
    };
    install_product_gui_runtime_desktop(std::move(desktop));
    callbacks.run_command(MainWindowCommand::add_files, 0);
  }
  const PreparationRow* row_titled(const std::string& title) const {
    for (const PreparationRow& row : service->preparation_rows) {
      if (row.title == title) return &row;
    }
    return nullptr;
  }
  // Refreshes as the window's timer does until every listed file row is read or refused and
  // nothing runs any more.
  bool settle(std::size_t rows) {
    return qelvo_test::wait_until([&] {
      QApplication::processEvents();
      window->refresh_main_window(0);
      if (service->preparation_rows.size() != rows || service->background_work_active()) return false;
      for (const PreparationRow& row : service->preparation_rows) {
        if (row.kind != "nest" && row.source_error.empty() && !row.thumbnail.is_valid()) return false;
      }
      return true;
    });
  }
  std::vector<std::string> warnings_about(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> out;
    for (const std::string& line : warnings) {
      if (line.find(name) != std::string::npos) out.push_back(line);
    }
    return out;
  }
  std::string log_text() const { return window->fetch_main_window_snapshot().log_text; }
};

TEST_F(UnreadableSourceProgram, EachFileIsSaidOnceAndNotAgainAtARestart) {
  const fs::path sprite = art / "sprite.png";
  const fs::path photo = art / "photo.psd";
  write_cut_sprite(sprite);
  write_rgb_psd(photo);
  add_files({sprite, photo});
  ASSERT_TRUE(settle(2)) << log_text();

  for (const char* name : {"sprite.png", "photo.psd"}) {
    SCOPED_TRACE(name);
    const PreparationRow* row = row_titled(name);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->size_text, "Cannot read file");
    const std::string line = unreadable_source_line(name, row->source_error);
    const std::vector<std::string> said = warnings_about(name);
    ASSERT_EQ(said.size(), 1u) << log_text();
    EXPECT_NE(said[0].find(line.substr(std::string("[WARN] ").size())), std::string::npos) << said[0];
    EXPECT_NE(log_text().find(line), std::string::npos) << log_text();
  }
  EXPECT_NE(row_titled("sprite.png")->source_error.find("RasterSource(PNG): libpng row read failed"),
            std::string::npos)
      << row_titled("sprite.png")->source_error;
  EXPECT_NE(row_titled("photo.psd")->source_error.find("color mode RGB"), std::string::npos)
      << row_titled("photo.psd")->source_error;

  // The files unchanged: the rows come back marked, and nothing is said again.
  restart();
  ASSERT_TRUE(settle(2)) << log_text();
  for (const char* name : {"sprite.png", "photo.psd"}) {
    SCOPED_TRACE(name);
    ASSERT_NE(row_titled(name), nullptr);
    EXPECT_EQ(row_titled(name)->size_text, "Cannot read file");
    EXPECT_FALSE(row_titled(name)->source_error.empty());
    EXPECT_EQ(warnings_about(name).size(), 1u) << log_text();
  }

  // The sprite written whole meanwhile: read again at the next start, and shown.
  std::vector<std::uint8_t> rgba(std::size_t{40} * 40 * 4, 200);
  ASSERT_TRUE(ryn::write_png_rgba(sprite.string(), 40, 40, 300.0f, rgba));
  restart();
  ASSERT_TRUE(settle(2)) << log_text();
  ASSERT_NE(row_titled("sprite.png"), nullptr);
  EXPECT_TRUE(row_titled("sprite.png")->source_error.empty());
  EXPECT_TRUE(row_titled("sprite.png")->thumbnail.is_valid());
  EXPECT_EQ(warnings_about("sprite.png").size(), 1u);
  EXPECT_EQ(warnings_about("photo.psd").size(), 1u);
}

// A file that cannot be read claims neither a print size nor a resolution: its card says it
// cannot be read, its preview (shown when it came in, before its picture failed) gives the reason
// instead of a sheet at its header's size, and a nest holding it names it instead of laying it out.
TEST_F(UnreadableSourceProgram, AnUnreadableFileClaimsNoSize) {
  const fs::path sprite = art / "sprite.png";
  write_cut_sprite(sprite);
  const auto card_texts = [&](const std::string& id) {
    QStringList texts;
    QListWidgetItem* item = window->find_preparation_item(QString::fromStdString(id));
    QWidget* card = item == nullptr ? nullptr : window->preparation_list()->itemWidget(item);
    if (card != nullptr) {
      for (const QLabel* label : card->findChildren<QLabel*>()) texts << label->text();
      // The resolution badge ("300+", "150 dpi"), whatever it reads.
      if (card->findChild<QWidget*>("dpiBadge") != nullptr) texts << "dpi badge";
    }
    return texts.join(" | ").toStdString();
  };
  const auto preview_text = [&] {
    const auto* details = window->findChild<QLabel*>("previewDetails");
    return details == nullptr ? std::string() : details->text().toStdString();
  };
  const auto shows = [&](const std::string& text) {
    return qelvo_test::wait_until([&] {
      QApplication::processEvents();
      window->refresh_main_window(0);
      return preview_text() == text;
    });
  };

  // The new row is the one shown: its preview follows its refusal.
  add_files({sprite});
  ASSERT_TRUE(settle(1)) << log_text();
  const PreparationRow* lone = row_titled("sprite.png");
  ASSERT_NE(lone, nullptr);
  ASSERT_FALSE(lone->source_error.empty());
  EXPECT_TRUE(shows("sprite.png: " + lone->source_error)) << preview_text();
  EXPECT_TRUE(window->fetch_main_window_snapshot().preview_sheets.empty());
  const std::string card = card_texts(lone->id);
  EXPECT_NE(card.find("Cannot read file"), std::string::npos) << card;
  EXPECT_EQ(card.find(" in"), std::string::npos) << card;  // no size
  EXPECT_EQ(card.find("dpi"), std::string::npos) << card;

  // A nest of a sound picture and a cut one: its preview names the cut one.
  const fs::path folder = home.path() / "sheet";
  fs::create_directories(folder);
  write_cut_sprite(folder / "cut.png");
  std::vector<std::uint8_t> rgba(std::size_t{60} * 30 * 4, 200);
  ASSERT_TRUE(ryn::write_png_rgba((folder / "logo.png").string(), 60, 30, 300.0f, rgba));
  window->import_dropped_paths({folder.string()});
  ASSERT_TRUE(settle(4)) << log_text();  // the sprite, the nest and its two members
  const PreparationRow* member = row_titled("cut.png");
  ASSERT_NE(member, nullptr);
  const std::string reason = "cut.png: " + member->source_error;
  const std::string member_id = member->id;
  window->select_preparation_row(QString::fromStdString(member->parent_id), Qt::NoModifier);
  EXPECT_TRUE(shows(reason)) << preview_text();
  EXPECT_TRUE(window->fetch_main_window_snapshot().preview_sheets.empty());
  EXPECT_FALSE(service->nesting_preview_pending);
  // The member's card, with its nest opened.
  service->find_row(member->parent_id)->expanded = true;
  std::string member_card;
  EXPECT_TRUE(qelvo_test::wait_until([&] {
    window->refresh_main_window(0);
    QApplication::processEvents();
    member_card = card_texts(member_id);
    return !member_card.empty();
  }));
  EXPECT_NE(member_card.find("Cannot read file"), std::string::npos) << member_card;
  EXPECT_EQ(member_card.find(" in"), std::string::npos) << member_card;
  EXPECT_EQ(member_card.find("dpi"), std::string::npos) << member_card;
}

}  // namespace
