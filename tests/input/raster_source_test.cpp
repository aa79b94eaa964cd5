/*
 * Checks that a raster source, which hands out an image by rows or regions, returns the same bytes
 * as loading the whole image at once. Helpers read a source in bands or tiles and put the pieces
 * back together, and the result is compared with the loaded pixels. Other tests watch how the rows
 * are obtained, through the read mode text, the counters and the full-image flag. Several change,
 * cut or replace a file between opening and reading, so there the order of open, change and read
 * is what is being tested.
 */
#include "input/sources/raster_source.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>

#include "input/base/byte_source.h"
#include "input/decode/image_loader.h"
#include "input/loader_test_files.h"
#include "input/pdf/pdf_render_service.h"
#include "input/png_fixture.h"
#include "input/psd_fixture.h"
#include "input/sources/raster_source_internal.h"
#include "input/tiff_fixture.h"
#include "input/codecs/tiff_reader.h"
#include "support/peak_memory.h"

namespace ryn {
namespace {

using qelvo_test::error_of;
using qelvo_test::TempDir;

// Bands of 7 or 10 rows and tiles of 13 x 11 do not divide this size, so the reads at the right
// and bottom edges are shorter than the others.
constexpr std::uint32_t kWidth = 61;
constexpr std::uint32_t kHeight = 43;

// Gives one string such as "255:Red@0 255:Green@1 ", so a difference in role, name, index or order
// shows up in a single comparison.
std::string channels_text(const std::vector<ChannelInfo>& channels) {
  std::string out;
  for (const auto& ch : channels) {
    out += std::to_string(ch.role) + ":" + ch.name + "@" + std::to_string(ch.index) + " ";
  }
  return out;
}

// Rows read in bands of `band`, in the given order, assembled top to bottom.
std::vector<std::uint8_t> read_in_bands(RasterSource& src, std::uint32_t band, bool backwards) {
  const auto& m = src.metadata();
  const std::size_t stride = static_cast<std::size_t>(m.width) * m.channel_count;
  std::vector<std::uint8_t> image(stride * m.height);
  std::vector<std::uint32_t> starts;
  // For 43 rows in bands of 10 the starts are 0, 10, 20, 30 and 40, and the last band has 3 rows.
  // band must not be 0, or the loop would not end.
  for (std::uint32_t y = 0; y < m.height; y += band) starts.push_back(y);
  if (backwards) std::reverse(starts.begin(), starts.end());
  for (std::uint32_t y : starts) {
    const std::uint32_t n = std::min(band, m.height - y);
    std::vector<std::uint8_t> rows;
    std::string error;
    // ASSERT needs a void function, so these are EXPECTs and the loop goes on. The size check
    // before the copy keeps a short or failed read from running past the buffers; its rows then
    // stay zero.
    EXPECT_TRUE(src.read_rows(y, n, rows, &error)) << error;
    EXPECT_EQ(rows.size(), stride * n);
    if (rows.size() == stride * n) std::copy(rows.begin(), rows.end(), image.begin() + y * stride);
  }
  return image;
}

// Reads the image as a grid of regions and pastes them into one buffer. For 61 x 43 with 13 x 11
// tiles that is 5 columns and 4 rows, and the corner tile is 9 x 10.
std::vector<std::uint8_t> read_in_tiles(RasterSource& src, std::uint32_t tw, std::uint32_t th) {
  const auto& m = src.metadata();
  const std::size_t cc = m.channel_count;
  std::vector<std::uint8_t> image(static_cast<std::size_t>(m.width) * m.height * cc);
  for (std::uint32_t y = 0; y < m.height; y += th) {
    for (std::uint32_t x = 0; x < m.width; x += tw) {
      const RasterRegion r{x, y, std::min(tw, m.width - x), std::min(th, m.height - y)};
      std::vector<std::uint8_t> tile;
      std::string error;
      EXPECT_TRUE(src.read_region(r, tile, &error)) << error;
      // The row copies below trust the tile's size, so a wrong one is reported and skipped.
      if (tile.size() != static_cast<std::size_t>(r.width) * r.height * cc) {
        ADD_FAILURE() << "tile size " << tile.size();
        continue;
      }
      for (std::uint32_t row = 0; row < r.height; ++row) {
        // The tile is packed at its own width and the image at the full width, hence r.width in
        // the source offset and m.width in the target.
        std::copy_n(tile.begin() + static_cast<std::ptrdiff_t>(row * r.width * cc), r.width * cc,
                    image.begin() + static_cast<std::ptrdiff_t>(((y + row) * m.width + x) * cc));
      }
    }
  }
  return image;
}

// Compares a source's metadata with the loaded image field by field, pixels excluded. The source's
// colour and alpha flags are reduced to true or false first, and the channel lists are compared as
// text.
void expect_same_shape(const RasterSourceMetadata& m, const LoadedImage& image) {
  EXPECT_EQ(m.path, image.path);
  EXPECT_EQ(m.absolute_path, image.absolute_path);
  EXPECT_EQ(m.safe_name, image.safe_name);
  EXPECT_EQ(static_cast<int>(m.kind), image.kind);
  EXPECT_EQ(m.page_index, image.page_index);
  EXPECT_EQ(static_cast<std::int32_t>(m.page_count), image.page_count);
  EXPECT_EQ(m.width, image.width);
  EXPECT_EQ(m.height, image.height);
  EXPECT_EQ(m.dpi_x, image.x_dpi);
  EXPECT_EQ(m.dpi_y, image.y_dpi);
  EXPECT_EQ(m.channel_count, image.channel_count);
  EXPECT_EQ(m.is_rgb != 0, image.is_rgb);
  EXPECT_EQ(m.is_cmyk != 0, image.is_cmyk);
  EXPECT_EQ(m.is_gray != 0, image.is_grayscale);
  EXPECT_EQ(m.has_alpha != 0, image.has_alpha);
  EXPECT_EQ(channels_text(m.channels), channels_text(image.channels));
}

// ---- every format: bands and tiles equal the full decode ----

class EveryFormat : public ::testing::TestWithParam<std::string> {
 protected:
  // The files are written once and shared by the runs of each format, so a test here must not
  // change them.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    for (const auto& f : qelvo_test::write_format_files(*dir_, kWidth, kHeight)) {
      (*files_)[f.label] = f.path;
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // operator[] gives an empty path for a label that was not written, which the test takes as its
  // sign to skip.
  static std::string path_of(const std::string& label) { return (*files_)[label]; }

