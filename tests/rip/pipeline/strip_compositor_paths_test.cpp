// Reading paths and parallelism: the low-memory row path against the full-load path (rows read
// counted), serial / chunk-parallel / band-parallel byte identity, the byte budget of the caches,
// row-read fallback, and labels that draw no ink.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <tuple>

#include "compositor_test_support.h"
#include "rip/pipeline/compositor_internals.h"
#include "core/logger.h"

namespace ryn {
namespace {

using test::FakeSources;
using test::item_at;
using test::make_image;
using test::ScopedEnv;

// An RGBA image with smooth gradients, a soft-edged alpha and a transparent corner.
LoadedImage gradient_rgba(std::uint32_t w, std::uint32_t h, std::int32_t kind, int seed) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(std::size_t{y} * w + x) * 4];
      p[0] = static_cast<std::uint8_t>((x * 7 + seed * 31) & 0xFF);
      p[1] = static_cast<std::uint8_t>((y * 5 + seed * 17) & 0xFF);
      p[2] = static_cast<std::uint8_t>((x + y * 3 + seed) & 0xFF);
      p[3] = (x + y < 6) ? 0 : static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (x + y) * 9));
    }
  return make_image(w, h, true, {255, 255, 255, 6}, std::move(px), kind);
}

std::vector<std::vector<std::uint8_t>> all_bytes(const ComposedStrip& s) {
  auto out = s.planes;
  out.push_back(s.spot_white_marker);
  return out;
}

Sheet sheet_of(std::vector<SheetItem> items) {
  Sheet sheet;
  sheet.items = std::move(items);
  return sheet;
}

TEST(StripCompositorPaths, SerialChunkAndBandCompositionGiveIdenticalBytes) {
  // Same pictures read whole (prepared rasters), as large row sources (band kernel) and at
  // several thread settings.
  FakeSources whole("par_whole");
  FakeSources rows("par_rows");
  FakeSources wic("par_wic");
  std::vector<SheetItem> items_whole, items_rows, items_wic;
  for (int i = 0; i < 4; ++i) {
    const std::string name = "g" + std::to_string(i) + ".pdf";
    const std::string a = whole.add(name, gradient_rgba(120, 90, image_kind::kPdf, i));
    const std::string b = rows.add(name, gradient_rgba(120, 90, image_kind::kPdf, i), true);
    const std::string j =
        wic.add("g" + std::to_string(i) + ".jpg", gradient_rgba(120, 90, image_kind::kRaster, i));
    items_wic.push_back(item_at(j, 10 + i * 260, 5 + i, 250, 200 - i * 20, 100));
    // Items scaled up and down; each 250 x 200 compose pixels, side by side.
    items_whole.push_back(item_at(a, 10 + i * 260, 5 + i, 250, 200 - i * 20, 100));
    items_rows.push_back(item_at(b, 10 + i * 260, 5 + i, 250, 200 - i * 20, 100));
  }
  auto cfg = test::small_config(1100);
  cfg.strip_h_px = 160;
  struct Mode {
    const char* parallel;
    const char* threads;
    int sources;  // 0 decoded whole, 1 large row sources, 2 WIC-class (worker pools)
  } modes[] = {{"off", nullptr, 0}, {"force", "3", 0}, {"force", "4", 1},  {"off", nullptr, 1},
               {"force", "1", 1},   {"force", "2", 2}, {"off", nullptr, 2}};
  std::vector<std::vector<std::vector<std::uint8_t>>> results;
  for (const Mode& m : modes) {
    ScopedEnv p("RYN_RIP_PARALLEL_COMPOSE_ITEMS", m.parallel);
    ScopedEnv t("RYN_RIP_COMPOSE_THREADS", m.threads);
    cfg.parallelism = compose_parallelism_for(read_rip_run_environment());
    StripCompositor c(cfg);
    FakeSources& fs = m.sources == 0 ? whole : m.sources == 1 ? rows : wic;
    c.set_source_access(fs.access());
    c.set_sheet_items(sheet_of(m.sources == 0   ? items_whole
                               : m.sources == 1 ? items_rows
                                                : items_wic));
    std::vector<std::vector<std::uint8_t>> bytes;
    // In force mode with row sources an item's 150-odd rows in the first strip split into bands.
    if (m.sources == 1 && std::string(m.parallel) == "force" && m.threads &&
        std::string(m.threads) == "4") {
      EXPECT_GT(item_band_thread_count(150, 250, cfg.parallelism), 1u);
    }
    for (std::uint32_t y0 = 0; y0 < 220; y0 += 160)
      for (auto& plane : all_bytes(c.compose_strip(y0, 0))) bytes.push_back(plane);
    results.push_back(bytes);
  }
  for (std::size_t i = 1; i < results.size(); ++i)
    EXPECT_EQ(results[i], results[0]) << "mode " << i;
}

