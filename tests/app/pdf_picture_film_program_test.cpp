// What a PDF's pictures put on the film, in the program itself (the real window over the runtime
// service with the program's hooks, pages read in the PDF worker processes, ripped by "RIP 1 to
// Folder" to printer files that are decoded here): pictures whose samples are not values
// (palettes, a colour key, gray of fewer than 8 bits), a soft-masked and an inline picture print
// as the same pictures given as PNG files do, drawn one for one and reduced ten times as they
// are read, and their previews show what the PNG's do; hairlines on the rows around a band seam
// each print once, at their rows; a picture whose data ends early is told on its row and in the
// log, once.

#include <QLabel>
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "input/codecs/png_codec.h"
#include "input/pdf/pdf_render_service.h"
#include "input/pdf_fixture.h"
#include "input/raster_fixture.h"
#include "program_road_support.h"
#include "rip/pipeline/printer_file_readback.h"
#include "settings/device_catalog.h"
#include "support/log_lines.h"

namespace {

namespace fs = std::filesystem;
using program_road::Film;
using qelvo_test::checker_samples;
using qelvo_test::red_blue_palette;
using ryn::qtui::PreparationRow;
using ryn::qtui::PreviewImage;
using ryn::qtui::PreviewSheetItem;

// What the RIP of a page may take on a slow machine (the sanitizers): a bound for a hang only.
constexpr std::chrono::minutes kRipWaitLimit{20};
constexpr std::chrono::milliseconds kLongWaitPoll{100};

// What a RIP of one file gave: its row's picture, the sheet's item and the printer file.
struct Ripped {
  PreviewImage thumbnail;
  PreviewSheetItem item;
  ryn::PrintFileInfo info;
};

class PdfPictureFilmProgram : public program_road::PrinterFileRoad {
 protected:
  // Imports the file (written to its own folder), waits for its row's picture and rips it.
  // Before it is ripped (which takes its row from the list), `seen` looks at the row.
  void rip(const std::string& name, const std::function<void(const fs::path&)>& write, Ripped& out,
           const std::function<void(const PreparationRow&)>& seen = {}) {
    SCOPED_TRACE(name);
    const fs::path folder = home.path() / fs::path(name).stem();
    fs::create_directories(folder);
    const fs::path path = folder / name;
    write(path);
    window->import_dropped_paths({path.string()});
    ASSERT_TRUE(wait(
        [&] {
          const PreparationRow* r = row_titled(name);
          return r != nullptr &&
                 (r->thumbnail.is_valid() || !r->source_error.empty() || !r->preview_note.empty());
        },
        kRipWaitLimit, kLongWaitPoll))
        << log_text();
    const PreparationRow* row = row_titled(name);
    ASSERT_EQ(row->source_error, "");
    ASSERT_TRUE(row->thumbnail.is_valid());
    out.thumbnail = row->thumbnail;
    if (seen) seen(*row);
    RippedRow ripped;
    rip_row(*row, path.string(), ripped, kRipWaitLimit, kLongWaitPoll);
    if (HasFatalFailure()) return;
    out.info = ripped.info;
    out.item = ripped.item;
  }
};

// A square tile of side x side pixels: its samples for a PDF image, and the same picture as
// straight RGBA for the PNG.
struct Tile {
  const char* name;
  std::string entries;  // colour space and bits of the image dictionary
  // Pixel (x, y): the sample value (low where x + y is even, else high) and its RGBA.
  int bits;
  unsigned low;
  unsigned high;
  std::array<std::uint8_t, 4> low_rgba;
  std::array<std::uint8_t, 4> high_rgba;
  bool soft_mask = false;  // the samples a uniform low; a checker mask (0, 255) covers them
  bool inline_image = false;
};

constexpr std::array<std::uint8_t, 4> kRed{255, 0, 0, 255};
constexpr std::array<std::uint8_t, 4> kBlue{0, 0, 255, 255};

// Three rows of three tiles; the corners opaque, so that the page's content is all of it.
const std::vector<Tile>& tiles() {
  static const std::vector<Tile> all = {
      {"palette of 1 bit", red_blue_palette(1), 1, 0, 1, kRed, kBlue},
      {"palette of 2 bits", red_blue_palette(2), 2, 0, 3, kRed, kBlue},
      {"palette of 4 bits", red_blue_palette(4), 4, 0, 15, kRed, kBlue},
      {"palette of 8 bits", red_blue_palette(8), 8, 0, 255, kRed, kBlue},
      {"colour-keyed",
       "/ColorSpace /DeviceGray /BitsPerComponent 8 /Mask [0 0]",
       8,
       0,
       200,
       {0, 0, 0, 0},
       {200, 200, 200, 255}},
      {"gray of 1 bit",
       "/ColorSpace /DeviceGray /BitsPerComponent 1",
       1,
       0,
       1,
       {0, 0, 0, 255},
       {255, 255, 255, 255}},
      {"gray of 2 bits",
       "/ColorSpace /DeviceGray /BitsPerComponent 2",
       2,
       1,
       3,
       {85, 85, 85, 255},
       {255, 255, 255, 255}},
      {"soft-masked",
       "/ColorSpace /DeviceGray /BitsPerComponent 8",
       8,
       80,
       80,
       {80, 80, 80, 0},
       {80, 80, 80, 255},
       true},
      {"inline palette of 1 bit", "/CS [/I /RGB 1 <FF00000000FF>] /BPC 1", 1, 0, 1, kRed, kBlue,
       false, true},
  };
  return all;
}

constexpr double kTileInches = 0.3;

// The page of the tiles, each of side x side pixels, 0.3 inch square.
std::string tiles_pdf(int side) {
  std::string content;
  std::string resources;
  std::vector<std::string> objects;
  const std::string size = " /Width " + std::to_string(side) + " /Height " + std::to_string(side);
  const double points = kTileInches * 72;
  for (std::size_t i = 0; i < tiles().size(); ++i) {
    const Tile& t = tiles()[i];
    const double x = points * static_cast<double>(i % 3);
    const double y = points * static_cast<double>(2 - i / 3);
    content += "q " + std::to_string(points) + " 0 0 " + std::to_string(points) + " " +
               std::to_string(x) + " " + std::to_string(y) + " cm ";
    const std::string samples =
        t.soft_mask ? std::string(static_cast<std::size_t>(side) * side, static_cast<char>(t.low))
                    : checker_samples(side, t.bits, t.low, t.high);
    if (t.inline_image) {
      content += "BI /W " + std::to_string(side) + " /H " + std::to_string(side) + " " + t.entries +
                 " /F /Fl ID " + qelvo_test::flate(samples) + " EI Q\n";
      continue;
    }
    const int object = 5 + static_cast<int>(objects.size());
    const std::string name = "/T" + std::to_string(i);
    resources += name + " " + std::to_string(object) + " 0 R ";
    content += name + " Do Q\n";
    std::string entries = "/Type /XObject /Subtype /Image" + size + " " + t.entries;
    if (t.soft_mask) entries += " /SMask " + std::to_string(object + 1) + " 0 R";
    objects.push_back(
        qelvo_test::pdf_stream(entries + " /Filter /FlateDecode", qelvo_test::flate(samples)));
    if (t.soft_mask) {
      objects.push_back(qelvo_test::pdf_stream(
          "/Type /XObject /Subtype /Image" + size +
              " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode",
          qelvo_test::flate(checker_samples(side, 8, 0, 255))));
    }
  }
  const std::string box =
      "[0 0 " + std::to_string(3 * points) + " " + std::to_string(3 * points) + "]";
  return qelvo_test::one_page_pdf(box, "<< /XObject << " + resources + ">> >>", content, objects);
}

// The same page as a PNG of straight RGBA at 300 dpi: the tiles' pixels as they stand (side 90),
// each repeated `90 / side` times each way (side 9), or each PNG pixel the mean of the colours of
// the `side / 90` x `side / 90` pixels it stands for, weighted by their coverage (the picture as
// it is to print: the PNG's own reduction takes one sample of so fine a checker where it reduces
// it ten times).
void write_tiles_png(const fs::path& path, int side) {
  constexpr int kShown = 90;
  const int reduce = std::max(1, side / kShown);
  const int enlarge = std::max(1, kShown / side);
  const auto w = static_cast<std::uint32_t>(3 * kShown);
  std::vector<std::uint8_t> rgba(std::size_t{w} * w * 4);
  for (std::uint32_t y = 0; y < w; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const Tile& t = tiles()[(y / kShown) * 3 + x / kShown];
      std::array<double, 4> sum{};
      for (int dy = 0; dy < reduce; ++dy) {
        for (int dx = 0; dx < reduce; ++dx) {
          const std::uint32_t tx = x % kShown / enlarge * reduce + dx;
          const std::uint32_t ty = y % kShown / enlarge * reduce + dy;
          const std::array<std::uint8_t, 4>& c = (tx + ty) % 2 == 0 ? t.low_rgba : t.high_rgba;
          for (int k = 0; k < 3; ++k) sum[static_cast<std::size_t>(k)] += c[k] * c[3];
          sum[3] += c[3];
        }
      }
      std::uint8_t* p = rgba.data() + (std::size_t{y} * w + x) * 4;
      for (int k = 0; k < 3; ++k) {
        p[k] = static_cast<std::uint8_t>(
            sum[3] > 0 ? std::lround(sum[static_cast<std::size_t>(k)] / sum[3]) : 0);
      }
      p[3] = static_cast<std::uint8_t>(std::lround(sum[3] / (reduce * reduce)));
    }
  }
  std::string error;
  ASSERT_TRUE(ryn::write_png_rgba(path.string(), w, w, static_cast<float>(kShown / kTileInches),
                                  rgba, &error))
      << error;
}

