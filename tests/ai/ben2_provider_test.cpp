#include "ai/ben2_provider.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ai/ai_gpu_devices.h"
#include "ai/ai_pack_location.h"
#include "ai/background_removal.h"
#include "ai/onnx_runtime_backend.h"
#include "ai/onnx_session_cache.h"
#include "background_test_support.h"
#include "child_checks.h"
#include "support/onnx_test_pack.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "core/utf8_path.h"

namespace ryn {
namespace {

namespace fs = std::filesystem;
using childtest::Checks;

// The pack's runtime with a stand-in GPU provider that accepts every adapter; a run on such a
// session throws `gpu_failure` as the runtime would when the device fails.
class FailingGpuBackend final : public OnnxRuntimeBackend {
 public:
  // Becomes the text of the thrown failure. It must be set before the first GPU run, and the tests
  // expect it back behind "ONNX Runtime error: ".
  std::string gpu_failure;
  bool has_gpu_provider() override { return true; }
  // Reports no error, so session creation goes on as if the adapter had been accepted and the
  // failure comes only at run time.
  std::string append_gpu_provider(std::int32_t) override { return {}; }
  void run(const CachedOnnxSession& s, const std::vector<float>& input, OnnxRunOutput& out) override {
    // Only Windows ML sessions throw; a CPU session goes to the real backend, which is what lets
    // the retry in auto mode produce a true mask.
    if (uses_windows_ml(&s)) throw OnnxRuntimeFailure(gpu_failure);
    OnnxRuntimeBackend::run(s, input, out);
  }
};

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  // The content is no real model. It serves only tests that look for the file and never load it.
  std::ofstream(p) << "model";
}

std::string model_file(const fs::path& pack, const std::string& name) {
  return (pack / "background_removal_models" / (name + ".onnx")).string();
}

// A red disc of radius r over a white page.
std::vector<std::uint8_t> red_disc(std::uint32_t w, std::uint32_t h, float r) {
  std::vector<std::uint8_t> p = bgtest::canvas(w, h, 255, 255, 255);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // Dividing by 2.0f turns the subtraction into float arithmetic; in unsigned integers, pixels
      // left of or above the centre would wrap to huge values.
      const float dx = x - w / 2.0f, dy = y - h / 2.0f;
      if (dx * dx + dy * dy < r * r) {
        std::uint8_t* q = &p[(std::size_t{y} * w + x) * 4];
        // Clearing green and blue turns white into pure red, as red is already 255.
        q[1] = q[2] = 0;
      }
    }
  }
  return p;
}

BackgroundRemovalOptions ai_options(const std::string& model) {
  BackgroundRemovalOptions o;
  o.enabled = true;
  o.method = BackgroundRemovalMethod::AiBen2Base;
  o.model_path = model;
  // The CPU is the default here so that results don't depend on the machine's GPU; tests of the
  // fallback set the device themselves.
  o.device = "cpu";
  return o;
}

class Ben2Runs : public ::testing::Test {
 protected:
  qelvo_test::TempDir dir{"ben2_runs"};
};

