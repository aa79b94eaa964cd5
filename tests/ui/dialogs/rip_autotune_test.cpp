// The autotune runner: its cases and choice, the settings it derives, the synthetic workload and
// the child runs, with a small stand-in program in place of qelvo_gui.

#include "ui/dialogs/rip_autotune.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "input/codecs/png_codec.h"
#include "support/temp_dir.h"

namespace ryn {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_text(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

std::vector<std::string> case_names(const std::vector<AutotuneCase>& cases) {
  std::vector<std::string> names;
  for (const auto& c : cases) names.push_back(c.name);
  return names;
}

TEST(AutotuneCases, PresetsGiveTheirCasesInOrder) {
  for (const char* preset : {"smoke", "Fast", ""}) {
    EXPECT_THAT(case_names(autotune_cases_for_preset(preset)), ElementsAre("auto")) << preset;
  }
  EXPECT_THAT(case_names(autotune_cases_for_preset("quick")),
              ElementsAre("auto", "channels_off", "channels_forced", "rows_4", "rows_8", "rows_12", "sheets_2",
                          "sheets_4"));
  const auto full = autotune_cases_for_preset("full");
  EXPECT_THAT(case_names(full), ElementsAre("auto", "channels_off", "channels_forced", "rows_4", "rows_8",
                                            "rows_12", "sheets_2", "sheets_4", "rows_16", "rows_24", "sheets_6"));
  using Env = std::map<std::string, std::string>;
  EXPECT_EQ(full[0].environment, Env{});
  EXPECT_EQ(full[1].environment, (Env{{"RYN_RIP_PARALLEL_CHANNELS", "0"}}));
  EXPECT_EQ(full[4].environment, (Env{{"RYN_RIP_PARALLEL_ROWS", "1"}, {"RYN_RIP_ROW_THREADS", "8"}}));
  EXPECT_EQ(full[10].environment, (Env{{"RYN_RIP_PARALLEL_SHEETS", "1"}, {"RYN_RIP_SHEET_THREADS", "6"}}));
}

TEST(AutotuneSettings, EnvironmentValuesFollowTheLenientRules) {
  struct Row {
    const char* value;
    int number;
    const char* tristate;
  };
  const Row rows[] = {{" 8", 8, "auto"},       {"+8", 8, "auto"},     {"8x", 8, "auto"},
                      {"-3", 0, "auto"},       {"0", 0, "disabled"},  {"abc", 0, "auto"},
                      {"99999999999", 0, "auto"}, {"TRUE", 0, "enabled"}, {"2", 2, "auto"},
                      {"Off", 0, "disabled"},  {"1", 1, "enabled"}};
  for (const Row& row : rows) {
    const std::map<std::string, std::string> env{{"V", row.value}};
    EXPECT_EQ(env_int_value(env, "V"), row.number) << row.value;
    EXPECT_EQ(env_tristate_text(env, "V"), row.tristate) << row.value;
  }
  EXPECT_EQ(env_int_value({}, "V"), 0);
  EXPECT_EQ(env_tristate_text({}, "V"), "auto");
}

TEST(AutotuneSettings, ChosenCaseBecomesTheSettingsToApply) {
  RipPerformanceAutotuneRequest request;
  request.settings.mode = RipPerformanceMode::Manual;
  request.settings.sheet_threads = 3;
  request.settings.final_dropmap_reuse = RipTriState::Enabled;
  request.settings.final_dropmap_cache_mib = 512;
  request.workload = "synthetic_mix";
  request.preset = "quick";
  request.qty = 1;
  const auto cases = autotune_cases_for_preset("quick");
  const auto result_of = [&](const std::string& name) {
    for (const auto& c : cases) {
      if (c.name != name) continue;
      AutotuneCaseResult result;
      result.name = c.name;
      result.environment = c.environment;
      return settings_from_autotune_case(request, result);
    }
    return RipPerformanceSettings{};
  };

  const RipPerformanceSettings rows = result_of("rows_8");
  EXPECT_EQ(rows.mode, RipPerformanceMode::Manual);
  EXPECT_EQ(rows.parallel_rows, RipTriState::Enabled);
  EXPECT_EQ(rows.row_threads, 8u);
  EXPECT_EQ(rows.parallel_sheets, RipTriState::Auto);
  EXPECT_EQ(rows.sheet_threads, 0u);
  EXPECT_EQ(rows.parallel_channels, RipTriState::Auto);
  EXPECT_EQ(rows.max_concurrent_jobs, 0u);
  EXPECT_EQ(rows.final_dropmap_reuse, RipTriState::Enabled);
  EXPECT_EQ(rows.final_dropmap_cache_mib, 512u);
  EXPECT_TRUE(std::regex_match(rows.autotune.generated_at, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")))
      << rows.autotune.generated_at;
  EXPECT_THAT(rows.autotune.machine,
              HasSubstr(" / logical_processors=" + std::to_string(std::thread::hardware_concurrency())));
  EXPECT_EQ(rows.autotune.workload, "generated:synthetic_mix; preset=quick; qty=1");
  EXPECT_EQ(rows.autotune.case_name, "rows_8");
  EXPECT_EQ(rows.autotune_inputs.preset, "quick");

  const RipPerformanceSettings off = result_of("channels_off");
  EXPECT_EQ(off.mode, RipPerformanceMode::Manual);
  EXPECT_EQ(off.parallel_channels, RipTriState::Disabled);

  const RipPerformanceSettings automatic = result_of("auto");
  EXPECT_EQ(automatic.mode, RipPerformanceMode::Auto);
  EXPECT_EQ(automatic.sheet_threads, 0u);
  EXPECT_EQ(automatic.parallel_rows, RipTriState::Auto);
  EXPECT_EQ(automatic.row_threads, 0u);

  request.workload = "custom";
  request.folder_path = "/data/bench set";
  const RipPerformanceSettings custom = result_of("auto");
  EXPECT_EQ(custom.autotune.workload, "/data/bench set; preset=quick; qty=1");
  EXPECT_EQ(custom.autotune_inputs.folder_path, "/data/bench set");
}

TEST(AutotuneChildRuns, ElapsedTimeIsReadFromTheFirstValue) {
  EXPECT_EQ(parse_bench_elapsed_seconds("x\nbench_elapsed_s=12.5\nbench_elapsed_s=3\n"), 12.5);
  EXPECT_EQ(parse_bench_elapsed_seconds("bench_elapsed_s=1.5e1s"), 15.0);
  for (const char* output : {"", "bench_elapsed_s=abc", "bench_elapsed_s=1e400", "elapsed=4"}) {
    EXPECT_FALSE(parse_bench_elapsed_seconds(output).has_value()) << output;
  }
}

TEST(AutotuneChildRuns, ArgumentsFollowTheJobSettings) {
  RipPerformanceAutotuneRequest request;
  JobSettings& job = request.job_settings;
  job.device = DeviceSelection{DeviceBoard::Hoson, PrintHead::i3200};
  job.print_mode.id = "720x1800_6pass";
  job.sheet_width_in = 23.0f;
  job.max_length_in = 40.0f;
  job.nesting_gap_in = 0.1f;
  job.icc.enabled = false;
  job.white_choke_enabled = false;
  job.white_generation_mode = WhiteGenerationMode::SpotOnly;
  EXPECT_THAT(build_nest_bench_arguments(request, "/w/src dir", "/opt/qelvo_gui", "/w/case/out"),
              ElementsAre("/opt/qelvo_gui", "--nest-bench", "/w/src dir", "/w/case/out", "--qty", "1", "--head",
                          "i3200", "--mode", "720x1800_6pass", "--sheet-width", "23", "--max-length", "40",
                          "--gap", "0.1", "--no-icc", "--no-choke", "--white-generation", "spot-only"));

  job.print_mode.id.clear();
  job.icc.enabled = true;
  job.white_choke_enabled = true;
  job.white_generation_mode = WhiteGenerationMode::Auto;
  auto args = build_nest_bench_arguments(request, "/s", "/p", "/o");
  EXPECT_EQ(args[9], default_print_mode_id(job.device));
  EXPECT_THAT(args, ::testing::Not(::testing::Contains("--no-icc")));
  EXPECT_EQ(args.back(), "auto");

  job.device.head = PrintHead::xp600;
  args = build_nest_bench_arguments(request, "/s", "/p", "/o");
  EXPECT_EQ(args[7], "xp600");
}

TEST(AutotuneWorkspace, PathContainmentIsExactAndCaseSensitive) {
  EXPECT_TRUE(path_is_within("/tmp/base", "/tmp/base"));
  EXPECT_TRUE(path_is_within("/tmp/base", "/tmp/base/run_1"));
  EXPECT_FALSE(path_is_within("/tmp/base", "/tmp/Base/run_1"));
  EXPECT_FALSE(path_is_within("/tmp/base", "/tmp/base2"));
  EXPECT_FALSE(path_is_within("/tmp/base", "/tmp/base/../other"));
}

// ---- synthetic workload ------------------------------------------------------------------------

const SyntheticImageSpec& spec_named(const std::vector<SyntheticImageSpec>& specs, const std::string& name) {
  for (const auto& s : specs) {
    if (s.file_name == name) return s;
  }
  throw std::runtime_error("no spec " + name);
}

std::array<int, 4> pixel(const std::vector<std::uint8_t>& px, const SyntheticImageSpec& spec, std::uint32_t x,
                         std::uint32_t y) {
  const std::size_t at = (static_cast<std::size_t>(y) * spec.width + x) * 4;
  return {px[at], px[at + 1], px[at + 2], px[at + 3]};
}

TEST(AutotuneWorkload, SetsAndKnownPixels) {
  EXPECT_EQ(synthetic_workload_images("synthetic_small").size(), 13u);
  EXPECT_EQ(synthetic_workload_images("synthetic_mix").size(), 11u);
  EXPECT_EQ(synthetic_workload_images("synthetic_large").size(), 3u);
  EXPECT_EQ(synthetic_workload_images("bogus").size(), 11u);
  EXPECT_EQ(synthetic_workload_images("synthetic_mix").back().file_name, "panel_23x18_dense.png");

  const auto specs = synthetic_workload_images("synthetic_small");
  const SyntheticImageSpec& edges = spec_named(specs, "small_alpha_edges_01.png");
  std::vector<std::uint8_t> first;
  std::vector<std::uint8_t> second;
  render_synthetic_image(edges, first);
  EXPECT_EQ(pixel(first, edges, 0, 0), (std::array<int, 4>{255, 53, 254, 0}));
  EXPECT_EQ(pixel(first, edges, 420, 590), (std::array<int, 4>{127, 127, 132, 230}));
  render_synthetic_image(edges, second);
  EXPECT_EQ(first, second);

  const SyntheticImageSpec& dense = spec_named(specs, "small_dense_cmyk_03.png");
  render_synthetic_image(dense, first);
  EXPECT_EQ(pixel(first, dense, 0, 0), (std::array<int, 4>{255, 0, 250, 255}));
}

class AutotuneFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = scratch_.path();
    fs::create_directories(root_ / "tmp");
    fs::create_directories(root_ / "standin");
    const char* old = std::getenv("TMPDIR");
    old_tmpdir_ = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    ::setenv("QELVO_AUTOTUNE_STANDIN_DIR", (root_ / "standin").c_str(), 1);
    set_autotune_program_for_testing(QELVO_AUTOTUNE_STANDIN);
  }
  void TearDown() override {
    set_autotune_program_for_testing({});
    if (old_tmpdir_) {
      ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    ::unsetenv("QELVO_AUTOTUNE_STANDIN_DIR");
  }
  fs::path standin() const { return root_ / "standin"; }
  void script(const std::string& case_name, const std::string& text) const {
    write_text(standin() / (case_name + ".txt"), text);
  }
  fs::path base() const { return *autotune_base_folder(); }
  std::vector<std::string> run_folders() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(base(), ec)) names.push_back(e.path().filename().string());
    return names;
  }
  // A custom folder with one file: the stand-in reads nothing from it.
  RipPerformanceAutotuneRequest custom_request(const std::string& preset) const {
    fs::create_directories(root_ / "bench set");
    write_text(root_ / "bench set" / "a.png", "x");
    RipPerformanceAutotuneRequest request;
    request.workload = "custom";
    request.folder_path = (root_ / "bench set").string();
    request.preset = preset;
    return request;
  }

  qelvo_test::TempDir scratch_{"qelvo_autotune_test"};
  fs::path root_;
  std::optional<std::string> old_tmpdir_;
};

struct Recorder {
  std::mutex mutex;
  std::vector<std::string> log;
  std::vector<std::pair<std::string, bool>> status;
  std::vector<std::thread::id> log_threads;
  std::function<bool()> cancel;
  std::function<void(const std::string&)> on_log;
  RipPerformanceAutotuneCallbacks callbacks() {
    RipPerformanceAutotuneCallbacks cb;
    cb.log = [this](const std::string& line) {
      {
        const std::lock_guard lock(mutex);
        log.push_back(line);
        log_threads.push_back(std::this_thread::get_id());
      }
      if (on_log) on_log(line);
    };
    cb.status = [this](const std::string& text, bool is_error) {
      const std::lock_guard lock(mutex);
      status.emplace_back(text, is_error);
    };
    cb.is_cancelled = [this] { return cancel && cancel(); };
    return cb;
  }
  bool logged(const std::string& line) const { return std::find(log.begin(), log.end(), line) != log.end(); }
};

TEST_F(AutotuneFolders, WorkloadIsWrittenAsPngsThatDecodeToTheRenderedPixels) {
  RipPerformanceAutotuneRequest request;
  request.workload = "synthetic_small";
  Recorder recorder;
  std::string error;
  ASSERT_TRUE(generate_synthetic_workload(request, root_ / "source", recorder.callbacks(), error)) << error;
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(root_ / "source")) ++files;
  EXPECT_EQ(files, 13u);
  EXPECT_EQ(recorder.log.front(), "Generating repeatable synthetic PNG workload...");
  EXPECT_EQ(recorder.log[1], "source 1/13: small_alpha_edges_01.png 840x1180 @300dpi");
  EXPECT_EQ(recorder.log.back(), "Synthetic workload is ready.");