// The mean of each channel of a preview picture (premultiplied) over the middle of tile i.
std::array<double, 4> preview_tile_mean(const PreviewImage& picture, std::size_t i) {
  const auto w = static_cast<std::uint32_t>(picture.width);
  const auto h = static_cast<std::uint32_t>(picture.height);
  const std::vector<std::uint32_t>& words = *picture.shared_pixels;
  const std::uint32_t x0 = static_cast<std::uint32_t>((i % 3) * w / 3 + w / 15);
  const std::uint32_t x1 = static_cast<std::uint32_t>((i % 3 + 1) * w / 3 - w / 15);
  const std::uint32_t y0 = static_cast<std::uint32_t>((i / 3) * h / 3 + h / 15);
  const std::uint32_t y1 = static_cast<std::uint32_t>((i / 3 + 1) * h / 3 - h / 15);
  std::array<double, 4> sum{};
  for (std::uint32_t y = y0; y < y1; ++y) {
    for (std::uint32_t x = x0; x < x1; ++x) {
      const std::uint32_t word = words[std::size_t{y} * w + x];
      for (int c = 0; c < 4; ++c) sum[static_cast<std::size_t>(c)] += (word >> (8 * c)) & 0xFF;
    }
  }
  const double n = static_cast<double>(x1 - x0) * (y1 - y0);
  for (double& v : sum) v /= n;
  return sum;
}

