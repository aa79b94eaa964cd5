// A PDF page tall enough to be rendered in bands, ripped in the program itself (the real window
// over the runtime service with the program's hooks, offscreen), whose file is replaced between
// its bands as a program that saves atomically replaces it: the RIP ends failed in words on its
// queue row and in the log, no printer file comes of it, and the page is not remembered as
// refused: the file as it now is renders for the RIP.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/platform_paths.h"
#include "input/pdf/pdf_refusal_memory.h"
#include "input/pdf/pdf_render_service.h"
#include "input/pdf_fixture.h"
#include "program_road_support.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;
using program_road::ProgramRoad;
using ryn::qtui::PreparationRow;
using ryn::qtui::QueueItemState;
using ryn::qtui::QueueRow;

constexpr const char* kChangedWords =
    "PDF page 1 cannot be read to its end: the file changed while it was read (it was replaced "
    "or written again); remove it from the list and add it again once it is complete";

// The band hook is the process's: it is taken away however the test ends.
struct BandHookGuard {
  ~BandHookGuard() { ryn::set_pdf_band_hook({}); }
};

class PdfChangedUnderRipProgram : public ProgramRoad {
 protected:
  PdfChangedUnderRipProgram() { failures_expected = true; }  // the RIP fails
  const PreparationRow* sheet_row() const {
    for (const PreparationRow& row : service->preparation_rows) {
      if (row.kind == "file" && row.title == "sheet.pdf") return &row;
    }
    return nullptr;
  }
  std::vector<QueueRow> queue_rows() const {
    return window->fetch_main_window_snapshot().queue_rows;
  }
  // Sends the row to the RIP as the operator does: selected (again, as the operator clicks it
  // again, where the list was built anew meanwhile), then its send button.
  void send(const std::string& id) {
    ASSERT_TRUE(wait(
        [&] {
          const std::vector<std::string> selected =
              window->fetch_main_window_snapshot().selected_preparation_ids;
          if (selected != std::vector<std::string>{id}) {
            window->select_preparation_row(QString::fromStdString(id), Qt::NoModifier);
          }
          return send_button() != nullptr && send_button()->isEnabled();
        },
        std::chrono::minutes(10)))
        << send_button()->text().toStdString() << "; " << busy_text() << "\n"
        << log_text();
    send_button()->click();
  }
  // What still runs, for a failure's message.
  std::string busy_text() {
    ProductQtRuntimeHooks& h = service->hooks();
    return "RIP jobs " + std::to_string(h.running_rip_jobs(*service).size()) + " running, " +
           std::to_string(h.queued_rip_jobs(*service)) + " queued; previews " +
           std::to_string(h.file_previews_queued(*service)) + " queued, " +
           std::to_string(h.file_previews_running(*service)) + " running, " +
           std::to_string(h.detail_preview_tasks(*service)) + " detail, " +
           std::to_string(h.processed_preview_tasks(*service)) + " processed; crop " +
           std::to_string(h.crop_analysis_tasks(*service)) + "; nesting " +
           std::to_string(service->nesting_preview_pending) + "; guard " +
           std::to_string(h.pre_rip_guard_running(*service));
  }
};

TEST_F(PdfChangedUnderRipProgram,
       AFileReplacedBetweenItsBandsFailsTheRipInWordsAndIsNotRemembered) {
  const fs::path folder = home.path() / "art";
  fs::create_directories(folder);
  const fs::path sheet = folder / "sheet.pdf";
  const fs::path blue = home.path() / "blue.pdf";
  // 2 x 100 inches: two bands at the loader's 300 dpi.
  qelvo_test::write_text_file(
      sheet.string(),
      qelvo_test::one_page_pdf("[0 0 144 7200]", "<< >>", "1 0 0 rg 0 0 144 7200 re f"));
  qelvo_test::write_text_file(
      blue.string(),
      qelvo_test::one_page_pdf("[0 0 144 7200]", "<< >>", "0 0 1 rg 0 0 144 7200 re f"));

  window->import_dropped_paths({sheet.string()});
  ASSERT_TRUE(wait([&] {
    const PreparationRow* row = sheet_row();
    return row != nullptr && !service->background_work_active() &&
           (row->thumbnail.is_valid() || !row->preview_note.empty() || !row->source_error.empty());
  })) << log_text();
  ASSERT_EQ(sheet_row()->source_error, "");
  const std::string id = sheet_row()->id;

  // Armed once the row is read: only the RIP renders the page in bands from here on.
  std::atomic<int> replaced{0};  // the hook runs on the RIP's thread
  const BandHookGuard unhook;
  ryn::set_pdf_band_hook([&](const std::string& path, std::uint32_t) {
    if (path == sheet.string() && replaced.fetch_add(1) == 0) {
      fs::rename(blue, sheet);
    }
  });
  send(id);
  // The RIP ends, failed or written.
  ASSERT_TRUE(wait(
      [&] {
        const std::vector<QueueRow> rows = queue_rows();
        return !service->background_work_active() &&
               ((!rows.empty() && rows.front().state == QueueItemState::failed) ||
                !service->rip_outputs.rows.empty());
      },
      std::chrono::minutes(10)))
      << status_text().toStdString() << "; " << busy_text() << "\n"
      << log_text();
  ryn::set_pdf_band_hook({});
  EXPECT_EQ(replaced, 1);
  ASSERT_FALSE(queue_rows().empty()) << log_text();
  const QueueRow failed = queue_rows().front();
  EXPECT_EQ(failed.state, QueueItemState::failed);
  EXPECT_NE(failed.detail.find(kChangedWords), std::string::npos) << failed.detail;
  EXPECT_NE(failed.detail.find(sheet.string()), std::string::npos) << failed.detail;
  EXPECT_NE(log_text().find(kChangedWords), std::string::npos) << log_text();
  EXPECT_TRUE(service->rip_outputs.rows.empty());
  EXPECT_TRUE(printer_files(folder).empty());

  // Not remembered as a refusal, neither in the list nor by this run: the page as the file now
  // is (whose state the refusals would be kept by) renders for the RIP, blue.
  const ryn::AppPathResult list =
      ryn::config_file_path(ryn::product_app_dir_name(), "pdf_refusals.txt");
  ASSERT_TRUE(list.ok) << list.error;
  std::ifstream in(list.path);
  for (std::string line; std::getline(in, line);) {
    const auto record = ryn::pdf_detail::parse_pdf_refusal_line(line);
    EXPECT_FALSE(record && record->key.find(sheet.string()) != std::string::npos) << line;
  }
  ryn::PdfRenderRequest again;
  again.path = sheet.string();
  again.use = ryn::PdfRenderUse::rip;
  again.rows = 1;
  try {
    const ryn::PdfRenderResult row = ryn::pdf_render_service().render_page(again);
    ASSERT_EQ(row.pixels.size(), std::size_t{row.page.pixel_width} * 4);
    EXPECT_EQ(row.pixels[0], 0);
    EXPECT_EQ(row.pixels[2], 255);
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
}

}  // namespace
