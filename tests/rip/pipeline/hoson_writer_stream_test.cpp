// Streaming order, refusals and failure paths: every refusal leaves the target as it was and no
// temporary file behind.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/utf8.h"
#include "printer_file_decoder.h"
#include "printer_test_support.h"
#include "rip/pipeline/hoson_writer.h"
#include "rip/pipeline/printer_file_failure_words.h"
#include "support/error_of.h"
#include "support/file_bytes.h"
#include "support/private_tmpfs.h"
#include "support/scoped_env.h"

namespace {

using qelvo_test::error_of;
using qelvo_test::ScopedEnv;
using qelvo_test::StripMaps;
using qelvo_test::TempDir;
using ryn::DeviceBoard;
using ryn::PrintHead;

constexpr ryn::DeviceSelection kHosonI3200{DeviceBoard::Hoson, PrintHead::i3200};

const std::vector<std::uint8_t> kOldTarget = {'o', 'l', 'd'};

struct RefusalCase {
  const char* name;
  const char* message;  // exact text, or a prefix when ending in "..."
  std::function<void(ryn::HosonWriter&, const std::string& target)> run;
};

void begin_5x4(ryn::HosonWriter& w, const std::string& target, int random_access = 0) {
  qelvo_test::configure_default(w, kHosonI3200);
  w.begin_stream_write(target, 5, 4, random_access);
}

void strip(ryn::HosonWriter& w, std::uint32_t rows, std::uint32_t y0, std::uint32_t count = 5,
           std::uint32_t width = 5) {
  const StripMaps maps(count, width, rows, y0, qelvo_test::golden_value);
  w.write_dropmaps_strip(maps.views, y0);
}

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, LeavesTargetUntouchedAndNoTemporaryFile) {
  const RefusalCase& c = GetParam();
  TempDir dir;
  const std::string target = dir.file("sheet.prt");
  qelvo_test::write_bytes(target, kOldTarget);
  {
    ryn::HosonWriter writer;
    const std::string text = error_of([&] { c.run(writer, target); });
    const std::string expected = c.message;
    if (expected.size() > 3 && expected.ends_with("...")) {
      EXPECT_EQ(text.substr(0, expected.size() - 3), expected.substr(0, expected.size() - 3));
    } else {
      EXPECT_EQ(text, expected);
    }
  }
  EXPECT_EQ(qelvo_test::read_file_bytes(target), kOldTarget);
  EXPECT_EQ(qelvo_test::file_names(dir), std::vector<std::string>{"sheet.prt"});
}

