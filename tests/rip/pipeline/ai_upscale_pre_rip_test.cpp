// The AI upscale pass before a sheet is ripped: which items it replaces, how it refuses, its
// cache, and the printed result with the stand-in upscaler.

#include "rip/pipeline/ai_upscale_pre_rip.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "ai/ai_upscale_cache.h"
#include "input/decode/image_decode_service.h"
#include "rip/pipeline/stream_rip.h"
#include "sheet_rip_support.h"
#include "support/error_of.h"
#include "support/fake_upscaler.h"
#include "support/run_quiet.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

using namespace ryn;
using namespace ryn::sheet_test;
using qelvo_test::error_of;
using qelvo_test::FakeUpscaler;
using qelvo_test::ScopedEnv;
using qelvo_test::TempDir;

// Collects log lines from DEBUG up while it lives; with() then picks those that contain a text. It
// changes the level of the process-wide logger, so the old level is kept and restored.
class Lines {
 public:
  Lines() : old_(Logger::instance().min_level.load()) {
    Logger::instance().min_level = LogLevel::DEBUG;
    // The sink holds a pointer to this object, so the object must stay in place until the
    // destructor has removed the sink.
    id_ = Logger::instance().add_sink([this](LogLevel, const std::string& line) {
      // Sheets ripped in parallel can log from several threads at once.
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line);
    });
  }
  ~Lines() {
    // The sink goes first, before the members it writes to are destroyed.
    Logger::instance().remove_sink(id_);
    Logger::instance().min_level = old_;
  }
  std::vector<std::string> with(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const std::string& l : lines_) {
      if (l.find(text) != std::string::npos) out.push_back(l);
    }
    return out;
  }

 private:
  LogLevel old_;
  std::uint64_t id_ = 0;
  // Mutable so that the const with() can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Shared set-up: upscaling is switched on, the upscaler is a fake, and metadata probes are counted
// on their way to the real function. A test can replace either service before it runs the pass.
class PreRip : public ::testing::Test {
 protected:
  PreRip() {
    settings.image_processing.ai_upscale_enabled = true;
    services.find_runtime = [this] { return fake.runtime(); };
    services.probe_metadata = [this](const std::string& path, std::uint32_t page) {
      ++probes;
      return probe_image_metadata_for_page(path, page);
    };
  }
  // A 40 x 30 PNG printed at 1 x 0.75 in: 40 dpi, below the default threshold.
  std::string low_png(const std::string& name = "low.png") {
    // The printed size decides, not the 96 dpi given to write_png.
    return write_png(dir.path(), name, 40, 30, 96.0f, {200, 40, 40, 255});
  }
  SheetItem item(const std::string& path, float w = 1.0f, float h = 0.75f) {
    return item_at(path, 0.1f, 0.1f, w, h);
  }
  std::vector<std::string> texts;
  std::function<void(const std::string&)> progress() {
    return [this](const std::string& t) { texts.push_back(t); };
  }

  // Declared before home and fake, which take paths from it, and so destroyed after them.
  TempDir dir{"qelvo_pre_rip"};
  ScopedEnv home{"QELVO_CONFIG_HOME", dir.file("config")};
  ScopedEnv pins{"QELVO_AI_UPSCALE_GPU_ID"};
  FakeUpscaler fake{dir.path() / "up"};
  RipSettings settings;
  AiUpscalePreRipServices services;
  int probes = 0;
};

TEST_F(PreRip, OffForTheRipTouchesNothing) {
  // The general switch stays on, so this covers the pre-RIP switch alone; the expected log line
  // shows both.
  settings.image_processing.ai_upscale_pre_rip_enabled = false;
  std::vector<SheetItem> items = {item(low_png()), item(low_png())};
  const std::vector<SheetItem> before = items;
  Lines log;
  const AiUpscalePreRipSummary s = run_ai_upscale_pre_rip(items, settings, progress(), services);
  EXPECT_EQ(s.candidates + s.replaced + s.skipped, 0u);
  EXPECT_EQ(items[0].image_path, before[0].image_path);
  EXPECT_EQ(log.with("[DEBUG] AI upscale pre-RIP: disabled/no items, enabled=true, pre_rip=false, "
                     "items=2")
                .size(),
            1u);
  EXPECT_TRUE(fake.starts().empty());
}

