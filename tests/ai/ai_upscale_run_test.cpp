// The upscale run with the stand-in upscaler, the output checks, the source-alpha guard and the
// cache's key, paths, hit test and removal.

#include "ai/ai_upscale_run.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <zlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ai/ai_upscale_cache.h"
#include "ai/ai_upscale_plan.h"
#include "ai/upscale_output_check.h"
#include "ai/upscale_test_support.h"
#include "core/hash.h"
#include "input/decode/image_decode_service.h"
#include "support/fake_upscaler.h"
#include "support/file_bytes.h"
#include "support/run_quiet.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace ryn {
namespace {

namespace fs = std::filesystem;
using qelvo_test::FakeUpscaler;
using qelvo_test::ScopedEnv;
using qelvo_test::TempDir;
using qelvo_test::UpscaleLogCapture;
using qelvo_test::write_test_png;

// Gives alpha 0 whatever the coordinates, so an image made with it is one that the output check
// and the cache hit test must reject as fully transparent.
std::array<std::uint8_t, 4> clear_pixel(std::uint32_t, std::uint32_t) { return {0, 0, 0, 0}; }

class UpscaleRunTest : public ::testing::Test {
 protected:
  // The 6 x 4 source matters to later tests: at scale 4 it must come out as 24 x 16.
  UpscaleRunTest() {
    write_test_png(source, 6, 4, qelvo_test::opaque_gradient);
    request.runtime = fake.runtime();
    request.source_path = source;
    request.output_path = output;
    request.auto_detect_gpus = false;  // one unpinned attempt unless a test plans more
  }
  // The out folder holds nothing but what a run puts there, since the source lies one level up. An
  // empty list therefore proves that no partial file stayed behind. Directory order is
  // unspecified, so the tests compare at most one name.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path() / "out")) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }

  TempDir dir{"qelvo_upscale_run"};
  ScopedEnv config_home{"QELVO_CONFIG_HOME", dir.file("config")};
  // Takes hold of the pin variable for the fixture's lifetime. Tests that want pins put a second
  // ScopedEnv over it, which ends before this one does.
  ScopedEnv pins{"QELVO_AI_UPSCALE_GPU_ID"};
  FakeUpscaler fake{dir.path() / "up"};
  std::string source = dir.file("src.png");
  // The comma operator makes the folder first, drops that result and yields the path. Without the
  // folder, leftovers() would throw when a run had written nothing.
  std::string output = (fs::create_directories(dir.path() / "out"), dir.file("out/up.png"));
  AiUpscaleRequest request;
};

TEST_F(UpscaleRunTest, SuccessWritesTheScaledPngAndLogsTheRun) {
  // A device set in the request gives one pinned attempt and adds "-g" and "0" to the command
  // line. An unpinned run would have 12 arguments instead of the 14 checked below.
  request.gpu_id = 0;
  UpscaleLogCapture log;
  const AiUpscaleResult result = run_ai_upscale(request);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.gpu_id, 0);
  EXPECT_TRUE(result.gpu_pinned);
  const RasterProbeInfo out = probe_raster_file(output);
  EXPECT_EQ(out.width, 24u);
  EXPECT_EQ(out.height, 16u);
  // The private file the upscaler wrote must be gone by now, leaving the target alone in the
  // folder.
  EXPECT_EQ(leftovers(), std::vector<std::string>{"up.png"});
  // The upscaler got exactly these arguments (its output a private file beside the target) and
  // ran in its own folder.
  const auto starts = fake.starts();
  // ASSERT rather than EXPECT, because starts[0] is read right after and would be out of range if
  // nothing had started.
  ASSERT_EQ(starts.size(), 1u);
  const std::vector<std::string>& argv = starts[0].argv;
  ASSERT_EQ(argv.size(), 14u);
  // rfind with position 0 can match only at the very start, so a result of 0 means "begins with".
  // The middle of the name is left open.
  EXPECT_EQ(argv[3].rfind(dir.file("out/up.part-"), 0), 0u) << argv[3];
  EXPECT_EQ(argv[3].substr(argv[3].size() - 4), ".png");
  // argv[3] is compared with itself here because its exact name is not known beforehand; its
  // beginning and ending were checked above. The other 13 arguments must match in order.
  EXPECT_EQ(argv, (std::vector<std::string>{"-i", source, "-o", argv[3], "-n",
                                            "realesrgan-x4plus-anime", "-s", "4", "-f", "png", "-m",
                                            (fake.folder() / "models").string(), "-g", "0"}));
  EXPECT_EQ(starts[0].cwd, fake.folder().string());
  EXPECT_EQ(log.count("[DEBUG] AI upscale attempt: model=realesrgan-x4plus-anime, scale=4, "
                      "device=gpu0, output_px=24x16."),
            1u);
  // The elapsed milliseconds differ from run to run, so the line is found by the text before the
  // number and then checked for the text after it.
  const auto done = log.with("[INFO ] AI upscale completed in ");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_NE(
      done[0].find("ms: model=realesrgan-x4plus-anime, device=gpu0, " + source + " -> " + output),
      std::string::npos)
      << done[0];
}

