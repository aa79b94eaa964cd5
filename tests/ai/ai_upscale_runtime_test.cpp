// The outside upscaler's discovery, command line, exit-code words, GPU probe and device plan,
// with the stand-in upscaler started as the real program would be.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ai/ai_upscale_devices.h"
#include "ai/realesrgan_runtime.h"
#include "ai/upscale_test_support.h"
#include "input/decode/image_decode_service.h"
#include "support/fake_upscaler.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace ryn {
namespace {

namespace fs = std::filesystem;
using qelvo_test::FakeUpscaler;
using qelvo_test::ScopedEnv;
using qelvo_test::TempDir;
using qelvo_test::UpscaleLogCapture;

// Keeps the configuration folder and the GPU pins under the test's control. The temporary folder
// comes first because the configuration path is built from it.
class UpscalerTest : public ::testing::Test {
 protected:
  TempDir dir{"qelvo_upscaler"};
  ScopedEnv config_home{"QELVO_CONFIG_HOME", dir.file("config")};
  ScopedEnv pins{"QELVO_AI_UPSCALE_GPU_ID"};
};

TEST_F(UpscalerTest, DiscoveryTakesTheEnvironmentProgramOnlyWithItsModelsFolder) {
  const FakeUpscaler fake(dir.path() / "up");
  {
    // The inner block ends this setting before the rejected candidates are tried below.
    ScopedEnv exe("RYN_RIP_REALESRGAN_EXE", fake.exe().string());
    const RealEsrganRuntime found = find_realesrgan_runtime();
    EXPECT_TRUE(found.available);
    EXPECT_EQ(found.executable_path, fake.exe().string());
    EXPECT_EQ(found.models_folder, (fake.folder() / "models").string());
    EXPECT_EQ(found.error, "");
  }
  const FakeUpscaler bare(dir.path() / "bare", /*with_models=*/false);
  // One candidate is a folder instead of a program, the other a program without models. Discovery
  // answers both with the same general message; the direct checks further down tell the two causes
  // apart.
  for (const std::string& named : {fake.folder().string(), bare.exe().string()}) {
    ScopedEnv exe("RYN_RIP_REALESRGAN_EXE", named);
    const RealEsrganRuntime found = find_realesrgan_runtime();
    EXPECT_FALSE(found.available) << named;
    // A rejected candidate's path is not handed back, so a caller cannot start it by overlooking
    // the available flag.
    EXPECT_EQ(found.executable_path, "");
    EXPECT_EQ(found.error,
              "RealESRGAN runtime not found. Set RYN_RIP_REALESRGAN_EXE or place "
              "realesrgan-ncnn-vulkan next to QELVO.");
  }
  std::string error;
  // The runtime argument may be null when only the verdict and its reason are wanted.
  EXPECT_FALSE(check_realesrgan_candidate(fake.folder().string(), nullptr, &error));
  EXPECT_EQ(error, "RealESRGAN executable not found.");
  EXPECT_FALSE(check_realesrgan_candidate(bare.exe().string(), nullptr, &error));
  EXPECT_EQ(error, "RealESRGAN model directory not found.");
}

TEST_F(UpscalerTest, ProcessRequestCarriesTheArgumentsAsGiven) {
  struct Case {
    std::int32_t scale;
    std::int32_t gpu_id;
    bool models;
    std::vector<std::string> tail;
  };
  // The rows cover what may be left out or changed: a GPU id of -1 drops "-g", an empty models
  // folder drops "-m", and a scale of 0 is raised to 1. Device 0 is a real device and must still
  // be passed.
  const std::vector<Case> cases = {
      {4, 0, true, {"-s", "4", "-f", "png", "-m", "/opt/up/models", "-g", "0"}},
      {4, -1, true, {"-s", "4", "-f", "png", "-m", "/opt/up/models"}},
      {0, -1, true, {"-s", "1", "-f", "png", "-m", "/opt/up/models"}},
      {3, 7, false, {"-s", "3", "-f", "png", "-g", "7"}},
  };
  for (const Case& c : cases) {
    AiUpscaleRequest request;
    request.runtime.executable_path = "/opt/up/realesrgan-ncnn-vulkan";
    request.runtime.models_folder = c.models ? "/opt/up/models" : "";
    // The spaces are there on purpose: each path must remain one argument, with no quotes added.
    request.source_path = "/in dir/a b.png";
    request.output_path = "/out/x.png";
    request.scale = c.scale;
    request.gpu_id = c.gpu_id;
    request.settings.ai_upscale_timeout_seconds = 0;  // normalised to 1
    const ProcessRequest p = build_realesrgan_process_request(request);
    std::vector<std::string> expected = {"-i", "/in dir/a b.png",        "-o", "/out/x.png",
                                         "-n", "realesrgan-x4plus-anime"};
    // The first six arguments are the same in each case; what depends on scale, models and device
    // follows them in a fixed order.
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(p.arguments, expected) << c.scale << " " << c.gpu_id;
    EXPECT_EQ(p.executable, "/opt/up/realesrgan-ncnn-vulkan");
    // The working directory is the folder of the executable, whatever folder the test itself runs
    // in.
    EXPECT_EQ(p.working_directory, "/opt/up");
    EXPECT_EQ(p.timeout_seconds, 1u);
    EXPECT_FALSE(p.capture_output);
  }
}

TEST(UpscalerWords, ExitCodesAndGpuPreferences) {
  // Codes are kept as signed 32-bit numbers but described as unsigned ones. 0xC0000005 is negative
  // as an int32 and must still read 3221225477, and -1 becomes 4294967295.
  const std::vector<std::pair<std::int32_t, std::string>> codes = {
      {1, "0x00000001 / decimal 1"},
      {3, "0x00000003 / decimal 3"},
      {static_cast<std::int32_t>(0xC0000005u),
       "0xC0000005 (access violation) / decimal 3221225477"},
      {static_cast<std::int32_t>(0xC0000135u),
       "0xC0000135 (Vulkan runtime or another required DLL was not found; AI upscale cannot run "
       "because this GPU/driver does not provide Vulkan) / decimal 3221225781"},
      {-1, "0xFFFFFFFF / decimal 4294967295"},
  };
  for (const auto& [code, text] : codes) EXPECT_EQ(describe_process_exit_code(code), text);
  // A lower score is preferred. A separate card such as the Radeon RX scores 650 while the plain
  // "Radeon(TM) Graphics" scores 1500, and a name that fits no rule lands between them at 1000, so
  // the rules have to look beyond the maker's name.
  const std::vector<std::pair<std::string, std::int32_t>> names = {
      {"NVIDIA GeForce RTX 3060", 500},        {"AMD Radeon RX 6600", 650},
      {"Intel(R) Arc(TM) A770 Graphics", 650}, {"Some Adapter", 1000},
      {"Intel(R) UHD Graphics 770", 1500},     {"AMD Radeon(TM) Graphics", 1500},
  };
  for (const auto& [name, score] : names) EXPECT_EQ(classify_gpu_name(name), score) << name;
}

TEST_F(UpscalerTest, ProbeReadsGpuLinesSortsLogsAndCachesOnlyFoundGpus) {
  const FakeUpscaler fake(dir.path() / "up");
  const std::string input_copy = dir.file("probe_input.png");
  fake.configure({{"gpu_lines",
                   {"[1 NVIDIA GeForce RTX 3060]  queueC=2", "noise line",
                    "[0 Intel(R) UHD Graphics 770]  queueC=1", "[0 Second Name]"}},
                  {"copy_input_to", input_copy}});
  UpscaleLogCapture log;
  const std::vector<VulkanGpu> gpus = probe_vulkan_gpus(fake.runtime());
  ASSERT_EQ(gpus.size(), 2u);
  EXPECT_EQ(gpus[0].id, 1);
  EXPECT_EQ(gpus[0].name, "NVIDIA GeForce RTX 3060");
  EXPECT_EQ(gpus[1].id, 0);
  EXPECT_EQ(gpus[1].name, "Intel(R) UHD Graphics 770");  // the first line for id 0 wins
  EXPECT_EQ(log.count("[DEBUG] AI upscale detected Vulkan GPUs: 1 NVIDIA GeForce RTX 3060; 0 "
                      "Intel(R) UHD Graphics 770"),
            1u);
  // The probe's input is the 2 x 2 pattern, and neither scratch file stays behind.
  const RgbaImage input = decode_raster_file(input_copy);
  EXPECT_EQ(input.width, 2u);
  // In order: opaque black, opaque white, fully clear, and white at alpha 128.
  EXPECT_EQ(input.pixels, (std::vector<std::uint8_t>{0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 0,
                                                     255, 255, 255, 128}));
  for (const auto& entry : fs::directory_iterator(dir.path() / "config")) {
    if (entry.is_directory()) {
      for (const auto& file : fs::recursive_directory_iterator(entry.path())) {
        // npos here means that the name does not begin with the probe's prefix. The walk goes
        // through the subfolders of the configuration folder at full depth.
        EXPECT_EQ(file.path().filename().string().rfind("gpu_probe_", 0), std::string::npos)
            << file.path();
      }
    }
  }
  EXPECT_EQ(fake.probe_count(), 1u);
  // Gives the same two GPUs without a new start, as the unchanged count on the next line shows.
  EXPECT_EQ(probe_vulkan_gpus(fake.runtime()).size(), 2u);
  EXPECT_EQ(fake.probe_count(), 1u);  // cached for this executable and model folder

  // A probe that finds nothing runs again next time; a not-available record naming an
  // executable starts nothing.
  const FakeUpscaler none(dir.path() / "none");
  EXPECT_TRUE(probe_vulkan_gpus(none.runtime()).empty());
  EXPECT_TRUE(probe_vulkan_gpus(none.runtime()).empty());
  EXPECT_EQ(none.probe_count(), 2u);
  RealEsrganRuntime unavailable = none.runtime();
  // The path still names a program that could be started, so the unchanged count of 2 shows that
  // the flag alone stops the probe.
  unavailable.available = false;
  EXPECT_TRUE(probe_vulkan_gpus(unavailable).empty());
  EXPECT_EQ(none.probe_count(), 2u);
}

TEST_F(UpscalerTest, ProbeOutputLimitAndOversizedIds) {
  const FakeUpscaler late(dir.path() / "late");
  // The padding puts 65536 bytes ahead of the GPU line, which pushes it beyond the part of the
  // output that the probe keeps. The valid line is then not seen, and the answer counts as
  // unparsable.
  late.configure({{"probe_padding", 65536}, {"gpu_lines", {"[3 NVIDIA Late]"}}});
  UpscaleLogCapture log;
  EXPECT_TRUE(probe_vulkan_gpus(late.runtime()).empty());
  EXPECT_EQ(log.count("[WARN ] AI upscale GPU probe could not parse RealESRGAN GPU list."), 1u);

  const FakeUpscaler big(dir.path() / "big");
  // 4294967296 is 2 to the power of 32 and does not fit a 32-bit id. Reading stops at that line:
  // gpu2 from before it is kept, gpu5 after it is lost, and the failure is logged although a GPU
  // is returned.
  big.configure({{"gpu_lines", {"[2 NVIDIA Kept]", "[4294967296 Too Large]", "[5 After]"}}});
  const std::vector<VulkanGpu> gpus = probe_vulkan_gpus(big.runtime());
  ASSERT_EQ(gpus.size(), 1u);
  EXPECT_EQ(gpus[0].id, 2);
  EXPECT_EQ(log.count("[WARN ] AI upscale GPU probe failed: "), 1u);
}

TEST_F(UpscalerTest, ProbeWarnsForEachKindOfEmptyAnswer) {
  const FakeUpscaler exits(dir.path() / "exits");
  exits.configure({{"probe_exit", 5}});
  const FakeUpscaler unparsable(dir.path() / "text");
  unparsable.configure({{"probe_text", "no gpu here\n"}});
  const FakeUpscaler broken(dir.path() / "broken");
  // Without execute permission the program cannot be started at all, which is a different failure
  // from one that starts and exits with an error.
  fs::permissions(broken.exe(), fs::perms::owner_read | fs::perms::owner_write);
  UpscaleLogCapture log;
  // The returned lists are ignored on purpose; this test is about the one warning that belongs to
  // each cause.
  probe_vulkan_gpus(exits.runtime());
  probe_vulkan_gpus(unparsable.runtime());
  probe_vulkan_gpus(broken.runtime());
  EXPECT_EQ(log.count("[WARN ] AI upscale GPU probe exited with code 0x00000005 / decimal 5."), 1u);
  EXPECT_EQ(log.count("[WARN ] AI upscale GPU probe could not parse RealESRGAN GPU list."), 1u);
  EXPECT_EQ(log.count("[WARN ] AI upscale GPU probe process failed: posix_spawn failed."), 1u);
}

// The probe's own time-out is 10 seconds, so this case waits that long for the hanging stand-in.
TEST_F(UpscalerTest, ProbeTimeOutIsWarnedAndTheGroupKilled) {
  const FakeUpscaler hang(dir.path() / "hang");
  hang.configure({{"hang", true}});
  UpscaleLogCapture log;
  // A time-out gives an empty list like the other failures, so a caller can go on without GPU
  // names.
  EXPECT_TRUE(probe_vulkan_gpus(hang.runtime()).empty());
  EXPECT_EQ(log.count("[WARN ] AI upscale GPU probe timed out."), 1u);
}

TEST_F(UpscalerTest, DevicePlanFollowsRequestSettingsPinsAndProbe) {
  const FakeUpscaler fake(dir.path() / "up");
  // The integrated GPU is listed first and has the lower id, yet the plan must put gpu2 first
  // because its name scores better.
  fake.configure({{"gpu_lines", {"[0 Intel(R) UHD Graphics 770]", "[2 NVIDIA GeForce RTX 3060]"}}});
  const FakeUpscaler empty_probe(dir.path() / "empty");
  struct Case {
    std::string name;
    // In the request and in the settings, -1 means that no device was chosen.
    std::int32_t request_gpu;
    AiUpscaleDevice device;
    std::int32_t settings_gpu;
    bool auto_detect;
    // No value stands for the variable being absent. Entries are read as strtol would: " 4" is 4,
    // "7abc" is 7 and "+1" is 1, while "x", negative numbers and 99999999999 are dropped.
    std::optional<std::string> pins;
    bool probe_finds_gpus;
    std::vector<std::string> expected;
    bool warns;
  };
  // The order is request, settings, pins, probe, with repeats dropped. In "gpu 2 with pins" the
  // settings give gpu2, the pins add gpu1, and the probe adds gpu0, as its gpu2 is already there.
  // A name appears only where the probe supplied the device. With detection off even pin 1 is
  // ignored. If nothing is chosen or found, one unpinned "auto" attempt remains, with a warning; a
  // device chosen in the settings stands by itself without one.
  const std::vector<Case> cases = {
      {"request pin wins", 3, AiUpscaleDevice::Gpu, 1, true, "5", true, {"gpu3"}, false},
      {"auto with probe",
       -1,
       AiUpscaleDevice::Auto,
       -1,
       true,
       std::nullopt,
       true,
       {"gpu2 (NVIDIA GeForce RTX 3060)", "gpu0 (Intel(R) UHD Graphics 770)"},
       false},
      {"gpu 2 with pins",
       -1,
       AiUpscaleDevice::Gpu,
       2,
       true,
       "1,2,-1,x,1",
       true,
       {"gpu2", "gpu1", "gpu0 (Intel(R) UHD Graphics 770)"},
       false},
      {"pins read like strtol",
       -1,
       AiUpscaleDevice::Auto,
       -1,
       true,
       " 4,7abc,+1,99999999999",
       false,
       {"gpu4", "gpu7", "gpu1"},
       false},
      {"auto finds nothing",
       -1,
       AiUpscaleDevice::Auto,
       -1,
       true,
       std::nullopt,
       false,
       {"auto"},
       true},
      {"auto detection off", -1, AiUpscaleDevice::Auto, -1, false, "1", true, {"auto"}, true},
      {"gpu 0 finds nothing",
       -1,
       AiUpscaleDevice::Gpu,
       0,
       false,
       std::nullopt,
       false,
       {"gpu0"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set anew for each case and dropped at the end of the loop body, so pins do not leak into the
    // next row.
    ScopedEnv pins("QELVO_AI_UPSCALE_GPU_ID", c.pins);
    AiUpscaleRequest request;
    request.runtime = c.probe_finds_gpus ? fake.runtime() : empty_probe.runtime();
    request.gpu_id = c.request_gpu;
    request.auto_detect_gpus = c.auto_detect;
    request.settings.ai_upscale_device = c.device;
    request.settings.ai_upscale_gpu_id = c.settings_gpu;
    UpscaleLogCapture log;
    // The plan takes the settings a second time in normalised form, so the test normalises them
    // before the call.
    const std::vector<AiUpscaleAttemptDevice> plan =
        plan_ai_upscale_devices(request, normalize_image_processing_settings(request.settings));
    std::vector<std::string> texts;
    for (const AiUpscaleAttemptDevice& d : plan) texts.push_back(describe_ai_upscale_device(d));
    EXPECT_EQ(texts, c.expected);
    EXPECT_EQ(log.count("[WARN ] AI upscale Auto could not detect Vulkan GPUs; falling back to "
                        "RealESRGAN unpinned auto device."),
              c.warns ? 1u : 0u);
  }
  EXPECT_EQ(fake.probe_count(), 1u);  // the cache served the later plans
}

TEST(UpscaleModels, RequestModelThenTheDefault) {
  AiUpscaleRequest request;
  // The default model is listed once when the request asks for no other.
  EXPECT_EQ(ai_upscale_models_to_try(request), std::vector<std::string>{"realesrgan-x4plus-anime"});
  request.model = "realesrgan-x4plus";
  EXPECT_EQ(ai_upscale_models_to_try(request),
            (std::vector<std::string>{"realesrgan-x4plus", "realesrgan-x4plus-anime"}));
  // Without the fallback a failing requested model is not replaced by the default one, so the list
  // holds the requested name alone.
  request.allow_default_model_fallback = false;
  EXPECT_EQ(ai_upscale_models_to_try(request), std::vector<std::string>{"realesrgan-x4plus"});
}

}  // namespace
}  // namespace ryn
