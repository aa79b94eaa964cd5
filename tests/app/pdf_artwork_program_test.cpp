// PDF artwork in the program itself (the real window over the runtime service with the
// program's hooks, offscreen; pages rendered in worker processes of this test program): a page
// that crashes the renderer is refused in words, by File > Add and through the hot folder, the
// program goes on, and the next start shows the row refused without rendering it again; the
// window keeps answering while a big sheet renders, and a small PDF's preview comes meanwhile.

#include <QElapsedTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/platform_paths.h"
#include "input/import/import_preparations.h"
#include "input/pdf/pdf_refusal_memory.h"
#include "input/pdf/pdf_render_service.h"
#include "input/pdf_bombs.h"
#include "input/pdf_fixture.h"
#include "program_road_support.h"
#include "rip/pipeline/printer_file_readback.h"
#include "support/import_preparation_hold.h"
#include "support/shallow_worker_stack.h"
#include "support/window_lateness.h"

namespace {

namespace fs = std::filesystem;
using program_road::ProgramRoad;
using ryn::qtui::PreparationRow;

class PdfArtworkProgram : public ProgramRoad {
 protected:
  PdfArtworkProgram() { failures_expected = true; }  // refused pages
  // The program ends (window, then service, as main does) and starts again over the same
  // configuration folder.
  void restart() {
    TearDown();
    SetUp();
  }
  // Waits until every file row has its picture or says why it has none (unreadable, or no
  // preview).
  bool wait_settled(std::size_t rows) {
    return wait([&] {
      const std::vector<PreparationRow> files = rows_of_kind("file");
      if (files.size() != rows) return false;
      for (const PreparationRow& row : files) {
        if (row.source_error.empty() && row.preview_note.empty() && !row.thumbnail.is_valid()) {
          return false;
        }
      }
      return true;
    });
  }
  const PreparationRow* row_titled(const std::string& title) const {
    for (const PreparationRow& row : service->preparation_rows) {
      if (row.kind == "file" && row.title == title) return &row;
    }
    return nullptr;
  }
};

// The detail that follows names the signal, or the exit code of a sanitized renderer that
// reports the crash and exits.
constexpr const char* kCrashWords = "PDF page 1 is refused: the PDF renderer crashed on it (";

TEST_F(PdfArtworkProgram, APageThatCrashesTheRendererIsRefusedAndStaysRefusedAtTheNextStart) {
  const qelvo_test::ShallowWorkerStack crash_at_once;
  const fs::path nested = home.path() / "nested.pdf";
  const fs::path job = home.path() / "job.pdf";
  const fs::path plain = home.path() / "plain.pdf";
  qelvo_test::write_text_file(nested.string(), qelvo_test::pdf_bomb_nested_calculator());
  qelvo_test::write_text_file(job.string(), qelvo_test::pdf_bomb_nested_calculator(60000));
  qelvo_test::write_text_file(plain.string(),
                              qelvo_test::one_page_pdf("[0 0 144 144]", "<< >>",
                                                       "0 0 1 rg 0 0 144 144 re f"));

  // File > Add, then the hot folder, then a sound PDF: the program goes on after each.
  window->import_dropped_paths({nested.string()});
  ASSERT_TRUE(wait_settled(1)) << log_text();
  program_road::deliver_ready_file(*service, job);
  ASSERT_TRUE(wait_settled(2)) << log_text();
  window->import_dropped_paths({plain.string()});
  ASSERT_TRUE(wait_settled(3)) << log_text();
  for (const char* name : {"nested.pdf", "job.pdf"}) {
    SCOPED_TRACE(name);
    const PreparationRow* row = row_titled(name);
    ASSERT_NE(row, nullptr);
    EXPECT_NE(row->source_error.find(kCrashWords), std::string::npos) << row->source_error;
    EXPECT_NE(log_text().find(std::string("Cannot read ") + name + ": "), std::string::npos);
  }
  ASSERT_NE(row_titled("plain.pdf"), nullptr);
  EXPECT_TRUE(row_titled("plain.pdf")->thumbnail.is_valid());

  // The next start reads the rows back and shows the two refused from what the last run
  // learned, without a renderer: the refusal is the remembered one.
  restart();
  ASSERT_TRUE(wait_settled(3)) << log_text();
  for (const char* name : {"nested.pdf", "job.pdf"}) {
    SCOPED_TRACE(name);
    const PreparationRow* row = row_titled(name);
    ASSERT_NE(row, nullptr);
    EXPECT_NE(row->source_error.find("found when the program ran before"), std::string::npos)
        << row->source_error;
    EXPECT_NE(row->source_error.find(kCrashWords), std::string::npos) << row->source_error;
  }
  EXPECT_TRUE(row_titled("plain.pdf")->thumbnail.is_valid());

  // A file changed since is tried again.
  qelvo_test::write_text_file(nested.string(),
                              qelvo_test::one_page_pdf("[0 0 72 72]", "<< >>", "0 0 72 72 re f"));
  restart();
  ASSERT_TRUE(wait_settled(3)) << log_text();
  EXPECT_TRUE(row_titled("nested.pdf")->thumbnail.is_valid()) << row_titled("nested.pdf")->source_error;
}

// A 3-page PDF whose second page crashes the renderer: that page's row is refused (or, where the
// machine is slow enough for the preview's processor time to run out first, shows no preview),
// the first and third pages read, and the refusal list names the second page alone.
TEST_F(PdfArtworkProgram, OneBadPageOfThreeRefusesThatPageAlone) {
  const fs::path path = home.path() / "three.pdf";
  qelvo_test::write_text_file(path.string(), qelvo_test::pdf_three_pages_second_crashing());
  window->import_dropped_paths({path.string()});
  const auto page_row = [&](int page) -> const PreparationRow* {
    const std::string title = "three.pdf p. " + std::to_string(page) + "/3";
    for (const PreparationRow& row : service->preparation_rows) {
      if (row.title == title) return &row;
    }
    return nullptr;
  };
  ASSERT_TRUE(wait([&] {
    for (int page = 1; page <= 3; ++page) {
      const PreparationRow* row = page_row(page);
      if (row == nullptr ||
          (row->source_error.empty() && row->preview_note.empty() && !row->thumbnail.is_valid())) {
        return false;
      }
    }
    return true;
  })) << log_text();
  for (const int page : {1, 3}) {
    SCOPED_TRACE(page);
    EXPECT_TRUE(page_row(page)->thumbnail.is_valid()) << page_row(page)->source_error;
    EXPECT_EQ(page_row(page)->source_error, "");
  }
  const PreparationRow& bad = *page_row(2);
  EXPECT_FALSE(bad.thumbnail.is_valid());
  EXPECT_TRUE(bad.source_error.find("PDF page 2 is refused: the PDF renderer crashed on it") !=
                  std::string::npos ||
              bad.preview_note.rfind("preview not available: ", 0) == 0)
      << bad.source_error << bad.preview_note;
  EXPECT_EQ(log_text().find("Cannot read three.pdf p. 1"), std::string::npos);
  const ryn::AppPathResult list =
      ryn::config_file_path(ryn::product_app_dir_name(), "pdf_refusals.txt");
  std::ifstream in(list.path);
  std::vector<ryn::pdf_detail::PdfRefusalRecord> records;
  for (std::string line; std::getline(in, line);) {
    if (auto record = ryn::pdf_detail::parse_pdf_refusal_line(line)) records.push_back(*record);
  }
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].page, 1u);
}

