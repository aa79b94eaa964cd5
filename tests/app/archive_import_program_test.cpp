// ZIP archives in the program itself (the real window over the runtime service with the
// program's hooks, offscreen): an archive is extracted apart from the window thread, by
// File > Add archive and through the hot folder. While the extraction is held (here as long as
// the test holds it, or 5 s when the window thread holds it) the window answers and says what it
// waits for; the rows come once it is extracted, and an archive that cannot be read is refused in
// the words an extraction on the window thread gave.

#include <QAction>
#include <QElapsedTimer>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/product_controller.h"
#include "input/import/import_preparations.h"
#include "input/pdf_fixture.h"
#include "program_road_support.h"
#include "runtime/core/runtime_desktop.h"
#include "support/import_preparation_hold.h"
#include "support/window_lateness.h"
#include "support/file_bytes.h"
#include "updater/updater_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;
using program_road::ProgramRoad;
using ryn::qtui::MainWindowCommand;
using ryn::qtui::PreparationRow;

class ArchiveImportProgram : public ProgramRoad {
 protected:
  void TearDown() override {
    ProgramRoad::TearDown();
    install_product_gui_runtime_desktop({});
  }
  // File > Add archive, the dialog answered by `archive`.
  void add_archive(const fs::path& archive) {
    ProductGuiRuntimeDesktop desktop = ryn::app::make_program_runtime_desktop();
    desktop.choose_open_files = [archive](std::uint64_t, const std::string&, const std::string&,
                                          std::vector<std::string>& chosen) {
      chosen.push_back(archive.string());
      return true;
    };
    install_product_gui_runtime_desktop(std::move(desktop));
    QAction* action = window->command_action(MainWindowCommand::add_archive);
    ASSERT_NE(action, nullptr);
    action->trigger();
  }
  // The rows of the pictures <prefix><i>.png, in the list or in a nest.
  std::size_t rows_titled(const std::string& prefix) const {
    std::size_t count = 0;
    for (const PreparationRow& row : service->preparation_rows) {
      const std::string& title = row.title;
      count += title.rfind(prefix, 0) == 0 && title.size() > 4 &&
                       title.compare(title.size() - 4, 4, ".png") == 0
                   ? 1
                   : 0;
    }
    return count;
  }
};

// A ZIP of `count` small pictures named <prefix><i>.png.
std::string archive_of(const std::string& prefix, int count) {
  qelvo_test::TempDir art;
  std::vector<updater_test::ZipItem> items;
  for (int i = 0; i < count; ++i) {
    const fs::path picture = art.path() / (prefix + std::to_string(i) + ".png");
    program_road::write_art(picture, {"art", 40, 30, 300.0f});
    items.push_back({picture.filename().string(), qelvo_test::read_all(picture)});
  }
  return updater_test::zip_bytes(items);
}

TEST_F(ArchiveImportProgram, AnArchiveIsExtractedWhileTheWindowAnswers) {
  const fs::path added = home.path() / "added.zip";
  const fs::path dropped = home.path() / "dropped.zip";
  const fs::path broken = home.path() / "broken.zip";
  qelvo_test::write_text_file(added.string(), archive_of("added", 3));
  qelvo_test::write_text_file(dropped.string(), archive_of("dropped", 2));
  qelvo_test::write_text_file(broken.string(), "not an archive");
  qelvo_test::ImportPreparationHold hold;

  qelvo_test::WindowLateness lateness;
  add_archive(added);
  program_road::deliver_ready_file(*service, dropped);
  add_archive(broken);
  // The first extraction is held; the window goes on meanwhile and says what it waits for.
  ASSERT_TRUE(wait([&] { return hold.held() >= 1 && lateness.ticks() >= 50; }));
  EXPECT_NE(log_text().find("Extracting " + added.string() + "..."), std::string::npos)
      << log_text();
  EXPECT_EQ(rows_titled("added"), 0u);
  EXPECT_EQ(rows_titled("dropped"), 0u);
  EXPECT_LE(lateness.worst_ms(), qelvo_test::kLoadedMachineLatenessLimitMs);
  RecordProperty("window_worst_late_ms", static_cast<int>(lateness.worst_ms()));
  hold.release();
  ASSERT_TRUE(wait([&] { return rows_titled("added") == 3 && rows_titled("dropped") == 2; }))
      << log_text();
  ASSERT_TRUE(wait([&] {
    return log_text().find("ZIP import failed: " + broken.string() +
                           ": it is not a ZIP archive, whatever its name says: it holds text; copy or download the "
                           "archive again, whole, and add it again.") != std::string::npos;
  })) << log_text();
  EXPECT_NE(log_text().find("ZIP imported to nest: " + added.string() + " (3 file(s))."),
            std::string::npos)
      << log_text();
  EXPECT_NE(log_text().find("Hot Folder imported source: " + dropped.string()), std::string::npos)
      << log_text();
}

// A file dropped into the hot folder while an archive dropped before it is still being extracted
// does not wait for the extraction: it is listed at once, and the archive's rows follow it.
TEST_F(ArchiveImportProgram, AFileDroppedBehindAnArchiveBeingExtractedIsListedFirst) {
  const fs::path archive = home.path() / "many.zip";
  const fs::path later = home.path() / "later.png";
  qelvo_test::write_text_file(archive.string(), archive_of("many", 3));
  program_road::write_art(later, {"art", 40, 30, 300.0f});
  qelvo_test::ImportPreparationHold hold;

  program_road::deliver_ready_file(*service, archive);
  ASSERT_TRUE(wait([&] { return hold.held() >= 1; }));
  program_road::deliver_ready_file(*service, later);
  ASSERT_TRUE(wait([&] { return rows_titled("later") == 1; })) << log_text();
  EXPECT_EQ(rows_titled("many"), 0u);
  hold.release();
  ASSERT_TRUE(wait([&] { return rows_titled("many") == 3; })) << log_text();
  EXPECT_EQ(rows_titled("later"), 1u);
  EXPECT_NE(log_text().find("Hot Folder imported source: " + archive.string()), std::string::npos)
      << log_text();
}

}  // namespace
