/*
 * Pins the exact text of the nesting cache keys and the eviction rules of the caches that use such
 * keys. The keys build on each other: the contour key is embedded whole in the placement and
 * layout keys, so a change to a source's pixels or crop reaches all three. Two small fixtures feed
 * the golden strings, and later tests vary one input at a time to show which key reacts. The
 * contour, layout and placement caches are reached through free functions and outlive a single
 * test, so their tests use their own key prefixes and fill to the bound before judging eviction.
 */
#include "nesting/vector_nest_cache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>

#include "support/temp_dir.h"

namespace ryn {
namespace {

// The pixel buffer holds 2 x 1 pixels of four bytes each. The quantity of 0 is deliberate input:
// the golden keys print it as qty=1, so zero and one copy share a key.
NestSource rgba_source() {
  NestSource s;
  s.source_id = "s1";
  s.title = "Star";
  s.image_path = "/tmp/x.png";
  s.width_in = 10.5f;
  s.height_in = 2.25f;
  s.quantity = 0;
  s.page_index = 0;
  s.page_count = 1;
  s.source_width_px = 1200;
  s.source_height_px = 800;
  s.crop = {0, 0, 1200, 800};
  s.rgba_pixels = {1, 2, 3, 4, 5, 6, 7, 8};
  s.rgba_width = 2;
  s.rgba_height = 1;
  s.rgba_crop = {0, 0, 2, 1};
  s.rgba_signature = 0xabc;
  return s;
}

// The print size has six fixed decimals here, while the placement and layout keys write the same
// size in short form, as w=10.5. The signature 0xabc is padded to 16 hex digits.
const std::string kContourKey =
    "qt_vector_contour_v4_adaptive_preview_simplify|path=/tmp/x.png|page=0"
    "|print=10.500000x2.250000|source_px=1200x800|crop=0,0,1200,800|contour_crop=0,0,2,1"
    "|rgba=2x1:0000000000000abc";

// Shared by the placement and layout goldens. Sheet length, gap and the zero top and bottom
// margins are not set by the fixture, so changed job setting defaults show up here.
const std::string kSheetFields =
    "|sheet_w=23|usable_w=22.5|max_length=120|gap=0.5|margin_l=0.25|margin_r=0.25|margin_t=0"
    "|margin_b=0";

NestLayoutRequest one_source_request() {
  NestLayoutRequest r;
  r.nest_id = "n7";
  r.title = "Shirts";
  r.display_units = 1;
  r.sources = {rgba_source()};
  r.job_settings.sheet_margin_left_in = 0.25f;
  r.job_settings.sheet_margin_right_in = 0.25f;
  return r;
}

// These strings are compared in full, so a reordered field, a new default or another number format
// fails the test even when the keys would still be distinct.
TEST(VectorNestKeys, GoldenKeyTexts) {
  EXPECT_EQ(contour_cache_key(rgba_source()), kContourKey);

  const NestLayoutRequest r = one_source_request();
  // Page index and page count are joined as 0/1. The contour key comes last and brings its own
  // separators with it.
  const std::string source_part =
      "|w=10.5|h=2.25|qty=1|page=0/1|px=1200x800|crop=0,0,1200,800|contour_key=" + kContourKey;
  EXPECT_EQ(placement_cache_key(r, r.job_settings, 23.0f, 22.5f),
            "qt_vector_placement_v7|mode=mixed|max_sheets=40" + kSheetFields +
                "|placement_step=0.25|placement=1|sources=1|src=s1" + source_part);
  // Floats are written with nine significant digits, so 0.2f appears as 0.200000003.
  EXPECT_EQ(layout_cache_key(r, r.job_settings, 23.0f, 22.5f),
            "qt_vector_layout_v7|mode=mixed|nest=n7|title=Shirts|units=1|max_preview=1" +
                kSheetFields + "|placement=1|sources=1|src=s1|title=Star|path=/tmp/x.png" +
                source_part +
                "|thumb=none|annotations|item_labels_enabled=0|item_label_placement=both"
                "|item_label_offset_in=0.200000003|item_label_font_height_in=0.300000012"
                "|label_edge_margin_in=0.5|label_color_rgb=922136|label_font_family=Arial"
                "|label_bold=1|label_italic=0|label_underline=0|sheet_label_enabled=0"
                "|sheet_label_placement=both|sheet_label_offset_in=0.200000003"
                "|sheet_label_font_height_in=0.400000006|sheet_label_logo_enabled=1"
                "|sheet_label_logo_path=|sheet_label_logo_height_in=0.699999988"
                "|sheet_label_counter_enabled=1");

  ContourNestSettings settings{23.0, 120.0, 0.5, 0.25, 40, {0.0, 90.0}, 10000, {}};
  ContourPart part;
  part.id = "ignored";
  part.render_w = 2;
  part.render_h = 1;
  part.qty = 3;
  part.contour = {{0, 0}, {1.5, 2}};
  // The last point covers the number extremes: 1e-5 switches to exponent form, and a NaN
  // coordinate still gets a fixed text instead of breaking the key.
  part.components = {{{0, 0}, {1, 0}, {1e-5, std::numeric_limits<double>::quiet_NaN()}}};
  EXPECT_EQ(group_backend_key(settings, part),
            "qt_vector_group_backend_v1|sheet_w=23|max_length=120|gap=0.5|placement_step=0.25"
            "|max_sheets=40|max_candidates=10000|default_rotations=2|r=0|r=90|render_w=2"
            "|render_h=1|qty=3|shape_rotations=0|contour_n=2|x=0|y=0|x=1.5|y=2"
            "|components_count=1|components_n=3|x=0|y=0|x=1|y=0|x=1e-05|y=nan|preview_count=0"
            "|holes_count=0");
  // The id stays out of the group key, so equal shapes with equal settings and quantity can share
  // one result under different ids.
  part.id = "other";
  EXPECT_EQ(group_backend_key(settings, part).find("other"), std::string::npos);
}

TEST(VectorNestKeys, PresentationChangesOnlyTheLayoutKey) {
  const NestLayoutRequest base = one_source_request();
  const auto placement = [](const NestLayoutRequest& r) {
    return placement_cache_key(r, r.job_settings, 23.0f, 22.5f);
  };
  const auto layout = [](const NestLayoutRequest& r) {
    return layout_cache_key(r, r.job_settings, 23.0f, 22.5f);
  };
  // Each variant departs from the base in one respect. The thumbnail needs width, height, stride
  // and pixels together, because an incomplete one is keyed as none and would leave the layout key
  // equal to the base.
  std::vector<NestLayoutRequest> variants(6, base);
  variants[0].sources[0].title = "Other";
  variants[1].title = "Other";
  variants[2].display_units = 2;
  variants[3].sources[0].thumbnail.width = 1;
  variants[3].sources[0].thumbnail.height = 1;
  variants[3].sources[0].thumbnail.stride = 4;
  variants[3].sources[0].thumbnail.pixels = {0xff000000u};
  variants[4].sheet_annotations.sheet_label_enabled = true;
  // The preview asks for 8 sheets, the RIP for 40: one placement serves both.
  variants[5].max_preview_sheets = 40;
  for (const NestLayoutRequest& v : variants) {
    EXPECT_EQ(placement(v), placement(base));
    EXPECT_NE(layout(v), layout(base));
  }
  // Item labels never show on vector previews, so they do not enter the layout key.
  NestLayoutRequest labels = base;
  labels.sheet_annotations.item_labels_enabled = true;
  EXPECT_EQ(layout(labels), layout(base));
  // Grouping changes where parts may go, unlike the variants above, so it has to split the
  // placement key too.
  NestLayoutRequest grouped = base;
  grouped.grouped = true;
  EXPECT_NE(placement(grouped), placement(base));
  EXPECT_NE(placement(grouped).find("|mode=grouped|"), std::string::npos);
}

// A stored signature of 0 means not yet computed, and the key then hashes the pixel bytes itself.
// The loop repeats that hash: xor the byte first, then multiply, wrapping at 64 bits. Another seed
// or order would give one image two keys.
TEST(VectorNestKeys, StoredAndComputedPixelSignaturesGiveTheSameKey) {
  NestSource computed = rgba_source();
  computed.rgba_signature = 0;
  NestSource stored = rgba_source();
  std::uint64_t h = 1469598103934665603ULL;
  for (std::uint8_t b : stored.rgba_pixels) h = (h ^ b) * 1099511628211ULL;
  stored.rgba_signature = h;
  EXPECT_EQ(contour_cache_key(computed), contour_cache_key(stored));
  EXPECT_NE(contour_cache_key(computed), kContourKey);
}

// Without pixels the contour key falls back to the file: an empty path gives file=empty, and a
// path that cannot be read gives question marks rather than an error.
TEST(VectorNestKeys, FileSignatures) {
  NestSource none;
  EXPECT_TRUE(contour_cache_key(none).ends_with("|contour_crop=0,0,0,0|file=file=empty"));
  EXPECT_EQ(source_file_signature("/nonexistent/qelvo/file.png"), "size=?;mtime=?");

  qelvo_test::TempDir dir("vnest_sig");
  const std::string path = (dir.path() / "a.png").string();
  // The temporary stream closes at the end of the statement, so all five bytes are on disk before
  // the signature reads the size.
  std::ofstream(path) << "12345";
  const std::string sig = source_file_signature(path);
  ASSERT_TRUE(sig.starts_with("size=5;mtime=")) << sig;
  // The prefix size=5;mtime= is 13 characters long, which the assertion above guarantees before
  // the rest is parsed as a number.
  const std::string ticks = sig.substr(13);
  // 100 ns ticks since 1601: a file written now has about 1.3e17 of them.
  EXPECT_GT(std::stoll(ticks), 130000000000000000LL);
  // Going from five to six bytes changes the signature even if both writes land on the same time
  // tick.
  std::ofstream(path) << "123456";
  EXPECT_NE(source_file_signature(path), sig);
}

// Stride counts bytes, so two pixels of four bytes need at least 8 and a stride of 7 is refused.
// One stored pixel is likewise too few for a 2 x 1 image.
TEST(VectorNestKeys, UnusableThumbnailsAreNone) {
  qtui::PreviewImage good;
  good.width = 2;
  good.height = 1;
  good.stride = 8;
  good.pixels = {1, 2};
  EXPECT_TRUE(thumbnail_key_part(good).starts_with("2x1:"));
  qtui::PreviewImage empty, short_pixels = good, narrow = good;
  short_pixels.pixels = {1};
  narrow.stride = 7;
  for (const qtui::PreviewImage* image : {&empty, &short_pixels, &narrow}) {
    EXPECT_EQ(thumbnail_key_part(*image), "none");
  }
  // Pixels may sit in either field; the key follows their content, not where they are held.
  qtui::PreviewImage shared = good;
  shared.pixels.clear();
  shared.shared_pixels = std::make_shared<const std::vector<std::uint32_t>>(good.pixels);
  EXPECT_EQ(thumbnail_key_part(shared), thumbnail_key_part(good));
}

TEST(VectorNestKeys, NumberFormats) {
  EXPECT_EQ(format_key_real(23.0), "23");
  EXPECT_EQ(format_key_real(1e-5), "1e-05");
  EXPECT_EQ(format_key_real(1.0 / 3.0), "0.333333333");
  // Infinity shares the text nan with NaN, so non-finite values are not told apart in a key.
  EXPECT_EQ(format_key_real(std::numeric_limits<double>::infinity()), "nan");
  EXPECT_EQ(format_crop_rect({0, 0, 1200, 800}), "0,0,1200,800");
  EXPECT_EQ(format_hash_hex(0xabc), "0000000000000abc");
  std::string out;
  write_polygon_key_fields(out, "contour", {{0, 0}, {1.5, 2}});
  EXPECT_EQ(out, "|contour_n=2|x=0|y=0|x=1.5|y=2");
}

// Age counts from a key's first insertion. With a bound of 3, storing a, b, c and then a again
// keeps a oldest, so d pushes out a and b survives. The return value of store is the number of
// entries evicted.
TEST(VectorNestCaches, BoundEvictsTheOldestFirstInsertion) {
  BoundedKeyCache<int> cache(3);
  EXPECT_EQ(cache.store("a", 1), 0u);
  cache.store("b", 2);
  cache.store("c", 3);
  cache.store("a", 10);  // replaced, not made younger
  int value = 0;
  ASSERT_TRUE(cache.find("a", value));
  EXPECT_EQ(value, 10);
  EXPECT_EQ(cache.store("d", 4), 1u);
  EXPECT_FALSE(cache.find("a", value));
  EXPECT_TRUE(cache.find("b", value));
  EXPECT_EQ(cache.size(), 3u);
}

// Filling the cache to its bound first displaces whatever earlier tests left, so the next store
// must evict exactly the entry ending in 0.
TEST(VectorNestCaches, ContourCacheCountsAndEvicts) {
  const std::string prefix = "contour-cache-test-";
  CoverageContour contour;
  contour.message = "first";
  for (std::size_t i = 0; i < kContourCacheBound; ++i) {
    store_cached_contour(prefix + std::to_string(i), contour);
  }
  // The counters keep running across tests, so the checks compare against this snapshot instead of
  // absolute values.
  const ContourCacheStats before = contour_cache_stats();
  EXPECT_EQ(before.entries, kContourCacheBound);
  store_cached_contour(prefix + "last", contour);
  ContourCacheStats after = contour_cache_stats();
  EXPECT_EQ(after.evictions, before.evictions + 1);
  EXPECT_EQ(after.stores, before.stores + 1);
  EXPECT_EQ(after.entries, kContourCacheBound);

  CoverageContour out;
  // A miss must leave the caller's object as it was.
  out.message = "untouched";
  EXPECT_FALSE(find_cached_contour(prefix + "0", out));
  EXPECT_EQ(out.message, "untouched");
  EXPECT_TRUE(find_cached_contour(prefix + "1", out));
  EXPECT_EQ(out.message, "first");
  after = contour_cache_stats();
  EXPECT_EQ(after.hits, before.hits + 1);
  EXPECT_EQ(after.misses, before.misses + 1);
}

// Both loops run through i equal to the bound, storing one entry too many, so entry 0 is gone and
// entry 1 is the oldest left.
TEST(VectorNestCaches, LayoutAndPlacementCachesKeepTheirBounds) {
  gui::runtime::ProductGuiNestingPreviewCompletion completion;
  completion.ok = true;
  for (std::size_t i = 0; i <= kLayoutCacheBound; ++i) {
    // The index stored as error text proves that the entry found belongs to its key.
    completion.error = std::to_string(i);
    store_cached_layout("layout-cache-test-" + std::to_string(i), completion);
  }
  EXPECT_EQ(layout_cache_size(), kLayoutCacheBound);
  gui::runtime::ProductGuiNestingPreviewCompletion out;
  EXPECT_FALSE(find_cached_layout("layout-cache-test-0", out));
  ASSERT_TRUE(find_cached_layout("layout-cache-test-1", out));
  EXPECT_EQ(out.error, "1");
  EXPECT_TRUE(out.ok);

  NestLayoutResult layout;
  layout.sheets.resize(2);
  NestingReport report;
  report.backend_name = "b";
  for (std::size_t i = 0; i <= kPlacementCacheBound; ++i) {
    store_cached_placement("placement-cache-test-" + std::to_string(i), layout, report);
  }
  EXPECT_EQ(placement_cache_size(), kPlacementCacheBound);
  CachedPlacement entry;
  EXPECT_FALSE(find_cached_placement("placement-cache-test-0", entry));
  ASSERT_TRUE(find_cached_placement("placement-cache-test-1", entry));
  EXPECT_EQ(entry.key, "placement-cache-test-1");
  EXPECT_EQ(entry.layout.sheets.size(), 2u);
  EXPECT_EQ(entry.report.backend_name, "b");
}

}  // namespace
}  // namespace ryn
