#include "rip/pipeline/item_naming.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn;

using qelvo_test::TempDir;

TEST(NestMoveChoices, MenuAndResolution) {
  const auto choices = build_nest_move_choices(
      {{"nest-a", "A"}, {"nest-a", "A again"}, {"", "B"}, {"nest-c", "C"}});
  ASSERT_EQ(choices.choices.size(), 4u);
  EXPECT_TRUE(choices.has_existing);
  EXPECT_EQ(choices.choices[0].kind, 1);
  EXPECT_EQ(choices.choices[0].label, "NEW NEST");
  EXPECT_EQ(choices.choices[1].kind, 2);
  EXPECT_EQ(choices.choices[2].id, "nest-a");
  EXPECT_EQ(choices.choices[2].label, "A");
  EXPECT_EQ(choices.choices[3].id, "nest-c");

  EXPECT_EQ(resolve_nest_move_choice(choices, 0).kind, 2);
  const auto existing = resolve_nest_move_choice(choices, 2);
  EXPECT_EQ(existing.kind, 1);
  EXPECT_EQ(existing.nest_id, "nest-a");
  EXPECT_EQ(resolve_nest_move_choice(choices, 1).kind, 0);
  EXPECT_EQ(resolve_nest_move_choice(choices, 9).kind, 0);
  EXPECT_EQ(resolve_nest_move_choice(choices, std::nullopt).kind, 0);

  const auto none = build_nest_move_choices({});
  EXPECT_FALSE(none.has_existing);
  EXPECT_EQ(none.choices.size(), 1u);
  EXPECT_EQ(resolve_nest_move_choice(none, std::nullopt).kind, 2);
}

TEST(ItemNaming, SmallPredicates) {
  EXPECT_TRUE(is_preparation_file_row(1));
  EXPECT_TRUE(is_preparation_file_row(2));
  EXPECT_FALSE(is_preparation_file_row(3));
  EXPECT_DOUBLE_EQ(min_axis_ratio(10, 20, 300, 300, 5, 5), 600.0);
  EXPECT_DOUBLE_EQ(min_axis_ratio(10, 20, 300, 300, 0, 5), 0.0);
  EXPECT_DOUBLE_EQ(min_axis_ratio(10, 20, 300, 300, 5, 1e308 * 10), 0.0);
}

TEST(GangSheetNames, ParseNamesAndReservationFiles) {
  struct Case { const char* name; std::optional<std::uint32_t> expected; };
  const Case names[] = {
      {"GangSheet 03.07 - 12", 12u},       {"GangSheet 03.07 - 0", std::nullopt},
      {"GangSheet 03.07 - ", std::nullopt}, {"GangSheet 03.07 - 12a", std::nullopt},
      {"gangsheet 03.07 - 12", std::nullopt}, {"GangSheet 03.07 - 4294967295", 4294967295u},
      {"GangSheet 03.07 - 4294967296", std::nullopt},
  };
  for (const auto& c : names) EXPECT_EQ(parse_gang_sheet_name(c.name, "03.07"), c.expected) << c.name;

  const Case files[] = {
      {"/x/3.reservation", 3u},        {"/x/0.reservation", std::nullopt},
      {"/x/12a.reservation", std::nullopt}, {"/x/.reservation", std::nullopt},
      {"/x/7.reservation.tmp", std::nullopt},
  };
  for (const auto& c : files) EXPECT_EQ(parse_reservation_file_name(c.name), c.expected) << c.name;
}

TEST(GangSheetDate, DayRollsOverAtLocalMidnight) {
  const char* old_tz = std::getenv("TZ");
  const std::string saved = old_tz ? old_tz : "";
  setenv("TZ", "XXX-3", 1);  // three hours east of UTC
  tzset();
  constexpr std::int64_t kTicksPerSecond = 10000000;
  // 20:59:59 UTC is 23:59:59 local; one second later is the next local day.
  const auto before = format_gang_sheet_date((20 * 3600 + 59 * 60 + 59) * kTicksPerSecond);
  const auto after = format_gang_sheet_date((21 * 3600) * kTicksPerSecond);
  if (old_tz) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
  EXPECT_EQ(before.local_date, "1970-01-01");
  EXPECT_EQ(before.day_label, "01.01");
  EXPECT_EQ(after.local_date, "1970-01-02");
  EXPECT_EQ(after.day_label, "01.02");
}

TEST(GangSheetReservation, ContinuesAboveDiskAndCallerNumbers) {
  TempDir dir;
  const fs::path day = dir.path() / "2026-03-07";
  fs::create_directories(day);
  for (const char* name : {"1.reservation", "2.reservation", "7.reservation", "0.reservation",
                           "12a.reservation"}) {
    std::ofstream(day / name) << "{}";
  }
  GangSheetReservationRequest request{dir.path().string(), "2026-03-07", "03.07", 3};
  auto result = reserve_gang_sheet_number(request);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.ordinal, 8u);
  EXPECT_EQ(result.name, "GangSheet 03.07 - 8");
  std::ifstream in(day / "8.reservation");
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(),
            "{\n  \"schema_version\": 1,\n  \"local_date\": \"2026-03-07\",\n  \"ordinal\": 8\n}\n");

  request.min_ordinal = 9;
  result = reserve_gang_sheet_number(request);
  EXPECT_EQ(result.ordinal, 10u);
  EXPECT_TRUE(fs::exists(day / "10.reservation"));
}

TEST(GangSheetReservation, Errors) {
  TempDir dir;
  struct Case { std::string state; std::string date; std::string label; std::uint32_t min;
                const char* error; };
  const Case cases[] = {
      {"", "2026-03-07", "03.07", 0, "GangSheet sequence state path is empty."},
      {dir.path().string(), "2026-3-07", "03.07", 0, "GangSheet sequence local date is invalid."},
      {dir.path().string(), "2026-03-07", "3.07", 0, "GangSheet sequence local date is invalid."},
      {dir.path().string(), "2026-03-07", "03.07", 4294967295u,
       "GangSheet sequence exhausted for this day."},
  };
  for (const auto& c : cases) {
    const auto result = reserve_gang_sheet_number({c.state, c.date, c.label, c.min});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(result.ordinal, 0u);
    EXPECT_TRUE(result.name.empty());
  }
  // The exhausted case still created the day folder, but published nothing.
  EXPECT_TRUE(fs::is_directory(dir.path() / "2026-03-07"));
  EXPECT_TRUE(fs::is_empty(dir.path() / "2026-03-07"));
}

TEST(GangSheetReservation, ConcurrentProcessesNeverShareANumber) {
  TempDir dir;
  constexpr int kProcesses = 4;
  constexpr int kEach = 10;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const fs::path out = dir.path() / ("child" + std::to_string(p) + ".txt");
      std::ofstream log(out);
      for (int i = 0; i < kEach; ++i) {
        const auto r = reserve_gang_sheet_number({(dir.path() / "seq").string(), "2026-03-07",
                                                  "03.07", 0});
        if (!r.ok) _exit(1);
        log << r.ordinal << "\n";
      }
      log.close();
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::set<std::uint32_t> all;
  for (int p = 0; p < kProcesses; ++p) {
    std::ifstream in(dir.path() / ("child" + std::to_string(p) + ".txt"));
    std::uint32_t n = 0;
    while (in >> n) EXPECT_TRUE(all.insert(n).second) << "number " << n << " given twice";
  }
  EXPECT_EQ(all.size(), std::size_t{kProcesses * kEach});
  EXPECT_EQ(*all.rbegin(), std::uint32_t{kProcesses * kEach});
}

}  // namespace
