#include "ai/onnx_session_cache.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "ai/ai_gpu_devices.h"
#include "ai/ai_pack_location.h"
#include "background_test_support.h"
#include "support/temp_dir.h"

namespace ryn {
namespace {

namespace fs = std::filesystem;

// Opens "models" by file name: *_dynamic, *_int, *_3d, *_gray and *_64 have those inputs, every
// other file a float [1, 3, 1024, 1024] input. GPU indices in `reject` are refused.
class FakeBackend final : public OnnxSessionBackend {
 public:
  std::map<std::int32_t, std::string> reject;
  bool gpu_provider = false;
  int opens = 0;

  std::vector<std::string> available_providers() override {
    return gpu_provider ? std::vector<std::string>{"DmlExecutionProvider", "CPUExecutionProvider"}
                        : std::vector<std::string>{"CPUExecutionProvider"};
  }
  std::string append_gpu_provider(std::int32_t n) override {
    if (!gpu_provider) return "DirectML execution provider is not available on this platform.";
    const auto it = reject.find(n);
    return it == reject.end() ? std::string() : it->second;
  }
  bool open(const std::string& path, bool, OnnxOpenedModel& out, std::string&) override {
    ++opens;
    const std::string name = fs::path(path).stem().string();
    out.session = std::make_shared<int>(opens);
    out.input_count = out.output_count = 1;
    out.input_name = "image";
    out.output_name = "probability_mask";
    out.input_is_float_tensor = name.find("_int") == std::string::npos;
    out.input_dims = {1, 3, 1024, 1024};
    if (name.find("_dynamic") != std::string::npos) out.input_dims = {1, 3, -1, -1};
    if (name.find("_3d") != std::string::npos) out.input_dims = {1, 3, 64};
    if (name.find("_gray") != std::string::npos) out.input_dims = {1, 1, 64, 64};
    if (name.find("_64") != std::string::npos) out.input_dims = {1, 3, 64, 64};
    return true;
  }
};

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "model";
}

// A trusted test pack named by QELVO_BG_AI_PACK_DIR with the stand-in runtime library.
fs::path make_test_pack(const fs::path& root) {
  touch(ai_pack_model_path(root));
  fs::create_directories(ai_pack_runtime_directory(root));
  fs::copy_file(QELVO_FAKE_ORT_GOOD, ai_pack_runtime_library_path(root), fs::copy_options::overwrite_existing);
  setenv("QELVO_BG_AI_PACK_DIR", root.c_str(), 1);
  return root;
}

BackgroundRemovalModelInfo model_in(const fs::path& root, const std::string& file = "ben2_base_fp16.onnx") {
  const fs::path path = root / "background_removal_models" / file;
  if (!fs::exists(path)) touch(path);
  return ben2_model_info(path.string());
}

#define EXPECT_IN_CHILD(...)                                 \
  EXPECT_EXIT(                                               \
      {                                                      \
        const std::string failure = (__VA_ARGS__)();         \
        if (!failure.empty()) {                              \
          std::fputs(failure.c_str(), stderr);               \
          std::fflush(stderr);                               \
          _exit(1);                                          \
        }                                                    \
        _exit(0);                                            \
      },                                                     \
      ::testing::ExitedWithCode(0), "")

// Collects failure texts of a child's checks.
struct Checks {
  std::string out;
  void eq(const std::string& what, const std::string& got, const std::string& want) {
    if (got != want) out += what + ": got \"" + got + "\" want \"" + want + "\"\n";
  }
  void has(const std::string& what, const std::vector<std::string>& lines, std::size_t count = 1) {
    if (lines.size() != count) out += what + ": " + std::to_string(lines.size()) + " lines\n";
  }
};

class OnnxSessions : public ::testing::Test {
 protected:
  qelvo_test::TempDir dir{"onnx_sessions"};
};

TEST_F(OnnxSessions, CpuSessionsTheirCacheAndRefusals) {
  EXPECT_IN_CHILD([&] {
    Checks c;
    bgtest::LogCapture log;
    const fs::path pack = make_test_pack(dir.path() / "pack");
    auto backend = std::make_shared<FakeBackend>();
    set_onnx_session_backend(backend);
    const BackgroundRemovalModelInfo ben2 = model_in(pack);
    std::string e;

    const auto automatic = get_onnx_session(ben2, "auto", &e);
    if (!automatic) return "auto: " + e;
    c.eq("auto provider", automatic->execution_provider, "CPUExecutionProvider");
    c.has("gpu unavailable", log.with("[WARN ] Background removal GPU unavailable: No compatible GPU device is available. "
                                      "BEN2 Base FP16 GPU mode requires at least 2048 MB dedicated VRAM. devices=none"));
    c.has("fallback", log.with("Background removal ONNX Windows ML GPU unavailable; falling back to CPU: No compatible"));

    const auto cpu = get_onnx_session(ben2, "cpu", &e);
    if (!cpu) return "cpu: " + e;
    if (cpu == automatic) c.out += "cpu reused the auto session\n";
    c.eq("provider", cpu->execution_provider, "CPUExecutionProvider");
    c.eq("device", cpu->execution_device, "cpu");
    c.eq("input", cpu->input_name, "image");
    c.eq("output", cpu->output_name, "probability_mask");
    c.eq("shape", format_tensor_shape(cpu->input_shape), "[1x3x1024x1024]");
    c.has("ready", log.with("[INFO ] Background removal AI session ready: model=BEN2 Base FP16 device=cpu "
                            "provider=CPUExecutionProvider input=1024x1024 load_ms="), 2);
    c.has("details", log.with("[DEBUG] Background removal ONNX session details: model=BEN2 Base FP16 requested_device=cpu "
                              "available_providers=CPUExecutionProvider input=image input_shape=[1x3x1024x1024] "
                              "output=probability_mask path=" + ben2.model_path));
    if (get_onnx_session(ben2, "cpu", &e) != cpu) c.out += "second cpu request is no hit\n";
    c.has("hit", log.with("Background removal ONNX session cache hit: model=BEN2 Base FP16 requested_device=cpu "
                          "execution_provider=CPUExecutionProvider execution_device=cpu"));
    if (backend->opens != 2) c.out += "opens " + std::to_string(backend->opens) + "\n";

    get_onnx_session(ben2, "gpu", &e);
    c.eq("gpu", e, "Windows ML GPU execution provider is not available: No compatible GPU device is available. "
                   "BEN2 Base FP16 GPU mode requires at least 2048 MB dedicated VRAM.");
    get_onnx_session(ben2, "gpu3", &e);
    c.eq("gpu3", e, "Windows ML GPU execution provider is not available: DirectML execution provider is not "
                    "available on this platform.");

    const auto dynamic = get_onnx_session(model_in(pack, "stand_in_dynamic.onnx"), "cpu", &e);
    if (!dynamic) return "dynamic: " + e;
    c.eq("dynamic shape", format_tensor_shape(dynamic->input_shape), "[1x3x1024x1024]");
    const auto tiled = get_onnx_session(model_in(pack, "stand_in_64.onnx"), "cpu", &e);
    if (!tiled || tiled->input_width != 64) c.out += "64 model: " + e + "\n";
    struct Broken {
      const char* file;
      const char* text;
    };
    for (const Broken b : {Broken{"broken_int.onnx", "AI model input must be a float RGB tensor."},
                           Broken{"broken_3d.onnx", "AI model input must be a 4D NCHW RGB tensor."},
                           Broken{"broken_gray.onnx", "AI model input must use NCHW layout with 3 RGB channels."}}) {
      if (get_onnx_session(model_in(pack, b.file), "cpu", &e)) c.out += std::string(b.file) + " opened\n";
      c.eq(b.file, e, b.text);
    }
    get_onnx_session(ben2_model_info((pack / "background_removal_models" / "gone.onnx").string()), "cpu", &e);
    c.eq("missing", e, "AI background removal model file is missing.");
    touch(dir.path() / "loose" / "model.onnx");
    get_onnx_session(ben2_model_info((dir.path() / "loose" / "model.onnx").string()), "cpu", &e);
    c.eq("outside a pack", e, "AI pack Windows ML runtime is not installed.");

    // The built-in backend opens nothing and says so.
    set_onnx_session_backend(nullptr);
    clear_onnx_session_cache("test");
    get_onnx_session(ben2, "cpu", &e);
    c.eq("built-in", e, kOnnxSessionsUnavailable);
    return c.out;
  });
}

GpuAdapterList one_gpu(std::uint64_t vram_mib) {
  GpuAdapterRecord a;
  a.index = 0;
  a.vendor_id = 0x10DE;
  a.name = "Test GPU";
  a.dedicated_video_memory = vram_mib << 20;
  a.luid = 7;
  GpuAdapterRecord b = a;
  b.index = 1;
  b.name = "Second GPU";
  b.luid = 8;
  b.dedicated_video_memory = std::uint64_t{4096} << 20;
  return {{a, b}, {7}};
}

TEST_F(OnnxSessions, GpuSessionsKeysAndEviction) {
  EXPECT_IN_CHILD([&] {
    Checks c;
    bgtest::LogCapture log;
    const fs::path pack = make_test_pack(dir.path() / "pack");
    auto backend = std::make_shared<FakeBackend>();
    backend->gpu_provider = true;
    set_onnx_session_backend(backend);
    std::uint64_t vram = 8192;
    set_gpu_adapter_source([&vram] { return one_gpu(vram); });
    const BackgroundRemovalModelInfo ben2 = model_in(pack);
    std::string e;

    clear_onnx_session_cache("");
    c.has("empty cache clears silently", log.with("session cache cleared"), 0);
    auto s = get_onnx_session(ben2, "auto", &e);
    if (!s) return "auto: " + e;
    c.eq("provider", s->execution_provider, "WindowsMLExecutionProvider");
    c.eq("device", s->execution_device, "gpu0 Test GPU (8192 MB VRAM, high performance)");
    c.has("selected", log.with("Background removal GPU selected: requested=auto candidates=gpu0,gpu1 devices=gpu0"));
    clear_onnx_session_cache("");
    c.has("count 3", log.with("[INFO ] Background removal ONNX session cache cleared: count=3 reason=manual"));

    s = get_onnx_session(ben2, "auto", &e);
    vram = 1024;  // the GPU no longer qualifies
    auto again = get_onnx_session(ben2, "auto", &e);
    if (!again) return "auto after the drop: " + e;
    c.has("ignored", log.with("Background removal ONNX session cache ignored: requested_device=auto execution_device="
                              "gpu0 Test GPU (8192 MB VRAM, high performance) reason=GPU is no longer compatible"),
          2);
    c.eq("new device", again->execution_device, "gpu1 Second GPU (4096 MB VRAM)");

    // A rejected first candidate is logged and the next one tried.
    vram = 8192;
    clear_onnx_session_cache("test");
    backend->reject[0] = "device lost";
    auto second = get_onnx_session(ben2, "gpu", &e);
    if (!second) return "gpu with a rejected candidate: " + e;
    c.has("rejected", log.with("[WARN ] Background removal ONNX Windows ML GPU candidate rejected: requested_device=gpu "
                               "gpu_device_id=0 error=device lost"));
    c.eq("second gpu", std::to_string(second->gpu_device_id), "1");

    evict_failed_onnx_session(ben2.model_path, second, "GPU failure");
    c.has("evicted", log.with("Background removal ONNX session cache cleared: key=" + ben2.model_path), 2);
    c.has("evicted reason", log.with("execution_provider=WindowsMLExecutionProvider reason=GPU failure"), 2);
    clear_onnx_session_cache("after eviction");
    c.has("nothing left", log.with("reason=after eviction"), 0);
    return c.out;
  });
}

}  // namespace
}  // namespace ryn