TEST_F(UpscaleRunTest, FailedDeviceFallsThroughToTheNext) {
  // The pins are tried in the order written, gpu1 before gpu0, not by number.
  ScopedEnv gpus("QELVO_AI_UPSCALE_GPU_ID", "1,0");
  // Needed for the pins to count: with detection off the plan ignores them and makes one unpinned
  // attempt.
  request.auto_detect_gpus = true;
  // Device 1 exits with 3, while device 0 is not listed and succeeds, so the run as a whole must
  // be reported as good with gpu_id 0.
  fake.configure({{"exit_by_gpu", {{"1", 3}}}});
  UpscaleLogCapture log;
  const AiUpscaleResult result = run_ai_upscale(request);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.gpu_id, 0);
  EXPECT_EQ(log.count("[WARN ] AI upscale attempt failed: model=realesrgan-x4plus-anime, "
                      "scale=4, device=gpu1, error=RealESRGAN exited with code 0x00000003 / "
                      "decimal 3."),
            1u);
  // The shorter text matches a failure on whichever device, so a count of 1 also proves that gpu0
  // logged no failure.
  EXPECT_EQ(log.count("[WARN ] AI upscale attempt failed"), 1u);
}

TEST_F(UpscaleRunTest, AllAttemptsFailingListFourAndLeaveNoFile) {
  ScopedEnv gpus("QELVO_AI_UPSCALE_GPU_ID", "0,1,2,3,4");
  request.auto_detect_gpus = true;
  // The entry for a device beats the general exit code: gpu0 to gpu3 exit with 7 and gpu4 with 9.
  // The different last code lets the test tell the "Last error" part from the listed attempts.
  fake.configure({{"exit_code", 7}, {"exit_by_gpu", {{"4", 9}}}});
  const AiUpscaleResult result = run_ai_upscale(request);
  EXPECT_FALSE(result.ok);
  const std::string code7 = "RealESRGAN exited with code 0x00000007 / decimal 7.";
  // Five attempts fail but the list stops after four, so gpu4 shows up through its code 9 under
  // "Last error" and has no bracket of its own.
  EXPECT_EQ(result.error,
            "AI upscale failed on all attempted Vulkan devices. Last error: RealESRGAN exited "
            "with code 0x00000009 / decimal 9. Attempts: [gpu0: " +
                code7 + "] [gpu1: " + code7 + "] [gpu2: " + code7 + "] [gpu3: " + code7 + "]");
  // After a total failure the result names the device tried last.
  EXPECT_EQ(result.gpu_id, 4);
  EXPECT_EQ(fake.run_count(), 5u);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(UpscaleRunTest, ExitZeroWithoutOutputTriesTheNextDevice) {
  ScopedEnv gpus("QELVO_AI_UPSCALE_GPU_ID", "0,1");
  request.auto_detect_gpus = true;
  fake.configure({{"output", "none"}});
  UpscaleLogCapture log;
  const AiUpscaleResult result = run_ai_upscale(request);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(log.count("device=gpu0, error=RealESRGAN did not create a non-empty output file."), 1u);
  EXPECT_EQ(log.count("device=gpu1, error=RealESRGAN did not create a non-empty output file."), 1u);
  // A readable PNG whose pixels are all transparent also counts as a failed attempt, and its
  // reason goes into the list under the device's name.
  fake.configure({{"output", "transparent"}});
  EXPECT_NE(run_ai_upscale(request).error.find(
                "[gpu0: RealESRGAN output PNG is fully transparent; Vulkan upscale failed.]"),
            std::string::npos);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(UpscaleRunTest, TimeOutKillsTheWholeGroup) {
  request.settings.ai_upscale_timeout_seconds = 1;
  fake.configure({{"hang", true}});
  const AiUpscaleResult result = run_ai_upscale(request);
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.timed_out);
  // A time-out is reported as 124, the code that the timeout command uses, together with the
  // timed_out flag.
  EXPECT_EQ(result.exit_code, 124);
  // The unpinned attempt appears as "auto" in the list, since no device number was handed to the
  // upscaler.
  EXPECT_EQ(result.error,
            "AI upscale failed on all attempted Vulkan devices. Last error: AI upscale timed out "
            "after 1 seconds. Attempts: [auto: AI upscale timed out after 1 seconds.]");
  EXPECT_TRUE(leftovers().empty());
  // The stand-in starts its grandchild first thing, but a machine loaded enough can reach the
  // time-out before that (the group is then gone with the stand-in alone); whenever it was
  // started, the kill must have reached it.
  if (fs::exists(fake.file("grandchild.pid"))) {
    const pid_t grandchild = std::stoi(qelvo_test::read_all(fake.file("grandchild.pid")));
    // Signal 0 delivers nothing and only asks whether the process exists. The test polls because a
    // killed process keeps its id until it has been reaped, which can be a little after the run
    // returns.
    EXPECT_TRUE(qelvo_test::wait_until([&] { return ::kill(grandchild, 0) != 0; }));
  }
}

TEST_F(UpscaleRunTest, CancelBeforeAndDuringTheRun) {
  // Already true when the run begins, so the run must end before it starts a process; the empty
  // list of starts below proves that.
  request.is_cancelled = [] { return true; };
  AiUpscaleResult result = run_ai_upscale(request);
  EXPECT_TRUE(result.cancelled);
  EXPECT_EQ(result.error, "AI upscale cancelled.");
  EXPECT_TRUE(fake.starts().empty());

  fake.configure({{"hang", true}});
  // Written by the test's thread and read by the run's thread, hence atomic. It is declared before
  // the future, whose destructor waits for the run, so the flag outlives its reader even if an
  // assertion leaves the test early.
  std::atomic<bool> cancel{false};
  request.is_cancelled = [&cancel] { return cancel.load(); };
  auto running = std::async(std::launch::async, [this] { return run_ai_upscale(request); });
  ASSERT_TRUE(qelvo_test::wait_until([&] { return fs::exists(fake.file("holding")); }));
  cancel = true;
  result = running.get();
  EXPECT_TRUE(result.cancelled);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "AI upscale cancelled.");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(UpscaleRunTest, NothingIsAtTheOutputPathWhileTheUpscalerWrites) {
  fake.configure({{"hold", true}});
  auto running = std::async(std::launch::async, [this] { return run_ai_upscale(request); });
  ASSERT_TRUE(qelvo_test::wait_until([&] { return fs::exists(fake.file("holding")); }));
  // A reader of the output path must never meet a half-written PNG, which is why the upscaler
  // writes beside the target and not to it.
  EXPECT_FALSE(fs::exists(output));
  EXPECT_EQ(leftovers().size(), 1u);  // only the attempt's own file
  std::ofstream(fake.file("release")).close();
  const AiUpscaleResult result = running.get();
  EXPECT_TRUE(result.ok) << result.error;
  EXPECT_EQ(leftovers(), std::vector<std::string>{"up.png"});
}

TEST_F(UpscaleRunTest, PostProcessGuardsAlphaAppliesKnockoutOrKeepsTheFile) {
  // A source with a transparent left half: the guard clears what the upscaler made opaque there.
  const std::string alpha_source = dir.file("alpha.png");
  // Columns 0 and 1 have alpha 0, columns 2 and 3 have 255. Enlarged by 4 the image is 16 x 8, and
  // its left 8 columns must end up clear.
  write_test_png(alpha_source, 4, 2, [](std::uint32_t x, std::uint32_t) {
    return std::array<std::uint8_t, 4>{200, 10, 10, std::uint8_t(x < 2 ? 0 : 255)};
  });
  fake.configure({{"output", "scaled"}});
  request.source_path = alpha_source;
  // With the separate alpha cleanup off, cleared_alpha must be logged as 0 and the transparency
  // found below is the guard's work alone.
  request.settings.post_upscale_alpha_cleanup_enabled = false;
  UpscaleLogCapture log;
  ASSERT_TRUE(run_ai_upscale(request).ok);
  EXPECT_EQ(log.count("[DEBUG] AI upscale post-process: cleared_alpha=0, source_alpha_limited="),
            1u);
  const RgbaImage guarded = decode_raster_file(output);
  EXPECT_EQ(guarded.pixels[3], 0);
  // The image has 16 * 8 = 128 pixels of 4 bytes, so this is byte 127 * 4 + 3 = 511, the alpha of
  // the bottom right pixel. It lies over the opaque half and must stay 255.
  EXPECT_EQ(guarded.pixels[(16 * 8 - 1) * 4 + 3], 255);

  // Knockout of the source's colour clears it in the output.
  request.source_path = source;
  // Replaces the fixture's source with an opaque image whose first column is red and the other
  // three blue, so the guard has nothing to lower and a cleared pixel comes from the knockout.
  write_test_png(source, 4, 2, [](std::uint32_t x, std::uint32_t) {
    return x == 0 ? std::array<std::uint8_t, 4>{255, 0, 0, 255}
                  : std::array<std::uint8_t, 4>{0, 0, 255, 255};
  });
  request.settings.color_knockout_enabled = true;
  request.settings.knockout_color_rgb = 0xFF0000;
  ASSERT_TRUE(run_ai_upscale(request).ok);
  const RgbaImage knocked = decode_raster_file(output);
  EXPECT_EQ(knocked.pixels[3], 0);
  // Pixel 15 is the last one of the first row. It comes from a blue column, which shows that the
  // knockout takes the red and leaves other colours alone.
  EXPECT_EQ(knocked.pixels[(16 - 1) * 4 + 3], 255);

  // A source without alpha and all three switches off: the upscaler's file as it wrote it.
  const std::string rgb_source = dir.file("rgb.png");
  // The alpha channel itself has to go, not just be opaque, for the image to count as one without
  // alpha. The assertion after it stops the test if the conversion did not do that.
  ASSERT_EQ(qelvo_test::run_quiet({"convert", source, "-alpha", "off", rgb_source}), 0);
  ASSERT_FALSE(probe_raster_file(rgb_source).has_alpha);
  request.source_path = rgb_source;
  request.settings.color_knockout_enabled = false;
  ASSERT_TRUE(run_ai_upscale(request).ok);
  // Equal bytes, not just equal pixels: with no step to apply, the file is handed on without being
  // decoded and encoded again.
  EXPECT_EQ(qelvo_test::read_all(output), qelvo_test::read_all(fake.file("last_output.png")));
}

TEST_F(UpscaleRunTest, SourceSizeComesFromTheRequestOrTheFile) {
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  // A fresh request without a runtime is enough, because reading the size needs no upscaler.
  AiUpscaleRequest r;
  r.source_path = source;
  r.source_width_px = 100;  // one side only: the file decides
  ASSERT_TRUE(read_ai_upscale_source_size(r, w, h));
  EXPECT_EQ(w, 6u);
  EXPECT_EQ(h, 4u);
  // With both sides given the request wins: 100 is returned although the file is 6 pixels wide.
  r.source_height_px = 50;
  ASSERT_TRUE(read_ai_upscale_source_size(r, w, h));
  EXPECT_EQ(w, 100u);
  // A height of 0 counts as not given, so the size must come from the file again, and that file
  // does not exist.
  r.source_height_px = 0;
  r.source_path = dir.file("missing.png");
  std::string error;
  EXPECT_FALSE(read_ai_upscale_source_size(r, w, h, &error));
  EXPECT_EQ(error.rfind("AI upscale cannot read source dimensions: ", 0), 0u) << error;
  // The reason after the prefix comes from the image reader. The test asks only that there is one,
  // without fixing its words.
  EXPECT_GT(error.size(), std::string("AI upscale cannot read source dimensions: ").size());
  request.source_path = r.source_path;
  // The run passes on the very same text and gives up before it starts the upscaler.
  EXPECT_EQ(run_ai_upscale(request).error, error);
  EXPECT_TRUE(fake.starts().empty());
}

TEST(UpscaleOutputCheck, ValidationMessages) {
  TempDir dir{"qelvo_upscale_check"};
  const std::string empty = dir.file("empty.png");
  std::ofstream(empty).close();
  const std::string text = dir.file("text.png");
  std::ofstream(text) << "not a png at all";
  const std::string clear = dir.file("clear.png");
  write_test_png(clear, 8, 8, clear_pixel);
  const std::string one = dir.file("one.png");
  // One pixel out of 64 has alpha 1, the smallest value that is not transparent. That is enough to
  // pass, so "fully transparent" means that no pixel at all has alpha above 0.
  write_test_png(one, 8, 8, [](std::uint32_t x, std::uint32_t y) {
    return std::array<std::uint8_t, 4>{0, 0, 0, std::uint8_t(x == 5 && y == 6 ? 1 : 0)};
  });
  // A PNG whose header claims 70000 x 100 (the size check reads only the header).
  const std::string wide = dir.file("wide.png");
  write_test_png(wide, 1, 1, qelvo_test::opaque_gradient);
  {
    std::string bytes = qelvo_test::read_all(wide);
    // PNG stores integers with the highest byte first: 70000 is 0x00011170 and becomes the bytes
    // 00 01 11 70.
    const auto put32 = [&bytes](std::size_t at, std::uint32_t v) {
      for (int i = 0; i < 4; ++i) bytes[at + i] = char(v >> (24 - 8 * i));
    };
    // The header's data starts at byte 16, after the 8-byte signature, a 4-byte length and the
    // 4-byte chunk type. Width takes bytes 16 to 19 and height 20 to 23.
    put32(16, 70000);
    put32(20, 100);
    // The checksum covers the chunk type and its 13 data bytes, 17 bytes from offset 12, and is
    // stored at 16 + 13 = 29. It has to be computed after both sizes are in place, or a reader
    // that checks it would call the header damaged instead of too large.
    put32(29, static_cast<std::uint32_t>(
                  crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + 12), 17)));
    std::ofstream(wide, std::ios::binary) << bytes;
  }
  // In the last case 70000 x 100 is only 7.0 MP, far below the area limit, so it is the side above
  // 65535 px that gets it refused.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {dir.file("missing.png"), "RealESRGAN did not create a non-empty output file."},
      {empty, "RealESRGAN did not create a non-empty output file."},
      {clear, "RealESRGAN output PNG is fully transparent; Vulkan upscale failed."},
      {wide,
       "RealESRGAN output PNG exceeds the safe size limit: AI upscale output would be too large: "
       "70000x100 (7.0 MP) exceeds the safe limit of 65535 px per side and 1024.0 MP."},
  };
  for (const auto& [path, message] : cases) {
    std::string error;
    EXPECT_FALSE(validate_upscale_output(path, 0, 0, &error)) << path;
    EXPECT_EQ(error, message);
  }
  std::string error;
  EXPECT_FALSE(validate_upscale_output(text, 0, 0, &error));
  // Only the beginning is fixed, since the rest of the message comes from the PNG reader.
  EXPECT_EQ(error.rfind("RealESRGAN output is not a readable PNG: ", 0), 0u) << error;
  EXPECT_TRUE(validate_upscale_output(one, 0, 0, &error)) << error;
}

