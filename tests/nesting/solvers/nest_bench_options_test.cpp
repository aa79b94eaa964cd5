/*
 * Checks the path a nesting benchmark takes before it does any work: arguments are parsed into
 * options, the options are laid over job settings, the job's memory need is estimated, and the
 * input files are collected. Failures at each of these steps are runtime errors whose exact text
 * is compared, so rewording a message means changing it here too. The file tests build real
 * directories under /tmp, with links and permissions, and remove them at the end.
 */
#include "nesting/solvers/nest_bench.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "settings/output_channel.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn;

// Returns an empty string when parsing succeeds. Each expected message in the table is non-empty,
// so wrongly accepted arguments show as a mismatch. Other exception types are not caught here and
// fail the test.
std::string parse_error(const std::vector<std::string>& args) {
  try {
    parse_nest_bench_args(args);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

TEST(NestBenchArgs, BadArgumentsGiveTheirMessages) {
  struct Case { std::vector<std::string> args; const char* message; };
  // The rows separate malformed text from readable values outside the limits. "-5" and a 20-digit
  // number are out of range, while "5x" and "+-5" are invalid; likewise "nan" and "1e999" count as
  // numbers out of range. Range messages quote the value as typed, whereas unsupported names are
  // quoted in lower case ("Full" becomes full). Option names themselves are case-sensitive, so
  // --HEAD is unknown. An empty --white-generation gets the unsupported message, not the empty
  // value one used for numbers.
  const Case cases[] = {
      {{}, "missing required arguments"},
      {{"dir"}, "missing required arguments"},
      {{"dir", ""}, "output base is empty"},
      {{"dir", "out", "--qty"}, "missing value for --qty"},
      {{"dir", "out", "--qty", ""}, "empty value for --qty"},
      {{"dir", "out", "--qty", "0"}, "out of range value for --qty: 0 (allowed 1..100000)"},
      {{"dir", "out", "--qty", "100001"},
       "out of range value for --qty: 100001 (allowed 1..100000)"},
      {{"dir", "out", "--qty", "-5"}, "out of range value for --qty: -5 (allowed 1..100000)"},
      {{"dir", "out", "--qty", "99999999999999999999"},
       "out of range value for --qty: 99999999999999999999 (allowed 1..100000)"},
      {{"dir", "out", "--qty", "5x"}, "invalid integer for --qty"},
      {{"dir", "out", "--qty", "abc"}, "invalid integer for --qty"},
      {{"dir", "out", "--qty", "+-5"}, "invalid integer for --qty"},
      {{"dir", "out", "--qty", "++5"}, "invalid integer for --qty"},
      {{"dir", "out", "--qty", "2.5"}, "invalid integer for --qty"},
      {{"dir", "out", "--gap", "++1"}, "invalid number for --gap"},
      {{"dir", "out", "--gap", "-1"}, "out of range value for --gap: -1 (allowed 0..100)"},
      {{"dir", "out", "--gap", "101"}, "out of range value for --gap: 101 (allowed 0..100)"},
      // A sheet must have a width and a length: the settings' own ranges apply.
      {{"dir", "out", "--sheet-width", "0"},
       "out of range value for --sheet-width: 0 (allowed 0.01..500)"},
      {{"dir", "out", "--sheet-width", "1e-300"},
       "out of range value for --sheet-width: 1e-300 (allowed 0.01..500)"},
      {{"dir", "out", "--sheet-width", "500.1"},
       "out of range value for --sheet-width: 500.1 (allowed 0.01..500)"},
      {{"dir", "out", "--sheet-width", "100000"},
       "out of range value for --sheet-width: 100000 (allowed 0.01..500)"},
      {{"dir", "out", "--max-length", "0"},
       "out of range value for --max-length: 0 (allowed 0.01..10000)"},
      {{"dir", "out", "--max-length", "10001"},
       "out of range value for --max-length: 10001 (allowed 0.01..10000)"},
      {{"dir", "out", "--gap", ""}, "empty value for --gap"},
      {{"dir", "out", "--gap", "1.5in"}, "invalid number for --gap"},
      // Number options are decimal: hexadecimal forms and blanks are not numbers.
      {{"dir", "out", "--sheet-width", "0x10"}, "invalid number for --sheet-width"},
      {{"dir", "out", "--gap", "0X1p-2"}, "invalid number for --gap"},
      {{"dir", "out", "--max-length", " 5"}, "invalid number for --max-length"},
      {{"dir", "out", "--max-length", "5 "}, "invalid number for --max-length"},
      {{"dir", "out", "--gap", "+-1"}, "invalid number for --gap"},
      {{"dir", "out", "--gap", "1e999"}, "out of range value for --gap: 1e999 (allowed 0..100)"},
      {{"dir", "out", "--max-length", "nan"},
       "out of range value for --max-length: nan (allowed 0.01..10000)"},
      {{"dir", "out", "--max-length"}, "missing value for --max-length"},
      {{"dir", "out", "--white-generation", ""}, "unsupported --white-generation value: "},
      {{"dir", "out", "--white-generation", "Full"}, "unsupported --white-generation value: full"},
      {{"dir", "out", "--head", "XP600"}, "unsupported --head value: xp600"},
      {{"dir", "out", "--mode"}, "missing value for --mode"},
      {{"dir", "out", "--HEAD", "i3200"}, "unknown argument: --HEAD"},
      {{"dir", "out", "extra"}, "unknown argument: extra"},
  };
  for (const auto& c : cases) {
    // Prints the argument list on a mismatch, since several rows share one message.
    EXPECT_EQ(parse_error(c.args), c.message) << testing::PrintToString(c.args);
  }
}

TEST(NestBenchArgs, ValuesAreRead) {
  // Names match without regard to case, as SpotOnly and I1600 show. The width sits exactly on its
  // lower limit: 0.01f is slightly less than the double 0.01, so checking the value after
  // narrowing it to float against a double limit would refuse it.
  const auto o = parse_nest_bench_args({"dir", "out/base", "--qty", "3", "--recursive", "--no-icc",
                                        "--no-choke", "--white-generation", "SpotOnly", "--head",
                                        "I1600", "--mode", "m1", "--sheet-width", "0.01",
                                        "--max-length", "20", "--gap", "0"});
  EXPECT_EQ(o.folder, fs::path("dir"));
  EXPECT_EQ(o.output_base, "out/base");
  EXPECT_EQ(o.copies, 3);
  EXPECT_TRUE(o.recursive && o.no_icc && o.no_choke);
  EXPECT_TRUE(o.white_generation_set);
  EXPECT_EQ(o.white_generation, WhiteGenerationMode::SpotOnly);
  EXPECT_TRUE(o.head_set);
  EXPECT_EQ(o.head, PrintHead::i1600);
  EXPECT_EQ(o.mode, "m1");
  EXPECT_EQ(o.sheet_width_in, 0.01f);
  EXPECT_EQ(o.max_length_in, 20.0f);
  EXPECT_EQ(o.gap_in, 0.0f);
  // One rule for signs: a single leading "+" reads in every number option, --qty included.
  const auto decimal = parse_nest_bench_args({"d", "o", "--sheet-width", "+12.5", "--max-length",
                                              ".5", "--gap", "2e-1", "--qty", "+5"});
  EXPECT_EQ(decimal.sheet_width_in, 12.5f);
  EXPECT_EQ(decimal.max_length_in, 0.5f);
  EXPECT_EQ(decimal.gap_in, 0.2f);
  EXPECT_EQ(decimal.copies, 5);
  // The upper limits are inclusive.
  const auto bounds = parse_nest_bench_args(
      {"d", "o", "--sheet-width", "500", "--max-length", "10000", "--gap", "-0", "--qty", "100000"});
  EXPECT_EQ(bounds.sheet_width_in, 500.0f);
  EXPECT_EQ(bounds.max_length_in, 10000.0f);
  // -0 passes the range check but must be stored as plain zero. EXPECT_EQ cannot tell the two
  // apart, because they compare equal, so the sign bit is tested.
  EXPECT_FALSE(std::signbit(bounds.gap_in));
  EXPECT_EQ(bounds.copies, 100000);
  const auto spot = parse_nest_bench_args({"d", "o", "--white-generation", "spot-only"});
  EXPECT_EQ(spot.white_generation, WhiteGenerationMode::SpotOnly);
}

TEST(NestBenchOptions, AppliedToJobSettings) {
  JobSettings base;
  // Width and ICC are set away from what the options ask for, so the test can tell a value that
  // was kept from one that was overwritten.
  base.sheet_width_in = 23.0f;
  base.icc.enabled = true;
  auto options = parse_nest_bench_args({"d", "o", "--head", "i1600", "--no-icc", "--no-choke",
                                        "--gap", "0", "--white-generation", "none"});
  const JobSettings job = apply_bench_options_to_job_settings(base, options);
  EXPECT_EQ(job.device.head, PrintHead::i1600);
  // Changing the head also replaces what depends on it: the print mode and the channel map are
  // derived again from the new device.
  EXPECT_EQ(job.print_mode, default_print_mode(job.device));
  EXPECT_EQ(job.output_channel_map, effective_output_channel_map(job.device, default_output_channel_map(job.device)));
  EXPECT_FALSE(job.icc.enabled);
  // Switching the choke off clears the amount as well as the flag.
  EXPECT_FALSE(job.white_choke_enabled);
  EXPECT_EQ(job.white_choke_amount_px_at_300dpi, 0.0f);
  EXPECT_EQ(job.white_generation_mode, WhiteGenerationMode::None);
  EXPECT_EQ(job.sheet_width_in, 23.0f);  // not given: the width stays
  EXPECT_EQ(job.nesting_gap_in, 0.0f);   // a gap of 0 is applied

  // The mode name parses without complaint, because whether it exists depends on the head. It is
  // looked up when the options meet the job settings.
  options = parse_nest_bench_args({"d", "o", "--mode", "no-such-mode"});
  try {
    apply_bench_options_to_job_settings(base, options);
    // Reached if nothing was thrown; without it, a missing exception would pass unnoticed.
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "unsupported print mode for selected head: no-such-mode");
  }

  // The rip settings take over the job's print mode and gap, including a gap of 0, which must not
  // be read as "not set".
  RipSettings rip;
  const RipSettings bench = make_bench_rip_settings(rip, job);
  EXPECT_EQ(bench.print_mode_id, job.print_mode.id);
  EXPECT_EQ(bench.nesting_gap_in, 0.0f);
}

// A sheet too wide to rip in this machine's memory is refused before any file is read.
TEST(NestBenchOptions, JobTooLargeForMemoryIsRefusedUpFront) {
  JobSettings job;  // i3200, 720 x 1800 dpi: 6,144 device rows per strip
  job.sheet_width_in = 22.0f;
  // 22 in at 720 dpi is 15840 pixels across. The ull suffix makes the product 64-bit, which the
  // 500 in case needs: 360000 * 6144 * 12 is 26,542,080,000 and would overflow a 32-bit int.
  EXPECT_EQ(estimate_bench_sheet_rip_bytes(job), 15840ull * 6144 * 12);
  job.sheet_width_in = 500.0f;
  EXPECT_EQ(estimate_bench_sheet_rip_bytes(job), 360000ull * 6144 * 12);
  const std::uint64_t gib = 1ull << 30;
  EXPECT_NO_THROW(check_bench_job_fits_memory(job, 64 * gib));
  // A memory size of 0 switches the check off instead of refusing every job.
  EXPECT_NO_THROW(check_bench_job_fits_memory(job, 0));  // unknown memory
  try {
    // 26,542,080,000 bytes are 25312.5 MiB, printed without the fraction, against 24576 MiB for 24
    // GiB.
    check_bench_job_fits_memory(job, 24 * gib);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "job too large for memory: a sheet 500 in wide at 720 x 1800 dpi needs at least "
                 "25312 MiB to rip, this machine has 24576 MiB");
  }
  // At 22 in the need falls to about 1114 MiB, which fits within 2 GiB.
  job.sheet_width_in = 22.0f;
  EXPECT_NO_THROW(check_bench_job_fits_memory(job, 2 * gib));
}