TEST(StripCompositorPaths, BandSplitRules) {
  RipRunEnvironment env;
  env.compose_threads = "4";
  {
    env.parallel_compose_items = "FORCE";
    const ComposeParallelism p = compose_parallelism_for(env);
    EXPECT_EQ(item_band_thread_count(300, 10, p), 4u);
    EXPECT_EQ(item_band_thread_count(127, 10, p), 1u);
  }
  {
    env.parallel_compose_items = "Disable";
    EXPECT_EQ(item_band_thread_count(300, 100000, compose_parallelism_for(env)), 1u);
  }
  {
    env.parallel_compose_items.reset();
    const ComposeParallelism p = compose_parallelism_for(env);
    EXPECT_EQ(item_band_thread_count(300, 1000, p), 1u);  // below 2,097,152 pixels
    EXPECT_EQ(item_band_thread_count(3000, 1000, p), 4u);
  }
  EXPECT_EQ(parse_compose_threads(std::string("99x")), 16u);
  // Without the variable: items up to the worker cap, bands up to half the hardware count.
  env.compose_threads.reset();
  for (const auto& [hardware, items, bands] :
       {std::tuple{0u, 2u, 2u}, {6u, 6u, 3u}, {32u, 12u, 8u}}) {
    env.hardware_threads = hardware;
    const ComposeParallelism p = compose_parallelism_for(env);
    EXPECT_EQ(p.item_threads, items) << hardware;
    EXPECT_EQ(p.band_threads, bands) << hardware;
  }
}

TEST(StripCompositorPaths, LargeTiffRowPathEqualsFullLoadAndReadsOnlyNeededRows) {
  // 2049 x 2048 is above the 4,194,303-pixel threshold.
  const std::uint32_t W = 2049, H = 2048;
  FakeSources whole("tiff_whole");
  FakeSources rows("tiff_rows");
  const std::string a = whole.add("big.tif", gradient_rgba(W, H, image_kind::kTiff, 3));
  const std::string b = rows.add("big.tif", gradient_rgba(W, H, image_kind::kTiff, 3), true);
  auto cfg = test::small_config(W);
  cfg.strip_h_px = 256;
  StripCompositor full(cfg), low(cfg);
  full.set_source_access(whole.access());
  low.set_source_access(rows.access());
  full.set_sheet_items(sheet_of({item_at(a, 0, 0, W, H, 100)}));
  low.set_sheet_items(sheet_of({item_at(b, 0, 0, W, H, 100)}));
  low.set_profiling(true);
  const auto src = rows.source(b);
  for (std::uint32_t y0 : {0u, 512u, 1792u}) {
    const std::uint64_t before = src->rows_read;
    EXPECT_EQ(all_bytes(low.compose_strip(y0, 0)), all_bytes(full.compose_strip(y0, 0))) << y0;
    // 1:1 sampling: a strip's rows plus the next one for the lower bilinear tap.
    EXPECT_EQ(src->rows_read - before, y0 + 256 < H ? 257u : 256u) << y0;
  }
  EXPECT_EQ(rows.loads.count(b), 0u);  // never decoded whole
  EXPECT_EQ(low.stats_snapshot()[static_cast<std::size_t>(CompositorStat::comp_lowmem_items)], 3u);
}