// Pictures whose samples are not values, a soft-masked and an inline one, enlarged 10 times
// (9 pixels a 0.3 inch tile at 300 dpi), drawn one for one (90 pixels) and reduced 10 times as
// they are read (900 pixels), print as the same picture given as a PNG at 300 dpi: every tile's
// coverage of every ink over its middle (whole blocks of 1/50 inch) within 1 % of the PNG's;
// and each preview shows the tiles as the PNG's preview does. (Where one sample of a block stood
// for it, a checker of red and blue printed red or a grid, a keyed-out half at full strength or
// not at all; enlarged, pictures of fewer than 8 bits printed nothing.)
TEST_F(PdfPictureFilmProgram, PicturesPrintAsTheSamePictureGivenAsAPng) {
  for (const int side : {9, 90, 900}) {
    SCOPED_TRACE(std::to_string(side) + " pixels a tile");
    const std::string tag = std::to_string(side);
    Ripped pdf;
    Ripped png;
    rip(
        "tiles" + tag + ".pdf",
        [&](const fs::path& path) { qelvo_test::write_text_file(path.string(), tiles_pdf(side)); },
        pdf);
    if (HasFatalFailure()) return;
    rip(
        "tiles" + tag + ".png", [&](const fs::path& path) { write_tiles_png(path, side); }, png);
    if (HasFatalFailure()) return;
    ASSERT_EQ(pdf.info.slots, png.info.slots);
    ASSERT_EQ(pdf.info.x_dpi, png.info.x_dpi);
    ASSERT_EQ(pdf.info.y_dpi, png.info.y_dpi);
    Film pdf_film(pdf.info);
    Film png_film(png.info);
    const std::uint32_t block_x = std::max(1u, pdf.info.x_dpi / 50);
    const std::uint32_t block_y = std::max(1u, pdf.info.y_dpi / 50);
    for (std::size_t i = 0; i < tiles().size(); ++i) {
      SCOPED_TRACE(tiles()[i].name);
      // The middle of the tile on each sheet (a tenth of it in from its edges), in blocks.
      const auto blocks = [&](const Ripped& r, std::uint32_t& x, std::uint32_t& y) {
        const double tile_x = r.item.x_in + r.item.width_in * static_cast<double>(i % 3) / 3;
        const double tile_y = r.item.y_in + r.item.height_in * static_cast<double>(i / 3) / 3;
        x = static_cast<std::uint32_t>((tile_x + 0.1 * kTileInches) * r.info.x_dpi);
        y = static_cast<std::uint32_t>((tile_y + 0.1 * kTileInches) * r.info.y_dpi);
      };
      std::uint32_t pdf_x = 0, pdf_y = 0, png_x = 0, png_y = 0;
      blocks(pdf, pdf_x, pdf_y);
      blocks(png, png_x, png_y);
      const std::uint32_t across =
          static_cast<std::uint32_t>(0.8 * kTileInches * pdf.info.x_dpi) / block_x;
      const std::uint32_t down =
          static_cast<std::uint32_t>(0.8 * kTileInches * pdf.info.y_dpi) / block_y;
      ASSERT_GT(across * down, 10u);
      const std::vector<double> pdf_ink =
          pdf_film.coverage(pdf_x, pdf_x + across * block_x, pdf_y, pdf_y + down * block_y);
      const std::vector<double> png_ink =
          png_film.coverage(png_x, png_x + across * block_x, png_y, png_y + down * block_y);
      for (std::uint32_t s = 0; s < pdf.info.slots; ++s) {
        EXPECT_NEAR(pdf_ink[s], png_ink[s], 1.0) << "ink slot " << s << " of " << pdf.info.slots;
      }
      // The previews: the tile's mean colour and coverage as the PNG's preview shows it.
      const std::array<double, 4> pdf_shown = preview_tile_mean(pdf.thumbnail, i);
      const std::array<double, 4> png_shown = preview_tile_mean(png.thumbnail, i);
      for (std::size_t c = 0; c < 4; ++c) {
        EXPECT_NEAR(pdf_shown[c], png_shown[c], 8.0) << "preview channel " << c;
      }
    }
  }
}