INSTANTIATE_TEST_SUITE_P(
    Writer, RefusalTest,
    ::testing::Values(
        RefusalCase{"senyang_i3200", "Senyang writer profile requires an XP600 print head",
                    [](ryn::HosonWriter& w, const std::string& t) {
                      w.board = DeviceBoard::Senyang;
                      w.head = PrintHead::i3200;
                      w.begin_stream_write(t, 5, 4, 0);
                    }},
        RefusalCase{
            "byhx_seven_slots",
            "BYHX writer requires an exact 5-slot standard or 10-slot extended physical map",
            [](ryn::HosonWriter& w, const std::string& t) {
              using C = ryn::OutputChannel;
              const ryn::DeviceSelection byhx{DeviceBoard::BYHX, PrintHead::i3200};
              w.configure(byhx, ryn::default_print_mode(byhx),
                          {C::Y, C::M, C::C, C::K, C::W, C::Spot1, C::Spot2});
              w.begin_stream_write(t, 5, 4, 0);
            }},
        RefusalCase{"zero_size", "HosonWriter::begin_stream_write: invalid device size",
                    [](ryn::HosonWriter& w, const std::string& t) {
                      qelvo_test::configure_default(w, kHosonI3200);
                      w.begin_stream_write(t, 5, 0, 0);
                    }},
        RefusalCase{"not_open", "HosonWriter::write_dropmaps_strip: stream is not open",
                    [](ryn::HosonWriter& w, const std::string&) { strip(w, 1, 3); }},
        RefusalCase{"already_open", "HosonWriter::begin_stream_write: stream is already open",
                    [](ryn::HosonWriter& w, const std::string& t) {
                      begin_5x4(w, t);
                      w.begin_stream_write(t, 5, 4, 0);
                    }},
        RefusalCase{"first_strip_not_bottom",
                    "HosonWriter::write_dropmaps_strip: strips must be written in descending "
                    "image-row order",
                    [](ryn::HosonWriter& w, const std::string& t) {
                      begin_5x4(w, t);
                      strip(w, 2, 0);
                    }},
        RefusalCase{"strip_skips_rows",
                    "HosonWriter::write_dropmaps_strip: strips must be written in descending "
                    "image-row order",
                    [](ryn::HosonWriter& w, const std::string& t) {
                      begin_5x4(w, t);
                      strip(w, 1, 3);
                      strip(w, 1, 1);
                    }},
        RefusalCase{"random_overlap",
                    "HosonWriter::write_dropmaps_strip: random-access strips must not overlap",
                    [](ryn::HosonWriter& w, const std::string& t) {
                      begin_5x4(w, t, 1);
                      strip(w, 2, 1);
                      strip(w, 2, 2);
                    }},
        RefusalCase{"missing_rows",
                    "HosonWriter::end_stream_write: stream finished before all rows were written",
                    [](ryn::HosonWriter& w, const std::string& t) {
                      begin_5x4(w, t);
                      strip(w, 2, 2);
                      w.end_stream_write();
                    }},
        RefusalCase{"missing_rows_random",
                    "HosonWriter::end_stream_write: stream finished before all rows were written",
                    [](ryn::HosonWriter& w, const std::string& t) {
                      begin_5x4(w, t, 1);
                      strip(w, 1, 0);
                      strip(w, 2, 2);
                      w.end_stream_write();
                    }},
        RefusalCase{"three_drop_maps",
                    "HosonWriter::write_dropmaps_strip: need at least 4 non-empty dropmaps (CMYK)",
                    [](ryn::HosonWriter& w, const std::string& t) {
                      begin_5x4(w, t);
                      strip(w, 1, 3, 3);
                    }},
        RefusalCase{"first_map_empty",
                    "HosonWriter::write_dropmaps_strip: need at least 4 non-empty dropmaps (CMYK)",
                    [](ryn::HosonWriter& w, const std::string& t) {
                      begin_5x4(w, t);
                      const StripMaps maps(5, 5, 1, 3, qelvo_test::golden_value, {0});
                      w.write_dropmaps_strip(maps.views, 3);
                    }},
        RefusalCase{"width_mismatch", "HosonWriter::write_dropmaps_strip: width mismatch",
                    [](ryn::HosonWriter& w, const std::string& t) {
                      begin_5x4(w, t);
                      strip(w, 1, 3, 5, 6);
                    }},
        RefusalCase{"out_of_bounds",
                    "HosonWriter::write_dropmaps_strip: strip is out of device bounds",
                    [](ryn::HosonWriter& w, const std::string& t) {
                      begin_5x4(w, t, 1);
                      strip(w, 2, 3);
                    }},
        RefusalCase{"inconsistent_sizes",
                    "HosonWriter::write_dropmaps_strip: inconsistent strip dropmap sizes",
                    [](ryn::HosonWriter& w, const std::string& t) {
                      begin_5x4(w, t);
                      StripMaps maps(5, 5, 2, 2, qelvo_test::golden_value);
                      maps.views[3].height = 1;
                      w.write_dropmaps_strip(maps.views, 2);
                    }},
        RefusalCase{
            "short_pixel_data",
            "HosonWriter::write_dropmaps_strip: dropmap pixel data is smaller than its size",
            [](ryn::HosonWriter& w, const std::string& t) {
              begin_5x4(w, t);
              StripMaps maps(5, 5, 2, 2, qelvo_test::golden_value);
              maps.views[4].pixels = maps.views[4].pixels.first(9);
              w.write_dropmaps_strip(maps.views, 2);
            }},
        RefusalCase{"whole_image_three_maps",
                    "write_dropmaps: need at least 4 non-empty dropmaps (CMYK)",
                    [](ryn::HosonWriter& w, const std::string& t) {
                      qelvo_test::configure_default(w, kHosonI3200);
                      const StripMaps maps(3, 5, 2, 0, qelvo_test::golden_value);
                      w.write_dropmaps(maps.views, t);
                    }},
        RefusalCase{"read_back_mismatch",
                    "HosonWriter::validate_print_file temporary output: header/body size mismatch, "
                    "expected body 20000 bytes, actual body 29952 bytes: ...",
                    [](ryn::HosonWriter& w, const std::string& t) {
                      qelvo_test::configure_default(w, kHosonI3200);
                      w.begin_stream_write(t, 5, 1000, 0);
                      strip(w, 1000, 0);
                      // Something else grows the temporary file behind the writer's back.
                      std::filesystem::resize_file(w.temp_path(), 30000);
                      w.end_stream_write();
                    }},
        RefusalCase{"all_temp_names_taken",
                    "HosonWriter I/O failure: operation=open stage=temporary output "
                    "requested_bytes=0 written_bytes=0 file_offset=-1 ferror=0 errno=17 (File "
                    "exists)...",
                    [](ryn::HosonWriter& w, const std::string& t) {
                      const std::string taken = t + ".taken";
                      qelvo_test::write_bytes(taken, {});
                      unsigned attempts = 0;
                      w.set_temp_namer_for_testing([&](const std::string&, unsigned) {
                        ++attempts;
                        return taken;
                      });
                      const std::string text = error_of([&] { begin_5x4(w, t); });
                      std::remove(taken.c_str());
                      EXPECT_EQ(attempts, 100u);
                      EXPECT_FALSE(w.is_open());
                      throw std::runtime_error(text);
                    }},
        RefusalCase{"space_preflight",
                    "HosonWriter I/O failure: operation=space_preflight stage=complete temporary "
                    "output requested_bytes=2000000000000000048 written_bytes=0 file_offset=0 "
                    "ferror=0 errno=28 (No space left on device) os_error=28 (No space left on "
                    "device)...",
                    [](ryn::HosonWriter& w, const std::string& t) {
                      qelvo_test::configure_default(w, kHosonI3200);
                      // 400 million pixels wide, 4 billion rows: far beyond any test volume.
                      w.begin_stream_write(t, 400000000u, 4000000000u, 0);
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// Something that takes the target's name while the file is written (a folder, another file) is
// never written over: the end refuses with the words of a taken name, what stands there keeps its
// bytes, and the abort removes the temporary. A file at the name before the write is refused by
// the preflight, before any work.
TEST(HosonWriterStream, ANameTakenMeanwhileIsNeverWrittenOver) {
  for (const bool folder : {true, false}) {
    SCOPED_TRACE(folder ? "a folder" : "a file");
    TempDir dir;
    const std::string target = dir.file("sheet.prt");
    ryn::HosonWriter writer;
    writer.keep_existing_target = true;
    begin_5x4(writer, target);
    strip(writer, 4, 0);
    if (folder) {
      std::filesystem::create_directories(dir.path() / "sheet.prt" / "inside");
    } else {
      qelvo_test::write_bytes(target, {'m', 'i', 'n', 'e'});
    }
    const std::string text = error_of([&] { writer.end_stream_write(); });
    EXPECT_EQ(text, "The printer file sheet.prt in " + dir.path().string() +
                        " was already there when this RIP came to write it: it is left as it is, and this RIP "
                        "keeps nothing under that name. Send it to RIP again: its printer file then gets a free "
                        "name.");
    EXPECT_TRUE(writer.is_open());
    writer.abort_stream();
    EXPECT_EQ(qelvo_test::file_names(dir), std::vector<std::string>{"sheet.prt"});
    if (folder) {
      EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "sheet.prt" / "inside"));
    } else {
      EXPECT_EQ(qelvo_test::read_all(target), "mine");
    }
    if (!folder) {
      EXPECT_THROW(ryn::preflight_print_file_target(target, true), ryn::PrintFileTakenError);
    }
  }
}

TEST(HosonWriterStream, DestroyingOpenWriterRemovesTemporary) {
  TempDir dir;
  {
    ryn::HosonWriter writer;
    begin_5x4(writer, dir.file("sheet.prt"));
    strip(writer, 2, 2);
    EXPECT_EQ(qelvo_test::file_names(dir).size(), 1u);
    EXPECT_TRUE(qelvo_test::file_names(dir)[0].starts_with("sheet.prt.ryn_tmp_"));
  }
  EXPECT_TRUE(qelvo_test::file_names(dir).empty());
}

// Full disk stand-in: a file-size limit makes the kernel refuse writes past it (EFBIG), the same
// short-write path as ENOSPC. Runs in a child so the limit stays there.
int write_under_file_limit(const TempDir& dir, const std::string& target, std::uint32_t height,
                           rlim_t limit, const char* expected, int random_access) {
  ::signal(SIGXFSZ, SIG_IGN);
  const rlimit lim{limit, limit};
  ::setrlimit(RLIMIT_FSIZE, &lim);
  std::string text;
  {
    ryn::HosonWriter writer;
    qelvo_test::configure_default(writer, kHosonI3200);
    text = error_of([&] {
      writer.begin_stream_write(target, 200, height, random_access);
      for (std::uint32_t y = height; y > 0; y -= 10) {
        const StripMaps maps(5, 200, 10, y - 10, qelvo_test::golden_value);
        writer.write_dropmaps_strip(maps.views, y - 10);
      }
      writer.end_stream_write();
    });
  }
  const bool ok = text.find(expected) != std::string::npos &&
                  text.find("errno=27 (File too large)") != std::string::npos &&
                  qelvo_test::read_file_bytes(target) == kOldTarget &&
                  qelvo_test::file_names(dir) == std::vector<std::string>{"sheet.prt"};
  if (!ok) std::fprintf(stderr, "unexpected: %s\n", text.c_str());
  return ok ? 0 : 1;
}

// Full disk stand-in: a file-size limit makes the kernel refuse writes past it (EFBIG), the same
// short-write path as ENOSPC. Runs in a child so the limit stays there.
void expect_write_failure_under_file_limit(std::uint32_t height, rlim_t limit,
                                           const char* expected, int random_access = 0) {
  TempDir dir;
  const std::string target = dir.file("sheet.prt");
  qelvo_test::write_bytes(target, kOldTarget);
  EXPECT_EXIT(
      std::_Exit(write_under_file_limit(dir, target, height, limit, expected, random_access)),
      ::testing::ExitedWithCode(0), "");
}

// The write that fails reports itself, with the bytes it wrote and its errno, whether the strips
// go in order or to random-access positions and however small the file.
TEST(HosonWriterStream, FailingWriteAndFlushLeaveNothingBehind) {
  // 200 x 200: cycle 5 × 52 = 260 bytes, strips of 2600 bytes, file 52048 bytes; the limit falls
  // inside the eighth strip (offset 18248), of which 1752 bytes fit.
  const char* eighth = "operation=write stage=strip row cycles requested_bytes=2600 "
                       "written_bytes=1752 file_offset=18248";
  expect_write_failure_under_file_limit(200, 20000, eighth);
  expect_write_failure_under_file_limit(200, 20000, eighth, 1);
  // 200 x 10: the first strip after the 48-byte header.
  expect_write_failure_under_file_limit(
      10, 1000, "operation=write stage=strip row cycles requested_bytes=2600 written_bytes=952");
}

constexpr int kChildSkipped = 77;

// Writes a 200 x 160 sheet (41648 bytes) into a 64 KiB tmpfs of its own. With `filler` bytes
// written after begin, the volume runs out mid-stream (ENOSPC); with a sheet larger than the
// volume the free-space preflight refuses it up front.
bool mount_small_tmpfs(const std::string& folder) { return qelvo_test::mount_private_tmpfs(folder, "64k"); }

int write_on_small_tmpfs(const std::string& folder, std::size_t filler, std::uint32_t height,
                         const char* expected, int random_access = 0) {
  if (!mount_small_tmpfs(folder)) return kChildSkipped;
  const std::string target = folder + "/sheet.prt";
  qelvo_test::write_bytes(target, kOldTarget);
  std::string text;
  {
    ryn::HosonWriter writer;
    qelvo_test::configure_default(writer, kHosonI3200);
    text = error_of([&] {
      writer.begin_stream_write(target, 200, height, random_access);
      qelvo_test::write_bytes(folder + "/filler", std::vector<std::uint8_t>(filler, 1));
      for (std::uint32_t y = height; y > 0; y -= 10) {
        const StripMaps maps(5, 200, 10, y - 10, qelvo_test::golden_value);
        writer.write_dropmaps_strip(maps.views, y - 10);
      }
      writer.end_stream_write();
    });
  }
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  const std::vector<std::string> expected_names =
      filler != 0 ? std::vector<std::string>{"filler", "sheet.prt"}
                  : std::vector<std::string>{"sheet.prt"};
  // The volume's own figures reach the operator's words.
  const std::string words = ryn::printer_file_failure_words(text);
  const bool said = filler != 0 || words.rfind("There is not enough space for the printer file sheet.prt: it "
                                               "needs 104 KB and " + folder + " has ", 0) == 0;
  const bool ok = text.find(expected) != std::string::npos && said &&
                  qelvo_test::read_file_bytes(target) == kOldTarget && names == expected_names;
  if (!ok) std::fprintf(stderr, "unexpected: %s\n%s\n", text.c_str(), words.c_str());
  return ok ? 0 : 1;
}

// Whether this process may mount a tmpfs of its own, tried in a child.
bool can_mount_small_tmpfs(const std::string& folder) {
  const pid_t pid = ::fork();
  if (pid == 0) std::_Exit(mount_small_tmpfs(folder) ? 0 : kChildSkipped);
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

TEST(HosonWriterStream, FullSmallVolumeLeavesNothingBehind) {
  TempDir dir;
  const std::string folder = dir.file("volume");
  std::filesystem::create_directory(folder);
  if (!can_mount_small_tmpfs(folder)) {
    const char* ci = std::getenv("CI");
    // CI runs the tests as root, where the mount must work: failing to mount is a failure there.
    if (ci != nullptr && std::string(ci) == "true" && ::geteuid() == 0) {
      FAIL() << "cannot mount a private 64 KiB tmpfs although running as root under CI";
    }
    GTEST_SKIP() << qelvo_test::kNoPrivateTmpfs;
  }
  const auto ok = ::testing::ExitedWithCode(0);
  // The volume fills mid-file: the write names the cause, in order and at random positions.
  EXPECT_EXIT(std::_Exit(write_on_small_tmpfs(folder, 40000, 160,
                                              "errno=28 (No space left on device)")),
              ok, "");
  EXPECT_EXIT(std::_Exit(write_on_small_tmpfs(
                  folder, 40000, 160,
                  "operation=write stage=strip row cycles requested_bytes=2600 written_bytes=", 1)),
              ok, "");
  EXPECT_EXIT(std::_Exit(write_on_small_tmpfs(folder, 40000, 160,
                                              "errno=28 (No space left on device)", 1)),
              ok, "");
  EXPECT_EXIT(std::_Exit(write_on_small_tmpfs(folder, 0, 400,
                                              "operation=space_preflight stage=complete temporary "
                                              "output requested_bytes=104048")),
              ok, "");
}

// Paths that can never become the target are refused before anything is created.
TEST(HosonWriterStream, UnusableTargetNamesAreRefusedUpFront) {
  TempDir dir;
  std::string long_name;
  while (long_name.size() < 250) long_name += "\xC3\xA9";
  long_name += "xy.prt";  // 256 bytes
  struct Case {
    std::string target;
    std::string message;  // leading part
  } cases[] = {
      {dir.file("sheet\xff.prt"),
       "HosonWriter: output path is not valid UTF-8: " + dir.file("sheet\xEF\xBF\xBD.prt")},
      {dir.file(long_name),
       "HosonWriter I/O failure: operation=name_check stage=output file name requested_bytes=256 "
       "written_bytes=0 file_offset=-1 ferror=0 errno=36 (File name too long)"},
  };
  for (const Case& c : cases) {
    ryn::HosonWriter writer;
    qelvo_test::configure_default(writer, kHosonI3200);
    const std::string begin = error_of([&] { writer.begin_stream_write(c.target, 5, 4, 0); });
    EXPECT_EQ(begin.rfind(c.message, 0), 0u) << begin;
    const std::string preflight = error_of([&] { ryn::preflight_print_file_target(c.target); });
    EXPECT_EQ(preflight.rfind(c.message, 0), 0u) << preflight;
    EXPECT_TRUE(qelvo_test::file_names(dir).empty());
  }
  // A folder that does not exist: the preflight names the failing call and its errno.
  const std::string missing = dir.file("missing/sheet.prt");
  const std::string text = error_of([&] { ryn::preflight_print_file_target(missing); });
  EXPECT_EQ(text.rfind("HosonWriter I/O failure: operation=open stage=output target preflight ", 0),
            0u)
      << text;
  EXPECT_NE(text.find("errno=2 (No such file or directory)"), std::string::npos) << text;
  // A good target passes and leaves nothing behind.
  EXPECT_NO_THROW(ryn::preflight_print_file_target(dir.file(long_name.substr(0, 250) + ".prt")));
  EXPECT_TRUE(qelvo_test::file_names(dir).empty());
}

// A child that opens a printer-file stream for `target`, writes a strip, reports and blocks until
// it is killed (kill -9), at the latest when the object goes.
class BlockedPrintWriter {
 public:
  explicit BlockedPrintWriter(const std::string& target) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      ryn::HosonWriter writer;
      begin_5x4(writer, target);
      strip(writer, 2, 2);
      (void)!::write(fds[1], "x", 1);
      for (;;) ::pause();
    }
    ::close(fds[1]);
    char c = 0;
    if (::read(fds[0], &c, 1) != 1) kill();
    ::close(fds[0]);
  }
  ~BlockedPrintWriter() { kill(); }
  BlockedPrintWriter(const BlockedPrintWriter&) = delete;
  BlockedPrintWriter& operator=(const BlockedPrintWriter&) = delete;
  // Ends the child with `sig`; returns its wait status.
  int kill(int sig = SIGKILL) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, sig);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

std::vector<std::string> temporaries(const TempDir& dir) {
  std::vector<std::string> names;
  for (const std::string& name : qelvo_test::file_names(dir))
    if (name.find(".ryn_tmp_") != std::string::npos) names.push_back(name);
  return names;
}

// Writers killed with SIGKILL leave their temporaries; the next write into the folder removes
// them, whatever target they were for, but never the temporary of a writer that is still alive.
TEST(HosonWriterStream, NextWriteRemovesTemporariesOfKilledWriters) {
  TempDir dir;
  std::string long_name;
  while (long_name.size() < 248) long_name += "\xC3\xA9";
  long_name += ".prt";  // its temporaries are cut to fit 255 bytes
  for (const std::string& name : {std::string("sheet.prt"), long_name}) {
    SCOPED_TRACE(name.size());
    const std::string target = dir.file(name);
    BlockedPrintWriter first(target);
    BlockedPrintWriter second(target);
    BlockedPrintWriter other(dir.file("other.prt"));
    BlockedPrintWriter other_killed(dir.file("killed.prt"));
    BlockedPrintWriter live(target);
    ASSERT_GT(first.pid(), 0);
    ASSERT_GT(second.pid(), 0);
    ASSERT_GT(other.pid(), 0);
    ASSERT_GT(other_killed.pid(), 0);
    ASSERT_GT(live.pid(), 0);
    const pid_t live_pid = live.pid();
    first.kill();
    second.kill();
    other_killed.kill();
    ASSERT_EQ(temporaries(dir).size(), 5u);

    {
      ryn::HosonWriter writer;
      qelvo_test::configure_default(writer, kHosonI3200);
      const StripMaps maps(5, 5, 4, 0, qelvo_test::golden_value);
      writer.write_dropmaps(maps.views, target);
    }
    const std::vector<std::string> after = temporaries(dir);
    live.kill();
    other.kill();
    ASSERT_EQ(after.size(), 2u);  // the live writers' (this target's and the other target's)
    for (const std::string& t : after)
      EXPECT_TRUE(t.find("_" + std::to_string(live_pid) + "_") != std::string::npos ||
                  t.starts_with("other.prt."))
          << t;
    // Both are orphans now: the next write into the folder, for any target, clears them.
    EXPECT_EQ(ryn::remove_orphaned_print_file_temps(dir.file("third.prt")), 2u);
    EXPECT_TRUE(temporaries(dir).empty());
  }
}

// An operator's Ctrl+C, a kill or a closed terminal ends the writer with the signal as before,
// and its temporary goes with it; the target stays as it was.
TEST(HosonWriterStream, TerminationSignalsRemoveTheTemporary) {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE("signal " + std::to_string(sig));
    // A signal the test program was started with ignored (nohup) stays ignored by design.
    struct sigaction current {};
    ::sigaction(sig, nullptr, &current);
    if (current.sa_handler == SIG_IGN) continue;
    TempDir dir;
    const std::string target = dir.file("sheet.prt");
    qelvo_test::write_bytes(target, kOldTarget);
    BlockedPrintWriter writer(target);
    ASSERT_GT(writer.pid(), 0);
    ASSERT_EQ(temporaries(dir).size(), 1u);
    const int status = writer.kill(sig);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_TRUE(temporaries(dir).empty());
    EXPECT_EQ(qelvo_test::read_file_bytes(target), kOldTarget);
  }
}