TEST(StripCompositorPaths, RowReadFailureFallsBackToFullLoad) {
  FakeSources src("rowfail");
  const std::string path = src.add("f.pdf", gradient_rgba(20, 20, image_kind::kPdf, 1), true, true);
  FakeSources ref("rowfail_ref");
  const std::string path2 = ref.add("f.pdf", gradient_rgba(20, 20, image_kind::kPdf, 1));
  std::vector<std::string> warns;
  ScopedLogSink sink(Logger::instance(), [&](LogLevel l, const std::string& line) {
    if (l == LogLevel::WARN) warns.push_back(line);
  });
  StripCompositor c(test::small_config(30)), r(test::small_config(30));
  c.set_source_access(src.access());
  r.set_source_access(ref.access());
  c.set_sheet_items(sheet_of({item_at(path, 2, 2, 20, 20, 100)}));
  r.set_sheet_items(sheet_of({item_at(path2, 2, 2, 20, 20, 100)}));
  EXPECT_EQ(all_bytes(c.compose_strip(0, 30)), all_bytes(r.compose_strip(0, 30)));
  ASSERT_FALSE(warns.empty());
  EXPECT_NE(warns[0].find("StripCompositor: PDF low-memory row read fallback for '" + path +
                          "': unknown row-read error [fake rows]"),
            std::string::npos)
      << warns[0];
}

// A file replaced under its RIP after its first rows were read (as its source opened, or at a
// later read) is not loaded whole in its new state, which would rip another file than the one
// the RIP started with: the strip fails, saying why.
TEST(StripCompositorPaths, ASourceChangedUnderItsRowsStopsTheRipInsteadOfLoadingItAgain) {
  const std::string why =
      "PdfRenderer(Poppler): PDF page 1 cannot be read to its end: the file changed while it was "
      "read (it was replaced or written again); remove it from the list and add it again once it "
      "is complete";
  for (const bool at_open : {true, false}) {
    SCOPED_TRACE(at_open ? "at open" : "at a row read");
    FakeSources src(at_open ? "changed_open" : "changed_rows");
    const std::string path =
        src.add("f.pdf", gradient_rgba(20, 20, image_kind::kPdf, 1), true, true, why);
    CompositorSourceAccess access = src.access();
    if (at_open) {
      access.open_raster_source = [&](const ImageSourceRef&) -> std::shared_ptr<ItemRasterSource> {
        throw std::runtime_error(why);
      };
    }
    StripCompositor c(test::small_config(30));
    c.set_source_access(access);
    c.set_sheet_items(sheet_of({item_at(path, 2, 2, 20, 20, 100)}));
    std::string error;
    try {
      c.compose_strip(0, 30);
    } catch (const std::exception& e) {
      error = e.what();
    }
    EXPECT_EQ(error, "StripCompositor: cannot render source '" + path + "': " + why);
    EXPECT_EQ(src.loads.count(path), 0u);
  }
}

// A PDF page whose reader the renderer refused, or whose renderer was stopped from outside, is
// not loaded whole instead: that is the same renderer on a raster of the whole page, which needs
// more memory and, for a long page, fails with words of its own that hide the reader's. The
// strip fails in the reader's words, which reach the window.
TEST(StripCompositorPaths, APdfPageItsRendererDidNotGiveIsNotLoadedWholeInstead) {
  for (const std::string& why :
       {std::string("ImageLoader: failed to rasterize PDF 'f.pdf': PdfRenderer(Poppler): PDF "
                    "page 1 was not rendered: the PDF renderer was stopped from outside (signal "
                    "9, by another program or by the system when memory ran short); try again"),
        std::string("ImageLoader: failed to rasterize PDF 'f.pdf': PdfRenderer(Poppler): PDF "
                    "page 1 is refused: its graphics states are nested more than 1024 levels "
                    "deep")}) {
    SCOPED_TRACE(why);
    FakeSources src("pdf_refused");
    const std::string path = src.add("f.pdf", gradient_rgba(20, 20, image_kind::kPdf, 1));
    CompositorSourceAccess access = src.access();
    access.open_raster_source = [&](const ImageSourceRef&) -> std::shared_ptr<ItemRasterSource> {
      throw std::runtime_error(why);
    };
    StripCompositor c(test::small_config(30));
    c.set_source_access(access);
    c.set_sheet_items(sheet_of({item_at(path, 2, 2, 20, 20, 100)}));
    std::string error;
    try {
      c.compose_strip(0, 30);
    } catch (const std::exception& e) {
      error = e.what();
    }
    EXPECT_EQ(error, "StripCompositor: cannot render source '" + path + "': " + why);
    EXPECT_EQ(src.loads.count(path), 0u);
  }
}

