// The autotune runner with the built qelvo_gui as its benchmark child: a smoke run measures Auto,
// and job settings with a head the benchmark refuses fail every case.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "input/codecs/png_codec.h"
#include "settings/job_settings_store.h"
#include "support/temp_dir.h"
#include "ui/dialogs/rip_autotune.h"

namespace {

namespace fs = std::filesystem;

const std::string kProgram = std::string(QELVO_BUILD_DIR) + "/src/app/qelvo_gui";

// Each test runs with the configuration, cache and temporary folders pointed into its own
// temporary directory. These variables and the program override belong to the whole process, so
// TearDown must undo both.
class AutotuneProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before the first setenv. The value is copied because a later setenv may invalidate
    // getenv's pointer, and nullopt keeps an unset variable apart from an empty one, so TearDown
    // can unset it again.
    for (const char* name : {"QELVO_CONFIG_HOME", "QELVO_CACHE_HOME", "TMPDIR"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
    ::setenv("QELVO_CONFIG_HOME", (dir_.path() / "cfg").c_str(), 1);
    ::setenv("QELVO_CACHE_HOME", (dir_.path() / "cache").c_str(), 1);
    ::setenv("TMPDIR", (dir_.path() / "tmp").c_str(), 1);
    // Setting TMPDIR does not create the folder it names.
    fs::create_directories(dir_.path() / "tmp");
    ryn::set_autotune_program_for_testing(kProgram);
    // Two small opaque PNGs, 1 x 1.5 inch at 100 dpi.
    fs::create_directories(dir_.path() / "bench");
    std::vector<std::uint8_t> pixels(100 * 150 * 4, 200);
    for (const char* name : {"a.png", "b.png"}) {
      // A fatal failure here ends SetUp and GoogleTest skips the test body, but TearDown still
      // runs and restores the environment.
      ASSERT_TRUE(ryn::write_png_rgba((dir_.path() / "bench" / name).string(), 100, 150, 100.0f, pixels));
    }
  }
  void TearDown() override {
    ryn::set_autotune_program_for_testing({});
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  ryn::RipPerformanceAutotuneRequest request(const std::string& preset) const {
    ryn::RipPerformanceAutotuneRequest r;
    r.workload = "custom";
    r.folder_path = (dir_.path() / "bench").string();
    r.preset = preset;
    r.job_settings.sheet_width_in = 4.0f;
    r.job_settings.max_length_in = 40.0f;
    return r;
  }

  // Built before SetUp and destroyed only after TearDown, so the variables no longer name this
  // directory when it goes.
  qelvo_test::TempDir dir_{"qelvo_autotune_program"};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(AutotuneProgram, SmokeRunMeasuresAutoWithTheRealBenchmark) {
  std::vector<std::string> log;
  ryn::RipPerformanceAutotuneCallbacks callbacks;
  callbacks.log = [&](const std::string& line) { log.push_back(line); };
  const auto result = ryn::run_rip_autotune(request("smoke"), callbacks);
  // The output is guarded because a run can fail before it has any case.
  ASSERT_TRUE(result.success) << result.message << "\n" << (result.cases.empty() ? "" : result.cases[0].output);
  // rfind with position 0 tests the start only; the measured figure that follows differs from run
  // to run.
  EXPECT_EQ(result.message.rfind("Autotune done. Recommendation: keep Auto. Auto measured ", 0), 0u)
      << result.message;
  ASSERT_EQ(result.cases.size(), 1u);
  EXPECT_TRUE(result.cases[0].measured);
  EXPECT_EQ(result.cases[0].exit_code, 0);
  EXPECT_EQ(result.settings.mode, ryn::RipPerformanceMode::Auto);
}

TEST_F(AutotuneProgram, HeadTheBenchmarkRefusesFailsEveryCase) {
  auto r = request("quick");
  r.job_settings.device = ryn::DeviceSelection{ryn::DeviceBoard::Hoson, ryn::PrintHead::xp600};
  r.job_settings.print_mode.id.clear();
  fs::create_directories(dir_.path() / "cfg" / "QELVO");
  // The refused head goes into the settings file under the QELVO_CONFIG_HOME that SetUp chose, as
  // well as into the request.
  ASSERT_TRUE(ryn::save_job_settings((dir_.path() / "cfg" / "QELVO" / "job_settings.json").string(), r.job_settings));
  const auto result = ryn::run_rip_autotune(r, {});
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message, "Autotune failed: all benchmark cases failed.");
  // Fatal, since the loop below would check nothing on an empty list.
  ASSERT_EQ(result.cases.size(), 8u);
  for (const auto& c : result.cases) {
    // The exit code and the message together show that each case failed by this refusal and not
    // for another reason, such as a child that did not start.
    EXPECT_EQ(c.exit_code, 2) << c.name << ": " << c.output;
    EXPECT_NE(c.output.find("unsupported --head value: xp600"), std::string::npos) << c.output;
  }
}

}  // namespace