TEST(UpscaleOutputCheck, SourceAlphaGuard) {
  RgbaImage source;
  source.width = 2;
  source.height = 1;
  source.has_alpha = true;
  source.pixels = {0, 0, 0, 0, 0, 0, 0, 255};
  // Sampling is linear between pixel centres and clamped at the edges. Output x = 1 lies at 1.5 *
  // 2 / 4 - 0.5 = 0.25 in the source, giving 0.25 * 255 = 64 after rounding; x = 2 lies at 0.75
  // and gives 191. The source has one row, so both output rows are alike.
  const std::vector<std::uint8_t> sampled = {0, 64, 191, 255};
  for (std::uint32_t y = 0; y < 2; ++y) {
    for (std::uint32_t x = 0; x < 4; ++x) {
      EXPECT_EQ(sample_source_alpha(source, x, y, 4, 2), sampled[x]) << x << "," << y;
    }
  }
  std::vector<std::uint8_t> out(4 * 2 * 4, 255);
  out[1 * 4 + 3] = 255;       // (1,0) alpha 255 -> 64
  out[(4 + 1) * 4 + 3] = 30;  // (1,1) alpha 30 stays
  out[0] = 10;                // (0,0) colour (10,20,30), alpha 200 over source alpha 0
  out[1] = 20;
  out[2] = 30;
  out[3] = 200;
  // The guard takes the lower of the output's alpha and the sampled one, so it can reduce alpha
  // but not raise it.
  SourceAlphaGuardResult r = apply_source_alpha_guard(out, 4, 2, source);
  EXPECT_TRUE(r.applied);
  EXPECT_EQ(out[1 * 4 + 3], 64);
  EXPECT_EQ(out[(4 + 1) * 4 + 3], 30);
  // Where alpha falls to 0 the colour is blanked as well, so (10,20,30) does not live on under a
  // transparent pixel.
  EXPECT_EQ((std::vector<std::uint8_t>(out.begin(), out.begin() + 4)),
            (std::vector<std::uint8_t>{0, 0, 0, 0}));
  // Lowered: (0,0), (1,0), (2,0), (0,1), (2,1); blanked: the two pixels at x = 0.
  EXPECT_EQ(r.limited, 5u);
  EXPECT_EQ(r.cleared, 2u);

  // has_alpha is still true here. The guard goes by the values, and with every source alpha at 255
  // it reports that it did nothing and leaves the buffer as it was.
  source.pixels = {9, 9, 9, 255, 9, 9, 9, 255};
  std::vector<std::uint8_t> untouched(4 * 2 * 4, 7);
  const std::vector<std::uint8_t> before = untouched;
  r = apply_source_alpha_guard(untouched, 4, 2, source);
  EXPECT_FALSE(r.applied);
  EXPECT_EQ(untouched, before);
}

