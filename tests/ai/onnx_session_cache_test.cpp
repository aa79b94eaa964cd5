#include "ai/onnx_session_cache.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "ai/ai_gpu_devices.h"
#include "ai/ai_pack_location.h"
#include "ai/onnx_runtime_backend.h"
#include "background_test_support.h"
#include "child_checks.h"
#include "support/onnx_test_pack.h"
#include "support/temp_dir.h"

namespace ryn {
namespace {

namespace fs = std::filesystem;
using childtest::Checks;

// Builds only the path and the model info; the file need not exist, which the "gone" request below
// relies on.
BackgroundRemovalModelInfo model_in(const fs::path& pack, const std::string& name) {
  return ben2_model_info((pack / "background_removal_models" / (name + ".onnx")).string());
}

class OnnxSessions : public ::testing::Test {
 protected:
  qelvo_test::TempDir dir{"onnx_sessions"};
};

// Sessions over the pack's ONNX Runtime and the stand-in models, on the CPU (the only device of
// this platform).
TEST_F(OnnxSessions, CpuSessionsTheirCacheAndRefusals) {
  EXPECT_IN_CHILD([&] {
    Checks c;
    bgtest::LogCapture log;
    const fs::path pack = qelvo_test::make_onnx_test_pack(dir.path() / "pack");
    const BackgroundRemovalModelInfo ben2 = model_in(pack, "ben2_base_fp16");
    std::string e;

    const auto automatic = get_onnx_session(ben2, "auto", &e);
    if (!automatic) return "auto: " + e;
    c.lines("runtime loaded", log.with("[INFO ] Background removal ONNX Runtime loaded from AI pack: root=" +
                                       pack.string()));
    c.eq("auto provider", automatic->execution_provider, "CPUExecutionProvider");
    // "auto" here is the CPU, said once at INFO: the runtime has no GPU provider to fall back from.
    const std::string cpu_note =
        "[INFO ] Background removal AI sessions run on the CPU: this platform has no GPU execution provider.";
    c.lines("cpu note", log.with(cpu_note));
    c.lines("no warning for auto", log.with("[WARN ]"), 0);

    const auto cpu = get_onnx_session(ben2, "cpu", &e);
    if (!cpu) return "cpu: " + e;
    // The label names the failure and the condition is what must hold. "auto" and "cpu" both end
    // on the CPU here, yet each request has its own cache entry and so its own session.
    c.is("cpu reused the auto session", cpu != automatic);
    c.eq("provider", cpu->execution_provider, "CPUExecutionProvider");
    c.eq("device", cpu->execution_device, "cpu");
    c.eq("gpu id", std::to_string(cpu->gpu_device_id), "-1");
    c.eq("input", cpu->input_name, "image");
    c.eq("output", cpu->output_name, "probability_mask");
    c.eq("shape", format_tensor_shape(cpu->input_shape), "[1x3x1024x1024]");
    c.is("no runtime session", cpu->session != nullptr);
    // Two lines: the "auto" session resolved to the CPU and logs device=cpu just like the explicit
    // one.
    c.lines("ready", log.with("[INFO ] Background removal AI session ready: model=BEN2 Base FP16 device=cpu "
                              "provider=CPUExecutionProvider input=1024x1024 load_ms="), 2);
    // The text requested_device=cpu leaves out the line of the "auto" request, so one match is
    // left.
    const auto details = log.with("[DEBUG] Background removal ONNX session details: model=BEN2 Base FP16 "
                                  "requested_device=cpu available_providers=");
    c.lines("details", details);
    // Guards the index: with any other number of lines the check above has already reported the
    // failure, and details[0] might not exist.
    if (details.size() == 1) {
      c.is("details line: " + details[0],
           details[0].find("CPUExecutionProvider") != std::string::npos &&
               details[0].find(" input=image input_shape=[1x3x1024x1024] output=probability_mask path=" +
                               ben2.model_path) != std::string::npos);
    }
    // Pointer equality proves a hit: the cache hands back the same session object instead of an
    // equal new one.
    c.is("second cpu request is no hit", get_onnx_session(ben2, "cpu", &e) == cpu);
    c.lines("hit", log.with("[DEBUG] Background removal ONNX session cache hit: model=BEN2 Base FP16 "
                            "requested_device=cpu execution_provider=CPUExecutionProvider execution_device=cpu"));
    c.lines("a hit opens nothing", log.with("Background removal AI session ready:"), 2);

    c.is("gpu opened", get_onnx_session(ben2, "gpu", &e) == nullptr);
    c.eq("gpu", e, "Windows ML GPU execution provider is not available: No compatible GPU device is available. "
                   "BEN2 Base FP16 GPU mode requires at least 2048 MB dedicated VRAM.");
    // An explicit index takes another path than plain "gpu": it is refused for the missing
    // provider, not for the lack of a compatible device.
    c.is("gpu3 opened", get_onnx_session(ben2, "gpu3", &e) == nullptr);
    c.eq("gpu3", e, "Windows ML GPU execution provider is not available: DirectML execution provider is not "
                    "available on this platform.");

    const auto dynamic = get_onnx_session(model_in(pack, "stand_in_dynamic"), "cpu", &e);
    if (!dynamic) return "dynamic: " + e;
    c.eq("dynamic shape", format_tensor_shape(dynamic->input_shape), "[1x3x1024x1024]");
    // Both requests go through ben2_model_info and differ only in the path, so the 64x64 shape has
    // to come from the model file itself.
    const auto tiled = get_onnx_session(model_in(pack, "stand_in_64"), "cpu", &e);
    if (!tiled) return "64 model: " + e;
    c.eq("64 shape", format_tensor_shape(tiled->input_shape), "[1x3x64x64]");
    struct Broken {
      const char* model;
      const char* text;
    };
    // One file for each input rule: element type, number of dimensions, channel count. The string
    // e is shared, so each refusal must overwrite the text of the one before.
    for (const Broken b : {Broken{"broken_int", "AI model input must be a float RGB tensor."},
                           Broken{"broken_3d", "AI model input must be a 4D NCHW RGB tensor."},
                           Broken{"broken_gray", "AI model input must use NCHW layout with 3 RGB channels."}}) {
      c.is(std::string(b.model) + " opened", get_onnx_session(model_in(pack, b.model), "cpu", &e) == nullptr);
      c.eq(b.model, e, b.text);
    }
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // session is requested.
    std::ofstream(pack / "background_removal_models" / "not_a_model.onnx") << "not a model";
    c.is("not a model opened", get_onnx_session(model_in(pack, "not_a_model"), "cpu", &e) == nullptr);
    // The prefix is 20 characters long, so a size above 20 demands some text from the runtime
    // after it without fixing its wording.
    c.is("not a model: " + e, e.rfind("ONNX Runtime error: ", 0) == 0 && e.size() > 20);
    get_onnx_session(model_in(pack, "gone"), "cpu", &e);
    c.eq("missing", e, "AI background removal model file is missing.");
    // The same model written to a folder with no pack around it. The runtime was already loaded
    // from the pack earlier in this run, but the request is still refused, because the runtime is
    // looked for from the model's own location.
    qelvo_test::write_stand_in_models(dir.path() / "loose", {"ben2_base_fp16"});
    get_onnx_session(ben2_model_info((dir.path() / "loose" / "ben2_base_fp16.onnx").string()), "cpu", &e);
    c.eq("outside a pack", e, "AI pack Windows ML runtime is not installed.");
    // Four sessions have opened so far: auto, cpu, stand_in_dynamic and stand_in_64. The refused
    // requests add no line.
    c.lines("nothing cached for failures", log.with("Background removal AI session ready:"), 4);
    // A new "auto" session after the cache was emptied is not announced again.
    clear_onnx_session_cache("test");
    if (!get_onnx_session(ben2, "auto", &e)) return "auto again: " + e;
    c.lines("cpu note once", log.with(cpu_note));
    return c.out;
  });
}

// The pack's runtime with a stand-in GPU provider: adapters come from an injected list, and the
// provider accepts every index but those in `reject`. The sessions themselves run on the CPU.
class StandInGpuBackend final : public OnnxRuntimeBackend {
 public:
  // Maps an adapter index to the error text its provider reports. An index that is not in the map
  // is accepted, because an empty text means success.
  std::map<std::int32_t, std::string> reject;
  bool has_gpu_provider() override { return true; }
  std::string append_gpu_provider(std::int32_t n) override {
    const auto it = reject.find(n);
    return it == reject.end() ? std::string() : it->second;
  }
};

// Returns two adapters: gpu0 with the given memory and gpu1 with a fixed 4096 MB. The second list
// holds only gpu0's luid, and only gpu0's device text says "high performance".
GpuAdapterList one_gpu(std::uint64_t vram_mib) {
  GpuAdapterRecord a;
  a.index = 0;
  a.vendor_id = 0x10DE;
  a.name = "Test GPU";
  // The shift turns MB into bytes and needs 64 bits: 8192 << 20 is 2^33.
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
    const fs::path pack = qelvo_test::make_onnx_test_pack(dir.path() / "pack");
    // The test keeps its own pointer to the backend, so it can fill reject after the backend has
    // been installed.
    auto backend = std::make_shared<StandInGpuBackend>();
    set_onnx_session_backend(backend);
    std::uint64_t vram = 8192;
    // The source reads vram by reference, so a later assignment changes gpu0's memory for the next
    // request without a new source being set.
    set_gpu_adapter_source([&vram] { return one_gpu(vram); });
    const BackgroundRemovalModelInfo ben2 = model_in(pack, "ben2_base_fp16");
    std::string e;

    clear_onnx_session_cache("");
    c.lines("empty cache clears silently", log.with("session cache cleared"), 0);
    auto s = get_onnx_session(ben2, "auto", &e);
    if (!s) return "auto: " + e;
    c.eq("provider", s->execution_provider, "WindowsMLExecutionProvider");
    c.eq("device", s->execution_device, "gpu0 Test GPU (8192 MB VRAM, high performance)");
    c.lines("selected", log.with("Background removal GPU selected: requested=auto candidates=gpu0,gpu1 devices=gpu0"));
    clear_onnx_session_cache("");
    // The count is of cache entries, not of sessions: the single "auto" request stored its session
    // three times.
    c.lines("count 3", log.with("[INFO ] Background removal ONNX session cache cleared: count=3 reason=manual"));

    s = get_onnx_session(ben2, "auto", &e);
    // 1024 MB is under the 2048 MB minimum named in the refusal text of the CPU test. A cached
    // session is checked against the current adapters before it is reused, so gpu0 is passed over
    // and gpu1 with 4096 MB takes its place.
    vram = 1024;  // the GPU no longer qualifies
    auto again = get_onnx_session(ben2, "auto", &e);
    if (!again) return "auto after the drop: " + e;
    c.lines("ignored",
            log.with("Background removal ONNX session cache ignored: requested_device=auto execution_device="
                     "gpu0 Test GPU (8192 MB VRAM, high performance) reason=GPU is no longer compatible"),
            2);
    c.eq("new device", again->execution_device, "gpu1 Second GPU (4096 MB VRAM)");

    // A rejected first candidate is logged and the next one tried.
    vram = 8192;
    // The cache must be empty here, or the "gpu" request could be answered from it and index 0
    // would not be offered to the provider.
    clear_onnx_session_cache("test");
    backend->reject[0] = "device lost";
    auto second = get_onnx_session(ben2, "gpu", &e);
    if (!second) return "gpu with a rejected candidate: " + e;
    c.lines("rejected", log.with("[WARN ] Background removal ONNX Windows ML GPU candidate rejected: "
                                 "requested_device=gpu gpu_device_id=0 error=device lost"));
    c.eq("second gpu", std::to_string(second->gpu_device_id), "1");

    evict_failed_onnx_session(ben2.model_path, second, "GPU failure");
    // The text stops after the model path, so it matches the entries whatever follows in their
    // keys. The "gpu" session sat under two of them, and one eviction has to drop both.
    c.lines("evicted", log.with("Background removal ONNX session cache cleared: key=" + ben2.model_path), 2);
    c.lines("evicted reason", log.with("execution_provider=WindowsMLExecutionProvider reason=GPU failure"), 2);
    clear_onnx_session_cache("after eviction");
    // Clearing an empty cache logs nothing, as the start of this test shows, so zero lines here
    // prove that the eviction left no entry behind.
    c.lines("nothing left", log.with("reason=after eviction"), 0);
    return c.out;
  });
}

}  // namespace
}  // namespace ryn
