// A PDF page's or a picture's preview and its print agree, in the program itself (the real
// window over the runtime service with Auto Crop on, pages read in the PDF worker processes):
// each file is imported, previewed (its row's picture) and ripped by "RIP 1 to Folder", and the
// printer file is compared with the row's picture at the picture's resolution: ink under every
// part of the picture that is drawn, none under any part that is blank. The pages: the three
// damaged pictures whose data ends before their last row (generated here: Flate data for 4/9 of
// the rows, a Flate stream cut at 45 %, a JPEG whose frame says height 0), a long poster read in
// two bands, and two ordinary pages (shapes on a transparent page, a picture with a soft mask).
// The pictures: PNG and TIFF with a transparent surround, cut to their content box, a JPEG, and a
// Photoshop document and a separated TIFF with a spot channel the printer has no ink for.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "input/codecs/png_codec.h"
#include "input/pdf_fixture.h"
#include "input/psd_fixture.h"
#include "input/raster_fixture.h"
#include "input/tiff_fixture.h"
#include "program_road_support.h"
#include "rip/pipeline/printer_file_readback.h"
#include "settings/device_catalog.h"

namespace {

namespace fs = std::filesystem;
using ryn::qtui::PreparationRow;
using ryn::qtui::PreviewImage;
using ryn::qtui::PreviewSheetItem;

// What the RIP of a page of some megapixels may take on a slow machine (the sanitizers): a
// bound for a hang only.
constexpr std::chrono::minutes kRipWaitLimit{20};
constexpr std::chrono::milliseconds kLongWaitPoll{100};

// A file to import: a PDF unless another extension is named.
struct Page {
  std::string name;
  std::string bytes;
  std::string extension = ".pdf";
};

// Which byte columns of the printer file carry a drop of a colour channel, and which one of white
// (the last channel), for each row of the picture: the device rows under that picture row, a
// device row in from its edges. The printer file holds the sheet's rows bottom first.
class InkMap {
 public:
  InkMap(const ryn::PrintFileInfo& info,
         const std::vector<std::pair<std::uint32_t, std::uint32_t>>& rows)
      : stride_(info.stride), inked_(rows.size(), std::vector<char>(info.stride, 0)) {
    std::ifstream in(info.path, std::ios::binary);
    const std::uint64_t cycle = std::uint64_t{info.stride} * info.slots;
    const std::uint64_t white = std::uint64_t{info.stride} * (info.slots - 1);
    std::vector<char> bytes(cycle);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      for (std::uint32_t y = rows[r].first; y < rows[r].second && y < info.height; ++y) {
        in.seekg(static_cast<std::streamoff>(info.header_bytes + cycle * (info.height - 1 - y)));
        in.read(bytes.data(), static_cast<std::streamsize>(cycle));
        if (!in) return;
        for (std::uint64_t i = 0; i < cycle; ++i) {
          if (bytes[i] != 0) inked_[r][i % stride_] |= i < white ? kColour : kWhite;
        }
      }
    }
  }
  static constexpr char kColour = 1;
  static constexpr char kWhite = 2;
  // The inks of picture row r in the byte columns first .. last.
  char inks(std::size_t r, std::uint32_t first, std::uint32_t last) const {
    char found = 0;
    for (std::uint32_t b = first; b <= last && b < stride_; ++b) found |= inked_[r][b];
    return found;
  }

 private:
  std::uint32_t stride_;
  std::vector<std::vector<char>> inked_;
};

class PdfPreviewPrintProgram : public program_road::PrinterFileRoad {
 protected:
  // Imports the file, waits for its row's picture, rips it and compares.
  void expect_print_as_previewed(const Page& page) {
    SCOPED_TRACE(page.name);
    const fs::path folder = home.path() / page.name;
    fs::create_directories(folder);
    const fs::path path = folder / (page.name + page.extension);
    if (!fs::exists(path)) qelvo_test::write_text_file(path.string(), page.bytes);
    const std::string title = path.filename().string();
    window->import_dropped_paths({path.string()});
    ASSERT_TRUE(wait(
        [&] {
          const PreparationRow* r = row_titled(title);
          return r != nullptr &&
                 (r->thumbnail.is_valid() || !r->source_error.empty() || !r->preview_note.empty());
        },
        kRipWaitLimit, kLongWaitPoll))
        << log_text();
    const PreparationRow* row = row_titled(title);
    ASSERT_EQ(row->source_error, "");
    ASSERT_EQ(row->preview_note, "");
    ASSERT_TRUE(row->thumbnail.is_valid());
    const PreviewImage thumbnail = row->thumbnail;

    RippedRow ripped;
    rip_row(*row, path.string(), ripped, kRipWaitLimit, kLongWaitPoll);
    if (HasFatalFailure()) return;
    compare(thumbnail, ripped.info, ripped.item);
  }