  const auto specs = synthetic_workload_images("synthetic_small");
  const SyntheticImageSpec& spec = spec_named(specs, "small_thin_lines_05.png");
  std::vector<std::uint8_t> rendered;
  render_synthetic_image(spec, rendered);
  const RgbaImage decoded = decode_png_rgba((root_ / "source" / spec.file_name).string());
  EXPECT_EQ(decoded.width, spec.width);
  EXPECT_NEAR(decoded.dpi, 300.0f, 0.01f);  // pHYs stores dots per metre
  EXPECT_TRUE(decoded.pixels == rendered);

  EXPECT_EQ(synthetic_workload_images("synthetic_mix").front().file_name, "small_alpha_edges_01.png");
}

TEST_F(AutotuneFolders, WorkloadCancelAndFolderFailures) {
  RipPerformanceAutotuneRequest request;
  request.workload = "synthetic_mix";
  Recorder recorder;
  int polls = 0;
  recorder.cancel = [&] { return ++polls >= 2; };  // the poll after the first image is rendered
  std::string error;
  EXPECT_FALSE(generate_synthetic_workload(request, root_ / "source", recorder.callbacks(), error));
  EXPECT_EQ(error, "Autotune cancelled.");
  EXPECT_EQ(recorder.log.back(), "source 1/11: small_alpha_edges_01.png 840x1180 @300dpi");
  EXPECT_TRUE(fs::is_empty(root_ / "source"));  // rendered, never written

  write_text(root_ / "blocked", "file");
  error.clear();
  EXPECT_FALSE(generate_synthetic_workload(request, root_ / "blocked", {}, error));
  EXPECT_EQ(error, "Cannot create synthetic workload folder.");
}