TEST_F(PreRip, TwoCopiesShareOneProbeAndOneUpscale) {
  const std::string source = low_png();
  const std::string high = write_png(dir.path(), "high.png", 400, 300, 96.0f, {0, 0, 0, 255});
  // Two copies of a 40 dpi item around one that has 400 dpi at the same print size and needs no
  // upscale.
  std::vector<SheetItem> items = {item(source), item(high), item(source)};
  Lines log;
  const AiUpscalePreRipSummary s = run_ai_upscale_pre_rip(items, settings, progress(), services);
  EXPECT_EQ(s.candidates, 2u);
  EXPECT_EQ(s.replaced, 2u);
  // The first copy runs the upscaler and the second finds its result in the cache, yet both count
  // as candidates and as replaced.
  EXPECT_EQ(s.cache_hits, 1u);
  EXPECT_EQ(s.skipped, 1u);
  EXPECT_EQ(probes, 2);  // one per distinct source
  EXPECT_EQ(fake.run_count(), 1u);
  // Progress counts the candidates, cache hit or not; the sharp item gets no number.
  EXPECT_EQ(texts, (std::vector<std::string>{"AI upscaling 1", "AI upscaling 2"}));
  const auto summary = log.with(
      "[DEBUG] AI upscale pre-RIP: candidates=2, replaced=2, cache_hits=1, "
      "skipped=1, failed=0, elapsed_ms=");
  EXPECT_EQ(summary.size(), 1u);
  EXPECT_EQ(items[1].image_path, high);
  EXPECT_EQ(items[0].image_path, items[2].image_path);
  EXPECT_EQ(fs::path(items[0].image_path).parent_path(),
            fs::path(ai_upscale_source_cache_dir(source)));
  // Four times the 40 px of the source.
  EXPECT_EQ(probe_raster_file(items[0].image_path).width, 160u);
  EXPECT_EQ(items[0].page_count, 1);
}

TEST_F(PreRip, CropDecidesAndIsScaledRotationAndMissingSizes) {
  const std::string source = low_png();
  // The crop is 8 px wide on a 1 in item: 8 dpi, upscaled, the crop times four, saturating.
  SheetItem cropped = item(write_png(dir.path(), "wide.png", 800, 300, 96.0f, {0, 0, 0, 255}));
  // The x offset times four would be 8000000000, so it has to stop at 4294967295, the largest
  // 32-bit value, while 5, 8 and 6 become 20, 32 and 24.
  cropped.crop = {2000000000u, 5u, 8u, 6u};
  // Quarter-turned without a print size: the placed 0.5 x 2 in is 2 x 0.5 in the source's
  // orientation, 200 dpi both ways: not upscaled (unturned it would read 50 dpi).
  SheetItem turned = item(write_png(dir.path(), "tall.png", 400, 100, 96.0f, {0, 0, 0, 255}));
  // With no content size the pass falls back to the placed size, which is why both fields are
  // cleared.
  turned.content_width_in = turned.content_height_in = 0.0f;
  turned.width_in = 0.5f;
  turned.height_in = 2.0f;
  turned.rotated = true;
  // A width of zero gives no resolution to compare, so the item is skipped rather than refused.
  SheetItem unsized = item(source, 0.0f, 0.75f);
  unsized.content_width_in = 0.0f;
  std::vector<SheetItem> items = {cropped, turned, unsized};
  const AiUpscalePreRipSummary s = run_ai_upscale_pre_rip(items, settings, progress(), services);
  EXPECT_EQ(s.replaced, 1u);
  EXPECT_EQ(s.skipped, 2u);
  EXPECT_EQ(items[0].crop, (PixelCrop{4294967295u, 20u, 32u, 24u}));
  EXPECT_EQ(items[1].image_path, turned.image_path);
  EXPECT_EQ(items[2].image_path, source);
}

// At or above the threshold nothing is checked, whatever the source is.
TEST_F(PreRip, SharpItemsAreSkippedWhateverTheirFormat) {
  // The paths below need not exist, because this stub answers for them.
  services.probe_metadata = [](const std::string& path, std::uint32_t) {
    ImageMetadata m;
    m.kind = path.ends_with(".pdf") ? ImageSourceKind::Pdf : ImageSourceKind::Tiff;
    m.width = 1200;  // 1200 px on 1 in
    m.height = 900;
    m.has_extra_channels = path.ends_with("spot.tif");
    m.page_count = 3;
    return m;
  };
  std::vector<SheetItem> items = {item("/x/a.tif"), item("/x/spot.tif"), item("/x/b.pdf")};
  // A PDF would be refused below the threshold, as would a TIFF or spot channels. That all three
  // items pass shows the resolution being checked before the format.
  items[2].page_index = 2;
  const std::vector<SheetItem> before = items;
  const AiUpscalePreRipSummary s = run_ai_upscale_pre_rip(items, settings, progress(), services);
  EXPECT_EQ(s.skipped, 3u);
  EXPECT_EQ(s.candidates, 0u);
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].image_path, before[i].image_path);
    EXPECT_EQ(items[i].page_index, before[i].page_index);
  }
  EXPECT_TRUE(texts.empty());
}

