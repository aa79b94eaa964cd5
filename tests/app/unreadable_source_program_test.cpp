// Artwork the program cannot read, as the operator meets it in the real main window over the
// runtime service with the program's hooks: added through File > Add, each file is said once, in
// the operator's words with the reader's reason, in the log panel and the log file; a restart
// that finds the files unchanged marks their rows again and says nothing; a file replaced
// meanwhile is read again.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QListWidgetItem>

#include <algorithm>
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
#include "input/pdf_fixture.h"
#include "input/psd_fixture.h"
#include "input/raster_fixture.h"
#include "input/tiff_fixture.h"
#include "program_road_support.h"
#include "runtime/core/platform_services.h"
#include "runtime/core/runtime_desktop.h"
#include "runtime/previews/file_preview_queue.h"
#include "support/file_bytes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "ui/mainwindow/main_window.h"
#include "ui/mainwindow/preparation_widgets.h"
#include "ui/mainwindow/preview_canvas.h"
#include "updater/updater_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;
using ryn::qtui::MainWindowCommand;
using ryn::qtui::PreparationRow;
using program_road::write_cut_sprite;
using program_road::write_rgb_psd;

constexpr const char* kIncomplete =
    "the file is incomplete: it ends before the whole picture (a copy or download that did not "
    "finish?); copy it again whole and add it again";

// The row menus as the operator meets them: each request is kept, and the entry the operator
// takes is the next queued code (0, dismissed, when none is queued).
struct RecordedMenus : HeadlessProductGuiPlatformServices {
  std::vector<ProductGuiRowMenuRequest> requests;
  std::vector<std::int32_t> answers;
  std::int32_t answer(const ProductGuiRowMenuRequest& request) {
    requests.push_back(request);
    if (answers.empty()) return 0;
    const std::int32_t code = answers.front();
    answers.erase(answers.begin());
    return code;
  }
  std::int32_t show_file_row_menu(const ProductGuiRowMenuRequest& request,
                                  const std::vector<ProductGuiNestMenuEntry>& nests,
                                  std::size_t& chosen) override {
    chosen = 0;  // the first nest entry: "Add to new nest"
    (void)nests;
    return answer(request);
  }
  std::int32_t show_nest_file_row_menu(const ProductGuiRowMenuRequest& request) override {
    return answer(request);
  }
  std::int32_t show_nest_row_menu(const ProductGuiRowMenuRequest& request) override {
    return answer(request);
  }
};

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
    program_road::answer_open_files_with(paths);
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
  // A right click on the row's card, as the operator makes it.
  void right_click(const std::string& id) {
    QListWidgetItem* item = window->find_preparation_item(QString::fromStdString(id));
    ASSERT_NE(item, nullptr) << id;
    window->show_preparation_context_menu(
        window->preparation_list()->visualItemRect(item).center());
  }
  // The texts of the row's card ("a | b | ..."), once it is built.
  std::string card_texts(const std::string& id) {
    QStringList texts;
    qelvo_test::wait_until([&] {
      QApplication::processEvents();
      window->refresh_main_window(0);
      QListWidgetItem* item = window->find_preparation_item(QString::fromStdString(id));
      QWidget* card = item == nullptr ? nullptr : window->preparation_list()->itemWidget(item);
      texts.clear();
      if (card != nullptr) {
        for (const QLabel* label : card->findChildren<QLabel*>()) texts << label->text();
        // The resolution badge ("300+", "150 dpi"), whatever it reads.
        if (card->findChild<QWidget*>("dpiBadge") != nullptr) texts << "dpi badge";
      }
      return !texts.isEmpty();
    });
    return texts.join(" | ").toStdString();
  }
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
  // In the operator's words: what is wrong with the file, not which reader failed.
  EXPECT_EQ(row_titled("sprite.png")->source_error, kIncomplete);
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
  // What the preview says: the canvas's message, said once (the line below it stays empty).
  const auto preview_text = [&] {
    const ryn::qtui::PreviewCanvas* canvas = window->preview_widgets().canvas;
    const auto* details = window->findChild<QLabel*>("previewDetails");
    if (canvas == nullptr || details == nullptr) return std::string("no preview");
    return details->text().isEmpty() ? canvas->message_text()
                                     : "twice: " + details->text().toStdString();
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
  const std::string member_card = card_texts(member_id);
  EXPECT_NE(member_card.find("Cannot read file"), std::string::npos) << member_card;
  EXPECT_EQ(member_card.find(" in"), std::string::npos) << member_card;
  EXPECT_EQ(member_card.find("dpi"), std::string::npos) << member_card;
}