// ---- runner with the stand-in program ----------------------------------------------------------

TEST_F(AutotuneFolders, ChoiceKeepsAutoUnlessAManualCaseIsThreePercentFaster) {
  struct Row {
    const char* auto_script;
    const char* rows_8_script;
    const char* expected;
  };
  const Row rows[] = {
      {"line bench_elapsed_s=100.0\n", "line bench_elapsed_s=97.1\n",
       "Autotune done. Recommendation: keep Auto. Auto measured 100.00 s; manual settings did not clearly beat it."},
      {"line bench_elapsed_s=100.0\n", "line bench_elapsed_s=97.0\n",
       "Autotune done. Recommendation: use measured manual profile 'rows_8'. Best measured time: 97.00 s. Values "
       "were applied below."},
  };
  script("default", "line bench_elapsed_s=5\nexit 1\n");
  for (const Row& row : rows) {
    script("auto", row.auto_script);
    script("rows_8", row.rows_8_script);
    Recorder recorder;
    const auto result = run_rip_autotune(custom_request("quick"), recorder.callbacks());
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.message, row.expected);
    ASSERT_FALSE(recorder.status.empty());
    EXPECT_EQ(recorder.status.back(), std::make_pair(std::string(row.expected), false));
    EXPECT_EQ(result.cases.size(), 8u);
    EXPECT_TRUE(recorder.logged("case channels_off elapsed=5s exit=1"));
    EXPECT_TRUE(recorder.logged("=== Running case rows_8 (5/8) ==="));
    EXPECT_TRUE(run_folders().empty());
  }
  // Auto failing: any qualifying manual case wins, whatever its time.
  script("auto", "exit 3\n");
  script("rows_8", "exit 1\n");
  script("sheets_2", "line bench_elapsed_s=500\n");
  const auto result = run_rip_autotune(custom_request("quick"), Recorder().callbacks());
  EXPECT_EQ(result.settings.autotune.case_name, "sheets_2");
  EXPECT_EQ(result.settings.mode, RipPerformanceMode::Manual);
  EXPECT_EQ(result.settings.sheet_threads, 2u);
}

