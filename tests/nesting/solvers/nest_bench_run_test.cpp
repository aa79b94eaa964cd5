// The whole road from the command line: a folder of PNGs is nested, ripped and written as
// printer files, with the report lines a caller (the RIP autotune) reads back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "input/codecs/png_codec.h"
#include "input/png_fixture.h"
#include "nesting/solvers/nest_bench.h"
#include "rip/pipeline/printer_file_decoder.h"
#include "settings/job_settings.h"
#include "settings/job_settings_store.h"

namespace {

namespace fs = std::filesystem;

struct BenchFolder {
  fs::path root;
  std::string saved_config;
  bool had_config = false;

  BenchFolder() {
    char pattern[] = "/tmp/qelvo_nest_bench_XXXXXX";
    root = mkdtemp(pattern);
    fs::create_directories(root / "in");
    fs::create_directories(root / "out");
    fs::create_directories(root / "cfg");
    if (const char* v = std::getenv("QELVO_CONFIG_HOME")) {
      had_config = true;
      saved_config = v;
    }
    setenv("QELVO_CONFIG_HOME", (root / "cfg").c_str(), 1);
  }
  ~BenchFolder() {
    if (had_config) setenv("QELVO_CONFIG_HOME", saved_config.c_str(), 1);
    else unsetenv("QELVO_CONFIG_HOME");
    fs::remove_all(root);
  }

  // A solid opaque PNG of w x h pixels at 254 dpi (10000 pixels per metre, so inches come out exact).
  void add_png(const std::string& name, std::uint32_t w, std::uint32_t h, std::uint8_t r,
               std::uint8_t g, std::uint8_t b) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
      pixels[i] = r;
      pixels[i + 1] = g;
      pixels[i + 2] = b;
      pixels[i + 3] = 255;
    }
    std::string error;
    ASSERT_TRUE(ryn::write_png_rgba((root / "in" / name).string(), w, h, 254.0f, pixels, &error))
        << error;
  }
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

std::vector<std::string> bench_args(const BenchFolder& folder) {
  return {(folder.root / "in").string(), (folder.root / "out" / "bench").string(), "--no-icc",
          "--head", "i3200", "--sheet-width", "10", "--max-length", "20", "--gap", "0.1"};
}

TEST(NestBenchRun, RipsThreePngsAndReportsInOrder) {
  BenchFolder folder;
  folder.add_png("a.png", 254, 127, 255, 0, 0);  // 1.0 x 0.5 in
  folder.add_png("b.png", 127, 127, 0, 0, 255);  // 0.5 x 0.5 in
  folder.add_png("c.png", 127, 254, 0, 255, 0);  // 0.5 x 1.0 in
  std::ostringstream out;
  std::ostringstream err;
  ASSERT_EQ(ryn::run_nest_bench(bench_args(folder), out, err), 0) << err.str();

  // The report's own lines, in order; RIP log and progress lines may sit between them.
  const std::vector<std::string> expected_prefixes = {
      "input png_0 qty=1 size_in=1x0.5 path=\"", "input png_1 qty=1 size_in=0.5x0.5 path=\"",
      "input png_2 qty=1 size_in=0.5x1 path=\"",
      "job head=i3200 mode=720x1800_6pass sheet_width=10 usable_width=10 max_length=20 gap=0.1 "
      "icc=off white_choke=",
      "nest sheets=1 unplaced=0 score=", "sheet 1 items=3 h_in=", "outputs=1", "output \"",
      "bench_elapsed_s="};
  const auto lines = lines_of(out.str());
  std::size_t next = 0;
  std::string output_path;
  for (const std::string& line : lines) {
    if (next < expected_prefixes.size() && starts_with(line, expected_prefixes[next])) {
      if (starts_with(line, "output \"")) output_path = line.substr(8, line.size() - 9);
      ++next;
    }
  }
  EXPECT_EQ(next, expected_prefixes.size()) << out.str();
  EXPECT_TRUE(starts_with(lines.back(), "bench_elapsed_s=")) << out.str();
  ASSERT_EQ(output_path, (folder.root / "out" / "bench.prt").string());

  const auto decoded = qelvo_test::decode_print_file(output_path);
  // 10 in at 720 dpi, plus the few pixels of canvas the white choke keeps around the artwork.
  EXPECT_GE(decoded.width, 7200u);
  EXPECT_LT(decoded.width, 7240u);
  EXPECT_GT(decoded.height, 0u);
  // Every colour and the white slot carry ink; white covers roughly the three items' area.
  std::uint64_t inked_slots = 0;
  for (std::uint32_t s = 0; s < decoded.slots; ++s) inked_slots += decoded.slot_empty(s) ? 0 : 1;
  EXPECT_GE(inked_slots, 4u);
  const double item_area_px = (1.0 * 0.5 + 0.5 * 0.5 + 0.5 * 1.0) * 720.0 * 1800.0;
  std::uint64_t best = 0;
  for (std::uint32_t s = 0; s < decoded.slots; ++s) {
    std::uint64_t count = 0;
    for (auto v : decoded.planes[s]) count += v != 0;
    best = std::max(best, count);
  }
  EXPECT_GT(static_cast<double>(best), 0.4 * item_area_px);
  EXPECT_LT(static_cast<double>(best), 1.02 * item_area_px);
}