  // The sheet holds the page's content: the part of its picture the item crops to (the whole
  // picture when it names none). Every pixel of that part whose neighbours are of its own kind
  // (blank: no coverage at all; drawn: opaque, white or coloured) is compared with the printer
  // file under it, a device pixel in from its edges: no ink under a blank one; ink under a drawn
  // one, none of it colour under a white one, and colour under a coloured one. A pixel outside the
  // part is not printed, and must be blank.
  void compare(const PreviewImage& thumbnail, const ryn::PrintFileInfo& info,
               const PreviewSheetItem& item) {
    const auto tw = static_cast<std::uint32_t>(thumbnail.width);
    const auto th = static_cast<std::uint32_t>(thumbnail.height);
    const bool cropped = item.thumbnail_crop_w_px > 0 && item.thumbnail_crop_h_px > 0;
    const std::uint32_t cx = cropped ? static_cast<std::uint32_t>(item.thumbnail_crop_x_px) : 0;
    const std::uint32_t cy = cropped ? static_cast<std::uint32_t>(item.thumbnail_crop_y_px) : 0;
    const std::uint32_t cw = cropped ? static_cast<std::uint32_t>(item.thumbnail_crop_w_px) : tw;
    const std::uint32_t ch = cropped ? static_cast<std::uint32_t>(item.thumbnail_crop_h_px) : th;
    const std::vector<std::uint32_t>& words = *thumbnail.shared_pixels;
    // Blank (0), an edge of coverage (1), or drawn: white (2), coloured (3), between (4).
    const auto kind = [&](std::uint32_t x, std::uint32_t y) {
      const std::uint32_t word = words[std::size_t{y} * tw + x];
      const std::uint32_t alpha = word >> 24;
      if (alpha == 0) return 0;
      if (alpha < 250) return 1;
      const std::uint32_t lightest = std::min({(word >> 16) & 0xFF, (word >> 8) & 0xFF, word & 0xFF});
      return lightest >= 235 ? 2 : lightest <= 200 ? 3 : 4;
    };
    const auto device = [](double inches, std::uint32_t dpi) {
      return static_cast<std::uint32_t>(std::max(0.0, inches * dpi));
    };
    std::vector<std::pair<std::uint32_t, std::uint32_t>> rows;
    for (std::uint32_t y = 0; y < ch; ++y) {
      const std::uint32_t y0 = device(item.y_in + item.height_in * y / ch, info.y_dpi) + 1;
      const std::uint32_t y1 = device(item.y_in + item.height_in * (y + 1) / ch, info.y_dpi);
      rows.emplace_back(y0, y1 > y0 ? y1 - 1 : y0);
    }
    const InkMap ink(info, rows);
    const std::uint32_t pixels_per_byte = 8 / info.bits_per_pixel;
    std::size_t drawn = 0;
    std::size_t blank = 0;
    std::vector<std::string> wrong;
    const auto say = [&](std::uint32_t x, std::uint32_t y, const char* what) {
      if (wrong.size() < 8) {
        wrong.push_back("picture pixel " + std::to_string(x) + ", " + std::to_string(y) + what);
      }
    };
    for (std::uint32_t y = 0; y < th; ++y) {
      for (std::uint32_t x = 0; x < tw; ++x) {
        const int k = kind(x, y);
        const bool inside = x >= cx && x < cx + cw && y >= cy && y < cy + ch;
        if (!inside) {
          if (k >= 2) say(x, y, " is drawn and outside the part the sheet holds");
          if (k == 0) ++blank;
          continue;
        }
        if (k == 1) continue;
        bool interior = true;
        for (int dy = -1; dy <= 1 && interior; ++dy) {
          for (int dx = -1; dx <= 1 && interior; ++dx) {
            const auto nx = static_cast<std::int64_t>(x) + dx;
            const auto ny = static_cast<std::int64_t>(y) + dy;
            if (nx < 0 || ny < 0 || nx >= tw || ny >= th) continue;
            interior = kind(static_cast<std::uint32_t>(nx), static_cast<std::uint32_t>(ny)) == k;
          }
        }
        if (!interior) continue;
        const std::uint32_t x0 = device(item.x_in + item.width_in * (x - cx) / cw, info.x_dpi);
        const std::uint32_t x1 = device(item.x_in + item.width_in * (x - cx + 1) / cw, info.x_dpi);
        // Whole bytes within the pixel's columns.
        const std::uint32_t first = x0 / pixels_per_byte + 1;
        const std::uint32_t last = x1 / pixels_per_byte;
        if (last < first + 1) continue;
        const char inks = ink.inks(y - cy, first, last - 1);
        (k == 0 ? blank : drawn) += 1;
        if (k == 0 && inks != 0) say(x, y, " is blank and has ink");
        if (k >= 2 && inks == 0) say(x, y, " is drawn and has no ink");
        if (k == 2 && (inks & InkMap::kColour) != 0) say(x, y, " is white and has colour ink");
        if (k == 3 && (inks & InkMap::kColour) == 0) say(x, y, " is coloured and has no colour ink");
      }
    }
    EXPECT_TRUE(wrong.empty()) << [&] {
      std::string all = "the page at " + std::to_string(item.x_in) + ", " +
                        std::to_string(item.y_in) + " in, " + std::to_string(item.width_in) +
                        " x " + std::to_string(item.height_in) + " in, on a printer file of " +
                        std::to_string(info.width) + " x " + std::to_string(info.height) +
                        " pixels; its picture " + std::to_string(tw) + " x " +
                        std::to_string(th) + ", the part held " + std::to_string(cw) + " x " +
                        std::to_string(ch) + " from " + std::to_string(cx) + ", " +
                        std::to_string(cy) + "\n";
      for (const std::string& w : wrong) all += w + "\n";
      return all;
    }();
    last_drawn = drawn;
    last_blank = blank;
  }