// ---- cache ------------------------------------------------------------------------------------

AiUpscaleCacheKey example_key() {
  AiUpscaleCacheKey key;
  key.source_path = "c:/img/a.png";
  key.source_file_size = 1048576;
  key.source_write_time = 133400000000000000ULL;
  key.source_width_px = 1000;
  key.source_height_px = 500;
  key.print_width_in = 10;
  key.print_height_in = 2;
  key.settings.ai_upscale_enabled = true;
  key.scale = 4;
  return key;
}

TEST(UpscaleCache, KeyTextAndNames) {
  TempDir dir{"qelvo_upscale_cache"};
  ScopedEnv home("QELVO_CONFIG_HOME", dir.file("config"));
  // The example key text and its file name are checked with the processed-crop tests.
  const AiUpscaleCacheKey key = example_key();
  EXPECT_EQ(to_hex16(fnv1a64("abc")), "e16801510db89efd");
  EXPECT_EQ(to_hex16(fnv1a64("c:/images/a.png")), "344d7282d2d9c264");

  const std::string base = fs::path(ai_upscale_cache_path(key)).filename();
  // Starts from a new example key on each call, so a name reflects that one change and nothing
  // from earlier calls. The file name alone is compared, not its folder.
  const auto name_with = [&](auto change) {
    AiUpscaleCacheKey k = example_key();
    change(k);
    return fs::path(ai_upscale_cache_path(k)).filename().string();
  };
  std::vector<std::string> names = {
      name_with([](AiUpscaleCacheKey& k) { k.source_write_time += 1; }),
      name_with([](AiUpscaleCacheKey& k) { k.source_file_size += 1; }),
      name_with([](AiUpscaleCacheKey& k) { k.settings.ai_upscale_gpu_id = 1; }),
      name_with([](AiUpscaleCacheKey& k) {
        k.settings.ai_upscale_device = AiUpscaleDevice::Gpu;
        k.settings.ai_upscale_gpu_id = 0;
      }),
      name_with([](AiUpscaleCacheKey& k) { k.settings.color_knockout_enabled = true; }),
      name_with([](AiUpscaleCacheKey& k) { k.settings.halftone_enabled = true; }),
      name_with([](AiUpscaleCacheKey& k) {
        // Halftone with a cell of 12 must differ from halftone with the default cell above, so a
        // setting of an enabled effect has to reach the name.
        k.settings.halftone_enabled = true;
        k.settings.halftone_cell_px = 12;
      }),
  };
  // The unchanged name joins the list so that a change which failed to alter the name shows up as
  // a duplicate of it.
  names.push_back(base);
  // std::unique finds only neighbouring duplicates, so the names must be sorted first. It returns
  // end() when there are none.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::unique(names.begin(), names.end()), names.end()) << "every change names anew";
  // With both effects off their settings change nothing.
  EXPECT_EQ(name_with([](AiUpscaleCacheKey& k) {
              // Settings of a switched-off effect do not influence the picture, and counting them
              // would miss a cached file that is still right.
              k.settings.halftone_cell_px = 12;
              k.settings.knockout_color_rgb = 0x123456;
            }),
            base);
  AiUpscaleCacheKey effects = example_key();
  effects.settings.color_knockout_enabled = true;
  effects.settings.knockout_color_rgb = 0x00ab12;
  effects.settings.halftone_enabled = true;
  const std::string text = ai_upscale_cache_key_text(effects);
  // Cutting off the plain key's length works because the effects are appended after everything
  // else. The colour 0x00ab12 is written as six capital digits with its leading zeros.
  EXPECT_EQ(text.substr(ai_upscale_cache_key_text(key).size()),
            "knockout|00AB12|8.000000|18.000000|halftone|6|8.000000|45.000000|0|6.000000|"
            "200.000000|0.000000|");
  AiUpscaleCacheKey nan_key = example_key();
  // A width that is not a number still gives a fixed word in the text, next to the height of 2
  // written with six decimals.
  nan_key.print_width_in = std::nan("");
  EXPECT_NE(ai_upscale_cache_key_text(nan_key).find("|nan|2.000000|"), std::string::npos);
}

