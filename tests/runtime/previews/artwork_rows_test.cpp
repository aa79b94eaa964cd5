// Real sources through the whole file-preview road: a soft-edged PNG from Debian's
// openclipart-png, the second page of a two-page PDF written by Ghostscript, a CMYK TIFF with a
// spot channel and a Photoshop document with an orange spot channel written here.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/display_units.h"
#include "input/psd_fixture.h"   // tests/input
#include "input/tiff_fixture.h"  // tests/input
#include "preview_test_support.h"
#include "runtime/core/preparation_display.h"
#include "runtime/jobs/workspace_session.h"
#include "runtime/previews/file_preview_queue.h"
#include "runtime/previews/preview_panel.h"
#include "runtime/previews/preview_rasters.h"
#include "input/import/import_session.h"
#include "runtime/previews/preview_rows.h"
#include "runtime/previews/preview_state.h"
#include "support/require_tool.h"
#include "support/run_quiet.h"
#include "support/temp_dir.h"

namespace {

using namespace ryn::gui::runtime;
using ryn::qtui::PreparationRow;

constexpr const char* kArtwork = "/usr/share/openclipart/png/shapes/jigsaw/jigsaw_blue_12.png";

TEST(ArtworkRows, MetadataThenThumbnails) {
  QELVO_REQUIRE_SETUP(std::filesystem::exists(kArtwork),
                      kArtwork << " (Debian package openclipart-png)");
  QELVO_REQUIRE_TOOL("gs", "ghostscript");
  qelvo_test::TempDir dir("qelvo_artwork_rows");
  const std::string pdf = dir.file("two.pdf");
  // Two 2 x 1 inch pages; the second one half painted.
  ASSERT_EQ(qelvo_test::run_quiet({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER",
                                   "-sDEVICE=pdfwrite", "-dDEVICEWIDTHPOINTS=144",
                                   "-dDEVICEHEIGHTPOINTS=72", "-dFIXEDMEDIA", "-o", pdf, "-c",
                                   "0 0 1 setrgbcolor 0 0 144 72 rectfill showpage "
                                   "1 0 0 setrgbcolor 0 0 72 72 rectfill showpage"}),
            0);
  const std::string tiff = dir.file("spot.tif");
  qelvo_test::TiffSpec spec;
  spec.width = 600;
  spec.height = 300;
  spec.samples = 5;
  spec.photometric = 5;  // separated (CMYK) with one extra sample
  spec.extra_samples = {0};
  spec.x_resolution = spec.y_resolution = 300.0f;
  spec.resolution_unit = 2;
  qelvo_test::write_tiff(tiff, spec);

  qelvo_test::PreviewService<> s(8);
  std::vector<std::string> ids;
  for (const ryn::gui::FileImportSpec& source :
       {ryn::gui::FileImportSpec{kArtwork, 0, 1, ""}, ryn::gui::FileImportSpec{pdf, 1, 2, ""},
        ryn::gui::FileImportSpec{tiff, 0, 1, ""}}) {
    PreparationRow row = make_file_preparation_row(*s, source);
    EXPECT_EQ(row.copies_text, "1 copy");
    EXPECT_EQ(row.size_text, "Loading...");
    ids.push_back(row.id);
    s->preparation_rows.push_back(row);
    ensure_row_metadata_requested(*s, row);
  }
  ASSERT_TRUE(s.poll_until([&] {
    for (const std::string& id : ids) {
      if (!s->find_row(id)->thumbnail.is_valid()) return false;
    }
    return true;
  }));

  const ryn::DisplayUnits units = ryn::parse_display_units(s->rip_settings.display_units);
  for (const std::string& id : ids) {
    const PreparationRow& row = *s->find_row(id);
    const RuntimeFilePreviewMeta* meta = file_preview_meta_for_row(*s, row);
    ASSERT_NE(meta, nullptr) << row.title;
    ASSERT_TRUE(meta->loaded) << row.title;
    const auto [w, h] = print_size_in_for_row(*s, row);
    EXPECT_EQ(row.size_text,
              ryn::format_size_for_display(w, h, units, ryn::default_display_decimals(units)));
    const double dpi = effective_dpi_for_row(*s, row);
    EXPECT_GT(dpi, 0.0) << row.title;
    EXPECT_EQ(row.dpi_text, resolution_label_text(dpi)) << row.title;
    EXPECT_EQ(row.dpi_band_key, dpi_band_key(dpi)) << row.title;
    EXPECT_EQ(row.copies_text, "1 copy");
    const std::int32_t tw = row.thumbnail.width;
    const std::int32_t th = row.thumbnail.height;
    EXPECT_LE(std::max(tw, th), kRowThumbnailSide) << row.title;
    EXPECT_EQ(row.thumbnail_width_px, tw);
  }
  const PreparationRow& png = *s->find_row(ids[0]);
  EXPECT_TRUE(png.has_alpha) << "the artwork's soft edges";
  const PreparationRow& page = *s->find_row(ids[1]);
  EXPECT_EQ(page.page_index, 1);
  EXPECT_EQ(page.page_count, 2);
  EXPECT_FALSE(page.has_alpha);
  // Auto Crop (on by default) trims the unpainted right half of the 2 x 1 inch page.
  EXPECT_EQ(file_preview_meta_for_row(*s, page)->content_bounds.width,
            file_preview_meta_for_row(*s, page)->pixel_width / 2);
  EXPECT_TRUE(page.crop_active);
  EXPECT_EQ(page.size_text,
            ryn::format_size_for_display(1.0, 1.0, units, ryn::default_display_decimals(units)));
  const PreparationRow& spot = *s->find_row(ids[2]);
  const RuntimeFilePreviewMeta* tiff_meta = file_preview_meta_for_row(*s, spot);
  EXPECT_TRUE(tiff_meta->has_extra_channels);
  EXPECT_EQ(tiff_meta->channel_count, 5);
  EXPECT_FLOAT_EQ(tiff_meta->print_width_in, 2.0f);
  EXPECT_EQ(spot.dpi_text, "300+");
  EXPECT_EQ(spot.dpi_band_key, "dpi:300.000000");
  EXPECT_EQ(spot.thumbnail.width, 108);  // 600 x 300 reduced to the list's size
  EXPECT_EQ(spot.thumbnail.height, 54);
}

// The straight colour of a picture's pixel at (x, y).
ryn::qtui::StraightRgba pixel_at(const ryn::qtui::PreviewImage& image, std::int32_t x,
                                 std::int32_t y) {
  return ryn::qtui::straight_rgba_from_word(
      (*image.shared_pixels)[static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
                             static_cast<std::size_t>(x)]);
}

// A CMYK document whose left half holds only its spot channel "Orange" and whose right half only
// cyan. Where only the spot is, the film of a printer without an ink for it gets white ink alone:
// the row's thumbnail, its preview raster and its detail preview show white there, not orange.
// With a printer that prints the spot in its first spot ink slot they show the orange, drawn
// again as soon as the row's job has that printer.
TEST(ArtworkRows, ASpotChannelIsPreviewedAsItPrints) {
  qelvo_test::TempDir dir("qelvo_spot_preview");
  const std::string psd = dir.file("orange.psd");
  qelvo_test::write_raw_cmyk_psd(psd, 120, 60, 5, qelvo_test::unicode_alpha_names_resource({"Orange"}),
                                 [](std::uint32_t c, std::uint32_t x, std::uint32_t) {
                                   const bool spot_half = x < 60;
                                   return (spot_half && c == 4) || (!spot_half && c == 0) ? 255 : 0;
                                 });
  qelvo_test::PreviewService<> s(8);
  PreparationRow added = make_file_preparation_row(*s, {psd, 0, 1, ""});
  const std::string id = added.id;
  s->preparation_rows.push_back(added);
  ensure_row_metadata_requested(*s, added);
  ASSERT_TRUE(s.poll_until([&] { return s->find_row(id)->thumbnail.is_valid(); }));
  const RuntimeFilePreviewMeta meta = *file_preview_meta_for_row(*s, *s->find_row(id));
  EXPECT_EQ(meta.spot_channels, std::vector<std::string>{"Orange"});
  const ryn::qtui::StraightRgba white{255, 255, 255, 255}, orange{255, 128, 0, 255},
      cyan{0, 255, 255, 255};
  // The row's pictures: its thumbnail, its preview raster and its detail preview.
  const auto pictures = [&] {
    const PreparationRow row = *s->find_row(id);
    std::vector<ryn::qtui::PreviewImage> out = {row.thumbnail};
    out.push_back(render_preview_raster(psd, 0, row.spot_inks_drawn).image);
    (void)detail_preview_for_row(*s, row, meta);
    EXPECT_TRUE(s.poll_until([&] {
      apply_detail_preview_results(*s);
      return detail_preview_for_row(*s, row, meta).is_valid();
    }));
    out.push_back(detail_preview_for_row(*s, row, meta));
    return out;
  };
  for (const ryn::qtui::PreviewImage& picture : pictures()) {
    SCOPED_TRACE(picture.width);
    ASSERT_TRUE(picture.is_valid());
    EXPECT_EQ(pixel_at(picture, picture.width / 4, picture.height / 2), white);
    EXPECT_EQ(pixel_at(picture, picture.width * 3 / 4, picture.height / 2), cyan);
  }
  // The printer of the job prints the spot in its first slot of spot inks: the window's next look
  // at the row draws its pictures again.
  ryn::JobSettings& job = s->job_settings;
  job.device = {ryn::DeviceBoard::BYHX, ryn::PrintHead::i3200};
  job.output_channel_map = ryn::full_output_channel_map(job.device);
  {
    SnapshotRowTexts texts(*s);
    PreparationRow shown = *s->find_row(id);
    texts.refresh(shown);
    EXPECT_EQ(shown.spot_note, "");
  }
  ASSERT_TRUE(s.poll_until([&] {
    const PreparationRow& row = *s->find_row(id);
    return pixel_at(row.thumbnail, row.thumbnail.width / 4, row.thumbnail.height / 2) == orange;
  }));
  EXPECT_EQ(s->find_row(id)->spot_inks_drawn, 1u);
  for (const ryn::qtui::PreviewImage& picture : pictures()) {
    SCOPED_TRACE(picture.width);
    EXPECT_EQ(pixel_at(picture, picture.width / 4, picture.height / 2), orange);
    EXPECT_EQ(pixel_at(picture, picture.width * 3 / 4, picture.height / 2), cyan);
  }
}

}  // namespace