TEST(NestBenchFiles, CollectsPngCaseInsensitivelySorted) {
  // mkdtemp overwrites the X characters in place, so the pattern has to be a writable array and
  // not a pointer to a literal.
  char pattern[] = "/tmp/qelvo_bench_XXXXXX";
  const fs::path dir = mkdtemp(pattern);
  // ".png" has a stem but no extension by the rules of std::filesystem, so it is not collected.
  // The flat walk finds a.PNG and b.png; the recursive one adds sub/d.png.
  for (const char* name : {"b.png", "a.PNG", ".png", "c.jpg", "sub/d.png"}) {
    fs::create_directories((dir / name).parent_path());
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // walk. Its content is no image: files are chosen by name here.
    std::ofstream(dir / name) << "x";
  }
  NestBenchOptions options;
  options.folder = dir;
  auto files = collect_png_files(options);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].filename(), "a.PNG");
  EXPECT_EQ(files[1].filename(), "b.png");
  options.recursive = true;
  EXPECT_EQ(collect_png_files(options).size(), 3u);

  // The folder option must name a directory; pointing it at a PNG file throws instead of
  // collecting that one file.
  options.folder = dir / "sub" / "d.png";
  EXPECT_THROW(collect_png_files(options), std::runtime_error);
  // After these removals .png and c.jpg remain, so the error is shown to mean that no file
  // matched, not that the folder is empty.
  fs::remove_all(dir / "sub");
  fs::remove(dir / "a.PNG");
  fs::remove(dir / "b.png");
  options.folder = dir;
  options.recursive = false;
  try {
    collect_png_files(options);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "no PNG files found in: " + dir.string());
  }
  fs::remove_all(dir);
}