// The rows around the RIP's first band seam of a page 22 inches wide (its bands are the page's
// rows of 64 MiB: 2,542 rows of 6,600 pixels), in a picture of the whole page: white, with
// hairlines of black on every other row from 2,521 to 2,563 on its left and from 2,520 to 2,564
// beside them, and two black pictures over it whose edges fall on the seam, one above it
// (rows 2,500 to 2,541), one below (from 2,542).
bool left_hairline(int row) { return row % 2 == 1 && row >= 2521 && row <= 2563; }
bool right_hairline(int row) { return row % 2 == 0 && row >= 2520 && row <= 2564; }

std::string seam_page() {
  constexpr int kWidth = 6600;
  constexpr int kHeight = 2700;
  std::string samples;
  samples.reserve(std::size_t{kWidth} * kHeight);
  for (int y = 0; y < kHeight; ++y) {
    std::string row(kWidth, '\xFF');
    std::fill(row.begin(), row.begin() + 1200, left_hairline(y) ? '\0' : '\xFF');
    std::fill(row.begin() + 1200, row.begin() + 2400, right_hairline(y) ? '\0' : '\xFF');
    samples += row;
  }
  const std::string black = qelvo_test::pdf_stream(
      "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace "
      "/DeviceGray /BitsPerComponent 8",
      std::string(1, '\0'));
  return qelvo_test::one_page_pdf(
      "[0 0 1584 648]", "<< /XObject << /Im 5 0 R /Black 6 0 R >> >>",
      "q 1584 0 0 648 0 0 cm /Im Do Q q 72 0 0 10.08 720 37.92 cm /Black Do Q "
      "q 72 0 0 13.92 864 24 cm /Black Do Q",
      {qelvo_test::pdf_stream("/Type /XObject /Subtype /Image /Width 6600 /Height 2700 "
                              "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode",
                              qelvo_test::flate(samples)),
       black});
}