TEST_F(Ben2Runs, DiscOnAPageThroughTheStandIns) {
  EXPECT_IN_CHILD([&] {
    Checks c;
    // Created inside the child, so the line counts below cover this child's runs only.
    bgtest::LogCapture log;
    const fs::path pack = qelvo_test::make_onnx_test_pack(dir.path() / "pack");
    const auto img = red_disc(200, 150, 40.0f);
    for (const char* model : {"ben2_base_fp16", "stand_in_half"}) {
      const auto r = remove_background(img, 200, 150, ai_options(model_file(pack, model)));
      if (!r.success) return std::string(model) + ": " + r.error;
      c.eq(std::string(model) + " centre", std::to_string(bgtest::alpha_at(r.rgba, 200, 100, 75)), "255");
      c.eq(std::string(model) + " page", std::to_string(bgtest::alpha_at(r.rgba, 200, 5, 5)), "0");
      // The disc has radius 40 around (100, 75), so x = 145 lies 5 pixels outside it and must be
      // clear.
      c.eq(std::string(model) + " edge", std::to_string(bgtest::alpha_at(r.rgba, 200, 100 + 45, 75)), "0");
      c.eq("provider", r.provider, "ben2");
      c.eq("model", r.model, "BEN2 Base FP16");
    }
    // Two lines because two models have run so far, one each. These counts have to be taken before
    // the runs below log more passes.
    c.lines("started", log.with("[INFO ] Background removal AI global pass started: device=cpu source=200x150 "
                                "input=1024x1024"), 2);
    c.lines("done", log.with("[INFO ] Background removal AI global pass done: "), 2);
    // The one model with half-precision output isn't singled out: both must report 1024 * 1024 =
    // 1048576 values, all finite.
    c.lines("half output", log.with("pass=global tile=1/1 output_shape=[1x1x1024x1024] values=1048576 finite=1048576"), 2);

    const auto nan = remove_background(img, 200, 150, ai_options(model_file(pack, "stand_in_nan")));
    c.eq("nan", nan.error, "AI model output mask has no finite values; model/runtime output is invalid.");
    // Every one of the 1048576 values is non-finite, so the run is rejected instead of giving an
    // empty mask. The count defaults to one line.
    c.lines("nan warn", log.with("[WARN ] Background removal ONNX inference rejected invalid output: model=BEN2 Base "
                                 "FP16 provider=ben2 execution_provider=CPUExecutionProvider execution_device=cpu "
                                 "pass=global tile=1/1 nonfinite=1048576"));

    // The 64 x 64 stand-in on a larger source: the global pass, then the tiles along the edge.
    const auto big = red_disc(300, 200, 60.0f);
    const auto tiled = remove_background(big, 300, 200, ai_options(model_file(pack, "stand_in_64")));
    if (!tiled.success) return "tiled: " + tiled.error;
    const auto started = log.with("[INFO ] Background removal AI tiled pass started: tiles=");
    c.lines("tiled started", started);
    // The count was recorded above without stopping the test, so the size is checked again before
    // the first line is read.
    if (started.size() == 1) {
      c.is("tiled started: " + started[0], started[0].find(" source=300x200 tile=192x192") != std::string::npos);
    }
    // Tiles report progress through their own numbered lines, so the general tile message must not
    // appear at all.
    c.lines("tile pass started", log.with("Background removal AI tile pass started"), 0);
    const auto done = log.with("[INFO ] Background removal AI tiled pass done: tiles=");
    c.lines("tiled done", done);
    c.is("no tile line", !log.with("[INFO ] Background removal AI tile 1/").empty());
    c.eq("tiled centre", std::to_string(bgtest::alpha_at(tiled.rgba, 300, 150, 100)), "255");
    c.eq("tiled page", std::to_string(bgtest::alpha_at(tiled.rgba, 300, 3, 3)), "0");

    // Cancelled once the global pass is over (three checks inside it).
    auto cancel = ai_options(model_file(pack, "stand_in_64"));
    // std::function copies its callable, so the counter sits behind a shared pointer and all
    // copies count together.
    auto calls = std::make_shared<std::atomic<int>>(0);
    // The first three calls answer false and the fourth true, which places the stop just after the
    // global pass. An added or removed check inside that pass shifts this point.
    cancel.cancel_requested = [calls] { return ++*calls > 3; };
    c.eq("cancel", remove_background(big, 300, 200, cancel).error, "AI background removal cancelled.");
    return c.out;
  });
}

TEST_F(Ben2Runs, RetriesAndFailures) {
  EXPECT_IN_CHILD([&] {
    Checks c;
    bgtest::LogCapture log;
    const fs::path pack = dir.path() / "pack";
    // Writes the model but no runtime, so the provider gets past the file check and fails when it
    // needs the library.
    qelvo_test::write_stand_in_models(pack / "background_removal_models", {"ben2_base_fp16"});
    setenv("QELVO_BG_AI_PACK_DIR", pack.c_str(), 1);  // no runtime library yet
    const auto img = red_disc(64, 64, 20.0f);
    std::vector<float> mask;
    std::string e;
    Ben2Provider provider("");
    auto o = ai_options("");
    // Auto tries the accelerated session first and then the CPU. Both need the missing runtime, so
    // the retry is logged and the run still fails.
    o.device = "auto";
    if (provider.run(img, 64, 64, o, mask, &e)) return std::string("ran without a runtime");
    c.eq("no runtime", e, "AI pack Windows ML runtime files are missing. Reinstall the AI pack.");
    c.lines("retry", log.with("[WARN ] Background removal ONNX accelerated session failed in auto mode; retrying on "
                              "CPU: AI pack Windows ML runtime files are missing. Reinstall the AI pack."));
    Ben2Provider missing((dir.path() / "nowhere.onnx").string());
    // The return value is left alone; the error text and the absence of a retry are what count. No
    // other device can help when the file is missing.
    missing.run(img, 64, 64, o, mask, &e);
    c.eq("missing", e, "AI background removal model file is missing.");
    c.lines("no retry for a missing model", log.with("retrying on CPU: AI background removal model file"), 0);

    // A Windows ML session whose run fails on the GPU: evicted; auto makes the result on the CPU.
    qelvo_test::install_test_runtime(pack);
    // Installed after the runtime files are in place, because its CPU path uses the real library.
    auto backend = std::make_shared<FailingGpuBackend>();
    backend->gpu_failure = "DirectML device removed";
    set_onnx_session_backend(backend);
    set_gpu_adapter_source([] {
      GpuAdapterRecord a;
      a.name = "Test GPU";
      // 8192 << 20 is 2 to the power 33, or 8 GiB, which doesn't fit in 32 bits; hence the 64-bit
      // type.
      a.dedicated_video_memory = std::uint64_t{8192} << 20;
      return GpuAdapterList{{a}, {}};
    });
    Ben2Provider gpu_auto("");
    // Success is required here even though the GPU run throws: auto has to drop the failed session
    // and finish on the CPU.
    if (!gpu_auto.run(img, 64, 64, o, mask, &e)) return "auto after a GPU failure: " + e;
    c.lines("inference retry", log.with("[WARN ] Background removal ONNX accelerated inference failed in auto mode; "
                                        "retrying on CPU: ONNX Runtime error: DirectML device removed"));
    c.lines("evicted", log.with("[WARN ] Background removal ONNX session cache cleared: key="), 3);
    c.lines("cpu session", log.with("Background removal AI session ready: model=BEN2 Base FP16 device=cpu "
                                    "provider=CPUExecutionProvider"));
    // Index 32 * 64 + 32 = 2080 is the middle of the 64 x 64 mask. std::to_string prints six
    // decimals, which gives the text compared here.
    c.eq("centre of the CPU result", std::to_string(mask[32 * 64 + 32]), "1.000000");
    Ben2Provider gpu_only("");
    // With the device fixed to gpu there is no CPU retry, so the same failure reaches the caller.
    o.device = "gpu";
    if (gpu_only.run(img, 64, 64, o, mask, &e)) return std::string("gpu run passed");
    c.eq("gpu", e, "ONNX Runtime error: DirectML device removed");
    o.device = "cpu";
    // The buffer holds 64 * 64 * 4 = 16384 bytes, while 64 x 63 needs 16128. A buffer that is too
    // large is refused as well.
    if (gpu_only.run(img, 64, 63, o, mask, &e)) return std::string("wrong size passed");
    c.eq("size", e, "RGBA buffer size does not match image dimensions.");
    return c.out;
  });
}