namespace {

using namespace ryn::gui::runtime;
using ryn::qtui::PreparationRow;

// What the main window pulls: the snapshot shows the selected file's single-file sheet with its
// picture, and a selected nest's sheets once its layout is applied.
// A file name holding bidirectional controls (U+202E turns "abc<RLO>def.png" into what reads as
// "abcgnp.fed"; an archive entry "z<RLO>FDP.png" reads as "zgnp.PDF") is shown without them: its
// row's title, and the caption of its preview, which the title makes. The row keeps the path as
// it is, to read the file by.
TEST(ArtworkRows, ANameWithBidirectionalControlsIsShownWithoutThem) {
  const std::string rlo = "\u202E";
  const struct {
    std::string path;
    std::uint32_t pages;
    std::string title;
  } cases[] = {
      {"/art/n05_abc" + rlo + "def.png", 1, "n05_abcdef.png"},
      {"/cache/zip_1/z" + rlo + "FDP.png", 1, "zFDP.png"},
      {"/art/\u2066\u200F\u061Cscan\u2069\u200E.pdf", 3, "scan.pdf p. 2/3"},
      {"/art/\u202A\u202B\u202C\u202D\u2067\u2068plain.tif", 1, "plain.tif"},
  };
  qelvo_test::PreviewService<> s;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    const std::uint32_t page = c.pages > 1 ? 1 : 0;
    const PreparationRow row = make_file_preparation_row(*s, page_import_spec(c.path, page, c.pages));
    EXPECT_EQ(row.title, c.title);
    EXPECT_EQ(row.subtitle, c.path);
    EXPECT_EQ(single_picture_sheet_title(row.title, 2.0f, 1.0f, ryn::DisplayUnits::in).find(rlo),
              std::string::npos);
  }
}

