// A PDF of one large picture in the program itself (the real window over the runtime service,
// pages rendered in worker processes of this test program under their limits): the page is
// counted (one row), previewed (the row's picture) and ripped by "RIP 1 to Folder" to a printer
// file as long as the page, inked over the page's whole width from its first stripe to its last.
// The files are made by the test: a 300 MB file of one 10,000 x 10,000 picture stored
// uncompressed, 22 x 40 inch posters of one 300 dpi picture as JPEG and as Flate, and (left out of
// the ordinary runs for its time) a 22 x 120 inch poster of one 300 dpi JPEG.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "input/pdf_fixture.h"
#include "input/raster_fixture.h"
#include "program_road_support.h"
#include "rip/pipeline/printer_file_readback.h"
#include "settings/device_catalog.h"

namespace {

namespace fs = std::filesystem;
using program_road::ProgramRoad;
using ryn::qtui::PreparationRow;

// What the RIP of a page of hundreds of megapixels may take on a slow machine (the sanitizers):
// a bound for a hang only.
constexpr std::chrono::minutes kRipWaitLimit{30};
// How often the waits of minutes turn the window's loop and look: a turn (events, a refresh of
// the window from a new snapshot, the looks) takes about a millisecond under the sanitizers,
// and every 2 ms it took 40 % of the test's processor time from the render and the RIP it waits
// for. The window's events wait a tenth of a second at most.
constexpr std::chrono::milliseconds kLongWaitPoll{100};

// The test picture has six stripes from top to bottom (pdf_fixture.h).
constexpr int kStripes = 6;

// Every file with the extension below `folder`, however deep.
std::vector<fs::path> files_below(const fs::path& folder, const std::string& extension) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
    if (entry.path().extension() == extension) found.push_back(entry.path());
  }
  return found;
}

// The columns of row `row` (counted from the file's first row) where any channel has a drop:
// first and last, in device pixels; {0, 0} and false when the row is blank.
bool inked_columns(const ryn::PrintFileInfo& info, std::uint32_t row, std::uint32_t& first,
                   std::uint32_t& last) {
  std::ifstream in(info.path, std::ios::binary);
  const std::uint64_t cycle = std::uint64_t{info.stride} * info.slots;
  in.seekg(static_cast<std::streamoff>(info.header_bytes + cycle * row));
  std::vector<char> bytes(cycle);
  in.read(bytes.data(), static_cast<std::streamsize>(cycle));
  if (!in) return false;
  std::uint32_t lo = info.stride;
  std::uint32_t hi = 0;
  for (std::uint64_t i = 0; i < cycle; ++i) {
    if (bytes[i] == 0) continue;
    const auto column_byte = static_cast<std::uint32_t>(i % info.stride);
    lo = std::min(lo, column_byte);
    hi = std::max(hi, column_byte);
  }
  if (lo > hi) return false;
  const std::uint32_t pixels_per_byte = 8 / info.bits_per_pixel;
  first = lo * pixels_per_byte;
  last = hi * pixels_per_byte + pixels_per_byte - 1;
  return true;
}

class LargePdfPictureProgram : public ProgramRoad {
 protected:
  // Writes the page to art/<name>, adds it and waits for its row: counted (one row) and previewed
  // (its picture, no refusal, no note); then "RIP 1 to Folder" makes one printer file of the
  // device's, as long as the page at the print mode's resolution, on a sheet at least as wide,
  // whose size agrees with its header; the middle row of each stripe of the picture is inked
  // across the page's width.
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
        kRipWaitLimit, kLongWaitPoll))
        << log_text();
    EXPECT_EQ(rows_of_kind("file").size(), 1u);
    EXPECT_EQ(row()->source_error, "");
    EXPECT_EQ(row()->preview_note, "");
    EXPECT_TRUE(row()->thumbnail.is_valid());

    const std::string extension = ryn::default_output_extension(service->job_settings.device);
    const ryn::PrintMode mode = service->job_settings.print_mode;
    window->select_preparation_row(QString::fromStdString(row()->id), Qt::NoModifier);
    turn();
    ASSERT_NE(send_button(), nullptr);
    ASSERT_TRUE(send_button()->isEnabled()) << log_text();
    send_button()->click();
    ASSERT_TRUE(wait(
        [&] {
          return !files_below(folder, extension).empty() && !service->background_work_active();
        },
        kRipWaitLimit, kLongWaitPoll))
        << status_text().toStdString() << "\n"
        << log_text();
    const std::vector<fs::path> outputs = files_below(folder, extension);
    ASSERT_EQ(outputs.size(), 1u);
    const ryn::PrintFileInfo info = ryn::verify_printer_file_header(outputs[0].string());
    ASSERT_TRUE(info.header_read) << info.error;
    EXPECT_TRUE(info.sizes_ok) << info.file_size << " bytes, the header asks for "
                               << info.expected_body_bytes << " after its " << info.header_bytes;
    ASSERT_EQ(info.x_dpi, static_cast<std::uint32_t>(mode.x_dpi));
    ASSERT_EQ(info.y_dpi, static_cast<std::uint32_t>(mode.y_dpi));
    EXPECT_NEAR(static_cast<double>(info.height) / info.y_dpi, height_in, 0.02);
    EXPECT_GE(static_cast<double>(info.width) / info.x_dpi, width_in - 0.02);
    if (!info.sizes_ok || info.bits_per_pixel == 0 || info.bits_per_pixel > 8) return;

    // Ink from the first stripe to the last, each as wide as the page: no band of the page was
    // left out or drawn short.
    const double page_columns = width_in * info.x_dpi;
    for (int stripe = 0; stripe < kStripes; ++stripe) {
      SCOPED_TRACE("stripe " + std::to_string(stripe));
      const auto at = static_cast<std::uint32_t>((stripe + 0.5) * info.height / kStripes);
      std::uint32_t first = 0;
      std::uint32_t last = 0;
      ASSERT_TRUE(inked_columns(info, at, first, last)) << "row " << at << " has no ink";
      EXPECT_NEAR(static_cast<double>(last + 1 - first), page_columns, 0.01 * page_columns)
          << "row " << at << " is inked from column " << first << " to " << last;
    }
  }
};