TEST(HosonWriterStream, OutputIdenticalForAnyStripOrderHeightAndThreadCount) {
  TempDir dir;
  const std::uint32_t width = 37, height = 300;
  const auto value = [](std::uint32_t s, std::uint32_t x, std::uint32_t y) {
    return static_cast<std::uint8_t>((x * 3 + y * 5 + s * 7 + (x * y) / 3) & 0xFF);
  };
  const std::string reference = dir.file("reference.prt");
  {
    ryn::HosonWriter writer;
    qelvo_test::configure_default(writer, kHosonI3200);
    const StripMaps maps(5, width, height, 0, value);
    writer.write_dropmaps(maps.views, reference);
  }
  const std::vector<std::uint8_t> expected = qelvo_test::read_file_bytes(reference);
  const qelvo_test::DecodedPrintFile decoded = qelvo_test::decode_print_file_bytes(expected);
  for (std::uint32_t y = 0; y < height; y += 37) {
    for (std::uint32_t x = 0; x < width; ++x) ASSERT_EQ(decoded.at(2, x, y), value(2, x, y) & 3);
  }

  struct Case {
    const char* threads;
    std::uint32_t strip_rows;
    int random_access;
  } cases[] = {{"1", 300, 0}, {"7", 300, 0}, {"32", 64, 0}, {"3", 1, 0}, {"5", 50, 1}, {"2", 7, 1}};
  const ScopedEnv forced("RYN_RIP_PARALLEL_WRITER_ROWS", "force");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("threads ") + c.threads + " strip " + std::to_string(c.strip_rows));
    const ScopedEnv threads("RYN_RIP_WRITER_THREADS", c.threads);
    ryn::HosonWriter writer;
    qelvo_test::configure_default(writer, kHosonI3200);
    writer.set_profiling(true);
    const std::string path = dir.file("strips.prt");
    writer.begin_stream_write(path, width, height, c.random_access);
    std::vector<std::uint32_t> starts;
    for (std::uint32_t y0 = 0; y0 < height; y0 += c.strip_rows) starts.push_back(y0);
    if (c.random_access != 0) {
      // Any order: odd strips first, then even ones top down.
      std::stable_partition(starts.begin(), starts.end(),
                            [&](std::uint32_t y0) { return (y0 / c.strip_rows) % 2 == 1; });
    } else {
      std::reverse(starts.begin(), starts.end());
    }
    for (const std::uint32_t y0 : starts) {
      const std::uint32_t rows = std::min(c.strip_rows, height - y0);
      const StripMaps maps(5, width, rows, y0, value);
      writer.write_dropmaps_strip(maps.views, y0);
    }
    writer.end_stream_write();
    EXPECT_EQ(qelvo_test::read_file_bytes(path), expected);
    const ryn::HosonWriterStats stats = writer.stats();
    EXPECT_EQ(stats.rows, height);
    EXPECT_EQ(stats.bytes, expected.size() - 48);  // every row cycle, no header
    writer.reset_stats();
    EXPECT_EQ(writer.stats().rows, 0u);
  }
}