  static TempDir* dir_;
  static std::map<std::string, std::string>* files_;
};
TempDir* EveryFormat::dir_ = nullptr;
std::map<std::string, std::string>* EveryFormat::files_ = new std::map<std::string, std::string>;

TEST_P(EveryFormat, BandsAndTilesEqualTheFullDecode) {
  const std::string path = path_of(GetParam());
  if (path.empty()) GTEST_SKIP() << "ImageMagick missing";
  const LoadedImage full = load_image({path, 0});
  // The helpers build images of exactly this size, so a loader result of another size would make
  // the comparisons below meaningless.
  ASSERT_EQ(full.pixels.size(),
            static_cast<std::size_t>(full.width) * full.height * full.channel_count);
  auto src = open_raster_source({path, 0});
  ASSERT_TRUE(src);
  expect_same_shape(src->metadata(), full);

  // One source serves these reads in turn, so each starts from the state the one before left:
  // after the first, the reader has reached the last row and has to go back.
  EXPECT_EQ(read_in_bands(*src, 7, false), full.pixels);
  EXPECT_EQ(read_in_bands(*src, 10, true), full.pixels);  // every band behind the last
  EXPECT_EQ(read_in_bands(*src, kHeight, false), full.pixels);
  EXPECT_EQ(read_in_tiles(*src, 13, 11), full.pixels);
  const RasterSourceStats stats = src->stats();
  // Bands of 7, 10 and 43 rows take 7, 5 and 1 reads. The count may be higher, since a region read
  // can be counted as a row read too; the tiles add exactly 5 x 4 regions.
  EXPECT_GE(stats.row_reads, 7u + 5u + 1u);
  EXPECT_EQ(stats.region_reads, 5u * 4u);

  // The empty read and the bounds, on every source.
  std::vector<std::uint8_t> out = {1, 2};
  // Both the old text and the old bytes must be gone after a successful empty read.
  std::string error = "stale";
  EXPECT_TRUE(src->read_rows(0, 0, out, &error));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(error, "");
  // Row 42 exists and row 43 does not: the range is refused as a whole and not shortened.
  EXPECT_FALSE(src->read_rows(kHeight - 1, 2, out, &error));
  EXPECT_EQ(error, "requested row range is out of bounds");
  EXPECT_FALSE(src->read_rows(kHeight, 1, out, &error));
  EXPECT_EQ(error, "requested row range is out of bounds");
  // 51 + 11 = 62 is one column past the width of 61.
  EXPECT_FALSE(src->read_region({kWidth - 10, 0, 11, 1}, out, &error));
  EXPECT_EQ(error, "requested region is out of bounds");
  // No columns means no bytes, which is a success although the height is 5.
  EXPECT_TRUE(src->read_region({3, 3, 0, 5}, out, &error));
  EXPECT_TRUE(out.empty());
}

INSTANTIATE_TEST_SUITE_P(Formats, EveryFormat,
                         ::testing::Values("png", "png_interlaced", "jpg", "bmp", "webp",
                                           "tif_stripped", "tif_tiled", "tif_cmyk_spot",
                                           "tif_gray_alpha", "psd", "psb"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           // The label becomes part of the test's name, where GoogleTest accepts
                           // letters, digits and underscores; a new label has to keep to these.
                           return info.param;
                         });

TEST(RasterSource, KindsAndReadModes) {
  TempDir dir;
  const auto files = qelvo_test::write_format_files(dir, 20, 9);
  struct Expect {
    const char* label;
    const char* mode;
    bool shareable;
  };
  const Expect expects[] = {
      {"png", "shared libpng streaming row reads", true},
      {"png_interlaced", "fallback full-image decode (interlaced PNG)", true},
      {"jpg", "native WIC CopyPixels rows", false},
      {"bmp", "native WIC CopyPixels rows", false},
      {"webp", "native WIC CopyPixels rows", false},
      {"tif_stripped", "native TIFF partial rows", true},
      {"psd", "Photoshop rows read from the file", true},
  };
  for (const Expect& e : expects) {
    SCOPED_TRACE(e.label);
    std::string path;
    for (const auto& f : files) {
      if (f.label == e.label) path = f.path;
    }
    // A format whose file could not be written is passed over, and the others are still checked.
    if (path.empty()) continue;
    auto src = open_raster_source({path, 0});
    EXPECT_EQ(src->read_mode(), e.mode);
    EXPECT_EQ(src->is_shareable(), e.shareable);
    // Opening has decoded no whole image yet, not even for the interlaced PNG, whose mode already
    // names the fallback.
    EXPECT_EQ(src->has_full_image(), false);
  }

  // Upper-case extensions choose by the lower-cased text; unknown ones are refused.
  const std::string upper = dir.file("UP.PNG");
  std::filesystem::copy_file(dir.file("src.png"), upper);
  EXPECT_EQ(open_raster_source({upper, 0})->read_mode(), "shared libpng streaming row reads");
  // This file is not created: the refusal rests on the extension alone, and its text carries the
  // path.
  const std::string gif = dir.file("a.gif");
  EXPECT_EQ(error_of([&] {
              open_raster_source({gif, 0});
            }),
            "RasterSource: unsupported image extension: " + gif);
  EXPECT_TRUE(is_wic_extension("x.JPEG"));
  EXPECT_TRUE(is_wic_extension("x.webp"));
  EXPECT_FALSE(is_wic_extension("x.png"));
  // The last extension decides, so .bak wins over .jpg.
  EXPECT_FALSE(is_wic_extension("x.jpg.bak"));
}

// A Photoshop document's rows come from the file as they are asked for: opening it reads its
// header and a read its rows, never the image (36 MB here), which the source never holds; a file
// put in place of the one it opened is refused in words.
TEST(RasterSource, PhotoshopRowsComeFromTheFile) {
  TempDir dir;
  const std::string path = dir.file("big.psb");
  constexpr std::uint32_t kW = 3000, kH = 3000;
  qelvo_test::write_raw_cmyk_psb(path, kW, kH);
  // rchar counts the bytes this process has obtained through read calls, so the difference around
  // a step shows what that step read. Where the number cannot be had, both readings are 0.
  const auto bytes_read = [] {
    return qelvo_test::proc_file_number("/proc/self/io", "rchar:").value_or(0);
  };
  const std::uint64_t before_open = bytes_read();
  auto src = open_raster_source({path, 0});
  // The limit is 1 MiB, against 3000 x 3000 x 4 = 36,000,000 bytes of samples.
  EXPECT_LT(bytes_read() - before_open, 1u << 20);
  EXPECT_EQ(src->metadata().channel_count, 4);
  EXPECT_TRUE(src->uses_native_rows());
  EXPECT_FALSE(src->has_full_image());
  EXPECT_EQ(src->held_bytes(), 0u);
  EXPECT_EQ(src->stats().full_decodes, 0u);
  std::vector<std::uint8_t> rows;
  const std::uint64_t before_read = bytes_read();
  ASSERT_TRUE(src->read_rows(1000, 2, rows));
  EXPECT_LT(bytes_read() - before_read, 1u << 20);
  ASSERT_EQ(rows.size(), 2u * kW * 4);
  // The second row starts at byte 12000. Columns 0, 1 and 2999 would show a shift at either end of
  // a row or a mix-up of the four inks.
  for (const std::uint32_t x : {0u, 1u, 2999u})
    for (std::uint32_t c = 0; c < 4; ++c) {
      EXPECT_EQ(rows[(x * 4) + c], qelvo_test::psb_ink(c, x, 1000));
      EXPECT_EQ(rows[((kW + x) * 4) + c], qelvo_test::psb_ink(c, x, 1001));
    }
  // The source is opened inside the measured call, so its own memory counts too. Twelve bands
  // cover the image, 11 of 256 rows and one of 184, and reuse one vector. An empty result means
  // that the growth could not be measured.
  const std::optional<double> growth = qelvo_test::peak_memory_growth_mib([&] {
    auto fresh = open_raster_source({path, 0});
    std::vector<std::uint8_t> band;
    for (std::uint32_t y = 0; y < kH; y += 256) fresh->read_rows(y, std::min(256u, kH - y), band);
  });
  if (growth) { EXPECT_LT(*growth, 16.0); }  // a band of 3 MB, not the image's 34 MiB

  const std::string replacement = dir.file("other.psb");
  // Same writer and same dimensions, so the header's size cannot tell the two files apart: the
  // source has to notice that the path now names another file.
  qelvo_test::write_raw_cmyk_psb(replacement, kW, kH);
  std::filesystem::rename(replacement, path);
  std::string error;
  EXPECT_FALSE(src->read_rows(0, 1, rows, &error));
  EXPECT_EQ(error, "RasterSource(Photoshop): the file changed while it was read");
}

TEST(RasterSource, PngRowCacheAndReopens) {
  TempDir dir;
  const std::string path = dir.file("big.png");
  qelvo_test::write_pattern_png(path, 1000, 1000, false);
  const auto pixels = qelvo_test::pattern_rgba(1000, 1000, false);
  const std::size_t stride = 4000;
  // The expected bytes of n rows from row first on, cut out of the known pattern.
  auto rows_of = [&](std::uint32_t first, std::uint32_t n) {
    return std::vector<std::uint8_t>(pixels.begin() + first * stride,
                                     pixels.begin() + (first + n) * stride);
  };
  auto src = open_raster_source({path, 0});
  std::vector<std::uint8_t> out;
  ASSERT_TRUE(src->read_rows(0, 100, out));
  EXPECT_EQ(out, rows_of(0, 100));
  ASSERT_TRUE(src->read_rows(50, 100, out));  // 50-99 from the cache, 100-149 decoded
  EXPECT_EQ(out, rows_of(50, 100));
  EXPECT_EQ(src->read_mode(), "shared libpng streaming row reads");
  // The reader stands after row 149 and the last 128 rows are 22 to 149, so row 0 can only come
  // from a new pass over the file.
  ASSERT_TRUE(src->read_rows(0, 1000, out));  // behind the cache: one re-open
  EXPECT_EQ(out, pixels);
  ASSERT_TRUE(src->read_rows(900, 100, out));  // inside the last 128 rows
  EXPECT_EQ(out, rows_of(900, 100));
  // Rows 900 to 999 lie within the kept rows 872 to 999, so the count of re-opens stays at 1.
  EXPECT_EQ(src->read_mode(),
            "shared libpng streaming row reads (reopened 1 time(s) for non-sequential access)");
  ASSERT_TRUE(src->read_rows(0, 10, out));  // rows 0-9 were not kept
  EXPECT_EQ(out, rows_of(0, 10));
  EXPECT_EQ(src->read_mode(),
            "shared libpng streaming row reads (reopened 2 time(s) for non-sequential access)");
  // A new pass over the file is not counted as a full decode.
  EXPECT_EQ(src->stats().full_decodes, 0u);
}

TEST(RasterSource, PngFileChangedOrDamagedAfterOpening) {
  TempDir dir;
  const std::string path = dir.file("a.png");
  qelvo_test::write_pattern_png(path, 30, 20, true);
  auto src = open_raster_source({path, 0});
  // The change falls between the open and the first read. One more column is enough for a refusal,
  // and out must come back empty, without its old byte.
  qelvo_test::write_pattern_png(path, 31, 20, true);
  std::vector<std::uint8_t> out = {9};
  std::string error;
  EXPECT_FALSE(src->read_rows(0, 5, out, &error));
  EXPECT_EQ(error, "RasterSource(PNG): metadata changed while reading");
  EXPECT_TRUE(out.empty());

  // Cut in the image data: the rows before the cut read, the damaged one fails, and after the
  // failure the reader starts afresh.
  qelvo_test::write_pattern_png(path, 30, 20, true);
  auto bytes = qelvo_test::read_file_bytes(path);
  auto cut_src = open_raster_source({path, 0});
  // Half of the file still has its header, so the metadata agrees and the failure comes from the
  // image data. Asking for all 20 rows makes the read reach the cut.
  bytes.resize(bytes.size() / 2);
  qelvo_test::write_file_bytes(path, bytes);
  EXPECT_FALSE(cut_src->read_rows(0, 20, out, &error));
  // libpng's message once, without the row reader's own wording around it.
  EXPECT_EQ(error, "RasterSource(PNG): libpng row read failed: unexpected end of PNG stream");
  EXPECT_TRUE(out.empty());

  std::filesystem::remove(path);
  // The error names the missing file, which shows that the failed reader was dropped and the path
  // opened again.
  EXPECT_FALSE(cut_src->read_rows(0, 1, out, &error));
  EXPECT_EQ(error, "RasterSource(PNG): cannot open source: " + path + ": No such file or directory");
}

// A header that claims a huge image over no data: the row reader refuses the file before the
// output rows (or libpng's row buffers) are made for it.
TEST(RasterSource, PngHeaderWithoutItsRowsGetsNoRowBuffer) {
  TempDir dir;
  struct Case {
    std::uint32_t width;
    std::string error;
  };
  // Both are 8-bit RGBA, 4 bytes a pixel. 1073741823 x 4 is just under 2^32 and is refused for the
  // width itself; 268435456 x 4 is 1 GiB, refused because a file of 65 bytes cannot hold it.
  const Case cases[] = {
      {1073741823u, "image row is too wide (1073741823 x 1 pixels)"},
      {268435456u,
       "file is too small for its image size (268435456 x 1 pixels need at least 1040447 bytes "
       "of image data, the file has 65)"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.file("wide.png");
    qelvo_test::write_file_bytes(path, qelvo_test::build_png({c.width, 1, 8, 6, {}, {}, {}, false}));
    // Opening succeeds and reports the claimed width; the refusal comes with the first read.
    auto src = open_raster_source({path, 0});
    EXPECT_EQ(src->metadata().width, c.width);
    std::vector<std::uint8_t> out = {9};
    std::string error;
    EXPECT_FALSE(src->read_rows(0, 1, out, &error));
    EXPECT_EQ(error, "RasterSource(PNG): cannot initialize row reader: libpng row reader failed: " +
                         c.error + ": " + path);
    // Clearing a vector keeps its capacity, so a capacity still at 1 proves that out was not grown
    // in between.
    EXPECT_EQ(out.capacity(), 1u);  // never resized for the claimed row
  }
}

// Read-ahead changes when rows are decoded, never what a read returns: every sequence of reads
// gives the same rows, results, errors and re-open counts with it on as with it off, on a whole
// file and on one cut in its image data.
TEST(RasterSource, PngReadAheadReturnsWhatPlainReadsReturn) {
  TempDir dir;
  const std::string path = dir.file("strip.png");
  const std::string cut = dir.file("cut.png");
  qelvo_test::write_pattern_png(path, 300, 700, true);
  auto bytes = qelvo_test::read_file_bytes(path);
  bytes.resize(bytes.size() * 3 / 5);
  qelvo_test::write_file_bytes(cut, bytes);

  using Reads = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  Reads strips;  // overlapping strips down the image, as the compositor reads them
  // Starts 90 rows apart with 120 rows each overlap by 30; the last strip, at 630, has 70.
  for (std::uint32_t y = 0; y < 700; y += 90) strips.push_back({y, std::min<std::uint32_t>(120, 700 - y)});
  const std::vector<Reads> cases = {
      strips,
      {{0, 100}, {450, 100}, {500, 100}, {690, 10}},        // forward jumps
      {{0, 300}, {200, 50}, {240, 100}, {100, 10}, {0, 5}},  // back inside and behind what is held
      {{0, 700}, {650, 50}, {0, 1}},
      {{0, 10}, {10, 10}, {20, 10}, {30, 600}, {600, 100}},
  };
  for (const std::string& file : {path, cut}) {
    for (std::size_t c = 0; c < cases.size(); ++c) {
      // The two sources get the same reads, so their positions and caches can be compared after
      // each one. New sources for each case keep a failure or re-open out of the next case.
      auto plain = open_raster_source({file, 0});
      auto ahead = open_raster_source({file, 0});
      ahead->set_read_ahead(true);
      for (std::size_t i = 0; i < cases[c].size(); ++i) {
        const auto [first, count] = cases[c][i];
        std::vector<std::uint8_t> a, b;
        std::string ea, eb;
        const bool oa = plain->read_rows(first, count, a, &ea);
        const bool ob = ahead->read_rows(first, count, b, &eb);
        SCOPED_TRACE(file + " case " + std::to_string(c) + " read " + std::to_string(i));
        EXPECT_EQ(oa, ob);
        EXPECT_EQ(ea, eb);
        EXPECT_TRUE(a == b);
        // The mode text carries the number of re-opens, so this compares the counts too.
        EXPECT_EQ(plain->read_mode(), ahead->read_mode());
      }
    }
  }
  // The whole file reads the same as the pattern with read-ahead on, and a cut file fails.
  auto src = open_raster_source({path, 0});
  src->set_read_ahead(true);
  const auto pixels = qelvo_test::pattern_rgba(300, 700, true);
  std::vector<std::uint8_t> whole, part;
  for (const auto& [first, count] : strips) {
    ASSERT_TRUE(src->read_rows(first, count, part));
    // Drops the overlap before the strip is added: the second starts at row 90, so whole shrinks
    // from 120 to 90 rows of 1200 bytes and then grows to 210. This needs the strips in ascending
    // order.
    whole.resize(std::size_t{first} * 1200);
    whole.insert(whole.end(), part.begin(), part.end());
  }
  EXPECT_TRUE(whole == pixels);
  auto cut_src = open_raster_source({cut, 0});
  cut_src->set_read_ahead(true);
  bool failed = false;
  std::string error;
  // Once a read has failed, || skips the remaining ones, so error keeps the text of the first
  // failure.
  for (const auto& [first, count] : strips) failed = failed || !cut_src->read_rows(first, count, part, &error);
  EXPECT_TRUE(failed);
  // rfind from position 0 tests for a prefix; the words after it depend on where the cut falls.
  EXPECT_EQ(error.rfind("RasterSource(PNG): libpng row read failed: ", 0), 0u) << error;
}

TEST(RasterSource, WicFallbackAfterANativeFailure) {
  if (!qelvo_test::have_tool("convert")) GTEST_SKIP() << "ImageMagick missing";
  TempDir dir;
  qelvo_test::write_pattern_png(dir.file("p.png"), 40, 300, false);
  const std::string jpg = dir.file("a.jpg");
  ASSERT_TRUE(qelvo_test::magick({dir.file("p.png"), jpg}));
  auto bytes = qelvo_test::read_file_bytes(jpg);
  bytes.resize(bytes.size() * 2 / 3);
  qelvo_test::write_file_bytes(jpg, bytes);

  // The header probes, the rows run out: the source falls back to a whole decode, which cannot
  // succeed either; the read fails with the decoder's text and no image is kept.
  auto src = open_raster_source({jpg, 0});
  // No row has been read yet, so the missing data is still unnoticed.
  EXPECT_TRUE(src->uses_native_rows());
  std::vector<std::uint8_t> out;
  std::string error;
  EXPECT_FALSE(src->read_rows(0, 300, out, &error));
  EXPECT_FALSE(error.empty());
  // The switch to the fallback stays in force although the fallback failed as well.
  EXPECT_FALSE(src->uses_native_rows());
  EXPECT_EQ(src->read_mode(), "fallback full-image decode (WIC CopyPixels row read failed)");
  EXPECT_FALSE(src->has_full_image());
}

// A TIFF or WIC full-image fallback whose size differs from the metadata is refused: the file was
// replaced after the source was opened.
TEST(RasterSource, WicFallbackOfAReplacedFileIsRefused) {
  if (!qelvo_test::have_tool("convert")) GTEST_SKIP() << "ImageMagick missing";
  TempDir dir;
  qelvo_test::write_pattern_png(dir.file("p.png"), 40, 30, false);
  qelvo_test::write_pattern_png(dir.file("q.png"), 50, 30, false);
  const std::string jpg = dir.file("a.jpg");
  ASSERT_TRUE(qelvo_test::magick({dir.file("p.png"), jpg}));
  ASSERT_TRUE(qelvo_test::magick({dir.file("q.png"), dir.file("b.jpg")}));
  auto src = open_raster_source({jpg, 0});
  std::vector<std::uint8_t> out;
  std::string error;
  // Leaves the decoder past row 10, so the read from row 0 further down has to start over, and
  // that is when the path is opened again.
  ASSERT_TRUE(src->read_rows(10, 10, out, &error)) << error;
  std::filesystem::rename(dir.file("b.jpg"), jpg);
  // Behind the decoder: a new decoder sees other dimensions, the fallback decodes the new file.
  EXPECT_FALSE(src->read_rows(0, 30, out, &error));
  EXPECT_EQ(error, "RasterSource(WIC): metadata changed while reading");
  EXPECT_FALSE(src->has_full_image());
  // The refused image was not kept, so a later read through the other call meets the same refusal.
  EXPECT_FALSE(src->read_region({0, 0, 40, 30}, out, &error));
  EXPECT_EQ(error, "RasterSource(WIC): metadata changed while reading");
}

// A decoder started again reads the file it holds while its path still names that file
// unchanged; a file put in its place, rewritten or removed is opened anew (or refused).
TEST(RasterSource, AnOpenFileKnowsWhetherItsPathStillNamesIt) {
  TempDir dir;
  const std::string path = dir.file("a.bin");
  const auto write = [](const std::string& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
  };
  // The replacement holds the same four bytes, so neither length nor content gives it away. The
  // longer text goes into the same file, where the size differs.
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"unchanged", [] {}},
      {"put in its place", [&] {
         write(dir.file("b.bin"), "abcd");
         std::filesystem::rename(dir.file("b.bin"), path);
       }},
      {"rewritten longer", [&] { write(path, "abcdef"); }},
      {"removed", [&] { std::filesystem::remove(path); }},
  };
  for (const auto& [name, change] : changes) {
    // Each case begins with a fresh file, since the one before may have replaced, lengthened or
    // removed it.
    write(path, "abcd");
    auto file = FileByteSource::open(path);
    ASSERT_NE(file, nullptr) << name;
    change();
    EXPECT_EQ(file->still_names(path), std::string(name) == "unchanged") << name;
  }
}

TEST(RasterSource, FullImageSizeCheck) {
  RasterSourceMetadata m;
  m.width = 5;
  m.height = 3;
  m.channel_count = 4;
  // 5 x 3 x 4 = 60 has to match exactly: a larger buffer is refused just like a smaller one.
  EXPECT_TRUE(raster_source_detail::full_image_matches(m, 60));
  EXPECT_FALSE(raster_source_detail::full_image_matches(m, 59));
  EXPECT_FALSE(raster_source_detail::full_image_matches(m, 61));
  m.width = 0;
  // 0 x 3 x 4 equals the given size of 0, yet an image without width is refused.
  EXPECT_FALSE(raster_source_detail::full_image_matches(m, 0));
}

// A deflate-compressed TIFF whose last strip holds damaged data: its rows fail the native read.
void write_tiff_with_damaged_last_strip(const std::string& path, qelvo_test::TiffSpec spec) {
  // 8 is TIFF's deflate compression. spec is a copy, so the caller's own setting does not change.
  spec.compression = 8;
  qelvo_test::write_tiff(path, spec);
  std::uint64_t last_strip = 0;
  {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    const tmsize_t strips = TIFFNumberOfStrips(tif);
    // Strips are numbered from 0. The offset is where the compressed bytes start in the file, and
    // the file is closed before it is rewritten.
    last_strip = TIFFGetStrileOffset(tif, static_cast<std::uint32_t>(strips - 1));
    TIFFClose(tif);
  }
  auto bytes = qelvo_test::read_file_bytes(path);
  // The two-byte zlib header stays whole and the ten bytes after it are altered. XOR with a
  // non-zero value is certain to change each of them.
  for (std::size_t i = last_strip + 2; i < last_strip + 12 && i < bytes.size(); ++i)
    bytes[i] ^= 0x5A;
  qelvo_test::write_file_bytes(path, bytes);
}

TEST(RasterSource, TiffNativeFailureFallsBackAndCountsRegions) {
  TempDir dir;
  qelvo_test::TiffSpec spec;
  spec.width = 16;
  spec.height = 12;
  spec.rows_per_strip = 4;
  qelvo_test::write_tiff(dir.file("ok.tif"), spec);
  auto src = open_raster_source({dir.file("ok.tif"), 0});
  std::vector<std::uint8_t> out;
  // The region's rows 3 to 6 cross from the first strip (0 to 3) into the second (4 to 7).
  ASSERT_TRUE(src->read_region({2, 3, 5, 4}, out));
  ASSERT_TRUE(src->read_region({0, 0, 16, 12}, out));
  EXPECT_EQ(src->stats().region_reads, 2u);
  // Each region is counted once as a region and once as the row read beneath it.
  EXPECT_EQ(src->stats().row_reads, 2u);
  EXPECT_EQ(src->stats().full_decodes, 0u);

  // Damaged compressed data in the last strip: the native read of its rows fails, the
  // fallback's whole decode fails too, and the source says why.
  const std::string bad_path = dir.file("bad.tif");
  write_tiff_with_damaged_last_strip(bad_path, spec);
  auto bad = open_raster_source({bad_path, 0});
  // Strips are compressed separately, so rows 0 to 3 still read natively. The damage is met at
  // rows 8 to 11, the third strip.
  ASSERT_TRUE(bad->read_rows(0, 4, out));
  std::string error;
  EXPECT_FALSE(bad->read_rows(8, 4, out, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(bad->uses_native_rows());
  EXPECT_EQ(bad->read_mode().rfind("fallback full-image decode (native row read failed: ", 0), 0u)
      << bad->read_mode();
  EXPECT_FALSE(bad->has_full_image());
  // Fallback is final: earlier rows now fail the same way.
  EXPECT_FALSE(bad->read_rows(0, 4, out, &error));
}

// The open reader keeps the directory it read, so its own whole decode always has the opened
// size; a whole decode that loads the file again by its path sees a replacement, and its other
// size is refused rather than served.
TEST(RasterSource, TiffFallbackOfAReplacedFileIsRefused) {
  TempDir dir;
  qelvo_test::TiffSpec spec;
  spec.width = 16;
  spec.height = 12;
  spec.rows_per_strip = 4;
  const std::string path = dir.file("a.tif");
  // An ASSERT in the helper returns from the helper alone; this wrapper stops the test as well.
  ASSERT_NO_FATAL_FAILURE(write_tiff_with_damaged_last_strip(path, spec));
  spec.width = 20;
  qelvo_test::write_tiff(dir.file("b.tif"), spec);

  int loads = 0;
  // The loader passed in does the source's whole decode. It ignores the open reader and reads the
  // path again, and loads counts how often it is called.
  auto src = raster_source_detail::make_tiff_raster_source(path, [&](TiffReader&) {
    ++loads;
    TiffReader again;
    again.open(path);
    return again.read_image();
  });
  std::vector<std::uint8_t> out;
  std::string error;
  ASSERT_TRUE(src->read_rows(0, 4, out, &error)) << error;
  // The first strip is undamaged, so its rows came natively and no whole decode was asked for.
  EXPECT_EQ(loads, 0);
  std::filesystem::rename(dir.file("b.tif"), path);

  // The damaged strip sends the source to the loader, which now finds a 20 x 12 image where 16 x
  // 12 was opened.
  EXPECT_FALSE(src->read_rows(8, 4, out, &error));
  EXPECT_EQ(error, "RasterSource(TIFF): metadata changed while reading");
  EXPECT_EQ(loads, 1);
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(src->has_full_image());
  // A refused image does not count as a full decode.
  EXPECT_EQ(src->stats().full_decodes, 0u);
  // Nothing was kept: the next read loads again and is refused the same way.
  EXPECT_FALSE(src->read_region({0, 0, 16, 12}, out, &error));
  EXPECT_EQ(error, "RasterSource(TIFF): metadata changed while reading");
  EXPECT_EQ(loads, 2);
  EXPECT_FALSE(src->has_full_image());
}

TEST(RasterSource, TiffWithAPhotoshopLayerServesTheRestoredCanvas) {
  TempDir dir;
  qelvo_test::TiffSpec spec;
  spec.width = 6;
  spec.height = 4;
  spec.image_source_data = qelvo_test::photoshop_layer_tag();
  qelvo_test::write_tiff(dir.file("layer.tif"), spec);
  auto src = open_raster_source({dir.file("layer.tif"), 0});
  EXPECT_EQ(src->read_mode(), "fallback full-image decode (Photoshop TIFF private layer alpha)");
  EXPECT_FALSE(src->uses_native_rows());
  EXPECT_TRUE(src->has_full_image());
  // The image is decoded while opening, so the counter is 1 before the first read. It must still
  // be 1 after the bands and tiles below, which are served from that one image.
  EXPECT_EQ(src->stats().full_decodes, 1u);
  EXPECT_EQ(src->metadata().channel_count, 4);
  EXPECT_EQ(channels_text(src->metadata().channels), "255:Red@0 255:Green@1 255:Blue@2 6:Alpha@3 ");
  const LoadedImage full = load_image({dir.file("layer.tif"), 0});
  expect_same_shape(src->metadata(), full);
  EXPECT_EQ(full.pixels, qelvo_test::photoshop_layer_canvas());
  EXPECT_EQ(read_in_bands(*src, 3, true), full.pixels);
  EXPECT_EQ(read_in_tiles(*src, 4, 3), full.pixels);
  EXPECT_EQ(src->stats().full_decodes, 1u);
}

TEST(RasterSource, TiffRowConversions) {
  RasterMeta gray;
  gray.samples_per_pixel = 2;
  gray.channels = {{channel_role::kNone, "Gray", 0}, {channel_role::kAlpha, "Alpha", 1}};
  // Two pixels of gray and alpha. Each gray value is written three times and its alpha once, so
  // 10, 200 becomes 10, 10, 10, 200.
  const std::vector<std::uint8_t> samples = {10, 200, 20, 100};
  EXPECT_EQ(raster_source_detail::widen_gray_rows(gray, 2, 1, samples),
            (std::vector<std::uint8_t>{10, 10, 10, 200, 20, 20, 20, 100}));
  // A width of 3 needs 3 x 2 = 6 samples and 4 are given, which throws instead of reading past the
  // end.
  EXPECT_EQ(error_of([&] { raster_source_detail::widen_gray_rows(gray, 3, 1, samples); }),
            "RasterSource(TIFF): grayscale row buffer size mismatch");

  RasterSourceMetadata m;
  m.width = 2;
  m.channel_count = 3;
  m.spot_inverted = 1;
  // S at index 1 is turned over: 255 - 2 = 253 and 255 - 5 = 250. C is no spot and stays, and X
  // names index 7, outside a pixel of 3 channels, so it is passed over.
  m.channels = {
      {channel_role::kCyan, "C", 0}, {channel_role::kSpot, "S", 1}, {channel_role::kSpot, "X", 7}};
  std::vector<std::uint8_t> rows = {1, 2, 3, 4, 5, 6};
  raster_source_detail::reinvert_spot_rows(m, 1, rows);
  EXPECT_EQ(rows, (std::vector<std::uint8_t>{1, 253, 3, 4, 250, 6}));
  std::vector<std::uint8_t> short_rows = {1, 2, 3};
  raster_source_detail::reinvert_spot_rows(m, 1, short_rows);  // too short: untouched
  EXPECT_EQ(short_rows, (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST(RasterSource, PdfPagesThroughTheRenderService) {
  qelvo_test::FakePdfRenderService pdf;
  pdf.result = qelvo_test::pattern_pdf_page(kWidth, kHeight);
  pdf.result.spot_white_coverage.assign(static_cast<std::size_t>(kWidth) * kHeight, 0);
  for (std::size_t i = 0; i < pdf.result.spot_white_coverage.size(); ++i) {
    // The product wraps at 256. Neighbours differ by 31 and rows by 61 x 31 = 1891, which is 99
    // after wrapping, so a shift by one column or row shows.
    pdf.result.spot_white_coverage[i] = static_cast<std::uint8_t>(i * 31);
  }
  const LoadedImage full = load_image_pdf("/tmp/doc.pdf", 1, pdf);
  auto src = open_pdf_raster_source("/tmp/doc.pdf", 1, pdf);
  // The loader and the open rendered the page once each. This has to be checked before the next
  // open adds to the count.
  EXPECT_EQ(pdf.renders.load(), 2);
  expect_same_shape(src->metadata(), full);
  EXPECT_EQ(src->metadata().channel_count, 5);
  EXPECT_EQ(src->read_mode(), "cached PDF raster row reads");
  EXPECT_EQ(src->stats().full_decodes, 1u);
  EXPECT_EQ(read_in_bands(*src, 6, true), full.pixels);
  EXPECT_EQ(read_in_tiles(*src, 17, 9), full.pixels);
  std::vector<std::uint8_t> out;
  const auto before = src->stats();
  ASSERT_TRUE(src->read_region({1, 1, 2, 2}, out));
  // A region of two rows adds a single row read, not one for each row.
  EXPECT_EQ(src->stats().row_reads, before.row_reads + 1);

  // Alters what the fake renders from here on, so the next open gets a page without width.
  pdf.result.page.pixel_width = 0;
  EXPECT_EQ(error_of([&] { open_pdf_raster_source("/tmp/doc.pdf", 0, pdf); }),
            "ImageLoader(PDF): renderer produced empty raster geometry");
  // Without a renderer the factory fails with the loader's text.
  const std::string message = error_of([&] { open_raster_source({"/tmp/none.pdf", 0}); });
  EXPECT_EQ(message.rfind("ImageLoader: failed to rasterize PDF '/tmp/none.pdf': ", 0), 0u)
      << message;
}

TEST(RasterSource, HostileFilesFailConstruction) {
  TempDir dir;
  const std::vector<std::uint8_t> junk = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'g'};
  // The bytes are the same for each name; the extension picks the decoder, and each has to throw
  // while opening, not at the first read.
  for (const char* name : {"x.png", "x.jpg", "x.bmp", "x.webp", "x.tif", "x.psd", "x.psb"}) {
    SCOPED_TRACE(name);
    qelvo_test::write_file_bytes(dir.file(name), junk);
    const std::string message = error_of([&] { open_raster_source({dir.file(name), 0}); });
    EXPECT_NE(message, "<no exception>");
  }
  // A missing file names itself.
  const std::string message = error_of([&] { open_raster_source({dir.file("gone.tif"), 0}); });
  EXPECT_NE(message.find(dir.file("gone.tif")), std::string::npos) << message;
}

}  // namespace
}  // namespace ryn

namespace ryn {
namespace {

// A real page through the process's render service, when it can render.
TEST(RasterSource, RenderedPdfPageBandsEqualTheLoadedPage) {
  if (!qelvo_test::have_tool("gs")) GTEST_SKIP() << "ghostscript missing";
  if (!pdf_render_service().status().available) GTEST_SKIP() << "no PDF renderer";
  TempDir dir;
  const std::string ps = dir.file("page.ps");
  // PostScript units are 1/72 inch, so a page is 1/2 x 1/3 inch. The two pages differ in colour
  // and rectangle, so serving the wrong page would change the pixels.
  const std::string text =
      "%!PS\n<< /PageSize [36 24] >> setpagedevice\n"
      "0.2 0.5 0.9 setrgbcolor 4 4 20 12 rectfill showpage\n"
      "<< /PageSize [36 24] >> setpagedevice 1 0 0 setrgbcolor 10 2 8 8 rectfill showpage\n";
  qelvo_test::write_file_bytes(ps, std::vector<std::uint8_t>(text.begin(), text.end()));
  const std::string pdf = dir.file("doc.pdf");
  ASSERT_TRUE(qelvo_test::run_tool({"gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER",
                                    "-sDEVICE=pdfwrite", "-sOutputFile=" + pdf, ps}));
  const LoadedImage full = load_image({pdf, 1});
  EXPECT_EQ(full.kind, 3);
  EXPECT_EQ(full.page_index, 1);
  EXPECT_EQ(full.page_count, 2);
  // 1/2 inch gives 150 pixels and 1/3 inch gives 100, which is a rendering at 300 dpi.
  EXPECT_EQ(full.width, 150u);
  EXPECT_EQ(full.height, 100u);
  auto src = open_raster_source({pdf, 1});
  expect_same_shape(src->metadata(), full);
  // Bands of 9 leave a last band of one row; tiles of 40 x 33 leave a last column 30 wide and a
  // last row 1 high.
  EXPECT_EQ(read_in_bands(*src, 9, true), full.pixels);
  EXPECT_EQ(read_in_tiles(*src, 40, 33), full.pixels);
}

}  // namespace
}  // namespace ryn