// Each hairline prints once, at its row, and each black picture prints exactly its rows: the
// row just above the seam is not lost, nothing drifts down in the band above it. (Splash's
// scaling of the band's part of the picture stretched it by a row: hairlines a row low near the
// seam, the last one at a hundredth of its ink.)
TEST_F(PdfPictureFilmProgram, HairlinesAroundABandSeamPrintOnceAtTheirRows) {
  Ripped page;
  ryn::JobSettings job = service->job_settings;
  job.max_length_in = std::max(job.max_length_in, 20.0f);
  service->job_settings = job;
  rip(
      "seam.pdf",
      [](const fs::path& path) { qelvo_test::write_text_file(path.string(), seam_page()); }, page);
  if (HasFatalFailure()) return;
  ASSERT_EQ(page.info.y_dpi, 300u);  // a sheet row for each row of the page
  Film film(page.info);
  const auto top = static_cast<std::uint32_t>(std::lround(page.item.y_in * page.info.y_dpi));
  ASSERT_NEAR(page.item.y_in * page.info.y_dpi, top, 1e-6);
  // Whether any colour ink (every slot but white, the last) falls on the sheet's row under page
  // row r between x0 and x1 inches from the page's left.
  const auto inked = [&](int r, double x0, double x1) {
    const auto from = static_cast<std::uint32_t>((page.item.x_in + x0) * page.info.x_dpi);
    const auto to = static_cast<std::uint32_t>((page.item.x_in + x1) * page.info.x_dpi);
    for (std::uint32_t s = 0; s + 1 < page.info.slots; ++s) {
      for (std::uint32_t x = from; x < to; ++x) {
        if (film.drop(top + static_cast<std::uint32_t>(r), s, x) != 0) return true;
      }
    }
    return false;
  };
  std::string wrong;
  for (int r = 2490; r < 2610; ++r) {
    const bool left = inked(r, 0.5, 3.5);
    const bool right = inked(r, 4.5, 7.5);
    const bool above = inked(r, 10.2, 10.8);
    const bool below = inked(r, 12.2, 12.8);
    if (left != left_hairline(r) || right != right_hairline(r) ||
        above != (r >= 2500 && r < 2542) || below != (r >= 2542 && r < 2600)) {
      wrong += "page row " + std::to_string(r) + ": ink on the left " + std::to_string(left) +
               ", beside " + std::to_string(right) + ", above the seam " + std::to_string(above) +
               ", below " + std::to_string(below) + "\n";
    }
  }
  EXPECT_EQ(wrong, "");
}

// A picture whose data ends early prints blank from there, and the program says so: on its
// row's card, beside the warning badge, and once in the log, in one line (not again when the page
// is ripped, nor when the file is added again).
TEST_F(PdfPictureFilmProgram, APictureWhoseDataEndsEarlyIsToldOnce) {
  qelvo_test::LogLines logged;
  const qelvo_test::DamagedPicturePdf damaged =
      qelvo_test::damaged_picture_pdfs(2.2, 3, 660, 900)[0];
  const std::string words =
      ryn::pdf_short_picture_text(0, {1, 660, 900, static_cast<std::uint32_t>(damaged.rows_given)});
  ASSERT_GT(damaged.rows_given, 0);
  const auto told = [&] {
    const std::string log = log_text();
    std::size_t lines = 0;
    for (std::size_t at = log.find("damaged.pdf: " + words); at != std::string::npos;
         at = log.find("damaged.pdf: " + words, at + 1)) {
      ++lines;
    }
    return lines;
  };
  Ripped page;
  PreparationRow row;
  bool shown = false;
  rip(
      "damaged.pdf",
      [&](const fs::path& path) { qelvo_test::write_text_file(path.string(), damaged.pdf); }, page,
      [&](const PreparationRow& listed) {
        row = listed;
        turn();
        for (const QLabel* label : window->findChildren<QLabel*>("prepPictureNote")) {
          shown = shown || label->text().toStdString() == words;
        }
        EXPECT_EQ(told(), 1u) << log_text();
      });
  if (HasFatalFailure()) return;
  EXPECT_EQ(row.picture_note, words);
  EXPECT_TRUE(row.warning);
  EXPECT_TRUE(shown) << "the card does not say it";
  EXPECT_EQ(told(), 1u) << log_text();
  EXPECT_NE(log_text().find("[WARN] damaged.pdf: " + words), std::string::npos) << log_text();
  EXPECT_EQ(logged.with(words), 1u);
  // Added again, the file's row says it, the log does not again.
  window->import_dropped_paths({(home.path() / "damaged" / "damaged.pdf").string()});
  ASSERT_TRUE(wait(
      [&] {
        const PreparationRow* again = row_titled("damaged.pdf");
        return again != nullptr && again->thumbnail.is_valid();
      },
      kRipWaitLimit, kLongWaitPoll))
      << log_text();
  EXPECT_EQ(row_titled("damaged.pdf")->picture_note, words);
  EXPECT_EQ(told(), 1u) << log_text();
  EXPECT_EQ(logged.with(words), 1u);
  // A sound picture says nothing.
  Ripped sound;
  PreparationRow sound_row;
  rip(
      "sound.pdf",
      [&](const fs::path& path) {
        qelvo_test::write_text_file(
            path.string(),
            qelvo_test::one_picture_pdf(2.2, 3, 660, 900, "/FlateDecode",
                                        qelvo_test::flate_striped_picture(660, 900)));
      },
      sound, [&](const PreparationRow& listed) { sound_row = listed; });
  if (HasFatalFailure()) return;
  EXPECT_EQ(sound_row.picture_note, "");
  EXPECT_FALSE(sound_row.warning);
  EXPECT_EQ(told(), 1u) << log_text();
}

}  // namespace