// A 22 x 40 inch sheet of 22,000 transparent curves is being previewed when a one-page PDF is
// added: the window answers throughout, and the small PDF's picture does not wait for the sheet.
TEST_F(PdfArtworkProgram, TheWindowAnswersWhileABigSheetRendersAndASmallPdfIsAdded) {
  const fs::path sheet = home.path() / "sheet.pdf";
  const fs::path small = home.path() / "small.pdf";
  qelvo_test::write_text_file(sheet.string(), qelvo_test::pdf_large_vector_sheet());
  qelvo_test::write_text_file(small.string(),
                              qelvo_test::one_page_pdf("[0 0 144 144]", "<< >>",
                                                       "1 0 0 rg 0 0 144 144 re f"));
  window->import_dropped_paths({sheet.string()});
  ASSERT_TRUE(wait([&] { return rows_of_kind("file").size() == 1; }));

  qelvo_test::WindowLateness lateness;
  QElapsedTimer since_added;
  since_added.start();
  window->import_dropped_paths({small.string()});
  ASSERT_TRUE(wait([&] {
    const PreparationRow* row = row_titled("small.pdf");
    return row != nullptr && (row->thumbnail.is_valid() || !row->source_error.empty());
  })) << log_text();
  const qint64 small_ms = since_added.elapsed();
  EXPECT_TRUE(row_titled("small.pdf")->thumbnail.is_valid()) << row_titled("small.pdf")->source_error;
  // The small picture did not wait for the sheet: the sheet is still rendering when it comes.
  {
    const PreparationRow* big = row_titled("sheet.pdf");
    EXPECT_FALSE(big->thumbnail.is_valid() || !big->source_error.empty())
        << "the small PDF's picture came only after the sheet's render ended, " << small_ms
        << " ms after it was added";
  }
  EXPECT_LE(lateness.worst_ms(), qelvo_test::kLoadedMachineLatenessLimitMs);
  RecordProperty("small_pdf_picture_ms", static_cast<int>(small_ms));
  RecordProperty("window_worst_late_ms", static_cast<int>(lateness.worst_ms()));
  // The sheet itself comes to an end too: its picture, or (where the machine is slow, as under
  // the sanitizers) the preview's refusal in words, which leaves the row to be nested and ripped.
  EXPECT_TRUE(wait_settled(2)) << log_text();
  const PreparationRow* big = row_titled("sheet.pdf");
  if (!big->thumbnail.is_valid()) {
    EXPECT_EQ(big->source_error, "");
    EXPECT_EQ(big->preview_note.rfind("preview not available: ", 0), 0u) << big->preview_note;
  }
}

