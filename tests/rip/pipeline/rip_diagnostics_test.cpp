// Run diagnostics: environment switches, the override warning, escaping and number forms, the
// JSON-lines profile under concurrent appends, and the stage-hash file.

#include "rip/pipeline/rip_diagnostics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/logger.h"
#include "rip/pipeline/stage_hash.h"
#include "rip/pipeline/stream_rip_config.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using namespace ryn;
namespace fs = std::filesystem;
using qelvo_test::ScopedEnv;

// Collects the process log lines written while it lives.
class LogCapture {
 public:
  // Every line is kept, whatever its level, since the sink ignores the level it is given. The sink
  // holds a pointer to this object and may be called from several threads at once, so the lines
  // are guarded by the mutex.
  LogCapture() {
    id_ = Logger::instance().add_sink([this](LogLevel, const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line);
    });
  }
  // Taking the sink out here, before the members are destroyed, keeps the logger from calling into
  // a dead object.
  ~LogCapture() { Logger::instance().remove_sink(id_); }
  // Counts lines, not occurrences: a line that holds the text twice adds one.
  std::size_t count_containing(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t n = 0;
    for (const std::string& line : lines_) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }

 private:
  std::uint64_t id_ = 0;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Expected hash of the three bytes "abc", worked out apart from the code under test: xor a byte
// in, then multiply, wrapping at 64 bits. The start value and multiplier are those the stage test
// uses for its planes, so planes and file are held to one recipe.
std::uint64_t fnv_abc() {
  std::uint64_t h = 1469598103934665603ULL;
  for (const char c : std::string("abc")) h = (h ^ static_cast<std::uint8_t>(c)) * 1099511628211ULL;
  return h;
}

// One value is read under two rules. The profile switch needs a known "on" word, while the plain
// flag takes anything that is neither empty nor an "off" word, so "2" and "enable" leave the
// profile off but set the flag. Case does not matter to either.
TEST(RipDiagnostics, EnvironmentSwitches) {
  struct Case {
    const char* value;
    bool profile;
    bool flag;
  };
  const Case cases[] = {{nullptr, false, false}, {"", false, false},      {"yes", true, true},
                        {"ON", true, true},      {"True", true, true},    {"1", true, true},
                        {"2", false, true},      {"enable", false, true}, {"0", false, false},
                        {"Off", false, false},   {"NO", false, false},    {"false", false, false}};
  for (const Case& c : cases) {
    // A null entry means the variable is unset, which differs from set but empty. It is tested
    // first because a std::string must not be built from a null pointer.
    ScopedEnv env("RYN_RIP_PROFILE", c.value ? std::optional<std::string>(c.value) : std::nullopt);
    EXPECT_EQ(read_rip_run_environment().profile_enabled(), c.profile) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(is_env_flag_set(c.value), c.flag) << (c.value ? c.value : "(unset)");
  }
}

TEST(RipDiagnostics, OverrideWarningOncePerVariable) {
  LogCapture capture;
  // The level belongs to the process-wide logger, so the last line of the test sets it again. Only
  // EXPECT checks stand in between, and these carry on after a failure, so that line is still
  // reached.
  Logger::instance().min_level = LogLevel::DEBUG;
  {
    // The "off" case has to come first: once the variable has been warned about, silence would
    // prove nothing.
    ScopedEnv env("RYN_RIP_FORCE_LOW_MEMORY_IMAGES", "off");
    warn_refused_image_overrides(read_rip_run_environment().refused_overrides);
  }
  EXPECT_EQ(capture.count_containing("RYN_RIP_FORCE_LOW_MEMORY_IMAGES"), 0u);
  ScopedEnv env("RYN_RIP_FORCE_LOW_MEMORY_IMAGES", "1");
  // Read once and shared by reference with the four threads, which are joined before it goes out
  // of scope. They race to give the same warning and one line may come out.
  const RipRefusedOutputOverrides refused = read_rip_run_environment().refused_overrides;
  EXPECT_TRUE(refused.force_low_memory_images);
  EXPECT_FALSE(refused.force_full_load_images);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&refused] { warn_refused_image_overrides(refused); });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(capture.count_containing(
                "[WARN ] RIP output env override ignored in production/release: "
                "RYN_RIP_FORCE_LOW_MEMORY_IMAGES (enable RYN_ENABLE_RIP_DEBUG_ENV_OVERRIDES or "
                "RYN_RIP_ALLOW_OUTPUT_ENV_OVERRIDES for dev builds)"),
            1u);
  // An empty name is reported as <unknown> and follows the same once-only rule, so two calls leave
  // one line.
  warn_ignored_rip_output_env_override("");
  warn_ignored_rip_output_env_override("");
  EXPECT_EQ(capture.count_containing("production/release: <unknown> ("), 1u);
  Logger::instance().min_level = LogLevel::INFO;
}