// Each refusal of a picture or an archive that adds nothing, added through File > Add, says what
// is wrong and what to do, once, as a warning, with no reader's or library's name, in the log
// panel and in the log file alike: a BMP and a Photoshop document whose headers say 0 x 0 pixels,
// a Photoshop document and a TIFF with a spot channel cut in their picture data (said
// incomplete, their spot channels not said besides), a lossless WebP whose decode would take
// more memory than a picture may, Photoshop documents in RGB and of ZIP-compressed data, an
// empty file, an archive of no entry, one holding a text alone and an encrypted one. A lossless
// WebP of simple art in a few hundred bytes is read, and so is a TIFF of such WebP data.
TEST_F(UnreadableSourceProgram, EachRefusalSaysWhatIsWrongAndWhatToDoOnce) {
  const fs::path logs = home.path() / "logs";
  ASSERT_TRUE(ryn::Logger::instance().set_log_file(logs.string(), "refusals"));
  const std::string log_file = ryn::Logger::instance().current_log_path();
  const auto write_bytes = [](const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    qelvo_test::write_text_file(path.string(), std::string(bytes.begin(), bytes.end()));
  };
  write_bytes(art / "zero.bmp", qelvo_test::bmp_header(0, 0, 24, 2835));
  const fs::path spot = art / "spot.psd";
  const std::vector<std::uint8_t> orange = qelvo_test::unicode_alpha_names_resource({"Orange"});
  // The header, the colour mode data's, the resources' and the layers' lengths, the resources.
  const std::size_t kPsdCompression = 26 + 4 + 4 + orange.size() + 4;
  qelvo_test::write_raw_cmyk_psd(spot.string(), 300, 150, 5, orange,
                                 [](std::uint32_t c, std::uint32_t, std::uint32_t) {
                                   return c == 4 ? 255 : 0;
                                 });
  qelvo_test::write_raw_cmyk_psd((art / "zero.psd").string(), 0, 0, 4, {},
                                 [](std::uint32_t, std::uint32_t, std::uint32_t) { return 0; });
  const std::string whole = qelvo_test::read_all(spot);
  qelvo_test::write_text_file((art / "cut.psd").string(), whole.substr(0, whole.size() / 2));
  write_bytes(art / "large.webp", qelvo_test::lossless_webp_without_data(16000, 15985));
  std::vector<std::uint8_t> checker(std::size_t{3000} * 1500 * 4, 255);
  for (std::size_t i = 0; i < checker.size() / 4; ++i) {
    if ((i % 3000 / 100 + i / 3000 / 100) % 2 != 0) checker[i * 4] = checker[i * 4 + 1] = 0;
  }
  const std::vector<std::uint8_t> checker_webp = qelvo_test::lossless_webp(3000, 1500, checker);
  ASSERT_LT(checker_webp.size(), 1000u);
  write_bytes(art / "checker.webp", checker_webp);
  qelvo_test::write_text_file((art / "nothing.zip").string(), updater_test::zip_bytes({}));
  qelvo_test::write_text_file((art / "notes.zip").string(),
                              updater_test::zip_bytes({{"notes.txt", "Two shirts, front and back.\n"}}));
  // A Photoshop document in RGB, and one whose image data is ZIP-compressed.
  std::string rgb = whole;
  rgb[25] = 3;  // colour mode
  qelvo_test::write_text_file((art / "rgb.psd").string(), rgb);
  std::string zip_coded = whole;
  zip_coded[kPsdCompression + 1] = 3;
  qelvo_test::write_text_file((art / "zip.psd").string(), zip_coded);
  // A separated TIFF saved directory first, cut in its strips; a TIFF of lossless WebP strips.
  {
    const fs::path written = art / "spot.tif.whole";
    qelvo_test::TiffSpec inks =
        qelvo_test::separated_tiff_spec(300, 150, {"Cyan", "Magenta", "Yellow", "Black", "Orange"});
    inks.rows_per_strip = 16;
    qelvo_test::write_tiff(written.string(), inks);
    const std::string tiff = qelvo_test::read_all(written);
    const std::vector<std::uint8_t> first =
        qelvo_test::with_directory_first(std::vector<std::uint8_t>(tiff.begin(), tiff.end()));
    write_bytes(art / "cut.tif", std::vector<std::uint8_t>(first.begin(), first.begin() + first.size() / 2));
    fs::remove(written);
  }
  std::vector<std::uint8_t> rgb_checker(std::size_t{3008} * 1504 * 3, 255);
  for (std::size_t i = 0; i < rgb_checker.size() / 3; ++i) {
    if ((i % 3008 / 100 + i / 3008 / 100) % 2 != 0) rgb_checker[i * 3] = rgb_checker[i * 3 + 1] = 0;
  }
  qelvo_test::write_webp_tiff((art / "checker.tif").string(), 3008, 1504, 3, 1504, rgb_checker);
  ASSERT_LT(fs::file_size(art / "checker.tif"), 1000u);
  write_bytes(art / "empty.png", {});
  // An archive whose entry is encrypted (general purpose flag 1, local and central).
  std::string locked = updater_test::zip_bytes({{"logo.png", "not read"}});
  locked[6] = 1;
  locked[locked.find(std::string("PK\x01\x02", 4)) + 8] = 1;
  qelvo_test::write_text_file((art / "locked.zip").string(), locked);

  add_files({art / "zero.bmp", art / "zero.psd", art / "cut.psd", art / "large.webp",
             art / "checker.webp", art / "nothing.zip", art / "notes.zip", art / "rgb.psd",
             art / "zip.psd", art / "cut.tif", art / "checker.tif", art / "empty.png",
             art / "locked.zip"});
  ASSERT_TRUE(settle(9)) << log_text();
  const std::string no_picture =
      "the file holds no picture: its header says it is 0 pixels wide or high; save the artwork "
      "again and add it again";
  const struct {
    const char* name;
    std::string said;  // the panel's line
  } refusals[] = {
      {"zero.bmp", unreadable_source_line("zero.bmp", no_picture)},
      {"zero.psd", unreadable_source_line("zero.psd", no_picture)},
      {"cut.psd", unreadable_source_line("cut.psd", kIncomplete)},
      {"large.webp",
       unreadable_source_line(
           "large.webp",
           "the picture is too large to decode: its 16000 x 15985 pixels take 2048128000 bytes of "
           "memory to decode, more than the 2048000000 one picture may take; save it with fewer "
           "pixels, or as PNG or TIFF, and add it again")},
      {"nothing.zip",
       "[WARN] ZIP import has no supported images: " + (art / "nothing.zip").string() +
           ": it holds no picture or PDF that can be imported (TIFF, PNG, JPEG, BMP, WebP, PDF, "
           "PSD or PSB); put the artwork into the archive and add it again."},
      {"notes.zip",
       "[WARN] ZIP import has no supported images: " + (art / "notes.zip").string() +
           ": it holds no picture or PDF that can be imported (TIFF, PNG, JPEG, BMP, WebP, PDF, "
           "PSD or PSB); put the artwork into the archive and add it again."},
      {"rgb.psd",
       unreadable_source_line("rgb.psd",
                              "unsupported Photoshop color mode RGB (only CMYK and Multichannel "
                              "are supported); save it as TIFF or PNG, or convert it to CMYK, "
                              "and add it again")},
      {"zip.psd",
       unreadable_source_line("zip.psd",
                              "Photoshop ZIP-compressed image data is not supported yet; save it "
                              "again with its image data uncompressed or RLE-compressed (as "
                              "Photoshop saves it with \"Maximize Compatibility\" on) and add it "
                              "again")},
      {"cut.tif", unreadable_source_line("cut.tif", kIncomplete)},
      {"empty.png",
       "[WARN] Import refused: " + (art / "empty.png").string() +
           " is empty (0 bytes): there is no picture to import; copy or save the artwork again, "
           "whole, and add it again."},
      {"locked.zip",
       "[WARN] ZIP import failed: " + (art / "locked.zip").string() +
           " (encrypted ZIP entries are not supported); make the archive again without a "
           "password and add it again."},
  };
  ASSERT_TRUE(qelvo_test::wait_until([&] {
    QApplication::processEvents();
    window->refresh_main_window(0);
    return log_text().find("notes.zip: it holds") != std::string::npos &&
           log_text().find("nothing.zip: it holds") != std::string::npos &&
           log_text().find("locked.zip (") != std::string::npos;
  })) << log_text();
  ryn::Logger::instance().flush_file();
  const std::string file_text = qelvo_test::read_all(log_file);
  const std::string text = log_text();
  std::vector<std::string> lines;
  for (std::size_t at = 0, end = 0; at < text.size(); at = end + 1) {
    end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
  }
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    std::vector<std::string> about;
    for (const std::string& line : lines) {
      if (line.find(r.name) != std::string::npos) about.push_back(line);
    }
    EXPECT_EQ(about, std::vector<std::string>{r.said}) << log_text();
    // The log file: the same words, once, at the level the panel's tag says (a reader's own
    // words for support after them, on the same line).
    std::vector<std::string> filed;
    for (std::size_t at = 0, end = 0; at < file_text.size(); at = end + 1) {
      end = std::min(file_text.find('\n', at), file_text.size());
      const std::string line = file_text.substr(at, end - at);
      if (line.find(r.name) != std::string::npos) filed.push_back(line);
    }
    ASSERT_EQ(filed.size(), 1u) << file_text;
    const std::string words = r.said.substr(std::string("[WARN] ").size());
    EXPECT_EQ(filed[0].find(" [WARN ] " + words), std::string("HH:MM:SS").size()) << filed[0];
  }
  for (const std::string& line : lines) {
    for (const char* library : {"WIC", "CopyPixels", "PsdReader", "libwebp", "geometry", "Empty image"}) {
      EXPECT_EQ(line.find(library), std::string::npos) << line;
    }
  }
  EXPECT_EQ(log_text().find("not printed"), std::string::npos) << log_text();
  for (const char* name : {"checker.webp", "checker.tif"}) {
    SCOPED_TRACE(name);
    const PreparationRow* read = row_titled(name);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->source_error, "");
    EXPECT_TRUE(read->thumbnail.is_valid());
  }
}

