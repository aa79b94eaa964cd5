// What spot colours and spot channels put on the film, in the program itself (the real window over
// the runtime service with the program's hooks, PDF pages read in the worker processes, ripped
// by "RIP 1 to Folder" to printer files that are decoded here): a PDF's lone spot taken as the
// white ink prints the white ink alone, not its orange alternate, and the program says once that
// it took it so; the spot channels of a Photoshop document and of a separated TIFF, which the
// printer has no ink for, are named on their rows' cards and once in the log.

#include <QLabel>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "input/pdf/pdf_render_service.h"
#include "input/pdf_fixture.h"
#include "input/psd_fixture.h"
#include "input/tiff_fixture.h"
#include "program_road_support.h"
#include "settings/output_channel.h"

namespace {

namespace fs = std::filesystem;
using program_road::Film;
using ryn::qtui::PreparationRow;

constexpr std::chrono::minutes kReadWaitLimit{10};
constexpr std::chrono::milliseconds kLongWaitPoll{100};

// The straight colour of a picture's pixel at (x, y).
ryn::qtui::StraightRgba pixel_at(const ryn::qtui::PreviewImage& image, std::int32_t x,
                                 std::int32_t y) {
  return ryn::qtui::straight_rgba_from_word(
      (*image.shared_pixels)[static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
                             static_cast<std::size_t>(x)]);
}

class SpotInkProgram : public program_road::PrinterFileRoad {
 protected:
  // Writes the file into a folder of its own and imports it; the path, once its row's picture
  // (or why it has none) is there.
  fs::path import(const std::string& name, const std::function<void(const fs::path&)>& write) {
    const fs::path folder = home.path() / fs::path(name).stem();
    fs::create_directories(folder);
    const fs::path path = folder / name;
    write(path);
    window->import_dropped_paths({path.string()});
    EXPECT_TRUE(wait(
        [&] {
          const PreparationRow* r = row_titled(name);
          return r != nullptr && (r->thumbnail.is_valid() || !r->source_error.empty());
        },
        kReadWaitLimit, kLongWaitPoll))
        << log_text();
    return path;
  }
  // The notes of one kind (the object name of their labels) on the cards shown.
  std::vector<std::string> card_notes(const char* kind) {
    turn();
    std::vector<std::string> notes;
    for (const QLabel* label : window->findChildren<QLabel*>(kind)) {
      notes.push_back(label->text().toStdString());
    }
    return notes;
  }
};

// A page of a photo beside a badge in a lone spot named Spot_1 whose alternate is an orange: the
// badge prints the white ink alone, no colour ink of its orange (it printed orange under and
// over the white), the white as much as the badge drawn in that orange (DeviceCMYK) gets, and
// the log says once that the spot was taken as the white ink.
TEST_F(SpotInkProgram, ALoneSpotTakenAsTheWhitePrintsTheWhiteInkAlone) {
  const std::string note = ryn::pdf_white_ink_spot_text("Spot_1");
  // The ink of each slot over the middle of the badge (x 0.6 .. 0.9 inch, y 0.1 .. 0.4 inch of
  // the page, a tenth of it in) of the page ripped alone.
  const auto badge_ink = [&](const std::string& name, const std::string& colorant) {
    const fs::path path = import(name, [&](const fs::path& p) {
      qelvo_test::write_text_file(p.string(), qelvo_test::spot_badge_pdf(colorant));
    });
    const PreparationRow* row = row_titled(name);
    EXPECT_NE(row, nullptr);
    if (row == nullptr) return std::vector<double>{};
    EXPECT_EQ(row->source_error, "");
    RippedRow ripped;
    rip_row(*row, path.string(), ripped, kReadWaitLimit, kLongWaitPoll);
    if (HasFatalFailure()) return std::vector<double>{};
    Film film(ripped.info);
    const auto x = [&](double in) {
      return static_cast<std::uint32_t>((ripped.item.x_in + in) * ripped.info.x_dpi);
    };
    const auto y = [&](double in) {
      return static_cast<std::uint32_t>((ripped.item.y_in + in) * ripped.info.y_dpi);
    };
    return film.coverage(x(0.63), x(0.87), y(0.13), y(0.37));
  };
  const std::vector<double> flat = badge_ink("flat.pdf", "");
  if (HasFatalFailure()) return;
  const std::vector<double> spot = badge_ink("badge.pdf", "/Spot_1");
  if (HasFatalFailure()) return;
  EXPECT_EQ(log_lines_with(note), 1u) << log_text();
  const ryn::JobSettings& job = service->job_settings;
  const ryn::OutputChannelMap slots =
      ryn::effective_output_channel_map(job.device, job.output_channel_map);
  // The file's slots are the map's, less the trailing ones that are off.
  ASSERT_EQ(spot.size(), flat.size());
  ASSERT_LE(spot.size(), slots.size());
  double flat_colour = 0.0;
  bool white_slot = false;
  for (std::size_t s = 0; s < spot.size(); ++s) {
    SCOPED_TRACE("slot " + std::string(ryn::output_channel_name(slots[s])));
    if (slots[s] == ryn::OutputChannel::W) {
      white_slot = true;
      EXPECT_GT(spot[s], 10.0);
      EXPECT_NEAR(spot[s], flat[s], 1.0);
    } else {
      EXPECT_EQ(spot[s], 0.0);
      flat_colour += flat[s];
    }
  }
  EXPECT_TRUE(white_slot);
  EXPECT_GT(flat_colour, 50.0);  // the flat page's badge is orange
}

// A page of two pictures in a White separation, of full and of half tint: the half prints half
// the white ink of the full (it printed the square of its tint, a quarter, where the white's
// coverage stood for its alpha as well), and no colour ink under either.
TEST_F(SpotInkProgram, AWhitePictureOfHalfTintPrintsHalfTheWhiteInkOfAFullOne) {
  const auto picture = [](int tint) {
    return qelvo_test::pdf_stream(
        "/Type /XObject /Subtype /Image /Width 4 /Height 4 /ColorSpace 5 0 R /BitsPerComponent 8",
        std::string(16, static_cast<char>(tint)));
  };
  const std::string name = "pictures.pdf";
  const fs::path path = import(name, [&](const fs::path& p) {
    qelvo_test::write_text_file(
        p.string(),
        qelvo_test::one_page_pdf(
            "[0 0 72 36]", "<< /XObject << /Full 6 0 R /Half 7 0 R >> >>",
            "q 21.6 0 0 21.6 7.2 7.2 cm /Full Do Q q 21.6 0 0 21.6 43.2 7.2 cm /Half Do Q",
            {"[/Separation /White /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] "
             "/C1 [0 0.5 1 0] /N 1 >>]",
             picture(255), picture(128)}));
  });
  const PreparationRow* row = row_titled(name);
  ASSERT_NE(row, nullptr);
  ASSERT_EQ(row->source_error, "");
  RippedRow ripped;
  rip_row(*row, path.string(), ripped, kReadWaitLimit, kLongWaitPoll);
  if (HasFatalFailure()) return;
  Film film(ripped.info);
  const auto x = [&](double in) {
    return static_cast<std::uint32_t>((ripped.item.x_in + in) * ripped.info.x_dpi);
  };
  const auto y = [&](double in) {
    return static_cast<std::uint32_t>((ripped.item.y_in + in) * ripped.info.y_dpi);
  };
  // The middles of the two pictures (x 0.1 .. 0.4 and 0.6 .. 0.9 inch, y 0.1 .. 0.4 inch).
  const std::vector<double> full = film.coverage(x(0.15), x(0.35), y(0.15), y(0.35));
  const std::vector<double> half = film.coverage(x(0.65), x(0.85), y(0.15), y(0.35));
  const ryn::JobSettings& job = service->job_settings;
  const ryn::OutputChannelMap slots =
      ryn::effective_output_channel_map(job.device, job.output_channel_map);
  ASSERT_EQ(full.size(), half.size());
  ASSERT_LE(full.size(), slots.size());
  bool white_slot = false;
  for (std::size_t s = 0; s < full.size(); ++s) {
    SCOPED_TRACE("slot " + std::string(ryn::output_channel_name(slots[s])));
    if (slots[s] == ryn::OutputChannel::W) {
      white_slot = true;
      ASSERT_GT(full[s], 10.0);
      EXPECT_NEAR(half[s] / full[s], 0.5, 0.08) << half[s] << " % of white beside " << full[s];
    } else {
      EXPECT_EQ(full[s], 0.0);
      EXPECT_EQ(half[s], 0.0);
    }
  }
  EXPECT_TRUE(white_slot);
}

// A Photoshop document whose fifth channel is a disc in PANTONE 185 C (its name in resource
// 1045) and a separated TIFF whose fifth and sixth inks are Orange and Gold (InkNames): the
// printer has no spot ink, and each card names its channels and what the film gets instead, and
// the log says it once for each file, not again when a file is added again.
TEST_F(SpotInkProgram, SpotChannelsOfPicturesAreNamedOnTheirRowsAndOnceInTheLog) {
  const auto disc = [](std::uint32_t c, std::uint32_t x, std::uint32_t y) -> std::uint8_t {
    const int dx = static_cast<int>(x) - 150;
    const int dy = static_cast<int>(y) - 75;
    return c == 4 && dx * dx + dy * dy < 60 * 60 ? 255 : 0;
  };
  const auto write_psd = [&](const fs::path& p) {
    qelvo_test::write_raw_cmyk_psd(
        p.string(), 300, 150, 5, qelvo_test::unicode_alpha_names_resource({"PANTONE 185 C"}), disc);
  };
  const auto write_tiff = [](const fs::path& p) {
    qelvo_test::write_tiff(p.string(), qelvo_test::separated_tiff_spec(
                                           300, 150, {"Cyan", "Magenta", "Yellow", "Black",
                                                      "Orange", "Gold"}));
  };
  const std::string psd_note =
      "spot channel \"PANTONE 185 C\" is not printed (the printer has no ink for it): where it is, "
      "the film gets only the picture's C, M, Y and K, and white ink alone where those are empty";
  const std::string tif_note =
      "spot channels \"Orange\" and \"Gold\" are not printed (the printer has no ink for them): "
      "where they are, the film gets only the picture's C, M, Y and K, and white ink alone where "
      "those are empty";
  import("logo.psd", write_psd);
  import("inks.tif", write_tiff);
  if (HasFailure()) return;
  ASSERT_TRUE(wait([&] {
    const PreparationRow* psd = row_titled("logo.psd");
    const PreparationRow* tif = row_titled("inks.tif");
    return psd != nullptr && tif != nullptr && !psd->spot_note.empty() && !tif->spot_note.empty();
  })) << log_text();
  EXPECT_EQ(row_titled("logo.psd")->spot_note, psd_note);
  EXPECT_EQ(row_titled("inks.tif")->spot_note, tif_note);
  const std::vector<std::string> shown = card_notes("prepSpotNote");
  const std::set<std::string> said(shown.begin(), shown.end());
  EXPECT_EQ(said, (std::set<std::string>{psd_note, tif_note}));
  EXPECT_EQ(log_lines_with("[WARN] logo.psd: " + psd_note), 1u) << log_text();
  EXPECT_EQ(log_lines_with("[WARN] inks.tif: " + tif_note), 1u) << log_text();
  // The row's picture shows what prints: white ink alone where the disc is, not its colour.
  const ryn::qtui::PreviewImage& thumbnail = row_titled("logo.psd")->thumbnail;
  ASSERT_TRUE(thumbnail.is_valid());
  EXPECT_EQ(pixel_at(thumbnail, thumbnail.width / 2, thumbnail.height / 2),
            (ryn::qtui::StraightRgba{255, 255, 255, 255}));
  // Added again: its new row says it, the log not again.
  window->import_dropped_paths({(home.path() / "logo" / "logo.psd").string()});
  ASSERT_TRUE(wait([&] {
    std::size_t rows = 0;
    for (const PreparationRow& r : rows_of_kind("file")) {
      rows += r.title == "logo.psd" && r.spot_note == psd_note;
    }
    return rows == 2;
  })) << log_text();
  EXPECT_EQ(log_lines_with(psd_note), 1u) << log_text();
}

// A CMYK Photoshop document with its merged transparency (a layer count of -1, as ImageMagick
// writes a picture with alpha), its left half hidden: no spot channel is said, and its picture is
// transparent where it is hidden. A spot channel named in letters beyond ASCII ("Grün ☆") is
// named with them on its card and in the log.
TEST_F(SpotInkProgram, APhotoshopAlphaIsNoSpotAndSpotNamesKeepTheirLetters) {
  import("alpha.psd", [](const fs::path& p) {
    qelvo_test::write_raw_cmyk_psd(
        p.string(), 300, 150, 5, {},
        [](std::uint32_t c, std::uint32_t x, std::uint32_t) -> std::uint8_t {
          if (c == 4) return x < 150 ? 255 : 0;  // stored 255 - ink: 0 is hidden
          return c == 0 ? 200 : 0;
        },
        true);
  });
  import("gruen.psd", [](const fs::path& p) {
    qelvo_test::write_raw_cmyk_psd(p.string(), 300, 150, 5,
                                   qelvo_test::unicode_alpha_names_resource({"Grün ☆"}),
                                   [](std::uint32_t c, std::uint32_t, std::uint32_t) {
                                     return c == 4 ? 255 : 0;
                                   });
  });
  if (HasFailure()) return;
  const std::string note =
      "spot channel \"Grün ☆\" is not printed (the printer has no ink for it): where it is, the "
      "film gets only the picture's C, M, Y and K, and white ink alone where those are empty";
  ASSERT_TRUE(wait([&] {
    const PreparationRow* gruen = row_titled("gruen.psd");
    return gruen != nullptr && !gruen->spot_note.empty();
  })) << log_text();
  EXPECT_EQ(row_titled("gruen.psd")->spot_note, note);
  EXPECT_EQ(log_lines_with("[WARN] gruen.psd: " + note), 1u) << log_text();
  const PreparationRow* alpha = row_titled("alpha.psd");
  ASSERT_NE(alpha, nullptr);
  EXPECT_EQ(alpha->source_error, "");
  EXPECT_EQ(alpha->spot_note, "");
  EXPECT_EQ(log_lines_with("alpha.psd: spot"), 0u) << log_text();
  ASSERT_TRUE(alpha->thumbnail.is_valid());
  const ryn::qtui::PreviewImage& picture = alpha->thumbnail;
  EXPECT_EQ(pixel_at(picture, picture.width / 4, picture.height / 2).a, 0);
  EXPECT_EQ(pixel_at(picture, picture.width * 3 / 4, picture.height / 2).a, 255);
}

}  // namespace
