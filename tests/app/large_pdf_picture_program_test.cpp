// A PDF of one large picture in the program itself (the real window over the runtime service,
// pages rendered in worker processes of this test program under their limits): a 300 MB file of
// one 10,000 x 10,000 picture stored uncompressed is counted (one row), previewed (the row's
// picture) and ripped by "RIP 1 to Folder" to a printer file as long as the page. The file is
// made by the test.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "input/pdf_fixture.h"
#include "program_road_support.h"
#include "rip/pipeline/printer_file_readback.h"

namespace {

namespace fs = std::filesystem;
using program_road::ProgramRoad;
using ryn::qtui::PreparationRow;

// What the RIP of a page of hundreds of megapixels may take on a slow machine (the sanitizers):
// a bound for a hang only.
constexpr std::chrono::minutes kRipWaitLimit{30};

class LargePdfPictureProgram : public ProgramRoad {
 protected:
  // Writes the page to art/<name>, adds it and waits for its row: counted (one row) and previewed
  // (its picture, no refusal, no note); then "RIP 1 to Folder" makes one printer file as long as
  // the page, on a sheet at least as wide.
  void expect_counted_previewed_and_ripped(const std::string& name, double width_in,
                                           double height_in,
                                           const std::function<void(const std::string&)>& write) {
    const fs::path folder = home.path() / "art";
    fs::create_directories(folder);
    const fs::path path = folder / name;
    write(path.string());

    window->import_dropped_paths({path.string()});
    const auto row = [&]() -> const PreparationRow* {
      for (const PreparationRow& r : service->preparation_rows) {
        if (r.kind == "file" && r.title == name) return &r;
      }
      return nullptr;
    };
    ASSERT_TRUE(wait(
        [&] {
          const PreparationRow* r = row();
          return r != nullptr &&
                 (r->thumbnail.is_valid() || !r->source_error.empty() || !r->preview_note.empty());
        },
        kRipWaitLimit))
        << log_text();
    EXPECT_EQ(rows_of_kind("file").size(), 1u);
    EXPECT_EQ(row()->source_error, "");
    EXPECT_EQ(row()->preview_note, "");
    EXPECT_TRUE(row()->thumbnail.is_valid());

    window->select_preparation_row(QString::fromStdString(row()->id), Qt::NoModifier);
    turn();
    ASSERT_NE(send_button(), nullptr);
    ASSERT_TRUE(send_button()->isEnabled()) << log_text();
    send_button()->click();
    ASSERT_TRUE(wait([&] { return !printer_files(folder).empty() && !service->background_work_active(); },
                     kRipWaitLimit))
        << status_text().toStdString() << "\n"
        << log_text();
    const std::vector<fs::path> outputs = printer_files(folder);
    ASSERT_EQ(outputs.size(), 1u);
    const ryn::PrintFileInfo info = ryn::verify_printer_file_header(outputs[0].string());
    ASSERT_TRUE(info.header_read) << info.error;
    ASSERT_GT(info.x_dpi, 0u);
    ASSERT_GT(info.y_dpi, 0u);
    EXPECT_NEAR(static_cast<double>(info.height) / info.y_dpi, height_in, 0.02);
    EXPECT_GE(static_cast<double>(info.width) / info.x_dpi, width_in - 0.02);
  }
};

// 10,000 x 10,000 RGB samples stored uncompressed: a file of 300 MB, on a 10 inch square page
// (1,000 pixels an inch, so that the RIP's share of the test stays small).
TEST_F(LargePdfPictureProgram, AThreeHundredMegabytePictureIsCountedPreviewedAndRipped) {
  expect_counted_previewed_and_ripped("photo.pdf", 10, 10, [](const std::string& path) {
    qelvo_test::write_raw_picture_pdf(path, 10, 10, 10000, 10000);
  });
}

}  // namespace
