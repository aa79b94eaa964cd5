// What a PDF row promises, the RIP does, in the program itself (the real window over the runtime
// service with the program's hooks; pages rendered in worker processes of this test program):
// pages the RIP refuses for its limits are refused when they are listed, in the RIP's own
// words, never listed as pages that "can still be nested and ripped"; a sound page beside them
// is listed and ripped.

#include <filesystem>
#include <string>
#include <vector>

#include "input/decode/read_failure_words.h"
#include "input/pdf_bombs.h"
#include "input/pdf_fixture.h"
#include "input/sources/raster_source.h"
#include "program_road_support.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using program_road::ProgramRoad;
using ryn::qtui::PreparationRow;

struct HostilePdf {
  const char* name;
  std::string bytes;
};

class PdfRipPromiseProgram : public ProgramRoad {
 protected:
  PdfRipPromiseProgram() { failures_expected = true; }  // refused pages
  const PreparationRow* row_titled(const std::string& title) const {
    for (const PreparationRow& row : service->preparation_rows) {
      if (row.kind == "file" && row.title == title) return &row;
    }
    return nullptr;
  }
  // The RIP's refusal of the page, in the operator's words, from a copy of the file the
  // program never listed (so the RIP's own words, not the listing's remembered ones).
  static std::string rip_refusal(const std::string& bytes) {
    const qelvo_test::TempDir elsewhere("qelvo_rip_refusal");
    const std::string path = elsewhere.file("page.pdf");
    qelvo_test::write_text_file(path, bytes);
    try {
      ryn::open_raster_source({path, 0});
    } catch (const std::exception& e) {
      return ryn::operator_read_failure_reason(e.what());
    }
    return {};
  }
};

TEST_F(PdfRipPromiseProgram, PagesTheRipRefusesAreRefusedWhenListedInTheRipsWords) {
  const std::vector<HostilePdf> hostile = {
      {"side.pdf", qelvo_test::pdf_bomb_picture_of_int_max_side()},
      {"matrix.pdf", qelvo_test::pdf_bomb_matrix_1e400()},
      {"drawn.pdf", qelvo_test::pdf_picture_drawn_often(2400, 3000, 100000, 576)},
  };
  const fs::path art = home.path() / "art";
  fs::create_directories(art);
  std::vector<std::string> paths;
  for (const HostilePdf& pdf : hostile) {
    qelvo_test::write_text_file((art / pdf.name).string(), pdf.bytes);
    paths.push_back((art / pdf.name).string());
  }
  qelvo_test::write_text_file(
      (art / "sound.pdf").string(),
      qelvo_test::one_picture_pdf(2, 2, 600, 600, "/FlateDecode",
                                  qelvo_test::flate_striped_picture(600, 600)));
  paths.push_back((art / "sound.pdf").string());
  window->import_dropped_paths(paths);
  ASSERT_TRUE(wait([&] {
    const std::vector<PreparationRow> files = rows_of_kind("file");
    if (files.size() != paths.size() || service->background_work_active()) return false;
    for (const PreparationRow& row : files) {
      if (row.source_error.empty() && !row.thumbnail.is_valid()) return false;
    }
    return true;
  })) << log_text();

  const std::string log = log_text();
  for (const HostilePdf& pdf : hostile) {
    SCOPED_TRACE(pdf.name);
    const PreparationRow* row = row_titled(pdf.name);
    ASSERT_NE(row, nullptr);
    const std::string refusal = rip_refusal(pdf.bytes);
    ASSERT_NE(refusal.find("PDF page 1 is refused: "), std::string::npos) << refusal;
    EXPECT_EQ(row->source_error, refusal);
    EXPECT_EQ(row->size_text, "Cannot read file");
    EXPECT_NE(log.find("[WARN] Cannot read " + std::string(pdf.name) +
                       ": it stays in the list, marked, but cannot be nested or ripped. Reason: " +
                       refusal),
              std::string::npos)
        << log;
  }
  EXPECT_EQ(log.find("it can still be nested and ripped"), std::string::npos) << log;

  // The sound page beside them is listed and ripped.
  const PreparationRow* sound = row_titled("sound.pdf");
  ASSERT_NE(sound, nullptr);
  ASSERT_TRUE(sound->source_error.empty()) << sound->source_error;
  // A click on its card: the window's selection, and the runtime's.
  window->select_preparation_row(QString::fromStdString(sound->id), Qt::NoModifier);
  service->select_preparation_rows({sound->id});
  turn();
  ASSERT_TRUE(send_button()->isEnabled());
  send_button()->click();
  ASSERT_TRUE(wait([&] {
    return !printer_files(art).empty() && !service->background_work_active();
  })) << log_text();
  EXPECT_EQ(printer_files(art).size(), 1u);
}

}  // namespace