// A file that cannot be read has no size: its menu offers neither a nest nor Edit Size (greyed,
// saying why), a nest move that reaches it anyway leaves it where it is and says so, and a nest
// that holds one (made from a folder) says on its card which file and why.
TEST_F(UnreadableSourceProgram, AnUnreadableFileIsNeitherNestedNorSized) {
  RecordedMenus menus;
  set_product_gui_platform_services(&menus);
  struct Restore {
    ~Restore() { set_product_gui_platform_services(nullptr); }
  } restore;
  const fs::path sprite = art / "sprite.png";
  write_cut_sprite(sprite);
  std::vector<std::uint8_t> rgba(std::size_t{60} * 30 * 4, 200);
  ASSERT_TRUE(ryn::write_png_rgba((art / "logo.png").string(), 60, 30, 300.0f, rgba));
  add_files({sprite, art / "logo.png"});
  ASSERT_TRUE(settle(2)) << log_text();
  const std::string cut = row_titled("sprite.png")->id;
  const std::string logo = row_titled("logo.png")->id;
  const std::string why = "sprite.png cannot be read: " + std::string(kIncomplete);

  // Alone: both entries greyed with the reason; taken anyway (a stale menu), nothing is nested.
  window->select_preparation_row(QString::fromStdString(cut), Qt::NoModifier);
  menus.answers = {1000};
  right_click(cut);
  ASSERT_EQ(menus.requests.size(), 1u);
  EXPECT_EQ(menus.requests[0].nest_blocked, why + ". It cannot be nested.");
  EXPECT_EQ(menus.requests[0].size_blocked, why + ". Its print size is not known.");
  EXPECT_EQ(service->preparation_rows.size(), 2u);
  EXPECT_EQ(row_titled("sprite.png")->kind, "file");
  EXPECT_NE(log_text().find("[WARN] " + why + ". It is not nested."), std::string::npos)
      << log_text();
  EXPECT_EQ(service->runtime_state.status_text(), "No nest was made: the files cannot be read.");
  menus.answers = {998};  // Edit Size...
  right_click(cut);
  EXPECT_EQ(service->runtime_state.status_text(),
            "The print size of sprite.png is unknown: its file cannot be read.");
  EXPECT_TRUE(service->size_overrides.empty());

  // With a readable file: the nest takes the readable one, the unreadable one stays out.
  window->select_preparation_row(QString::fromStdString(logo), Qt::ControlModifier);
  menus.requests.clear();
  menus.answers = {1000};
  right_click(cut);
  ASSERT_EQ(menus.requests.size(), 1u);
  EXPECT_TRUE(menus.requests[0].nest_blocked.empty());
  EXPECT_EQ(menus.requests[0].size_blocked, why + ". Its print size is not known.");
  std::vector<std::string> kinds;
  for (const PreparationRow& row : service->preparation_rows) kinds.push_back(row.kind + " " + row.title);
  ASSERT_EQ(kinds.size(), 3u);
  EXPECT_EQ(kinds[0].rfind("nest ", 0), 0u) << kinds[0];
  EXPECT_EQ(kinds[1], "nest_file logo.png");
  EXPECT_EQ(kinds[2], "file sprite.png");

  // A folder of a readable and a cut picture comes in as a nest: its card names the cut one.
  const fs::path folder = home.path() / "sheet";
  fs::create_directories(folder);
  write_cut_sprite(folder / "cut.png");
  ASSERT_TRUE(ryn::write_png_rgba((folder / "ok.png").string(), 60, 30, 300.0f, rgba));
  window->import_dropped_paths({folder.string()});
  ASSERT_TRUE(settle(6)) << log_text();
  const std::string nest = row_titled("cut.png")->parent_id;
  ASSERT_FALSE(nest.empty());
  const std::string card = card_texts(nest);
  EXPECT_NE(card.find("Cannot read cut.png"), std::string::npos) << card;
  QListWidgetItem* item = window->find_preparation_item(QString::fromStdString(nest));
  ASSERT_NE(item, nullptr);
  const auto* line = window->preparation_list()->itemWidget(item)->findChild<QLabel*>("prepNestUnreadable");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->toolTip().toStdString(), "Cannot read cut.png: " + std::string(kIncomplete) +
                                               ". Remove it from the nest to RIP the nest.");
  menus.requests.clear();
  right_click(nest);
  ASSERT_EQ(menus.requests.size(), 1u);
  EXPECT_EQ(menus.requests[0].size_blocked,
            "cut.png cannot be read: " + std::string(kIncomplete) +
                ". Remove it from the nest to size or RIP the nest.");
}