TEST_F(PreRip, RefusalsNameTheItemAndStopThePass) {
  // page goes into the item, meta is what the probe returns, and message is the full expected
  // error text.
  struct Case {
    std::string name;
    std::string path;
    ImageMetadata meta;
    std::int32_t page;
    std::string message;
  };
  const auto meta = [](ImageSourceKind kind, bool extra = false, std::int32_t pages = 1) {
    ImageMetadata m;
    m.kind = kind;
    m.width = 40;
    m.height = 30;
    m.has_extra_channels = extra;
    m.page_count = pages;
    return m;
  };
  // Starts with the quote that closes the path, so the entries that use it end right after the
  // path.
  const std::string fmt = "'. Disable AI upscale before RIP or convert the source.";
  // The expected texts also fix the order of the checks: the spot case is a TIFF as well, but its
  // message is about the extra channels, so that check comes before the one for the format.
  const std::vector<Case> cases = {
      {"tiff", "/x/a.tif", meta(ImageSourceKind::Tiff), 0,
       "AI upscale pre-RIP does not support source format for '/x/a.tif" + fmt},
      {"psd", "/x/a.psd", meta(ImageSourceKind::Photoshop), 0,
       "AI upscale pre-RIP does not support source format for '/x/a.psd" + fmt},
      {"pdf", "/x/a.pdf", meta(ImageSourceKind::Pdf), 0,
       "AI upscale pre-RIP does not support source format for '/x/a.pdf" + fmt},
      {"page 1", "/x/a.png", meta(ImageSourceKind::Raster), 1,
       "AI upscale pre-RIP supports page index 0 only for '/x/a.png'. Disable AI upscale before "
       "RIP or use page 0."},
      {"spot", "/x/a.tif", meta(ImageSourceKind::Tiff, true), 0,
       "AI upscale pre-RIP cannot preserve spot or extra source channels for '/x/a.tif'. Disable "
       "AI upscale before RIP."},
      {"pages", "/x/a.png", meta(ImageSourceKind::Raster, false, 2), 0,
       "AI upscale pre-RIP requires a single-page raster source at page index 0 for '/x/a.png" +
           fmt},
      {"empty", "/x/a.png", meta(ImageSourceKind::None), 0,
       "AI upscale pre-RIP requires a non-empty source for '/x/a.png'."},
      {"no path", "", meta(ImageSourceKind::Raster), 0,
       "AI upscale pre-RIP cannot process an item with an empty source path."},
  };
  const std::string replaced_first = low_png();
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    // The meta helper sets 40 x 30, so the zero width for this case is put in here, on the loop's
    // own copy.
    if (c.name == "empty") c.meta.width = 0;
    // The lambda refers to the case of this round, so it has to be set again for each one. The
    // first item still goes to the real probe.
    services.probe_metadata = [&](const std::string& path, std::uint32_t page) {
      return path == replaced_first ? probe_image_metadata_for_page(path, page) : c.meta;
    };
    SheetItem refused = item(c.path);
    refused.page_index = c.page;
    std::vector<SheetItem> items = {item(replaced_first), refused};
    // The first item is replaced before the refusal.
    Lines log;
    EXPECT_EQ(error_of([&] { run_ai_upscale_pre_rip(items, settings, {}, services); }), c.message);
    EXPECT_EQ(log.with("[ERROR] " + c.message).size(), 1u);
    // The summary line belongs to a finished pass, so none may appear after a refusal.
    EXPECT_TRUE(log.with("AI upscale pre-RIP: candidates=").empty());
  }
  EXPECT_EQ(fake.run_count(), 1u);  // the low item's upscale, cached for the later cases
}