// A source whose file is replaced after the run first read it (renamed over, as a program that
// saves atomically does) is not read in its new state by a later sheet of the run, nor by a
// later strip that opens it again: the RIP stops, saying why. A new run reads the file as it is.
TEST(StripCompositorPaths, ASourceReplacedWithinARunStopsItsLaterReads) {
  const std::string why =
      "the file changed while it was ripped (it was replaced or written again since this RIP "
      "first read it); remove it from the list and add it again once it is complete";
  for (const bool next_sheet : {true, false}) {
    SCOPED_TRACE(next_sheet ? "next sheet" : "next strip");
    FakeSources src(next_sheet ? "replaced_sheet" : "replaced_strip");
    const std::string path = src.add("a.png", gradient_rgba(10, 10, image_kind::kRaster, 1));
    const Sheet sheet = sheet_of({item_at(path, 0, 0, 10, 40, 100)});
    auto run = std::make_shared<CompositorCaches>(default_source_cache_budget());
    auto first = std::make_unique<StripCompositor>(test::small_config(30), run);
    first->set_source_access(src.access());
    first->set_sheet_items(sheet);
    first->compose_strip(0, 20);

    const std::filesystem::path other = src.dir() / "other.png";
    std::ofstream(other, std::ios::binary) << "a.png";  // the same size and bytes, another file
    std::filesystem::rename(other, path);
    StripCompositor* reader = first.get();
    std::unique_ptr<StripCompositor> second;
    if (next_sheet) {
      second = std::make_unique<StripCompositor>(test::small_config(30), run);
      second->set_source_access(src.access());
      second->set_sheet_items(sheet);
      reader = second.get();
    }
    std::string error;
    try {
      reader->compose_strip(next_sheet ? 0 : 20, 20);
    } catch (const std::exception& e) {
      error = e.what();
    }
    EXPECT_EQ(error, "StripCompositor: cannot render source '" + path + "': " + why);

    StripCompositor next_run(test::small_config(30));
    next_run.set_source_access(src.access());
    next_run.set_sheet_items(sheet);
    EXPECT_NO_THROW(next_run.compose_strip(0, 20));
    EXPECT_NO_THROW(next_run.compose_strip(20, 20));
  }
}

// A source is held from the first strip that reads it to the last: A, done after the first
// strip, is released then, while D's prepared raster stays for the strips to come, without its
// decoded image (let go once the raster is kept: the strips blit the raster alone). With room
// for D alone, C's entries evict it (made again when next read), and the strips are the same
// bytes.
TEST(StripCompositorPaths, SourcesReleasedAfterTheirLastStripAndBudgetKeepsOutput) {
  FakeSources src("budget");
  const std::string d = src.add("d.png", gradient_rgba(10, 10, image_kind::kRaster, 1));
  const std::string a = src.add("a.png", gradient_rgba(10, 10, image_kind::kRaster, 2));
  const std::string cpath = src.add("c.png", gradient_rgba(10, 10, image_kind::kRaster, 3));
  // D spans rows 0..49 and is loaded first (oldest); A ends at row 10; C starts at row 20.
  const Sheet sheet = sheet_of({item_at(d, 0, 0, 10, 50, 100), item_at(a, 20, 0, 10, 10, 100),
                                item_at(cpath, 40, 20, 10, 10, 100)});
  auto cfg = test::small_config(60);
  std::vector<std::vector<std::vector<std::uint8_t>>> outputs;
  for (bool tight : {false, true}) {
    SCOPED_TRACE(tight ? "room for D alone" : "roomy");
    src.loads.clear();
    StripCompositor c(cfg);
    c.set_source_access(src.access());
    c.set_sheet_items(sheet);
    std::vector<std::vector<std::uint8_t>> out;
    std::uint64_t d_bytes = 0;
    for (std::uint32_t y0 : {0u, 20u, 40u}) {
      for (auto& p : all_bytes(c.compose_strip(y0, 10))) out.push_back(p);
      if (y0 == 0) {
        // D's prepared raster alone; A's are gone.
        EXPECT_EQ(c.cached_image_count(), 0u);
        EXPECT_EQ(c.cached_raster_count(), 1u);
        d_bytes = c.cached_bytes();
        if (tight) c.set_cache_byte_budget(d_bytes);
      }
      EXPECT_LE(c.cached_bytes(), tight ? d_bytes : c.cache_byte_budget());
    }
    outputs.push_back(out);
    EXPECT_EQ(src.loads[d], tight ? 2 : 1);  // roomy: D stays while strips still need it
    EXPECT_EQ(src.loads[a], 1);
    EXPECT_EQ(src.loads[cpath], 1);
    EXPECT_EQ(c.cached_bytes(), 0u);  // every source done
  }
  EXPECT_EQ(outputs[0], outputs[1]);
}