// Dropped on the window, a refused file or archive is said as one chosen through File > Add is:
// once, as a warning, in the log panel's own view and in the log file; what the import says of a
// dropped file that is read ("Import accepted: ...") stands once in the view too.
TEST_F(UnreadableSourceProgram, ADroppedRefusalIsOneWarningInThePanelAndTheLogFile) {
  const fs::path logs = home.path() / "logs";
  ASSERT_TRUE(ryn::Logger::instance().set_log_file(logs.string(), "drops"));
  const std::string log_file = ryn::Logger::instance().current_log_path();
  qelvo_test::write_text_file((art / "empty.png").string(), "");
  qelvo_test::write_text_file((art / "nothing.zip").string(), updater_test::zip_bytes({}));
  std::vector<std::uint8_t> rgba(std::size_t{60} * 30 * 4, 200);
  ASSERT_TRUE(ryn::write_png_rgba((art / "logo.png").string(), 60, 30, 300.0f, rgba));
  const auto view_text = [&] { return program_road::panel_view_text(*window); };
  const auto count = program_road::times_in;
  const std::string empty = "Import refused: " + (art / "empty.png").string() +
                            " is empty (0 bytes): there is no picture to import; copy or save the "
                            "artwork again, whole, and add it again.";
  const std::string nothing = "ZIP import has no supported images: " + (art / "nothing.zip").string() +
                              ": it holds no picture or PDF that can be imported";
  const std::string accepted = "Import accepted: 1 direct file(s)";
  window->import_dropped_paths({(art / "logo.png").string()});
  window->import_dropped_paths({(art / "empty.png").string()});
  window->import_dropped_paths({(art / "nothing.zip").string()});
  ASSERT_TRUE(qelvo_test::wait_until([&] {
    QApplication::processEvents();
    window->refresh_main_window(0);
    return view_text().find(nothing) != std::string::npos && settle(1);
  })) << view_text();
  ryn::Logger::instance().flush_file();
  const std::string file = qelvo_test::read_all(log_file);
  for (const std::string& words : {empty, nothing}) {
    SCOPED_TRACE(words);
    EXPECT_EQ(count(view_text(), words), 1u) << view_text();
    EXPECT_EQ(count(view_text(), "[WARN] " + words), 1u) << view_text();
    EXPECT_EQ(count(file, words), 1u) << file;
    EXPECT_EQ(count(file, "[WARN ] " + words), 1u) << file;
  }
  EXPECT_EQ(count(view_text(), accepted), 1u) << view_text();
  EXPECT_EQ(count(view_text(), "Dropped "), 0u) << view_text();
}

}  // namespace