TEST(RipDiagnostics, EscapingAndNumberForms) {
  EXPECT_EQ(json_escape_string(std::string("a\"b\\c\b\t\n\f\r") + '\x1f' + "\x7f\xc3\xa9"),
            "a\\\"b\\\\c\\b\\t\\n\\f\\r\\u001f\x7f\xc3\xa9");
  EXPECT_EQ(format_fixed3(0.5), "0.500");
  EXPECT_EQ(format_fixed3(1234.5678), "1234.568");
  // Six significant digits, with an exponent once the number needs more before the point: 1234567
  // gives 1.23457e+06.
  EXPECT_EQ(format_default_double(12.345678), "12.3457");
  EXPECT_EQ(format_default_double(1234567.0), "1.23457e+06");
  EXPECT_EQ(stage_hash_hex16(0x1fULL), "000000000000001f");
}

TEST(RipDiagnostics, ProfileLineAndJsonMembers) {
  StreamRipProfile p;
  p.streaming = true;
  // Nanoseconds in, milliseconds out: 2500000 prints as 2.500. A channel that took no time still
  // gets its entry.
  p.rip_channel_ns = {1000000, 2500000, 0};
  p.final_dropmap_decision_reason = "reuse_disabled";
  p.compositor[static_cast<std::size_t>(CompositorStat::comp_blit_ms)] = 3000000;
  p.strip_count = 7;
  const std::string line = format_rip_profile_line(p, "C:\\out\\job.prt");
  // Searching backwards from position 0 can match only at the start, so this checks the prefix of
  // the line.
  EXPECT_EQ(
      line.rfind(
          "StreamRip profile: path=streaming parallel_channels=false rip_pipeline=LegacyFullSheet "
          "final_dropmap_resolved=LegacyFullSheet final_dropmap_planner_ran=false "
          "final_dropmap_forced_legacy=false final_dropmap_reason=reuse_disabled "
          "final_dropmap_planner_ms=0.000 ",
          0),
      0u);
  // The log line carries the path's backslashes as they are, whereas the JSON line escapes them
  // and gives the same path back when parsed.
  EXPECT_NE(line.find(" output=\"C:\\out\\job.prt\" src_px=0x0 dev_px=0x0 strips=7 "),
            std::string::npos);
  EXPECT_NE(line.find(" full_buffer_copy_ms=0.000 rip_ch0_ms=1.000 rip_ch1_ms=2.500 "
                      "rip_ch2_ms=0.000 writer_ms="),
            std::string::npos);
  EXPECT_NE(line.find(" comp_blit_ms=3.000 "), std::string::npos);

  const std::string json_line = rip_profile_json_line(p, "C:\\out\\job.prt");
  EXPECT_EQ(json_line.find(' '), std::string::npos);
  // The ordered type keeps members as written; the plain json type would sort the keys and hide
  // their order.
  const nlohmann::ordered_json j = nlohmann::ordered_json::parse(json_line);
  EXPECT_EQ(j.size(), 74u);  // 72 members with three channel members for one
  EXPECT_EQ(j.begin().key(), "schema_version");
  EXPECT_EQ(j["kind"], "stream_rip_profile");
  EXPECT_EQ(j["output_path"], "C:\\out\\job.prt");
  EXPECT_EQ(j["rip_ch1_ms"].get<double>(), 2.5);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  const auto at = std::find(keys.begin(), keys.end(), "full_buffer_copy_ms");
  ASSERT_NE(at, keys.end());
  // The three channel members take offsets 1 to 3 after the copy time, so the writer's time is at
  // 4.
  EXPECT_EQ(*(at + 1), "rip_ch0_ms");
  EXPECT_EQ(*(at + 4), "writer_ms");
  EXPECT_EQ(keys.back(), "writer_file_ms");
}