TEST(UpscaleCache, SourceFoldersHitTestAndRemoval) {
  TempDir dir{"qelvo_upscale_cache"};
  ScopedEnv home("QELVO_CONFIG_HOME", dir.file("config"));
  fs::create_directories(dir.path() / "X" / "Img");
  // On a case-sensitive file system "Img" and "img" are two folders, and the path b passes through
  // the second one before it goes back up. The image itself is not created; the cache folder is
  // found from its path alone.
  fs::create_directories(dir.path() / "X" / "img");
  const std::string a = dir.file("X/Img/A.png");
  const std::string b = dir.file("X/img/../Img/A.png");
  EXPECT_EQ(ai_upscale_source_cache_dir(a), ai_upscale_source_cache_dir(b));
  EXPECT_EQ(fs::path(ai_upscale_source_cache_dir(a)).parent_path(),
            fs::path(ai_upscale_cache_root()));

  AiUpscaleCacheKey key = example_key();
  key.source_path = a;
  const std::string cached = ai_upscale_cache_path(key);
  std::string reason;
  EXPECT_FALSE(ai_upscale_cache_hit(cached, &reason));
  EXPECT_EQ(reason, "missing or empty cache file");
  // An empty file is a miss with the same reason as a missing one, so a write that broke off at
  // once is not taken for a result.
  std::ofstream(cached).close();
  EXPECT_FALSE(ai_upscale_cache_hit(cached, &reason));
  EXPECT_EQ(reason, "missing or empty cache file");
  // The hit test looks into the file and answers with the output check's own message, so a
  // transparent picture is not served from the cache.
  write_test_png(cached, 4, 4, clear_pixel);
  EXPECT_FALSE(ai_upscale_cache_hit(cached, &reason));
  EXPECT_EQ(reason, "RealESRGAN output PNG is fully transparent; Vulkan upscale failed.");
  write_test_png(cached, 4, 4, qelvo_test::opaque_gradient);
  EXPECT_TRUE(ai_upscale_cache_hit(cached, &reason));

  // This marker shows whether a call wrote to the string: finding nothing to remove is no error
  // and must leave it alone.
  std::string error = "untouched";
  // Removes by the other spelling of the path what was stored under the first, which works because
  // both lead to the same cache folder.
  EXPECT_EQ(remove_ai_upscale_source_cache(b, &error), 2u);  // the folder and its file
  EXPECT_FALSE(fs::exists(cached));
  EXPECT_EQ(remove_ai_upscale_source_cache(a, &error), 0u);
  EXPECT_EQ(error, "untouched");
  // Also returns 0, so only the error text tells a refused empty path from a source that had
  // nothing cached.
  EXPECT_EQ(remove_ai_upscale_source_cache("", &error), 0u);
  EXPECT_EQ(error, "AI upscale source path is empty.");
}

}  // namespace
}  // namespace ryn