TEST_F(AutotuneFolders, SmokeRunLogsEachCaseAndMeasuresTheLastLineWithoutLineEnd) {
  script("auto", "crlf first\nline second\nlast bench_elapsed_s=12.3456\n");
  Recorder recorder;
  const auto result = run_rip_autotune(custom_request("Fast"), recorder.callbacks());
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message,
            "Autotune done. Recommendation: keep Auto. Auto measured 12.35 s; manual settings did not clearly beat it.");
  EXPECT_EQ(result.settings.mode, RipPerformanceMode::Auto);
  EXPECT_THAT(recorder.log, ElementsAre("Autotune is running. Progress is shown in the log.", "",
                                        "=== Running case auto (1/1) ===", "first", "second",
                                        "bench_elapsed_s=12.3456", "case auto elapsed=12.3456s exit=0", "",
                                        result.message));
  for (const auto id : recorder.log_threads) EXPECT_EQ(id, std::this_thread::get_id());
  // The source path with a blank arrived as one argument.
  const std::string args = read_text(standin() / "auto.args");
  EXPECT_THAT(args, HasSubstr("--nest-bench\n" + (root_ / "bench set").string() + "\n"));
}

TEST_F(AutotuneFolders, ChildEnvironmentReplacesOnlyTheTuningVariables) {
  ::setenv("RYN_RIP_ROW_THREADS", "2", 1);
  ::setenv("ryn_rip_gui_autotune_extra", "1", 1);
  ::setenv("RYN_RIP_FORCE_FULL_LOAD_IMAGES", "1", 1);
  script("default", "exit 1\n");
  run_rip_autotune(custom_request("quick"), {});
  ::unsetenv("RYN_RIP_ROW_THREADS");
  ::unsetenv("ryn_rip_gui_autotune_extra");
  ::unsetenv("RYN_RIP_FORCE_FULL_LOAD_IMAGES");

  const std::string rows = read_text(standin() / "rows_8.env");
  const std::string automatic = read_text(standin() / "auto.env");
  EXPECT_THAT(rows, HasSubstr("\nRYN_RIP_ROW_THREADS=8\n"));
  EXPECT_THAT(rows, ::testing::Not(HasSubstr("RYN_RIP_ROW_THREADS=2")));
  EXPECT_THAT(automatic, ::testing::Not(HasSubstr("RYN_RIP_ROW_THREADS")));
  for (const std::string& env : {rows, automatic}) {
    EXPECT_THAT(env, ::testing::Not(HasSubstr("ryn_rip_gui_autotune_extra")));
    EXPECT_THAT(env, HasSubstr("\nRYN_RIP_PROFILE=1\n"));
    EXPECT_THAT(env, HasSubstr("\nRYN_RIP_FORCE_FULL_LOAD_IMAGES=1\n"));
  }
  EXPECT_THAT(automatic, ::testing::ContainsRegex("\nRYN_RIP_PROFILE_JSONL=[^\n]*/run_[0-9_]+/auto/profile\\.jsonl\n"));
}