TEST_F(PreRip, UnreadableOversizedAndMissingUpscaler) {
  const std::string text = dir.file("text.png");
  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // the pass reads it.
  std::ofstream(text) << "no image";
  std::vector<SheetItem> items = {item(text)};
  const std::string prefix = "AI upscale pre-RIP cannot inspect source '" + text + "': ";
  // rfind at position 0 tests for the prefix; the reason that follows it is left open.
  EXPECT_EQ(
      error_of([&] { run_ai_upscale_pre_rip(items, settings, {}, services); }).rfind(prefix, 0),
      0u);

  services.probe_metadata = [](const std::string&, std::uint32_t) {
    ImageMetadata m;
    m.kind = ImageSourceKind::Raster;
    // 16384 * 4 = 65536, one pixel over the side limit, and 65536 squared is 4295.0 MP.
    m.width = m.height = 16384;
    return m;
  };
  // Printed 1000 in wide, the image has about 16 dpi, so it gets past the resolution check and
  // reaches the size limit.
  items = {item("/x/big.png", 1000.0f, 1000.0f)};
  EXPECT_EQ(error_of([&] { run_ai_upscale_pre_rip(items, settings, {}, services); }),
            "AI upscale pre-RIP cannot prepare source '/x/big.png': AI upscale output would be too "
            "large: 65536x65536 (4295.0 MP) exceeds the safe limit of 65535 px per side and 1024.0 "
            "MP.");

  // Clearing the services drops the fake, so the pass looks for the runtime itself. The variable
  // set next names a path where nothing was created.
  services = {};
  ScopedEnv exe("RYN_RIP_REALESRGAN_EXE", dir.file("nothing-here"));
  const std::string source = low_png();
  items = {item(source)};
  Lines log;
  const std::string message =
      "AI upscale pre-RIP failed for '" + source +
      "': RealESRGAN runtime not found. Set RYN_RIP_REALESRGAN_EXE or place "
      "realesrgan-ncnn-vulkan next to QELVO.";
  EXPECT_EQ(error_of([&] { run_ai_upscale_pre_rip(items, settings, {}, services); }), message);
  EXPECT_EQ(log.with("[ERROR] " + message).size(), 1u);
}

TEST_F(PreRip, EmptyCacheFileIsASilentMissAndATransparentOneIsRedone) {
  const std::string source = low_png();
  std::vector<SheetItem> items = {item(source)};
  run_ai_upscale_pre_rip(items, settings, {}, services);
  // The pass rewrites image_path to the cache file, which tells the test where that file is. Each
  // later run therefore starts from a fresh item that names the source again.
  const std::string cached = items[0].image_path;
  // Truncates the cached file to zero bytes. That counts as no entry: the upscaler runs again and
  // no warning is logged.
  std::ofstream(cached, std::ios::trunc).close();
  Lines log;
  items = {item(source)};
  run_ai_upscale_pre_rip(items, settings, {}, services);
  EXPECT_EQ(fake.run_count(), 2u);
  EXPECT_TRUE(log.with("cache ignored").empty());
  // A readable PNG whose pixels are all transparent takes the other branch: it is rejected with a
  // warning and made again.
  write_png(fs::path(cached).parent_path(), fs::path(cached).filename().string(), 8, 8, 96.0f,
            {0, 0, 0, 0});
  items = {item(source)};
  run_ai_upscale_pre_rip(items, settings, {}, services);
  EXPECT_EQ(fake.run_count(), 3u);
  EXPECT_EQ(log.with("[WARN ] AI upscale pre-RIP cache ignored for '" + source +
                     "': RealESRGAN output PNG is fully transparent; Vulkan upscale failed.")
                .size(),
            1u);
  // The new upscale has replaced the bad file under the same name.
  EXPECT_TRUE(ai_upscale_cache_hit(cached));
}

// ---- through the sheet RIP ---------------------------------------------------------------------

class PreRipSheet : public PreRip {
 protected:
  // StreamRip is not given the fixture's services, so the fake is reached through the variable
  // that names the executable.
  ScopedEnv exe{"RYN_RIP_REALESRGAN_EXE", fake.exe().string()};
  ScopedEnv no_parallel_channels{"RYN_RIP_PARALLEL_CHANNELS"};
  ScopedEnv no_parallel_sheets{"RYN_RIP_PARALLEL_SHEETS"};
  ScopedEnv no_sheet_threads{"RYN_RIP_SHEET_THREADS"};
  ScopedEnv no_stage_hash{"RYN_RIP_STAGE_HASH_JSON"};
  StreamRipConfig config() const {
    StreamRipConfig c =
        make_stream_rip_config(test_job({DeviceBoard::Hoson, PrintHead::i3200}, "360x600_1pass"));
    c.mask_dir = QELVO_MASK_CACHE_DIR;
    return c;
  }
};