TEST_F(Ben2Runs, AutoModeEndToEnd) {
  EXPECT_IN_CHILD([&] {
    Checks c;
    // A busy border: top half black, bottom half white, a red square in the middle.
    std::vector<std::uint8_t> img = bgtest::canvas(80, 80, 255, 255, 255);
    bgtest::paint(img, 80, 0, 0, 80, 40, 0, 0, 0);
    bgtest::paint(img, 80, 25, 25, 55, 55, 220, 0, 0);
    // Neither method nor model path is set, so this follows the defaults from the border check to
    // the model search.
    BackgroundRemovalOptions o;
    o.enabled = true;
    // Points the data folder at an empty place, so a pack installed on the machine can't be found
    // by the first run.
    setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
    const auto without = remove_background(img, 80, 80, o);
    if (!without.success) return "without a pack: " + without.error;
    c.eq("without method", std::to_string(without.method), "0");
    // The warning may stand anywhere in the list, so the loop searches for it instead of fixing a
    // position.
    bool named = false;
    for (const auto& w : without.warnings) named = named || w == "AI background removal model file is missing.";
    c.is("the AI failure is not among the warnings", named);

    // The returned path isn't needed: the options name no model, so the second run has to find the
    // new pack on its own. Picture and options are unchanged, which leaves the pack as the only
    // difference.
    qelvo_test::make_onnx_test_pack(dir.path() / "pack");
    const auto with = remove_background(img, 80, 80, o);
    if (!with.success) return "with a pack: " + with.error;
    c.eq("with method", std::to_string(with.method), "2");
    c.eq("provider", with.provider, "ben2");
    c.eq("verdict", with.border_verdict, "complex or inconsistent border");
    c.is("confidence", with.confidence < 0.55f);
    c.eq("square", std::to_string(bgtest::alpha_at(with.rgba, 80, 40, 40)), "255");
    c.eq("black page", std::to_string(bgtest::alpha_at(with.rgba, 80, 5, 5)), "0");
    return c.out;
  });
}

TEST_F(Ben2Runs, ProviderStatusAndModelSearch) {
  qelvo_test::ScopedEnv data("XDG_DATA_HOME", (dir.path() / "data").string());
  const fs::path pack = dir.path() / "pack";
  qelvo_test::ScopedEnv pack_dir("QELVO_BG_AI_PACK_DIR", pack.string());
  {
    Ben2Provider none("");
    const auto s = none.status();
    EXPECT_EQ(s.id, "ben2");
    EXPECT_EQ(s.name, "BEN2 Base FP16");
    EXPECT_EQ(s.license, "MIT");
    EXPECT_FALSE(s.ready);
    EXPECT_EQ(s.reason, "AI background removal model file is missing.");
    // Even with no file there, the model info names the path where the pack's model is expected.
    EXPECT_EQ(none.model_info().model_path, path_utf8(ai_pack_model_path(pack)));
  }
  touch(ai_pack_model_path(pack));
  // A new provider is made after the file appears, because readiness is settled at construction.
  Ben2Provider found("");
  EXPECT_EQ(found.model_info().model_path, path_utf8(ai_pack_model_path(pack)));
  EXPECT_TRUE(found.available());
  EXPECT_TRUE(found.status().ready);
  EXPECT_EQ(found.status().reason, "AI background removal runtime is not compiled in.");
  fs::remove(ai_pack_model_path(pack));
  // available() notices the deleted file at once, so it looks at the disk on each call, unlike the
  // stored status.
  EXPECT_FALSE(found.available());
  EXPECT_TRUE(found.status().ready);  // the value stored by the construction
}

}  // namespace
}  // namespace ryn