// Direct writes give the file the page cache gives: strips smaller than a block, strips that
// span many blocks, in order and at random-access positions, packed ahead into reused storage
// (so a strip's storage held another strip's bytes at another lead) or by write_dropmaps_strip.
TEST(HosonWriterStream, DirectWritesGiveTheSameFile) {
  TempDir dir;
  const std::uint32_t width = 1001, height = 211;
  const auto value = [](std::uint32_t s, std::uint32_t x, std::uint32_t y) {
    return static_cast<std::uint8_t>((x * 5 + y * 11 + s * 3 + (x ^ y)) & 0xFF);
  };
  const std::string reference = dir.file("reference.prt");
  {
    ryn::HosonWriter writer;
    qelvo_test::configure_default(writer, kHosonI3200);
    writer.direct_write_min_bytes = std::numeric_limits<std::uint64_t>::max();
    const StripMaps maps(5, width, height, 0, value);
    writer.write_dropmaps(maps.views, reference);
  }
  const std::vector<std::uint8_t> expected = qelvo_test::read_file_bytes(reference);
  struct Case {
    std::uint32_t strip_rows;
    int random_access;
    bool packed_ahead;
  } cases[] = {{1, 0, false}, {3, 1, true}, {17, 0, true}, {17, 1, false}, {64, 1, true}, {211, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("strip rows " + std::to_string(c.strip_rows) + " random access " +
                 std::to_string(c.random_access));
    ryn::HosonWriter writer;
    qelvo_test::configure_default(writer, kHosonI3200);
    writer.direct_write_min_bytes = 0;
    const std::string path = dir.file("direct.prt");
    writer.begin_stream_write(path, width, height, c.random_access);
    if (!writer.writes_direct()) {
      writer.abort_stream();
      GTEST_SKIP() << "the test folder's file system takes no direct I/O";
    }
    ASSERT_GT(std::uint64_t{c.strip_rows} * writer.cycle(), ryn::kPrintFileBlock / 4);
    std::vector<std::uint32_t> starts;
    for (std::uint32_t y0 = 0; y0 < height; y0 += c.strip_rows) starts.push_back(y0);
    if (c.random_access != 0) {
      std::stable_partition(starts.begin(), starts.end(),
                            [&](std::uint32_t y0) { return (y0 / c.strip_rows) % 3 == 1; });
    } else {
      std::reverse(starts.begin(), starts.end());
    }
    ryn::PackedDropmapStrip storage[2];
    for (std::size_t i = 0; i < starts.size(); ++i) {
      const std::uint32_t rows = std::min(c.strip_rows, height - starts[i]);
      const StripMaps maps(5, width, rows, starts[i], value);
      if (c.packed_ahead) {
        writer.pack_dropmaps_strip(maps.views, starts[i], storage[i % 2]);
        writer.write_packed_strip(storage[i % 2]);
      } else {
        writer.write_dropmaps_strip(maps.views, starts[i]);
      }
    }
    EXPECT_TRUE(writer.writes_direct());
    writer.end_stream_write();
    EXPECT_EQ(qelvo_test::read_file_bytes(path), expected);
    EXPECT_TRUE(temporaries(dir).empty());
  }
}

// Strips packed on another thread into reused storage and written later by the writing thread
// give the same file; storage that held a fully mapped strip is cleared where a strip leaves a
// slot unmapped. A bad strip fails to pack without closing the stream; a packed strip written
// twice closes it.
TEST(HosonWriterStream, StripsPackedAheadOnAnotherThreadGiveTheSameFile) {
  TempDir dir;
  const std::uint32_t width = 29, height = 90, strip_rows = 20;
  const auto value = [](std::uint32_t s, std::uint32_t x, std::uint32_t y) {
    return static_cast<std::uint8_t>((x * 7 + y * 3 + s * 5) & 0xFF);
  };
  for (const std::uint32_t count : {5u, 4u}) {
    SCOPED_TRACE("maps " + std::to_string(count));
    const std::string reference = dir.file("reference.prt");
    {
      ryn::HosonWriter writer;
      qelvo_test::configure_default(writer, kHosonI3200);
      const StripMaps maps(count, width, height, 0, value);
      writer.write_dropmaps(maps.views, reference);
    }
    ryn::HosonWriter writer;
    qelvo_test::configure_default(writer, kHosonI3200);
    const std::string path = dir.file("packed.prt");
    writer.begin_stream_write(path, width, height, 0);
    // Dirty the storage with a fully mapped strip first.
    ryn::PackedDropmapStrip storage[2];
    {
      const StripMaps full(5, width, strip_rows, 0, [](auto, auto, auto) { return 3; });
      writer.pack_dropmaps_strip(full.views, 0, storage[0]);
      writer.pack_dropmaps_strip(full.views, 0, storage[1]);
    }
    std::vector<std::uint32_t> starts;
    for (std::uint32_t y0 = 0; y0 < height; y0 += strip_rows) starts.push_back(y0);
    std::reverse(starts.begin(), starts.end());
    auto pack = [&](std::size_t i) {
      const std::uint32_t rows = std::min(strip_rows, height - starts[i]);
      const StripMaps maps(count, width, rows, starts[i], value);
      writer.pack_dropmaps_strip(maps.views, starts[i], storage[i % 2]);
    };
    pack(0);
    for (std::size_t i = 0; i < starts.size(); ++i) {
      std::thread next;
      if (i + 1 < starts.size()) next = std::thread(pack, i + 1);
      writer.write_packed_strip(storage[i % 2]);
      if (next.joinable()) next.join();
    }
    writer.end_stream_write();
    EXPECT_EQ(qelvo_test::read_file_bytes(path), qelvo_test::read_file_bytes(reference));
  }

  ryn::HosonWriter writer;
  begin_5x4(writer, dir.file("bad.prt"), 1);
  ryn::PackedDropmapStrip packed;
  const StripMaps narrow(5, 4, 2, 0, qelvo_test::golden_value);
  EXPECT_EQ(error_of([&] { writer.pack_dropmaps_strip(narrow.views, 0, packed); }),
            "HosonWriter::write_dropmaps_strip: width mismatch");
  EXPECT_TRUE(writer.is_open());
  const StripMaps maps(5, 5, 2, 0, qelvo_test::golden_value);
  writer.pack_dropmaps_strip(maps.views, 0, packed);
  writer.write_packed_strip(packed);
  EXPECT_EQ(error_of([&] { writer.write_packed_strip(packed); }),
            "HosonWriter::write_dropmaps_strip: random-access strips must not overlap");
  EXPECT_FALSE(writer.is_open());
  EXPECT_TRUE(temporaries(dir).empty());
}

TEST(HosonWriterStream, StatisticsOnlyWhileProfiling) {
  TempDir dir;
  ryn::HosonWriter writer;
  qelvo_test::configure_default(writer, kHosonI3200);
  const StripMaps maps(5, 8, 4, 0, qelvo_test::golden_value);
  writer.write_dropmaps(maps.views, dir.file("a.prt"));
  EXPECT_EQ(writer.stats().rows, 0u);
  EXPECT_EQ(writer.stats().bytes, 0u);
}

TEST(WriterThreads, CapAndStripRules) {
  const std::uint32_t hardware_default = 5;  // the run's worker cap
  struct CapCase {
    const char* value;
    std::uint32_t expected;
  } caps[] = {{nullptr, hardware_default},
              {"0", hardware_default},
              {"abc", hardware_default},
              {"64", 32},
              {"7", 7},
              {"99999999999999999999999", 32}};
  for (const CapCase& c : caps) {
    const std::optional<std::string> text =
        c.value ? std::optional<std::string>(c.value) : std::nullopt;
    EXPECT_EQ(ryn::writer_thread_cap(text, hardware_default), c.expected)
        << (c.value ? c.value : "unset");
  }

  // The variables reach the writer through the run's environment.
  const ScopedEnv cap("RYN_RIP_WRITER_THREADS", "32");
  struct StripCase {
    const char* mode;
    std::uint32_t rows, cycle, expected;
  } strips[] = {
      {nullptr, 1024, 16384, 8},                            // 16 MiB, one thread per 128 rows
      {"auto", 4096, 16384, 32}, {"bogus", 511, 65536, 1},  // fewer than 512 rows
      {nullptr, 1024, 16383, 1},                            // just under 16 MiB
      {"force", 3, 1, 3},        {"YES", 100, 10, 32},
      {"off", 4096, 16384, 1},   {"force", 1, 100, 1},  // a single row never splits
      {"force", 100, 0, 1},
  };
  for (const StripCase& c : strips) {
    const ScopedEnv env("RYN_RIP_PARALLEL_WRITER_ROWS",
                        c.mode ? std::optional<std::string>(c.mode) : std::nullopt);
    const ryn::WriterParallelism parallelism =
        ryn::writer_parallelism_for(ryn::read_rip_run_environment());
    EXPECT_EQ(parallelism.cap, 32u);
    EXPECT_EQ(ryn::writer_packing_threads(c.rows, c.cycle, parallelism), c.expected)
        << (c.mode ? c.mode : "unset") << " rows " << c.rows;
  }
}

TEST(TempName, FormatAndShorteningForLongTargets) {
  const std::string name = ryn::make_print_file_temp_name("/some/folder/out.prn", 3);
  const std::string prefix = "/some/folder/out.prn.ryn_tmp_" + std::to_string(::getpid()) + "_";
  ASSERT_EQ(name.rfind(prefix, 0), 0u) << name;
  const std::string rest = name.substr(prefix.size());
  ASSERT_TRUE(rest.ends_with("_3")) << rest;
  EXPECT_EQ(rest.find_first_not_of("0123456789"), rest.size() - 2);
  EXPECT_EQ(ryn::make_print_file_temp_name("out.prn", 0).rfind("out.prn.ryn_tmp_", 0), 0u);

  // A 254-byte target of two-byte characters: the temporary name must fit in 255 bytes and
  // still be valid UTF-8, and writing the file must work.
  TempDir dir;
  std::string long_name;
  while (long_name.size() < 250) long_name += "\xC3\xA9";  // é
  long_name += ".prt";
  const std::string target = dir.file(long_name);
  const std::string temp = ryn::make_print_file_temp_name(target, 0);
  const std::string temp_file = std::filesystem::path(temp).filename().string();
  EXPECT_LE(temp_file.size(), 255u);
  EXPECT_TRUE(ryn::is_complete_utf8(temp_file));
  ryn::HosonWriter writer;
  qelvo_test::configure_default(writer, kHosonI3200);
  const StripMaps maps(5, 5, 2, 0, qelvo_test::golden_value);
  writer.write_dropmaps(maps.views, target);
  EXPECT_EQ(qelvo_test::file_names(dir), std::vector<std::string>{long_name});
}

TEST(IoFailureText, PiecesInOrderWithVolumeSpace) {
  ryn::HosonIoFailure f;
  f.operation = "write";
  f.stage = "strip row cycles";
  f.target_path = "/tmp/out.prt";
  f.requested_bytes = 100;
  f.written_bytes = 40;
  f.file_offset = 48;
  f.ferror_value = 1;
  f.error_number = 28;
  f.os_error = 28;
  const std::string text = ryn::format_hoson_io_failure(f);
  EXPECT_EQ(text.rfind("HosonWriter I/O failure: operation=write stage=strip row cycles "
                       "requested_bytes=100 written_bytes=40 file_offset=48 ferror=1 errno=28 "
                       "(No space left on device) os_error=28 (No space left on device) "
                       "target=/tmp/out.prt temp=<unknown> volume_available=",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find(" volume_free="), std::string::npos);
  EXPECT_NE(text.find(" volume_capacity="), std::string::npos);

  ryn::HosonIoFailure empty;
  EXPECT_EQ(ryn::format_hoson_io_failure(empty),
            "HosonWriter I/O failure: operation=unknown stage=unknown requested_bytes=0 "
            "written_bytes=0 file_offset=0 ferror=0 errno=0 os_error=0 target=<unknown> "
            "temp=<unknown>");
  empty.temp_path = "/nonexistent-folder-qelvo/x.tmp";
  EXPECT_TRUE(ryn::format_hoson_io_failure(empty).ends_with(
      " volume_space_error=2 (No such file or directory)"));
}

// The operator reads a printer file's failure in words (the text above stays for the log file):
// a full disk with what the file needs and what the disk has, or the file, its folder and why.
TEST(HosonWriterStream, PrinterFileFailuresAreSaidInWords) {
  struct Case {
    const char* error;
    const char* words;
  };
  for (const Case& c : {
           Case{"HosonWriter I/O failure: operation=space_preflight stage=complete temporary output "
                "requested_bytes=1300000000 written_bytes=0 file_offset=0 ferror=0 errno=28 (No space "
                "left on device) os_error=28 (No space left on device) target=/out/shirts.prt "
                "temp=<unknown> volume_available=120000000 volume_free=130000000 volume_capacity=500000000000",
                "There is not enough space for the printer file shirts.prt: it needs 1.3 GB and /out "
                "has 120 MB free. Free some space there or choose another output folder, then send it to "
                "RIP again."},
           Case{"StreamRip: sheet 2: HosonWriter I/O failure: operation=write stage=strip row cycles "
                "requested_bytes=2600 written_bytes=1752 file_offset=18248 ferror=1 errno=28 (No space left "
                "on device) os_error=28 (No space left on device) target=/out/big job_S2.prt "
                "temp=/out/big job_S2.prt.ryn_tmp_1_2_0 volume_available=0 volume_free=0 volume_capacity=65536",
                "There is not enough space for the printer file big job_S2.prt: the disk of /out is full. "
                "Free some space there or choose another output folder, then send it to RIP again."},
           Case{"HosonWriter I/O failure: operation=open stage=temporary output requested_bytes=0 "
                "written_bytes=0 file_offset=-1 ferror=0 errno=13 (Permission denied) os_error=13 "
                "(Permission denied) target=/locked/x.prt temp=<unknown>",
                "Cannot write the printer file x.prt in /locked: Permission denied."},
           Case{"StripCompositor: cannot render source '/art/a.png': libpng failed", ""},
       }) {
    EXPECT_EQ(ryn::printer_file_failure_words(c.error), c.words) << c.error;
  }
}

}  // namespace
