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
#include "ai/onnx_session_cache.h"
#include "background_test_support.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "core/utf8_path.h"

namespace ryn {
namespace {

namespace fs = std::filesystem;

// Stand-in models, chosen by file name: the foreground is each pixel's channel maximum minus its
// channel minimum (coloured artwork on a white page is foreground). "*_64" has a fixed 64 x 64
// input, "*_half" answers in float16, "*_nan" answers NaN only. A session on the GPU throws
// `gpu_failure` when that is set.
class StandInBackend final : public OnnxSessionBackend {
 public:
  bool gpu_provider = false;
  std::string gpu_failure;

  std::vector<std::string> available_providers() override { return {"CPUExecutionProvider"}; }
  std::string append_gpu_provider(std::int32_t) override {
    return gpu_provider ? std::string() : "DirectML execution provider is not available on this platform.";
  }
  bool open(const std::string& path, bool, OnnxOpenedModel& out, std::string&) override {
    const std::string name = fs::path(path).stem().string();
    out.session = std::make_shared<std::string>(name);
    out.input_count = out.output_count = 1;
    out.input_name = "image";
    out.output_name = "probability_mask";
    out.input_is_float_tensor = true;
    out.input_dims = name.find("_64") != std::string::npos ? std::vector<std::int64_t>{1, 3, 64, 64}
                                                          : std::vector<std::int64_t>{1, 3, -1, -1};
    return true;
  }
  void run(const CachedOnnxSession& s, const std::vector<float>& input, OnnxRunOutput& out) override {
    if (uses_windows_ml(&s) && !gpu_failure.empty()) throw OnnxRuntimeFailure(gpu_failure);
    const std::string name = *std::static_pointer_cast<std::string>(s.session);
    const std::size_t plane = std::size_t{s.input_width} * s.input_height;
    out.is_tensor = true;
    out.dims = {1, 1, s.input_height, s.input_width};
    std::vector<float> v(plane);
    for (std::size_t i = 0; i < plane; ++i) {
      const float r = input[i], g = input[plane + i], b = input[2 * plane + i];
      v[i] = name.find("_nan") != std::string::npos ? std::nanf("") : std::max({r, g, b}) - std::min({r, g, b});
    }
    if (name.find("_half") != std::string::npos) {
      out.element_type = kOnnxFloat16;
      for (const float f : v) out.halves.push_back(f > 0.5f ? 0x3C00 : 0x0000);  // 1.0 or 0.0
    } else {
      out.element_type = kOnnxFloat;
      out.floats = std::move(v);
    }
  }
};

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "model";
}

// A trusted test pack named by QELVO_BG_AI_PACK_DIR holding the stand-in runtime library.
fs::path make_test_pack(const fs::path& root) {
  touch(ai_pack_model_path(root));
  fs::create_directories(ai_pack_runtime_directory(root));
  fs::copy_file(QELVO_FAKE_ORT_GOOD, ai_pack_runtime_library_path(root), fs::copy_options::overwrite_existing);
  setenv("QELVO_BG_AI_PACK_DIR", root.c_str(), 1);
  return root;
}

std::string model_file(const fs::path& pack, const std::string& name) {
  const fs::path p = pack / "background_removal_models" / name;
  touch(p);
  return p.string();
}

// A red disc of radius r over a white page.
std::vector<std::uint8_t> red_disc(std::uint32_t w, std::uint32_t h, float r) {
  std::vector<std::uint8_t> p = bgtest::canvas(w, h, 255, 255, 255);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const float dx = x - w / 2.0f, dy = y - h / 2.0f;
      if (dx * dx + dy * dy < r * r) {
        std::uint8_t* q = &p[(std::size_t{y} * w + x) * 4];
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
  o.device = "cpu";
  return o;
}

#define EXPECT_IN_CHILD(...)                             \
  EXPECT_EXIT(                                           \
      {                                                  \
        const std::string failure = (__VA_ARGS__)();     \
        if (!failure.empty()) {                          \
          std::fputs(failure.c_str(), stderr);           \
          std::fflush(stderr);                           \
          _exit(1);                                      \
        }                                                \
        _exit(0);                                        \
      },                                                 \
      ::testing::ExitedWithCode(0), "")

struct Checks {
  std::string out;
  void eq(const std::string& what, const std::string& got, const std::string& want) {
    if (got != want) out += what + ": got \"" + got + "\" want \"" + want + "\"\n";
  }
  void lines(const std::string& what, std::size_t got, std::size_t want) {
    if (got != want) out += what + ": " + std::to_string(got) + " lines, want " + std::to_string(want) + "\n";
  }
};

class Ben2Runs : public ::testing::Test {
 protected:
  qelvo_test::TempDir dir{"ben2_runs"};
};

TEST_F(Ben2Runs, DiscOnAPageThroughTheStandIns) {
  EXPECT_IN_CHILD([&] {
    Checks c;
    bgtest::LogCapture log;
    const fs::path pack = make_test_pack(dir.path() / "pack");
    auto backend = std::make_shared<StandInBackend>();
    set_onnx_session_backend(backend);
    const auto img = red_disc(200, 150, 40.0f);
    for (const char* file : {"ben2_base_fp16.onnx", "stand_in_half.onnx"}) {
      const auto r = remove_background(img, 200, 150, ai_options(model_file(pack, file)));
      if (!r.success) return std::string(file) + ": " + r.error;
      c.eq(std::string(file) + " centre", std::to_string(bgtest::alpha_at(r.rgba, 200, 100, 75)), "255");
      c.eq(std::string(file) + " page", std::to_string(bgtest::alpha_at(r.rgba, 200, 5, 5)), "0");
      c.eq("provider", r.provider, "ben2");
      c.eq("model", r.model, "BEN2 Base FP16");
    }
    c.lines("started", log.with("[INFO ] Background removal AI global pass started: device=cpu source=200x150 input=1024x1024").size(), 2);
    c.lines("done", log.with("[INFO ] Background removal AI global pass done: ").size(), 2);

    const auto nan = remove_background(img, 200, 150, ai_options(model_file(pack, "stand_in_nan.onnx")));
    c.eq("nan", nan.error, "AI model output mask has no finite values; model/runtime output is invalid.");
    c.lines("nan warn", log.with("Background removal ONNX inference rejected invalid output: model=BEN2 Base FP16 "
                                 "provider=ben2 execution_provider=CPUExecutionProvider execution_device=cpu pass=global "
                                 "tile=1/1 nonfinite=1048576").size(), 1);

    // The 64 x 64 stand-in on a larger source: the global pass, then the tiles along the edge.
    const auto big = red_disc(300, 200, 60.0f);
    const auto tiled = remove_background(big, 300, 200, ai_options(model_file(pack, "stand_in_64.onnx")));
    if (!tiled.success) return "tiled: " + tiled.error;
    const auto started = log.with("Background removal AI tiled pass started: tiles=");
    c.lines("tiled started", started.size(), 1);
    if (started.size() == 1 && started[0].find(" source=300x200 tile=") == std::string::npos) c.out += started[0] + "\n";
    c.lines("tile pass started", log.with("Background removal AI tile pass started").size(), 0);
    const auto done = log.with("Background removal AI tiled pass done: tiles=");
    c.lines("tiled done", done.size(), 1);
    if (log.with("Background removal AI tile 1/").empty()) c.out += "no tile line\n";
    c.eq("tiled centre", std::to_string(bgtest::alpha_at(tiled.rgba, 300, 150, 100)), "255");
    c.eq("tiled page", std::to_string(bgtest::alpha_at(tiled.rgba, 300, 3, 3)), "0");

    // Cancelled once the global pass is over (three checks inside it).
    auto cancel = ai_options(model_file(pack, "stand_in_64.onnx"));
    auto calls = std::make_shared<std::atomic<int>>(0);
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
    touch(ai_pack_model_path(pack));  // no runtime library
    setenv("QELVO_BG_AI_PACK_DIR", pack.c_str(), 1);
    auto backend = std::make_shared<StandInBackend>();
    set_onnx_session_backend(backend);
    const auto img = red_disc(64, 64, 20.0f);
    std::vector<float> mask;
    std::string e;
    Ben2Provider provider("");
    auto o = ai_options("");
    o.device = "auto";
    if (provider.run(img, 64, 64, o, mask, &e)) return std::string("ran without a runtime");
    c.eq("no runtime", e, "AI pack Windows ML runtime files are missing. Reinstall the AI pack.");
    c.lines("retry", log.with("[WARN ] Background removal ONNX accelerated session failed in auto mode; retrying on CPU: "
                              "AI pack Windows ML runtime files are missing. Reinstall the AI pack.").size(), 1);
    Ben2Provider missing((dir.path() / "nowhere.onnx").string());
    missing.run(img, 64, 64, o, mask, &e);
    c.eq("missing", e, "AI background removal model file is missing.");
    c.lines("no retry for a missing model", log.with("retrying on CPU: AI background removal model file").size(), 0);

    // A Windows ML session whose run fails on the GPU: evicted; auto makes the result on the CPU.
    make_test_pack(pack);
    backend->gpu_provider = true;
    backend->gpu_failure = "DirectML device removed";
    set_gpu_adapter_source([] {
      GpuAdapterRecord a;
      a.name = "Test GPU";
      a.dedicated_video_memory = std::uint64_t{8192} << 20;
      return GpuAdapterList{{a}, {}};
    });
    Ben2Provider gpu_auto("");
    if (!gpu_auto.run(img, 64, 64, o, mask, &e)) return "auto after a GPU failure: " + e;
    c.lines("inference retry", log.with("[WARN ] Background removal ONNX accelerated inference failed in auto mode; "
                                        "retrying on CPU: ONNX Runtime error: DirectML device removed").size(), 1);
    if (log.with("Background removal ONNX session cache cleared: key=").empty()) c.out += "not evicted\n";
    Ben2Provider gpu_only("");
    o.device = "gpu";
    if (gpu_only.run(img, 64, 64, o, mask, &e)) return std::string("gpu run passed");
    c.eq("gpu", e, "ONNX Runtime error: DirectML device removed");
    o.device = "cpu";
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
    BackgroundRemovalOptions o;
    o.enabled = true;
    setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
    const auto without = remove_background(img, 80, 80, o);
    if (!without.success) return "without a pack: " + without.error;
    c.eq("without method", std::to_string(without.method), "0");
    bool named = false;
    for (const auto& w : without.warnings) named = named || w == "AI background removal model file is missing.";
    if (!named) c.out += "the AI failure is not among the warnings\n";

    make_test_pack(dir.path() / "pack");
    set_onnx_session_backend(std::make_shared<StandInBackend>());
    const auto with = remove_background(img, 80, 80, o);
    if (!with.success) return "with a pack: " + with.error;
    c.eq("with method", std::to_string(with.method), "2");
    c.eq("verdict", with.border_verdict, "complex or inconsistent border");
    if (!(with.confidence < 0.55f)) c.out += "confidence\n";
    c.eq("square", std::to_string(bgtest::alpha_at(with.rgba, 80, 40, 40)), "255");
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
    EXPECT_EQ(none.model_info().model_path, path_utf8(ai_pack_model_path(pack)));
  }
  touch(ai_pack_model_path(pack));
  Ben2Provider found("");
  EXPECT_EQ(found.model_info().model_path, path_utf8(ai_pack_model_path(pack)));
  EXPECT_TRUE(found.available());
  EXPECT_TRUE(found.status().ready);
  EXPECT_EQ(found.status().reason, "AI background removal runtime is not compiled in.");
  fs::remove(ai_pack_model_path(pack));
  EXPECT_FALSE(found.available());
  EXPECT_TRUE(found.status().ready);  // the value stored by the construction
}

}  // namespace
}  // namespace ryn