TEST_F(AutotuneFolders, AllCasesFailingAndTheSummaryOfACaseThatCouldNotStart) {
  set_autotune_program_for_testing(root_ / "missing" / "qelvo_gui");
  Recorder recorder;
  std::string summary;
  recorder.on_log = [&](const std::string& line) {
    if (line != "Autotune failed: all benchmark cases failed.") return;
    for (const auto& e : fs::directory_iterator(base())) summary = read_text(e.path() / "summary.txt");
  };
  const auto result = run_rip_autotune(custom_request("smoke"), recorder.callbacks());
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message, "Autotune failed: all benchmark cases failed.");
  EXPECT_EQ(recorder.status.back(), std::make_pair(result.message, true));
  ASSERT_EQ(result.cases.size(), 1u);
  EXPECT_EQ(result.cases[0].exit_code, -1);
  EXPECT_EQ(summary, "auto exit=-1 elapsed=n/a error=qelvo_gui not found for the embedded autotune workload.\n");
  EXPECT_TRUE(recorder.logged("case auto failed exit=-1 qelvo_gui not found for the embedded autotune workload."));
  EXPECT_TRUE(run_folders().empty());
}

TEST_F(AutotuneFolders, ProgramWithoutExecutePermissionIsReportedWithItsErrno) {
  const fs::path program = root_ / "qelvo_gui";
  write_text(program, "#!/bin/sh\n");
  fs::permissions(program, fs::perms::owner_read | fs::perms::owner_write);
  set_autotune_program_for_testing(program);
  const auto result = measure_autotune_case(RipPerformanceAutotuneRequest{}, AutotuneCase{"auto", {}}, root_,
                                            root_ / "case", {});
  EXPECT_EQ(result.exit_code, -1);
  EXPECT_EQ(result.error, "posix_spawn failed: error=" + std::to_string(EACCES) + " (Permission denied)");
}

