// The program itself, started with nothing of the caller's environment: non-ASCII folder, file
// and output names are read, written and reported byte for byte whether or not a locale is set,
// and the printer file does not change with the locale.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "input/codecs/png_codec.h"
#include "support/file_bytes.h"
#include "support/run_quiet.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string kProgram = std::string(QELVO_BUILD_DIR) + "/src/app/qelvo_gui";

// An environment as bare as a fresh login without locale: PATH, a home, the program's own
// folders, plus the sanitizer settings of the test run. `locale` entries are added as given.
std::vector<std::string> bare_environment(const fs::path& root,
                                          const std::vector<std::string>& locale) {
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + (root / "home").string(),
                                  "QELVO_CONFIG_HOME=" + (root / "cfg").string(),
                                  "QELVO_LOG_HOME=" + (root / "logs").string()};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  env.insert(env.end(), locale.begin(), locale.end());
  return env;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The report's lines that name a file, the ones that must not change with the locale.
std::vector<std::string> naming_lines(const std::string& report) {
  std::vector<std::string> out;
  for (const std::string& line : lines_of(report)) {
    if (line.rfind("input ", 0) == 0 || line.rfind("output ", 0) == 0 ||
        line.rfind("error: ", 0) == 0) {
      out.push_back(line);
    }
  }
  return out;
}

TEST(ProgramEnvironment, NonAsciiNamesWithAndWithoutALocale) {
  if (!fs::exists(kProgram)) GTEST_SKIP() << "qelvo_gui is not built";
  qelvo_test::TempDir dir;
  const fs::path root = dir.path();
  // "Künstler 世界" / "Motiv ä.png": Latin-1 range and CJK, a space in each.
  const fs::path in = root / "K\xC3\xBCnstler \xE4\xB8\x96\xE7\x95\x8C";
  const std::string png = (in / "Motiv \xC3\xA4.png").string();
  fs::create_directories(in);
  fs::create_directories(root / "home");
  fs::create_directories(root / "out");
  std::vector<std::uint8_t> pixels(127 * 64 * 4, 0);
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = 200;
    pixels[i + 3] = 255;
  }
  std::string error;
  ASSERT_TRUE(ryn::write_png_rgba(png, 127, 64, 254.0f, pixels, &error)) << error;
  // "Blatt é 世界" as the output base.
  const std::string base = (root / "out" / "Blatt \xC3\xA9 \xE4\xB8\x96\xE7\x95\x8C").string();
  const std::string printer_file = base + ".prt";

  struct Run {
    const char* label;
    std::vector<std::string> locale;
  };
  const Run runs[] = {{"no locale variables", {}},
                      {"LC_ALL=POSIX", {"LC_ALL=POSIX"}},
                      {"LANG=C.UTF-8", {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"}}};
  std::vector<std::string> first_lines;
  std::string first_bytes;
  for (const Run& run : runs) {
    SCOPED_TRACE(run.label);
    const std::string report = (root / "report.txt").string();
    fs::remove(printer_file);
    const int status = qelvo_test::run_with_environment(
        {kProgram, "--nest-bench", in.string(), base, "--no-icc", "--head", "i3200",
         "--sheet-width", "2", "--max-length", "2", "--gap", "0.1"},
        bare_environment(root, run.locale), report);
    const std::string text = qelvo_test::read_all(report);
    ASSERT_EQ(status, 0) << text;
    const std::vector<std::string> lines = naming_lines(text);
    ASSERT_EQ(lines.size(), 2u) << text;
    EXPECT_EQ(lines[0].rfind("input png_0 ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(" path=\"" + png + "\""), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "output \"" + printer_file + "\"");
    ASSERT_TRUE(fs::is_regular_file(printer_file)) << text;
    const std::string bytes = qelvo_test::read_all(printer_file);
    if (first_lines.empty()) {
      first_lines = lines;
      first_bytes = bytes;
      EXPECT_GT(bytes.size(), 0u);
    } else {
      EXPECT_EQ(lines, first_lines);
      EXPECT_TRUE(bytes == first_bytes) << "printer file differs from the run without a locale";
    }
  }

  // A refusal names the folder byte for byte too.
  const std::string missing = (root / "fehlt \xC3\xB6").string();
  const std::string report = (root / "refusal.txt").string();
  EXPECT_EQ(qelvo_test::run_with_environment({kProgram, "--nest-bench", missing, base},
                                             bare_environment(root, {}), report),
            2);
  EXPECT_EQ(qelvo_test::read_all(report), "error: folder does not exist: " + missing + "\n");
}

}  // namespace