// Large row sources (PDF pages) stacked down a sheet are each held from the first strip that
// reads them to the last and opened once: in order, with halo rows composed again by the next
// strip, and bottom strip first. The strips are the bytes composed with every source kept.
TEST(StripCompositorPaths, RowSourcesHeldFromTheirFirstStripToTheirLast) {
  FakeSources src("lifetime");
  // A covers rows 0..29, B 20..59 (beside A), C 70..89.
  const std::string a = src.add("a.pdf", gradient_rgba(20, 30, image_kind::kPdf, 1), true);
  const std::string b = src.add("b.pdf", gradient_rgba(20, 40, image_kind::kPdf, 2), true);
  const std::string c = src.add("c.pdf", gradient_rgba(20, 20, image_kind::kPdf, 3), true);
  const Sheet sheet = sheet_of({item_at(a, 0, 0, 20, 30, 100), item_at(b, 25, 20, 20, 40, 100),
                                item_at(c, 0, 70, 20, 20, 100)});
  struct Strip {
    std::uint32_t y0, rows;
    std::size_t held_after;  // row sources held once it is composed
  };
  struct Case {
    const char* what;
    StripOrder order;
    std::vector<Strip> strips;
  } cases[] = {
      {"top down", {}, {{0, 20, 1}, {20, 20, 1}, {40, 20, 0}, {60, 20, 1}, {80, 20, 0}}},
      // Strips of 20 rows with 4 halo rows: A, ending at row 30, is read again by the second.
      {"halo rows",
       {false, 8},
       {{0, 24, 2}, {16, 28, 1}, {36, 28, 1}, {56, 28, 1}, {76, 24, 0}}},
      {"bottom first", {true, 0}, {{80, 20, 1}, {60, 20, 0}, {40, 20, 1}, {20, 20, 1}, {0, 20, 0}}},
  };
  // By first row and rows.
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<std::vector<std::uint8_t>>> kept;
  {
    auto cfg = test::small_config(50);
    StripCompositor everything(cfg);
    everything.set_source_access(src.access());
    everything.set_sheet_items(sheet);
    for (const Case& k : cases)
      for (const Strip& strip : k.strips)
        kept.emplace(std::make_pair(strip.y0, strip.rows),
                     all_bytes(everything.compose_strip(strip.y0, strip.rows)));
  }
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto cfg = test::small_config(50);
    cfg.strip_order = k.order;
    StripCompositor comp(cfg);
    comp.set_source_access(src.access());
    comp.set_sheet_items(sheet);
    src.opens.clear();
    for (const Strip& strip : k.strips) {
      EXPECT_EQ(all_bytes(comp.compose_strip(strip.y0, strip.rows)),
                kept[std::make_pair(strip.y0, strip.rows)])
          << strip.y0;
      EXPECT_EQ(comp.cached_source_count(), strip.held_after) << strip.y0;
    }
    EXPECT_EQ(src.opens[a], 1);
    EXPECT_EQ(src.opens[b], 1);
    EXPECT_EQ(src.opens[c], 1);
  }
}