// 10,000 x 10,000 RGB samples stored uncompressed: a file of 300 MB, on a 10 inch square page
// (1,000 pixels an inch, so that the RIP's share of the test stays small).
TEST_F(LargePdfPictureProgram, AThreeHundredMegabytePictureIsCountedPreviewedAndRipped) {
  expect_counted_previewed_and_ripped("photo.pdf", 10, 10, [](const std::string& path) {
    qelvo_test::write_raw_picture_pdf(path, 10, 10, 10000, 10000);
  });
}

// A poster of one 300 dpi picture, as a gang sheet is exported to PDF. The page is read at
// 300 dpi whatever the print mode; what follows the read costs by the device's pixels, so it rips
// in the lowest-resolution mode the product offers (the i1600 head's 360 x 300 dpi in one pass: a
// twelfth of the pixels of 720 x 1800), which keeps the sanitizer build within minutes. The
// printer file then has the i1600's extension.
struct Poster {
  const char* name;
  double width_in;
  double height_in;
  const char* filter;
  std::string (*picture)(int width, int height);  // the image stream's data
};

void PrintTo(const Poster& poster, std::ostream* out) { *out << poster.name; }

class LargePdfPosterProgram : public LargePdfPictureProgram,
                              public testing::WithParamInterface<Poster> {};

TEST_P(LargePdfPosterProgram, IsCountedPreviewedAndRipped) {
  const Poster& poster = GetParam();
  ryn::JobSettings job = program_road::small_job();
  job.device = {ryn::DeviceBoard::Hoson, ryn::PrintHead::i1600};
  const ryn::PrintMode* lowest = ryn::find_print_mode(job.device, "i1600_360x300_1pass");
  ASSERT_NE(lowest, nullptr);
  job.print_mode = *lowest;
  // A roll that takes the poster's length.
  job.max_length_in = std::max(job.max_length_in, static_cast<float>(poster.height_in) + 10.0f);
  service->job_settings = job;
  expect_counted_previewed_and_ripped(
      std::string(poster.name) + ".pdf", poster.width_in, poster.height_in,
      [&](const std::string& path) {
        const int w = static_cast<int>(poster.width_in * 300);
        const int h = static_cast<int>(poster.height_in * 300);
        qelvo_test::write_text_file(
            path, qelvo_test::one_picture_pdf(poster.width_in, poster.height_in, w, h,
                                              poster.filter, poster.picture(w, h)));
      });
}

std::string poster_name(const testing::TestParamInfo<Poster>& info) { return info.param.name; }

// 22 x 40 inches: 6,600 x 12,000 pixels, read in five bands.
INSTANTIATE_TEST_SUITE_P(
    OfOnePicture, LargePdfPosterProgram,
    testing::Values(Poster{"Jpeg22x40", 22, 40, "/DCTDecode", qelvo_test::jpeg_striped_picture},
                    Poster{"Flate22x40", 22, 40, "/FlateDecode",
                           [](int w, int h) { return qelvo_test::flate_striped_picture(w, h); }}),
    poster_name);

// 22 x 120 inches: 6,600 x 36,000 pixels, read in fifteen bands; 22 x 200 inches: 6,600 x 60,000
// pixels, whose preview reads the picture in blocks of 14 x 14 (more pixels than one image of a
// page at the preview's resolution may hold, and as many as the RIP reads). Each takes several
// times as long as a 22 x 40 inch poster in the sanitizer build, more than CI's time allows beside
// the other tests: they are left out of the ordinary runs; run them with
// --gtest_also_run_disabled_tests --gtest_filter='*LongPoster*'.
INSTANTIATE_TEST_SUITE_P(
    DISABLED_LongPoster, LargePdfPosterProgram,
    testing::Values(Poster{"Jpeg22x120", 22, 120, "/DCTDecode", qelvo_test::jpeg_striped_picture},
                    Poster{"Jpeg22x200", 22, 200, "/DCTDecode", qelvo_test::jpeg_striped_picture}),
    poster_name);

}  // namespace