// A page the preview refused by its own limits (here remembered from an earlier start, as a
// page too slow for the preview is) leaves its row usable: sized from its page box, saying why it
// has no picture, and ripped under the RIP's limits to a printer file of the page's size.
TEST_F(PdfArtworkProgram, APreviewRefusedByItsLimitsLeavesTheRowToBeRipped) {
  const fs::path folder = home.path() / "art";
  fs::create_directories(folder);
  const fs::path sheet = folder / "sheet.pdf";
  qelvo_test::write_text_file(
      sheet.string(),
      qelvo_test::one_page_pdf("[0 0 144 216]", "<< >>", "0 0 1 rg 0 0 144 216 re f"));
  const ryn::AppPathResult list =
      ryn::config_file_path(ryn::product_app_dir_name(), "pdf_refusals.txt");
  ASSERT_TRUE(list.ok) << list.error;
  const std::string reason = "rendering it took more than 4 s of processor time";
  qelvo_test::write_text_file(
      list.path,
      ryn::pdf_detail::pdf_refusal_line(ryn::pdf_detail::PdfRefusalScope::preview, 0,
                                        ryn::pdf_file_key(sheet.string()),
                                        "PdfRenderer(Poppler): PDF page 1 is refused: " + reason) +
          "\n");
  restart();
  window->import_dropped_paths({sheet.string()});
  ASSERT_TRUE(wait([&] {
    const PreparationRow* row = row_titled("sheet.pdf");
    return row != nullptr &&
           (!row->preview_note.empty() || !row->source_error.empty() || row->thumbnail.is_valid());
  })) << log_text();
  const PreparationRow row = *row_titled("sheet.pdf");
  EXPECT_EQ(row.source_error, "");
  EXPECT_FALSE(row.thumbnail.is_valid());
  EXPECT_EQ(row.preview_note, "preview not available: " + reason);
  EXPECT_NE(row.size_text, "Cannot read file");
  EXPECT_NE(log_text().find("[WARN] sheet.pdf: preview not available: " + reason +
                            "; it can still be nested and ripped"),
            std::string::npos)
      << log_text();

  window->select_preparation_row(QString::fromStdString(row.id), Qt::NoModifier);
  turn();
  ASSERT_NE(send_button(), nullptr);
  ASSERT_TRUE(send_button()->isEnabled()) << log_text();
  send_button()->click();
  ASSERT_TRUE(wait([&] {
    return !printer_files(folder).empty() && !service->background_work_active();
  })) << status_text().toStdString()
      << "\n"
      << log_text();
  const std::vector<fs::path> outputs = printer_files(folder);
  ASSERT_EQ(outputs.size(), 1u);
  const ryn::PrintFileInfo info = ryn::verify_printer_file_header(outputs[0].string());
  ASSERT_TRUE(info.header_read) << info.error;
  // As long as the page (the sheet is the roll's width).
  EXPECT_NEAR(static_cast<double>(info.height) / info.y_dpi, 3.0, 0.02);
}

// The pages of a PDF are counted apart from the window thread, by File > Add and through the hot
// folder: while a count is held (here as long as the test holds it, or 5 s when the window
// thread holds it), the window answers and says what it waits for; the rows, one per page, come
// once the count is taken.
TEST_F(PdfArtworkProgram, APdfsPagesAreCountedWhileTheWindowAnswers) {
  const fs::path added = home.path() / "added.pdf";
  const fs::path dropped = home.path() / "dropped.pdf";
  qelvo_test::write_text_file(added.string(), qelvo_test::many_page_pdf(3));
  qelvo_test::write_text_file(dropped.string(), qelvo_test::many_page_pdf(2));
  qelvo_test::ImportPreparationHold hold;
  const auto pages_of = [&](const std::string& name) {
    int pages = 0;
    for (const PreparationRow& row : service->preparation_rows) {
      pages += row.title.rfind(name + " p. ", 0) == 0 ? 1 : 0;
    }
    return pages;
  };

  qelvo_test::WindowLateness lateness;
  window->import_dropped_paths({added.string()});
  program_road::deliver_ready_file(*service, dropped);
  // Both counts are asked for and one is held; the window goes on meanwhile.
  ASSERT_TRUE(wait([&] { return hold.held() >= 1 && lateness.ticks() >= 50; }));
  EXPECT_NE(log_text().find("Counting the pages of "), std::string::npos) << log_text();
  EXPECT_EQ(pages_of("added.pdf"), 0);
  EXPECT_EQ(pages_of("dropped.pdf"), 0);
  EXPECT_LE(lateness.worst_ms(), qelvo_test::kLoadedMachineLatenessLimitMs);
  RecordProperty("window_worst_late_ms", static_cast<int>(lateness.worst_ms()));
  hold.release();
  ASSERT_TRUE(wait([&] { return pages_of("added.pdf") == 3 && pages_of("dropped.pdf") == 2; }))
      << log_text();
  EXPECT_GE(hold.held(), 2);
}

}  // namespace
