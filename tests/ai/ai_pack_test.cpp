#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "ai/ai_gpu_devices.h"
#include "ai/ai_pack_location.h"
#include "ai/ai_pack_runtime.h"
#include "background_test_support.h"
#include "child_checks.h"
#include "core/utf8_path.h"
#include "support/onnx_test_pack.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace ryn {
namespace {

namespace fs = std::filesystem;

struct ScopedWorkingFolder {
  fs::path before = fs::current_path();
  explicit ScopedWorkingFolder(const fs::path& to) { fs::current_path(to); }
  ~ScopedWorkingFolder() { fs::current_path(before); }
};

void touch(const fs::path& p, const std::string& bytes = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

const std::string kRealRuntime = QELVO_ONNXRUNTIME_LIBRARY;

// A pack folder: the model, and the runtime library copied from `library` when given (the real
// ONNX Runtime is linked in, not copied).
fs::path make_pack(const fs::path& root, bool model, const std::string& library) {
  fs::create_directories(root);
  if (model) touch(ai_pack_model_path(root));
  if (library == kRealRuntime) {
    qelvo_test::install_test_runtime(root);
  } else if (!library.empty()) {
    fs::create_directories(ai_pack_runtime_directory(root));
    fs::remove(ai_pack_runtime_library_path(root));  // never write through a link to the real one
    fs::copy_file(library, ai_pack_runtime_library_path(root));
  }
  return root;
}

// Isolated locations: no pack variable, a per-user data folder and a working folder of the test.
class AiPackFolders : public ::testing::Test {
 protected:
  qelvo_test::TempDir dir{"ai_pack"};
  qelvo_test::ScopedEnv data{"XDG_DATA_HOME", (dir.path() / "data").string()};
  qelvo_test::ScopedEnv pack_var{"QELVO_BG_AI_PACK_DIR"};
  fs::path work = dir.path() / "work";
  fs::path user_root = dir.path() / "data" / "QELVO" / "components" / "background-removal.ben2-winml";

  void SetUp() override { fs::create_directories(work); }
};

TEST_F(AiPackFolders, LocateOutcomes) {
  ScopedWorkingFolder cwd(work);
  const std::string lib = QELVO_FAKE_ORT_GOOD;
  {
    const AiPackLocation none = locate_ai_pack();
    EXPECT_FALSE(none.installed);
    EXPECT_FALSE(none.model_present);
    EXPECT_TRUE(none.runtime_present);
    EXPECT_EQ(none.status, "AI pack missing - not installed");
    EXPECT_TRUE(none.root.empty() && none.source.empty());
  }
  make_pack(user_root, true, lib);
  {
    const AiPackLocation user = locate_ai_pack();
    EXPECT_TRUE(user.installed && user.model_present && user.runtime_present);
    EXPECT_EQ(user.source, "user_component");
    EXPECT_EQ(user.status, "AI pack installed");
    EXPECT_EQ(user.root, path_utf8(user_root));
    EXPECT_EQ(user.model_path, path_utf8(ai_pack_model_path(user_root)));
  }
  const fs::path env_root = make_pack(dir.path() / "env_pack", true, "");
  {
    qelvo_test::ScopedEnv env("QELVO_BG_AI_PACK_DIR", env_root.string());
    const AiPackLocation partial = locate_ai_pack();
    EXPECT_TRUE(partial.installed);
    EXPECT_FALSE(partial.runtime_present);
    EXPECT_EQ(partial.source, "env_override");
    EXPECT_EQ(partial.status, "AI pack installed - runtime unavailable");
  }
  {
    qelvo_test::ScopedEnv empty("QELVO_BG_AI_PACK_DIR", std::string());
    EXPECT_EQ(locate_ai_pack().source, "user_component");
  }
  const fs::path runtime_only = make_pack(dir.path() / "runtime_only", false, lib);
  {
    qelvo_test::ScopedEnv env("QELVO_BG_AI_PACK_DIR", runtime_only.string());
    EXPECT_EQ(locate_ai_pack().source, "user_component");
  }
}

TEST_F(AiPackFolders, LegacyModelsInTheWorkingFolder) {
  ScopedWorkingFolder cwd(work);
  touch(work / "background_removal_models" / "ben2_base_fp16.onnx");
  const AiPackLocation legacy = locate_ai_pack();
  EXPECT_TRUE(legacy.installed && legacy.runtime_present);
  EXPECT_EQ(legacy.source, "legacy_model_directory");
  EXPECT_EQ(legacy.status, "Local BEN2 AI model installed");
  EXPECT_EQ(legacy.root, path_utf8(fs::current_path()));

  fs::remove_all(work / "background_removal_models");
  touch(work / "ben2_base_fp16.onnx");
  const AiPackLocation bare = locate_ai_pack();
  EXPECT_TRUE(bare.installed);
  EXPECT_EQ(bare.model_path, "ben2_base_fp16.onnx");
  EXPECT_TRUE(bare.root.empty());
}

TEST_F(AiPackFolders, RootFromModelPathAndModelSearch) {
  EXPECT_EQ(ai_pack_root_from_model_path("/p/background_removal_models/m.onnx"), fs::path("/p"));
  EXPECT_TRUE(ai_pack_root_from_model_path("/p/Background_Removal_Models/m.onnx").empty());
  EXPECT_TRUE(ai_pack_root_from_model_path("/p/models/m.onnx").empty());
  EXPECT_TRUE(ai_pack_root_from_model_path("").empty());

  ScopedWorkingFolder cwd(work);
  EXPECT_EQ(resolve_background_model_path("/nowhere/model.onnx", "ben2_base_fp16.onnx"), "/nowhere/model.onnx");
  touch(work / "mine.onnx");
  EXPECT_EQ(resolve_background_model_path("mine.onnx", "ben2_base_fp16.onnx"), "mine.onnx");
  // A pack root is known but holds nothing: its expected model path comes back.
  const fs::path env_root = dir.path() / "empty_pack";
  fs::create_directories(env_root);
  qelvo_test::ScopedEnv env("QELVO_BG_AI_PACK_DIR", env_root.string());
  EXPECT_EQ(resolve_background_model_path("", "ben2_base_fp16.onnx"), path_utf8(ai_pack_model_path(env_root)));
  // Another configured name still yields the pack's model file once it is there.
  touch(ai_pack_model_path(env_root));
  EXPECT_EQ(resolve_background_model_path("other.onnx", "ben2_base_fp16.onnx"),
            path_utf8(ai_pack_model_path(env_root)));
}

std::string expect_text(const std::string& what, const std::string& got, const std::string& want) {
  return got == want ? std::string() : what + ": got \"" + got + "\" want \"" + want + "\"\n";
}

TEST_F(AiPackFolders, LoaderOnceFromOneRoot) {
  const fs::path a = make_pack(dir.path() / "pack_a", true, kRealRuntime);
  const fs::path b = make_pack(dir.path() / "pack_b", true, kRealRuntime);
  EXPECT_IN_CHILD([&] {
    bgtest::LogCapture log;
    std::string out, e;
    setenv("QELVO_BG_AI_PACK_DIR", a.c_str(), 1);
    if (!load_ai_pack_runtime(a.string(), &e)) return "first load failed: " + e;
    if (!load_ai_pack_runtime(a.string() + "/", &e)) return "second load failed: " + e;
    const auto lines = log.with("Background removal ONNX Runtime loaded from AI pack: root=" + a.string());
    if (lines.size() != 1) return std::string("loaded line count ") + std::to_string(lines.size());
    setenv("QELVO_BG_AI_PACK_DIR", b.c_str(), 1);
    out += expect_text("other root", load_ai_pack_runtime(b.string(), &e) ? "" : e,
                       "A different AI pack Windows ML runtime is already loaded.");
    out += expect_text("state", ai_pack_runtime_state().root, a.string());
    if (ai_pack_runtime_state().api == nullptr) out += "no API table\n";
    return out;
  });
}

TEST_F(AiPackFolders, LoaderFailuresThenRecovery) {
  const fs::path root = make_pack(dir.path() / "pack", true, "");
  EXPECT_IN_CHILD([&] {
    std::string out, e;
    setenv("QELVO_BG_AI_PACK_DIR", root.c_str(), 1);
    load_ai_pack_runtime(root.string(), &e);
    out += expect_text("no library", e, "AI pack Windows ML runtime files are missing. Reinstall the AI pack.");
    struct Case {
      const char* library;
      const char* text;
    };
    for (const Case c : {Case{QELVO_FAKE_ORT_NO_SYMBOL, "AI pack ONNX Runtime is missing OrtGetApiBase."},
                         Case{QELVO_FAKE_ORT_NO_BASE, "AI pack ONNX Runtime returned no API base."},
                         Case{QELVO_FAKE_ORT_OLD_API, "AI pack ONNX Runtime API version is unsupported."}}) {
      make_pack(root, true, c.library);
      out += expect_text(c.library, load_ai_pack_runtime(root.string(), &e) ? "" : e, c.text);
    }
    touch(ai_pack_runtime_library_path(root), "not a library");
    load_ai_pack_runtime(root.string(), &e);
    if (e.rfind("Cannot load ONNX Runtime from AI pack. dlopen error=", 0) != 0 || e.find("libonnxruntime.so.1") == std::string::npos) {
      out += "not a library: " + e + "\n";
    }
    fs::remove(ai_pack_runtime_library_path(root));
    make_pack(root, true, kRealRuntime);
    if (!load_ai_pack_runtime(root.string(), &e)) out += "good library after failures: " + e + "\n";
    if (ai_pack_runtime_state().api == nullptr) out += "no API table after the recovery\n";
    return out;
  });
}

TEST_F(AiPackFolders, RuntimeInTheWorkingFolderIsNotTrusted) {
  const fs::path marker = dir.path() / "loaded.marker";
  make_pack(work, true, QELVO_FAKE_ORT_GOOD);
  EXPECT_IN_CHILD([&] {
    bgtest::LogCapture log;
    std::string out, e;
    setenv("QELVO_FAKE_ORT_MARKER", marker.c_str(), 1);
    fs::current_path(work);
    const AiPackLocation pack = locate_ai_pack();
    out += expect_text("status", pack.status, "Local BEN2 AI model installed");
    if (ai_gpu_available()) out += "GPU available\n";
    out += expect_text("warn", log.with("Background removal Windows ML GPU runtime unavailable: ").size() == 1 ? "1" : "0", "1");
    if (log.with("AI pack runtime root is not a trusted AI pack location.").empty()) out += "no trust line\n";
    load_ai_pack_runtime(pack.root, &e);
    out += expect_text("load", e, "AI pack runtime root is not a trusted AI pack location.");
    if (fs::exists(marker)) out += "the library was loaded\n";
    // Named by the pack variable, the same folder loads.
    setenv("QELVO_BG_AI_PACK_DIR", work.c_str(), 1);
    if (!load_ai_pack_runtime(work.string(), &e)) out += "named pack: " + e + "\n";
    if (!fs::exists(marker)) out += "the named pack's library was not loaded\n";
    return out;
  });
}

TEST_F(AiPackFolders, GpuAvailabilityLogsTheListOnce) {
  const fs::path root = make_pack(dir.path() / "pack", true, kRealRuntime);
  EXPECT_IN_CHILD([&] {
    bgtest::LogCapture log;
    std::string out;
    setenv("QELVO_BG_AI_PACK_DIR", root.c_str(), 1);
    if (ai_gpu_available()) out += "available with the empty list\n";
    GpuAdapterRecord a;
    a.name = "Big";
    a.dedicated_video_memory = std::uint64_t{4096} << 20;
    set_gpu_adapter_source([a] { return GpuAdapterList{{a}, {}}; });
    if (!ai_gpu_available() || !ai_gpu_available()) out += "not available with a 4096 MB GPU\n";
    const auto lines = log.with("[INFO ] Background removal GPU devices: ");
    if (lines.size() != 1 || lines[0].find("devices: none") == std::string::npos) {
      out += "device lines: " + std::to_string(lines.size()) + "\n";
    }
    return out;
  });
}

TEST(AcceleratorFailure, Texts) {
  struct Case {
    const char* text;
    bool want;
  };
  for (const Case c : {Case{"windows ml GPU execution provider is not available: x", true},
                       Case{"WINDOWS ML GPU EXECUTION PROVIDER IS NOT AVAILABLE: ", true}, Case{"my Gpu broke", true},
                       Case{"DirectML failed", true}, Case{"Out Of Memory", true}, Case{"ALLOC_FAILED", true},
                       Case{"AI model input must be a float RGB tensor.", false}, Case{"", false}}) {
    EXPECT_EQ(is_accelerator_failure(c.text), c.want) << c.text;
  }
}

// Installs an adapter list for the test's lifetime.
class FakeAdapters {
 public:
  explicit FakeAdapters(GpuAdapterList list)
      : old_(set_gpu_adapter_source([list] { return list; })) {}
  ~FakeAdapters() { set_gpu_adapter_source(std::move(old_)); }

 private:
  GpuAdapterSource old_;
};

GpuAdapterRecord adapter(std::int32_t index, std::uint64_t vram_mib, std::uint32_t vendor = 0x10DE,
                         std::string name = "", bool software = false) {
  GpuAdapterRecord a;
  a.index = index;
  a.vendor_id = vendor;
  a.dedicated_video_memory = vram_mib << 20;
  a.name = std::move(name);
  a.software = software;
  a.luid = 1000 + static_cast<std::uint64_t>(index);
  return a;
}

TEST(GpuDevices, VramRuleHighPerformanceAndCandidates) {
  {
    FakeAdapters f({{adapter(0, 2048, 0x8086, "Exact")}, {}});
    const auto list = list_gpu_devices();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0].compatible);
    EXPECT_TRUE(list[0].high_performance);
    EXPECT_EQ(describe_gpu_devices(list), "gpu0 Exact (2048 MB VRAM, high performance)");
  }
  {
    FakeAdapters f({{adapter(0, 8192), adapter(1, 1024)}, {}});
    std::string reason;
    EXPECT_TRUE(ai_gpu_candidates("gpu1").empty());
    EXPECT_FALSE(check_ai_gpu_request("gpu1", &reason));
    EXPECT_EQ(reason, "BEN2 Base FP16 GPU mode requires at least 2048 MB dedicated VRAM; detected dedicated_vram_mb=1024");
    EXPECT_EQ(ai_gpu_candidates("gpu5"), std::vector<std::int32_t>{5});
    EXPECT_TRUE(check_ai_gpu_request("gpu7", &reason));  // tried when the session is made
    EXPECT_EQ(describe_gpu_devices(list_gpu_devices()),
              "gpu0 NVIDIA GPU 0 (8192 MB VRAM, high performance); gpu1 NVIDIA GPU 1 (1024 MB VRAM) - unavailable: "
              "BEN2 Base FP16 GPU mode requires at least 2048 MB dedicated VRAM; detected dedicated_vram_mb=1024");
    EXPECT_TRUE(check_ai_gpu_request("cpu", &reason));
    EXPECT_TRUE(reason.empty());
  }
  {
    // A software adapter at position 1 and a hardware GPU at 2.
    FakeAdapters f({{adapter(0, 0, 0x1414, "Basic", true), adapter(1, 0, 0x1414, "Render", true),
                     adapter(2, 4096, 0x1002)},
                    {}});
    const auto list = list_gpu_devices();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].index, 2);
    EXPECT_EQ(list[0].name, "AMD GPU 2");
  }
  {
    // The preferred adapter lacks VRAM: no entry is high performance, candidates in list order.
    FakeAdapters f({{adapter(0, 4096), adapter(1, 1024), adapter(2, 6144, 0x1AB)}, {1001, 1000}});
    const auto list = list_gpu_devices();
    for (const auto& d : list) EXPECT_FALSE(d.high_performance) << d.index;
    EXPECT_EQ(ai_gpu_candidates("auto"), (std::vector<std::int32_t>{0, 2}));
    EXPECT_EQ(list[2].vendor, "vendor 0x1AB");
  }
  {
    // The preference order picks GPU 2 ahead of the larger GPU 0.
    FakeAdapters f({{adapter(0, 8192), adapter(2, 4096)}, {1002}});
    EXPECT_EQ(ai_gpu_candidates("gpu"), (std::vector<std::int32_t>{2, 0}));
    GpuDeviceInfo zero;
    zero.index = 3;
    zero.name = "Z";
    zero.high_performance = true;
    zero.compatible = true;
    EXPECT_EQ(describe_gpu_device(zero), "gpu3 Z (high performance)");
  }
  std::string reason;
  EXPECT_FALSE(check_ai_gpu_request("gpu", &reason));
  EXPECT_EQ(reason, "No compatible GPU device is available. BEN2 Base FP16 GPU mode requires at least 2048 MB dedicated VRAM.");
  EXPECT_TRUE(check_ai_gpu_request("gpu4", &reason));  // an unlisted index is left to the session
  EXPECT_TRUE(list_ai_gpu_devices().empty());
  EXPECT_EQ(describe_gpu_devices({}), "none");
}

}  // namespace
}  // namespace ryn