  std::size_t last_drawn = 0;
  std::size_t last_blank = 0;
};

// The three damaged pictures on a 22 x 10 inch page (6,600 x 3,000 pixels at 300 dpi, which the
// RIP reads in two bands): the rows their data gives are drawn and inked, those it does not give
// are blank in the picture and have no ink (the sheet holds the page's content: the rows given);
// the JPEG whose frame says height 0 gives none, and prints none.
TEST_F(PdfPreviewPrintProgram, DamagedPicturesPrintOnlyWhatTheirPreviewShows) {
  for (const qelvo_test::DamagedPicturePdf& damaged :
       qelvo_test::damaged_picture_pdfs(22, 10, 6600, 3000)) {
    expect_print_as_previewed({damaged.name, damaged.pdf});
    if (HasFatalFailure()) return;
    EXPECT_GT(last_blank, 0u) << damaged.name;
    if (damaged.rows_given > 0) { EXPECT_GT(last_drawn, 0u) << damaged.name; }
  }
}

// A 6 x 40 inch poster of one 1,800 x 12,000 JPEG (two bands), shapes on a transparent page and
// a picture whose soft mask leaves its right half transparent.
TEST_F(PdfPreviewPrintProgram, OrdinaryPagesPrintWhatTheirPreviewShows) {
  std::string masked_picture;
  std::string mask;
  for (int y = 0; y < 400; ++y) {
    for (int x = 0; x < 400; ++x) {
      masked_picture += {static_cast<char>(40 + y / 2), static_cast<char>(x / 2), '\x60'};
      mask += x < 200 ? '\xFF' : '\0';
    }
  }
  const std::vector<Page> pages = {
      {"poster", qelvo_test::one_picture_pdf(6, 40, 1800, 12000, "/DCTDecode",
                                             qelvo_test::jpeg_striped_picture(1800, 12000))},
      {"shapes", qelvo_test::one_page_pdf(
                     "[0 0 432 288]", "<< /ExtGState << /H << /ca 0.5 >> >> >>",
                     "1 0 0 rg 18 162 180 108 re f q /H gs 0 0 1 rg 252 18 162 144 re f Q")},
      {"masked",
       qelvo_test::one_page_pdf(
           "[0 0 288 288]", "<< /XObject << /Im 5 0 R >> >>", "q 288 0 0 288 0 0 cm /Im Do Q",
           {qelvo_test::pdf_stream("/Type /XObject /Subtype /Image /Width 400 /Height 400 "
                                   "/ColorSpace /DeviceRGB /BitsPerComponent 8 /SMask 6 0 R "
                                   "/Filter /FlateDecode",
                                   qelvo_test::flate(masked_picture)),
            qelvo_test::pdf_stream("/Type /XObject /Subtype /Image /Width 400 /Height 400 "
                                   "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter "
                                   "/FlateDecode",
                                   qelvo_test::flate(mask))})},
  };
  for (const Page& page : pages) {
    expect_print_as_previewed(page);
    if (HasFatalFailure()) return;
    EXPECT_GT(last_drawn, 0u) << page.name;
    if (page.name != "poster") { EXPECT_GT(last_blank, 0u) << page.name; }
  }
}