TEST(RipDiagnostics, JsonLinesStayWholeUnderConcurrentAppends) {
  const qelvo_test::TempDir temp("qelvo_diag_jsonl");
  const fs::path& dir = temp.path();
  const fs::path file = dir / "profile.jsonl";
  ScopedEnv env("RYN_RIP_PROFILE_JSONL", file.c_str());
  const std::optional<std::string> jsonl = read_rip_run_environment().profile_jsonl;
  StreamRipProfile p;
  p.rip_channel_ns.assign(5, 123456789);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The thread number is copied because the loop goes on changing it; the profile and path are
    // only read and outlive the join.
    threads.emplace_back([&p, &jsonl, t] {
      for (int i = 0; i < 10; ++i)
        write_rip_profile_jsonl(p, "sheet_" + std::to_string(t) + ".prt", jsonl);
    });
  }
  for (std::thread& t : threads) t.join();
  std::ifstream in(file);
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    // Two appends mixed together would break the parse here or change the count of 8 x 10 = 80
    // lines.
    EXPECT_TRUE(nlohmann::json::accept(line)) << line;
    ++lines;
  }
  EXPECT_EQ(lines, 80);

  LogCapture capture;
  // The parent folder does not exist: the profile writer neither creates it nor throws, but logs
  // one line.
  const fs::path missing = dir / "no_such_folder" / "p.jsonl";
  write_rip_profile_jsonl(p, "x.prt", missing.string());
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_EQ(
      capture.count_containing("StreamRip profile: cannot open for RYN_RIP_PROFILE_JSONL path: " +
                               missing.string()),
      1u);
}

TEST(StageHash, PlanesAndFile) {
  StageHash stage("s", 2, 1, 2);
  const std::vector<std::uint8_t> a = {0, 7};
  stage.add_plane(0, a);
  stage.add_plane(0, a);
  stage.add_plane(5, a);  // beyond the channel count: ignored
  // Both calls for channel 0 feed one running hash, over the bytes 0, 7, 0, 7: four bytes, two of
  // them not zero. Channel 1 got nothing and keeps the start value.
  std::uint64_t h = 1469598103934665603ULL;
  for (int k = 0; k < 2; ++k) {
    for (const std::uint8_t b : a) h = (h ^ b) * 1099511628211ULL;
  }
  EXPECT_EQ(stage.channel_hashes[0], h);
  EXPECT_EQ(stage.channel_hashes[1], 1469598103934665603ULL);
  EXPECT_EQ(stage.channel_bytes[0], 4u);
  EXPECT_EQ(stage.channel_nonzero_bytes[0], 2u);
  EXPECT_EQ(stage.to_json(0).substr(0, 24), "{\n  \"name\":\"s\",\n  \"hash_");

  const qelvo_test::TempDir temp("qelvo_diag_stage");
  const fs::path& dir = temp.path();
  // The folder "deeper" is not there yet, so the stage-hash writer has to create it.
  const fs::path target = dir / "deeper" / "stage.json";
  const fs::path printer = dir / "job.prt";
  // The temporary stream closes at the end of this statement, so the three bytes are on disk
  // before they are hashed.
  std::ofstream(printer, std::ios::binary) << "abc";
  ScopedEnv env("RYN_RIP_STAGE_HASH_JSON", target.c_str());
  StageHashProbe probe(read_rip_run_environment().stage_hash_json);
  ASSERT_TRUE(probe.enabled);
  StreamRipConfig config = make_stream_rip_config(JobSettings{});
  PrintMode mode;
  mode.id = "m";
  mode.x_dpi = 360;
  mode.y_dpi = 600;
  mode.passes = 1;
  probe.record_run_contract(config, mode, 10, 20, 12, 40, printer.string(), "streaming");
  probe.declare_stages(10, 20, 12, 40);
  Sheet sheet;
  SheetItem item;
  item.image_path = (dir / "missing.png").string();
  // Three items but two sources: the same path and page count once, and page 1 of that path is a
  // source of its own. The picture does not exist, so its entry carries an error instead of
  // stopping the run.
  sheet.items = {item, item};
  item.page_index = 1;
  sheet.items.push_back(item);
  probe.record_sources(sheet);
  EXPECT_EQ(probe.sources.size(), 2u);
  write_stage_hash_json(probe, printer.string());

  std::ifstream in(target);
  std::stringstream text;
  text << in.rdbuf();
  const nlohmann::json j = nlohmann::json::parse(text.str());
  EXPECT_EQ(j["schema_version"], 1);
  EXPECT_EQ(j["runtime_contract"]["pipeline_path"], "streaming");
  EXPECT_EQ(j["runtime_contract"]["device_width_px"], 12);
  EXPECT_EQ(j["runtime_contract"]["output_channels"], 6);
  EXPECT_EQ(j["stages"][0]["name"], "layout_gangsheet_canvas_cmykw_after_white_underbase");
  EXPECT_EQ(j["stages"][1]["channels"], 5);
  EXPECT_TRUE(j["sources"][0].contains("decoded_input_bitmap_error"));
  EXPECT_EQ(j["final_prt_bytes"]["bytes"], 3);
  EXPECT_EQ(j["final_prt_bytes"]["hash"], stage_hash_hex16(fnv_abc()));
  // Published by rename: nothing else is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()),
            1);
}

}  // namespace