// The readers a worker thread keeps open from strip to strip (the thread-bound WIC-class ones)
// are closed once no strip to come reads their source.
TEST(StripCompositorPaths, AWorkersOpenReadersCloseAfterTheirLastStrip) {
  FakeSources src("worker_readers");
  const std::string a = src.add("a.pdf", gradient_rgba(20, 30, image_kind::kPdf, 1), true);
  const std::string b = src.add("b.pdf", gradient_rgba(20, 30, image_kind::kPdf, 2), true);
  StripCompositor c(test::small_config(50));
  c.set_source_access(src.access());
  c.set_sheet_items(sheet_of({item_at(a, 0, 0, 20, 30, 100), item_at(b, 0, 40, 20, 30, 100)}));
  SourceScratch scratch;
  scratch.sources.push_back({"sig-a", compositor_source_key(a, 0), src.source(a)});
  scratch.sources.push_back({"sig-b", compositor_source_key(b, 0), src.source(b)});
  c.compose_strip(0, 20);
  CompositorInternals::forget_finished_sources(c, scratch);
  EXPECT_EQ(scratch.sources.size(), 2u);  // both still to come
  c.compose_strip(20, 20);
  CompositorInternals::forget_finished_sources(c, scratch);
  ASSERT_EQ(scratch.sources.size(), 1u);
  EXPECT_EQ(scratch.sources.front().signature, "sig-b");
  c.compose_strip(40, 40);
  CompositorInternals::forget_finished_sources(c, scratch);
  EXPECT_TRUE(scratch.sources.empty());
}

// The sheets of one run compose with the run's caches: a source decoded for one sheet serves the
// next that the run said would read it, a new sheet does not empty the caches, the last sheet to
// read the source releases it, and the strips are the same as with caches of their own.
TEST(StripCompositorPaths, SheetsOfARunShareOneSourceCache) {
  FakeSources src("shared");
  const std::string a = src.add("a.png", gradient_rgba(10, 10, image_kind::kRaster, 1));
  const Sheet first_sheet = sheet_of({item_at(a, 0, 0, 10, 10, 100)});
  const Sheet second_sheet = sheet_of({item_at(a, 5, 2, 10, 10, 100)});
  const auto cfg = test::small_config(30);
  auto strips = [&](const std::shared_ptr<CompositorCaches>& shared) {
    std::vector<std::vector<std::uint8_t>> out;
    for (const Sheet* sheet : {&first_sheet, &second_sheet}) {
      StripCompositor c(cfg);
      c.set_source_access(src.access());
      if (shared) c.share_source_cache(shared);
      c.set_sheet_items(*sheet);
      for (auto& p : all_bytes(c.compose_strip(0, 20))) out.push_back(p);
    }
    return out;
  };
  src.loads.clear();
  const auto own = strips(nullptr);
  EXPECT_EQ(src.loads[a], 2);  // each sheet decodes the source again
  src.loads.clear();
  auto run_cache = std::make_shared<CompositorCaches>(default_source_cache_budget());
  run_cache->expect_sheet_sources({compositor_source_key(a, 0)});  // the first sheet's
  run_cache->expect_sheet_sources({compositor_source_key(a, 0)});  // the second's
  EXPECT_EQ(strips(run_cache), own);
  EXPECT_EQ(src.loads[a], 1);
  EXPECT_EQ(run_cache->image_count(), 0u);
  // Told of no sheet to come, the caches release the source after the first sheet's last strip.
  src.loads.clear();
  EXPECT_EQ(strips(std::make_shared<CompositorCaches>(default_source_cache_budget())), own);
  EXPECT_EQ(src.loads[a], 2);
}