TEST(NestBenchRun, ImageWiderThanTheSheetIsUnplaced) {
  BenchFolder folder;
  folder.add_png("long.png", 5334, 20, 10, 10, 10);  // 21 x 0.08 in: too long either way
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(ryn::run_nest_bench(bench_args(folder), out, err), 3);
  EXPECT_TRUE(starts_with(err.str(), "unplaced png_0 source=")) << err.str();
  EXPECT_EQ(out.str().find("outputs="), std::string::npos);
  EXPECT_TRUE(fs::is_empty(folder.root / "out"));
}

// PNGs whose pHYs states a resolution no artwork has (2147483647, 0xFFFFFFFF and 0x80000000
// pixels per metre) are sized as PNGs that state none, 96 dpi, and each says so: they are nested
// and ripped at that size, not as specks of a few device pixels.
TEST(NestBenchRun, AResolutionNoArtworkHasIsSizedAsNoneAndSaid) {
  BenchFolder folder;
  const std::uint32_t per_metre[] = {2147483647u, 0xFFFFFFFFu, 0x80000000u};
  for (std::size_t i = 0; i < 3; ++i) {
    qelvo_test::PngSpec spec;
    spec.width = spec.height = 96;  // 1 in at 96 dpi
    spec.rows.assign(96, std::vector<std::uint8_t>(96 * 4, 200));
    spec.before_idat = {qelvo_test::phys_chunk(per_metre[i], per_metre[i], 1)};
    const std::vector<std::uint8_t> bytes = qelvo_test::build_png(spec);
    std::ofstream(folder.root / "in" / ("p" + std::to_string(i) + ".png"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  std::ostringstream out;
  std::ostringstream err;
  ASSERT_EQ(ryn::run_nest_bench(bench_args(folder), out, err), 0) << err.str();
  const std::string text = out.str();
  const std::string stated[] = {"54546084.63", "109092169.29", "54546084.66"};  // as they stand
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string id = "png_" + std::to_string(i);
    EXPECT_NE(text.find("input " + id + " qty=1 size_in=1x1 path="), std::string::npos) << text;
    EXPECT_NE(text.find("warning " + id + " The resolution the file states, " + stated[i] +
                        " dpi, is one no artwork has; it is sized at 96 dpi instead.\n"),
              std::string::npos)
        << text;
  }
  // One sheet of three 1 in squares side by side: at least an inch long at 1800 dpi.
  const auto decoded = qelvo_test::decode_print_file((folder.root / "out" / "bench.prt").string());
  EXPECT_GE(decoded.height, 1800u);
  std::uint64_t drops = 0;
  for (const auto& plane : decoded.planes)
    for (const std::uint8_t v : plane) drops += v != 0;
  EXPECT_GT(drops, 3u * 720 * 1800);
}

TEST(NestBenchRun, ErrorsEndWithExitTwo) {
  BenchFolder folder;
  struct Case { std::vector<std::string> args; std::string error; };
  const Case cases[] = {
      {{"--help", "out"}, "error: folder does not exist: --help\n"},
      {{(folder.root / "in").string(), "o"},
       "error: no PNG files found in: " + (folder.root / "in").string() + "\n"},
      {{"x", "o", "--qty", "0"}, "error: out of range value for --qty: 0 (allowed 1..100000)\n"},
      {{"x", "o", "--mode", "nope"}, "error: unsupported print mode for selected head: nope\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(ryn::run_nest_bench(c.args, out, err), 2);
    EXPECT_EQ(err.str(), c.error);
  }
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(ryn::run_nest_bench({"-h"}, out, err), 0);
  EXPECT_EQ(err.str(), ryn::nest_bench_usage_text());
}

TEST(NestBenchRun, RipsWithIccThroughACmykProfile) {
  const fs::path profile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
  if (!fs::exists(profile)) GTEST_SKIP() << "no CMYK profile installed";
  BenchFolder folder;
  folder.add_png("a.png", 50, 50, 200, 30, 30);
  ryn::JobSettings job;
  job.icc.enabled = true;
  job.icc.output_profile = profile.string();
  ASSERT_TRUE(ryn::save_job_settings((folder.root / "cfg" / "QELVO" / "job_settings.json").string(), job));
  std::vector<std::string> args = bench_args(folder);
  args.erase(args.begin() + 2);  // keep ICC on
  std::ostringstream out;
  std::ostringstream err;
  ASSERT_EQ(ryn::run_nest_bench(args, out, err), 0) << err.str();
  EXPECT_NE(out.str().find(" icc=on "), std::string::npos) << out.str();
  EXPECT_TRUE(fs::exists(folder.root / "out" / "bench.prt"));
}

}  // namespace