TEST(NestBenchFiles, LinkLoopIsSkippedLikeADanglingLink) {
  char pattern[] = "/tmp/qelvo_bench_XXXXXX";
  const fs::path dir = mkdtemp(pattern);
  std::ofstream(dir / "a.png") << "x";
  // The target comes first and the link second. Targets are absolute because dir is, so they
  // resolve independently of the current directory.
  fs::create_symlink(dir / "loop.png", dir / "loop.png");    // resolves to itself: ELOOP
  fs::create_symlink(dir / "missing.png", dir / "gone.png");  // dangling
  fs::create_symlink(dir / "a.png", dir / "link.png");        // a link to a file counts
  NestBenchOptions options;
  options.folder = dir;
  // Both walks must pass over the two broken links without throwing and still return the file and
  // the good link, in name order.
  for (const bool recursive : {false, true}) {
    options.recursive = recursive;
    const auto files = collect_png_files(options);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].filename(), "a.png");
    EXPECT_EQ(files[1].filename(), "link.png");
  }
  // remove_all deletes symbolic links themselves and does not follow them, so the loop does no
  // harm here.
  fs::remove_all(dir);
}

// A subfolder that cannot be listed ends the walk with a message that names it. Root reads
// everything, so the walk runs in a child that gives up root first.
TEST(NestBenchFiles, UnreadableSubfolderIsNamed) {
  char pattern[] = "/tmp/qelvo_bench_XXXXXX";
  const fs::path dir = mkdtemp(pattern);
  // mkdtemp creates the directory for its owner alone. Once the child has changed its user it must
  // still be able to list dir and sub, or the walk would fail earlier and name the wrong folder.
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  std::ofstream(dir / "a.png") << "x";
  fs::create_directories(dir / "sub" / "locked");
  std::ofstream(dir / "sub" / "locked" / "b.png") << "x";
  fs::permissions(dir / "sub", fs::perms::owner_all | fs::perms::group_exec |
                                   fs::perms::group_read | fs::perms::others_read |
                                   fs::perms::others_exec);
  // Locked last, because a user other than root could no longer create b.png inside it afterwards.
  fs::permissions(dir / "sub" / "locked", fs::perms::none);
  NestBenchOptions options;
  options.folder = dir;
  options.recursive = true;
  // The statement runs in a child process, so the parent keeps its user. The group is changed
  // before the user, since the right to do so is lost with root. Exit code 0 means the walk threw,
  // 1 that it finished without an error, and 3 that root could not be given up. The message goes
  // to stderr, where the pattern is matched; its brackets are escaped because it is a regular
  // expression.
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(3);
        try {
          collect_png_files(options);
        } catch (const std::exception& e) {
          std::fprintf(stderr, "%s\n", e.what());
          std::_Exit(0);
        }
        std::_Exit(1);
      },
      ::testing::ExitedWithCode(0),
      "cannot open directory: Permission denied \\[" + (dir / "sub" / "locked").string() + "\\]");
  // Gives the owner access again, as remove_all has to list this folder to empty it.
  fs::permissions(dir / "sub" / "locked", fs::perms::owner_all);
  // Without --recursive the subfolders are never opened.
  options.recursive = false;
  EXPECT_EQ(collect_png_files(options).size(), 1u);
  fs::remove_all(dir);
}

}  // namespace