// Sheets of a run charging a budget shared with the previews: the sources never hold more than
// their share (nor the two together more than the limit) after any strip, entries are evicted and
// made again, and the strips are the bytes composed with room to spare.
TEST(StripCompositorPaths, SharedBudgetHoldsAndEvictionKeepsTheStrips) {
  FakeSources src("shared-budget");
  std::vector<SheetItem> items;
  for (int i = 0; i < 6; ++i)
    items.push_back(item_at(src.add("s" + std::to_string(i) + ".png",
                                    gradient_rgba(10, 10, image_kind::kRaster, i + 1)),
                            (i % 3) * 12, (i / 3) * 20, 10, 10, 100));
  const Sheet first_sheet = sheet_of(items);
  std::reverse(items.begin(), items.end());
  const Sheet second_sheet = sheet_of(items);
  const auto cfg = test::small_config(40);
  std::uint64_t peak = 0;  // the most the caches held after a strip
  auto strips = [&](const std::shared_ptr<CompositorCaches>& caches,
                    const std::shared_ptr<SourceImageBudget>& budget) {
    // As a run does: both sheets read every source.
    for (int sheet = 0; sheet < 2; ++sheet) {
      std::vector<std::string> keys;
      for (const SheetItem& item : items) keys.push_back(compositor_source_key(item.image_path, 0));
      caches->expect_sheet_sources(keys);
    }
    std::vector<std::vector<std::uint8_t>> out;
    for (const Sheet* sheet : {&first_sheet, &second_sheet}) {
      StripCompositor c(cfg, caches);
      c.set_source_access(src.access());
      c.set_sheet_items(*sheet);
      for (std::uint32_t y0 = 0; y0 < 40; y0 += 5) {
        for (auto& p : all_bytes(c.compose_strip(y0, 5))) out.push_back(p);
        peak = std::max(peak, caches->bytes());
        if (!budget) continue;
        EXPECT_LE(budget->used(SourceImageHolder::sources),
                  budget->share(SourceImageHolder::sources));
        EXPECT_LE(budget->used(), budget->limit());
      }
    }
    return out;
  };
  src.loads.clear();
  auto roomy = std::make_shared<CompositorCaches>(default_source_cache_budget());
  const auto expected = strips(roomy, nullptr);
  const std::uint64_t all = peak;
  ASSERT_GT(all, 0u);
  EXPECT_EQ(roomy->bytes(), 0u);  // the second sheet was the last to read every source
  const int roomy_loads = src.loads[items[0].image_path];

  // Room for about a third of what the run would keep; the previews hold their whole share.
  auto budget = std::make_shared<SourceImageBudget>(all / 3 + 1000, 1000);
  ASSERT_TRUE(budget->try_charge(SourceImageHolder::previews, 1000));
  auto tight = std::make_shared<CompositorCaches>(budget);
  src.loads.clear();
  EXPECT_EQ(strips(tight, budget), expected);
  EXPECT_GT(src.loads[items[0].image_path], roomy_loads);  // evicted and decoded again
  EXPECT_EQ(budget->used(SourceImageHolder::sources), tight->bytes());
  tight.reset();  // the caches give their bytes back
  EXPECT_EQ(budget->used(), 1000u);
}

TEST(StripCompositorPaths, CountLimitEvictsOldestDecodedImage) {
  FakeSources src("count");
  std::vector<SheetItem> items;
  for (int i = 0; i < 33; ++i)
    items.push_back(item_at(
        src.add("i" + std::to_string(i) + ".png", gradient_rgba(2, 2, image_kind::kRaster, i)),
        i * 2, 0, 2, 2, 100));
  StripCompositor c(test::small_config(70));
  c.set_source_access(src.access());
  c.set_sheet_items(sheet_of(items));
  // The images read as the items' strips to come would read them (a strip composed keeps the
  // items' prepared rasters, not their images).
  for (const SheetItem& item : items) {
    CompositorInternals::loaded_image(c, {item.image_path, 0},
                                      CompositorInternals::source_signature(c, item.image_path, 0));
  }
  EXPECT_EQ(c.cached_image_count(), 32u);
  const SourceSignature first = CompositorInternals::source_signature(c, items[0].image_path, 0);
  const SourceSignature last = CompositorInternals::source_signature(c, items[32].image_path, 0);
  src.loads.clear();
  CompositorInternals::loaded_image(c, {items[32].image_path, 0}, last);
  EXPECT_EQ(src.loads[items[32].image_path], 0);  // newest kept
  CompositorInternals::loaded_image(c, {items[0].image_path, 0}, first);
  EXPECT_EQ(src.loads[items[0].image_path], 1);  // oldest was dropped
}