TEST_F(AutotuneFolders, PrinterFilesOfACaseAreDeletedAndOtherFilesStay) {
  const fs::path folder = root_ / "case";  // the stand-in takes its script from the folder's name
  script("case", "files\nline bench_elapsed_s=1\n");
  const auto result = measure_autotune_case(RipPerformanceAutotuneRequest{}, AutotuneCase{"auto", {}}, root_,
                                            folder, {});
  EXPECT_TRUE(result.measured);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_FALSE(fs::exists(folder / "out_1.prt"));
  EXPECT_FALSE(fs::exists(folder / "sub" / "sheet.PRN"));
  EXPECT_TRUE(fs::exists(folder / "keep.txt"));
}

TEST_F(AutotuneFolders, CancelDuringTheThirdCaseKillsItsChild) {
  script("default", "line bench_elapsed_s=1\n");
  script("channels_forced", "line started\nsleep\n");
  Recorder recorder;
  recorder.cancel = [&] { return fs::exists(standin() / "channels_forced.sleeping"); };
  const auto result = run_rip_autotune(custom_request("quick"), recorder.callbacks());
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message, "Autotune cancelled.");
  ASSERT_EQ(result.cases.size(), 3u);
  EXPECT_EQ(result.cases[2].exit_code, 1223);
  EXPECT_EQ(result.cases[2].error, "Autotune cancelled.");
  const int pid = std::stoi(read_text(standin() / "channels_forced.sleeping"));
  EXPECT_EQ(::kill(-pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_TRUE(run_folders().empty());
}

TEST_F(AutotuneFolders, StaleRunFoldersAreRemovedAtTheNextRun) {
  fs::create_directories(base());
  const auto now = fs::file_time_type::clock::now();
  for (const auto& [name, hours] : {std::pair{"run_old", 25}, std::pair{"run_recent", 23}, std::pair{"kept_old", 25}}) {
    fs::create_directories(base() / name / "inner");
    fs::last_write_time(base() / name, now - std::chrono::hours(hours));
  }
  script("auto", "line bench_elapsed_s=1\n");
  EXPECT_TRUE(run_rip_autotune(custom_request("smoke"), {}).success);
  auto names = run_folders();
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre("kept_old", "run_recent"));
}

TEST_F(AutotuneFolders, UnusableTempFolderIsReported) {
  write_text(root_ / "not_a_folder", "x");
  ::setenv("TMPDIR", (root_ / "not_a_folder").c_str(), 1);
  Recorder recorder;
  const auto result = run_rip_autotune(custom_request("smoke"), recorder.callbacks());
  EXPECT_EQ(result.message, "Cannot locate Windows temp folder for autotune.");
  EXPECT_EQ(recorder.status.back(), std::make_pair(result.message, true));
  EXPECT_FALSE(fs::exists(standin() / "auto.args"));
}

TEST_F(AutotuneFolders, CustomWorkloadWithoutAFolderStartsNothing) {
  write_text(root_ / "a_file", "x");
  for (const std::string& folder : {std::string(), (root_ / "a_file").string()}) {
    auto request = custom_request("smoke");
    request.folder_path = folder;
    Recorder recorder;
    const auto result = run_rip_autotune(request, recorder.callbacks());
    EXPECT_EQ(result.message, "Select an existing benchmark folder first.");
    EXPECT_THAT(recorder.status, ElementsAre(std::make_pair(result.message, true)));
    EXPECT_TRUE(recorder.log.empty());
  }
  EXPECT_FALSE(fs::exists(standin() / "auto.args"));
}

}  // namespace
}  // namespace ryn