TEST_F(PreRipSheet, UpscaledSheetPrintsAsTheUpscaledSource) {
  // A 100-dpi source without alpha (so the post-process changes no pixel), printed at
  // 0.3 x 0.2 in from a crop.
  const std::string rgba =
      write_png(dir.path(), "rgba.png", 40, 30, 100.0f, {30, 160, 90, 255}, 4, 3, 36, 27);
  const std::string source = dir.file("art.png");
  // Needs the ImageMagick convert command on the machine; if it fails the test ends here.
  ASSERT_EQ(qelvo_test::run_quiet({"convert", rgba, "-alpha", "off", source}), 0);
  Sheet sheet;
  sheet.items = {item_at(source, 0.1f, 0.1f, 0.3f, 0.2f)};
  // 30 x 20 px on 0.3 x 0.2 in is 100 dpi both ways, low enough for the pass to take the item.
  sheet.items[0].crop = {5, 4, 30, 20};
  sheet.length_in = 0.5f;
  StreamRip rip(config());
  std::vector<std::string> texts_seen;
  rip.set_progress_callback([&](const ProgressInfo& p) {
    if (p.text.rfind("AI upscaling", 0) == 0) {
      // An upscale message carries its number in the text alone; the sheet position and the
      // percentage stay zero.
      EXPECT_EQ(p.index, 0);
      EXPECT_EQ(p.count, 0);
      EXPECT_EQ(p.percent, 0.0f);
      texts_seen.push_back(p.text);
    }
  });
  const std::string upscaled_out = dir.file("upscaled.prt");
  rip.rip_nesting(sheet, upscaled_out, rip.config, settings);
  EXPECT_EQ(texts_seen, std::vector<std::string>{"AI upscaling 1"});
  ASSERT_EQ(fake.run_count(), 1u);

  // The same sheet naming the upscaler's own x4 file, crop scaled as the pass scales it.
  const std::string x4 = dir.file("x4.png");
  // This is the output of the fake's single run so far, copied out under a name of its own so that
  // the direct sheet can use it.
  fs::copy_file(fake.file("last_output.png"), x4);
  Sheet direct = sheet;
  direct.items[0].image_path = x4;
  // Each value of {5, 4, 30, 20} times four.
  direct.items[0].crop = {20, 16, 120, 80};
  const std::string direct_out = dir.file("direct.prt");
  StreamRip plain(config());
  // Default settings are passed, without the fixture's switch for upscaling, so the x4 file is
  // printed as it is.
  plain.rip_nesting(direct, direct_out, plain.config, RipSettings{});
  // Equal bytes show that the pass affects the print through the image and its crop and nothing
  // else.
  EXPECT_EQ(read_bytes(upscaled_out), read_bytes(direct_out));
}

TEST_F(PreRipSheet, ParallelSheetsStartTheUpscalerOnceAndSingleRipsRunNoPass) {
  const std::string source = write_png(dir.path(), "art.png", 40, 30, 100.0f, {30, 160, 90, 255});
  // The fake then signals with a file named holding and waits for one named release.
  fake.configure({{"hold", true}});
  Sheet sheet;
  sheet.items = {item_at(source, 0.1f, 0.1f, 0.4f, 0.3f)};
  sheet.length_in = 0.5f;
  // Each call has its own StreamRip and output file. The sheet and the settings are shared by
  // reference, so both tasks must end before this test returns.
  auto rip_one = [&](const std::string& name) {
    StreamRip rip(config());
    rip.rip_nesting(sheet, dir.file(name), rip.config, settings);
  };
  // launch::async gives the task a thread of its own. A deferred task would not start until get(),
  // and the wait for holding would run out.
  auto first = std::async(std::launch::async, rip_one, "a.prt");
  auto second = std::async(std::launch::async, rip_one, "b.prt");
  // Both sheets wait on the held upscale; releasing it lets both finish.
  ASSERT_TRUE(qelvo_test::wait_until([&] { return fs::exists(fake.file("holding")); }));
  // Has to come before get(), which would otherwise wait for a task that is itself held.
  std::ofstream(fake.file("release")).close();
  first.get();
  second.get();
  // Both sheets asked for the same source, and one upscaler run served them.
  EXPECT_EQ(fake.run_count(), 1u);
  EXPECT_EQ(read_bytes(dir.file("a.prt")), read_bytes(dir.file("b.prt")));

  // Installed after the two sheet rips, so their messages from the pass are not collected.
  Lines log;
  StreamRip single(config());
  // Same source, size and settings as above, but through rip_single, which must leave the pass
  // out: no log line and no further upscaler run.
  single.rip_single(source, dir.file("single.prt"), settings, 0.4f, 0.3f);
  // Reports each unexpected line by its text instead of a bare count.
  for (const std::string& line : log.with("AI upscale pre-RIP")) ADD_FAILURE() << line;
  EXPECT_EQ(fake.run_count(), 1u);
}

}  // namespace