TEST(StripCompositorPaths, LabelThatDrawsNoInkIsSkippedWithOneWarning) {
  FakeSources src("labels");
  const std::string path = src.add("x.png", make_image(1, 1, true, {255, 255, 255}, {0, 0, 0}));
  auto cfg = test::small_config(600, 100);
  cfg.annotations.item_labels_enabled = true;
  cfg.annotations.item_label_placement = "top";
  StripCompositor c(cfg);
  c.set_source_access(src.access());
  SheetItem blank = item_at(path, 10, 100, 300, 50, 100);
  blank.display_name = "\xe2\x80\x83";  // an em space: text that draws no ink
  SheetItem named = item_at(path, 10, 300, 300, 50, 100);
  named.display_name = "Label";
  c.set_sheet_items(sheet_of({blank, named}));
  std::vector<std::string> warns;
  ScopedLogSink sink(Logger::instance(), [&](LogLevel l, const std::string& line) {
    if (l == LogLevel::WARN) warns.push_back(line);
  });
  ComposedStrip s;
  ASSERT_NO_THROW(s = c.compose_strip(0, 400));
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_NE(warns[0].find("label '\xe2\x80\x83'"), std::string::npos) << warns[0];
  // The other label printed: label ink (W raised) somewhere above the named item.
  bool ink = false;
  for (std::uint32_t y = 200; y < 300 && !ink; ++y)
    for (std::uint32_t x = 0; x < s.width && !ink; ++x)
      ink = s.planes[4][std::size_t{y} * s.width + x] != 0;
  EXPECT_TRUE(ink);
  // The label crosses many thin strips of the same sheet: still that one warning. The next
  // sheet warns again, once.
  for (std::uint32_t y = 0; y < 400; y += 7) c.compose_strip(y, 7);
  EXPECT_EQ(warns.size(), 1u);
  c.set_sheet_items(sheet_of({blank, named}));
  for (std::uint32_t y = 0; y < 400; y += 9) c.compose_strip(y, 9);
  EXPECT_EQ(warns.size(), 2u);
}

}  // namespace
}  // namespace ryn

namespace ryn {
namespace {

TEST(StripCompositorPaths, ConcurrentStripsMatchSequentialStrips) {
  FakeSources src("concurrent");
  std::vector<SheetItem> items;
  for (int i = 0; i < 6; ++i) {
    const std::string p = src.add("c" + std::to_string(i % 3) + ".png",
                                  gradient_rgba(40, 30, image_kind::kRaster, i % 3));
    items.push_back(item_at(p, (i % 3) * 70, (i / 3) * 45 + 3, 60 + i, 40, 100));
  }
  auto cfg = test::small_config(220);
  cfg.strip_h_px = 16;
  StripCompositor seq(cfg), par(cfg);
  seq.set_source_access(src.access());
  par.set_source_access(src.access());
  seq.set_sheet_items(sheet_of(items));
  par.set_sheet_items(sheet_of(items));
  std::vector<std::vector<std::vector<std::uint8_t>>> want;
  for (std::uint32_t y0 = 0; y0 < 96; y0 += 16) {
    want.push_back(all_bytes(seq.compose_strip(y0, 0)));
    // One prepared raster per distinct (source, size), kept while strips to come read it.
    if (y0 == 0) { EXPECT_EQ(seq.cached_raster_count(), 3u); }
  }
  std::vector<std::future<ComposedStrip>> futures;
  for (std::uint32_t y0 = 0; y0 < 96; y0 += 16)
    futures.push_back(
        std::async(std::launch::async, [&par, y0] { return par.compose_strip(y0, 0); }));
  for (std::size_t i = 0; i < futures.size(); ++i)
    EXPECT_EQ(all_bytes(futures[i].get()), want[i]) << i;
  // Every strip done, nothing is held.
  EXPECT_EQ(par.cached_raster_count(), 0u);
  EXPECT_EQ(par.cached_image_count(), 0u);
}

}  // namespace
}  // namespace ryn

namespace ryn {
namespace {

TEST(StripCompositorPaths, PreparedRasterBuiltInRowBandsEqualsSerialBuildThroughIcc) {
  const std::string profile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
  FakeSources src("bands_icc");
  const std::string p = src.add("big.png", gradient_rgba(90, 70, image_kind::kRaster, 5));
  auto cfg = test::small_config(320);
  cfg.strip_h_px = 300;
  std::vector<std::vector<std::vector<std::uint8_t>>> results;
  for (const char* mode : {"off", "force"}) {
    ScopedEnv par("RYN_RIP_PARALLEL_COMPOSE_ITEMS", mode);
    ScopedEnv threads("RYN_RIP_COMPOSE_THREADS", "4");
    StripCompositor c(cfg);
    c.set_source_access(src.access());
    c.set_sheet_items(sheet_of({item_at(p, 5, 0, 300, 260, 100)}));
    IccSettings icc;
    icc.enabled = std::filesystem::exists(profile);
    icc.output_profile = icc.enabled ? profile : "";
    c.set_icc_settings(icc);
    results.push_back(all_bytes(c.compose_strip(0, 0)));
  }
  EXPECT_EQ(results[0], results[1]);
}

}  // namespace
}  // namespace ryn