// Pictures of 600 x 400 pixels at 300 dpi whose content is a red block [150, 300) x [100, 300)
// and a blue one [300, 450) x [100, 200): a PNG and a TIFF with the rest transparent, which Auto
// Crop cuts to the content box (printed at its size, in its place: the bottom right quarter of
// the box blank), and a JPEG, which has no surround to cut (its rest is grey).
TEST_F(PdfPreviewPrintProgram, AutoCroppedPicturesPrintWhatTheirPreviewShows) {
  constexpr std::uint32_t kW = 600;
  constexpr std::uint32_t kH = 400;
  std::vector<std::uint8_t> rgba(std::size_t{kW} * kH * 4, 0);
  // The JPEG's rest is grey: white beside colour would take a tint from its compression.
  std::vector<std::uint8_t> rgb(std::size_t{kW} * kH * 3, 128);
  for (std::uint32_t y = 100; y < 300; ++y) {
    for (std::uint32_t x = 150; x < 450; ++x) {
      if (x >= 300 && y >= 200) continue;
      const std::uint8_t colour[3] = {static_cast<std::uint8_t>(x < 300 ? 220 : 0), 0,
                                      static_cast<std::uint8_t>(x < 300 ? 0 : 200)};
      const std::size_t i = std::size_t{y} * kW + x;
      for (int c = 0; c < 3; ++c) rgba[i * 4 + c] = rgb[i * 3 + c] = colour[c];
      rgba[i * 4 + 3] = 255;
    }
  }
  const fs::path png = home.path() / "png" / "png.png";
  const fs::path tiff = home.path() / "tiff" / "tiff.tif";
  fs::create_directories(png.parent_path());
  fs::create_directories(tiff.parent_path());
  std::string error;
  ASSERT_TRUE(ryn::write_png_rgba(png.string(), kW, kH, 300.0f, rgba, &error)) << error;
  qelvo_test::TiffSpec spec;
  spec.width = kW;
  spec.height = kH;
  spec.samples = 4;
  spec.extra_samples = {2};  // unassociated alpha
  spec.x_resolution = spec.y_resolution = 300.0f;
  spec.resolution_unit = 2;
  qelvo_test::write_tiff(tiff.string(), spec, rgba);
  qelvo_test::JpegSpec jpeg;
  jpeg.width = kW;
  jpeg.height = kH;
  jpeg.x_density = jpeg.y_density = 300;
  const std::vector<std::uint8_t> jpeg_bytes = qelvo_test::encode_jpeg(jpeg, rgb);
  const std::vector<Page> pictures = {
      {"png", "", ".png"},
      {"tiff", "", ".tif"},
      {"jpeg", std::string(jpeg_bytes.begin(), jpeg_bytes.end()), ".jpg"},
  };
  for (const Page& picture : pictures) {
    expect_print_as_previewed(picture);
    if (HasFatalFailure()) return;
    EXPECT_GT(last_drawn, 0u) << picture.name;
    if (picture.name != "jpeg") { EXPECT_GT(last_blank, 0u) << picture.name; }
  }
}

// A CMYK Photoshop document and a separated TIFF of 600 x 400 pixels at 300 dpi, each with a
// spot channel "Orange" that the printer has no ink for: a disc in the spot alone, a block of cyan
// beside it. Where the disc is, the film gets the white ink alone, and the row's picture shows it
// white (it showed the orange); the cyan is coloured in both.
TEST_F(PdfPreviewPrintProgram, APictureWithASpotChannelPrintsWhatItsPreviewShows) {
  constexpr std::uint32_t kW = 600;
  constexpr std::uint32_t kH = 400;
  const auto ink = [](std::uint32_t c, std::uint32_t x, std::uint32_t y) -> std::uint8_t {
    const int dx = static_cast<int>(x) - 200;
    const int dy = static_cast<int>(y) - 200;
    if (c == 4) return dx * dx + dy * dy < 120 * 120 ? 255 : 0;
    return c == 0 && x >= 400 && x < 560 && y >= 100 && y < 300 ? 255 : 0;
  };
  const fs::path psd = home.path() / "psd" / "psd.psd";
  const fs::path tiff = home.path() / "tiff" / "tiff.tif";
  fs::create_directories(psd.parent_path());
  fs::create_directories(tiff.parent_path());
  qelvo_test::write_raw_cmyk_psd(psd.string(), kW, kH, 5,
                                 qelvo_test::unicode_alpha_names_resource({"Orange"}), ink);
  const qelvo_test::TiffSpec spec =
      qelvo_test::separated_tiff_spec(kW, kH, {"Cyan", "Magenta", "Yellow", "Black", "Orange"});
  std::vector<std::uint8_t> samples;
  for (std::uint32_t y = 0; y < kH; ++y) {
    for (std::uint32_t x = 0; x < kW; ++x) {
      for (std::uint32_t c = 0; c < 5; ++c) samples.push_back(ink(c, x, y));
    }
  }
  qelvo_test::write_tiff(tiff.string(), spec, samples);
  for (const Page& picture : {Page{"psd", "", ".psd"}, Page{"tiff", "", ".tif"}}) {
    expect_print_as_previewed(picture);
    if (HasFatalFailure()) return;
    EXPECT_GT(last_drawn, 0u) << picture.name;
  }
}

}  // namespace