TEST(ArtworkRows, SnapshotsShowTheSelection) {
  QELVO_REQUIRE_SETUP(std::filesystem::exists(kArtwork),
                      kArtwork << " (Debian package openclipart-png)");
  qelvo_test::PreviewService<> s(8);
  s.hooks->rebuild = [](ProductQtRuntimeService& service) { rebuild_preview(service); };
  const std::optional<std::string> id = s->hooks().add_file_row(*s, {kArtwork, 0, 1, ""});
  ASSERT_TRUE(id.has_value());
  ryn::qtui::MainWindowSnapshot snapshot;
  const auto poll = [&](const std::function<bool()>& done) {
    for (int i = 0; i < 3000; ++i) {
      snapshot = s->build_main_window_snapshot();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  ASSERT_TRUE(poll([&] { return s->find_row(*id)->thumbnail.is_valid(); }));
  (void)s->select_preparation_rows({*id});
  ASSERT_TRUE(poll([&] {
    return snapshot.preview_sheets.size() == 1 && snapshot.preview_sheets[0].items.size() == 1 &&
           snapshot.preview_sheets[0].items[0].thumbnail_image.is_valid() &&
           preview_state(*s).detail_previews.size() == 0;
  }));
  EXPECT_EQ(snapshot.preview_sheets[0].id, *id + ":single");
  EXPECT_TRUE(snapshot.preview_sheets_shown);
  EXPECT_EQ(snapshot.preview_title, snapshot.preview_sheets[0].title);

  PreparationRow nest;
  nest.id = "nest:1";
  nest.kind = "nest";
  nest.title = "Puzzle";
  nest.nest_mode = "box";
  s->preparation_rows.push_back(nest);
  PreparationRow member = *s->find_row(*id);
  member.id = "nestfile:1:" + *id;
  member.kind = "nest_file";
  member.parent_id = "nest:1";
  s->preparation_rows.push_back(member);
  (void)s->select_preparation_rows({"nest:1"});
  ASSERT_TRUE(poll([&] {
    return !snapshot.preview_sheets.empty() && !snapshot.nesting_recalculating;
  })) << snapshot.preview_title;
  EXPECT_EQ(snapshot.preview_sheets[0].items[0].source_id, member.id);
  EXPECT_EQ(s->find_row("nest:1")->copies_text.rfind("1 file | ", 0), 0u);
}

}  // namespace
