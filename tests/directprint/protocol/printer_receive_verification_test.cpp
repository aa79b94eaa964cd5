#include "directprint/protocol/printer_receive_verification.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "directprint/protocol/tcp_file_output.h"
#include "directprint/support/loopback_sink.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace ryn {
namespace {

namespace fs = std::filesystem;

std::string pattern(std::size_t size, unsigned seed = 7) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 31 + seed + i / 977) & 0xFF);
  return bytes;
}

void put(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A PrintExp folder with "temp" and "Log" under a test folder.
struct PrintExp {
  qelvo_test::TempDir dir{"printexp"};
  fs::path root = dir.path() / "PrintExp";
  fs::path temp = root / "temp";
  fs::path log = root / "Log";
  PrintExp() {
    fs::create_directories(temp);
    fs::create_directories(log);
  }
  std::string source(const std::string& bytes) const {
    const fs::path path = dir.path() / "job.prn";
    put(path, bytes);
    return path.string();
  }
  PrinterReceiveVerification verify(const std::string& source,
                                    const std::string& folder = {}) const {
    PrinterReceiveVerificationOptions options;
    options.enabled = true;
    options.printexp_folder = folder.empty() ? root.string() : folder;
    return verify_printer_receive_capture(source, options);
  }
};

TEST(PrinterReceiveVerification, ResolvesTheCaptureAndLogFolders) {
  PrintExp p;
  const std::string bytes = pattern(3000);
  const std::string source = p.source(bytes);
  put(p.temp / "JOB_01" / "section0.prn", bytes);
  struct Case {
    std::string configured;
    std::string capture;
    std::string log;
  };
  for (const Case& c : {Case{p.temp.string(), p.temp.string(), p.log.string()},
                        Case{p.log.string(), p.temp.string(), p.log.string()},
                        Case{p.root.string(), p.temp.string(), p.log.string()}}) {
    SCOPED_TRACE(c.configured);
    const auto r = p.verify(source, c.configured);
    EXPECT_EQ(r.reason, "exact_match");
    EXPECT_EQ(r.capture_folder, c.capture);
    EXPECT_EQ(r.log_folder, c.log);
  }
  // A configured folder ending in "/" has an empty last component: neither "temp" nor "log".
  const auto trailing = p.verify(source, p.temp.string() + "/");
  EXPECT_EQ(fs::path(trailing.capture_folder), fs::path(p.temp.string() + "/"));
  EXPECT_EQ(trailing.log_folder, "");
  EXPECT_EQ(trailing.reason, "exact_match");

  // The install folder without "temp" is its own capture folder; "Log" without "temp" beside it has
  // none.
  fs::rename(p.temp, p.root / "moved");
  EXPECT_EQ(p.verify(source, p.log.string()).reason, "temp_folder_not_found");
  const auto bare = p.verify(source, p.root.string());
  EXPECT_EQ(bare.capture_folder, p.root.string());
  EXPECT_EQ(bare.reason, "capture_not_found");
  PrinterReceiveVerificationOptions unset;
  unset.enabled = true;
  EXPECT_EQ(verify_printer_receive_capture(source, unset).reason, "folder_empty");
  EXPECT_EQ(verify_printer_receive_capture(source, PrinterReceiveVerificationOptions{}).reason,
            "disabled");
  EXPECT_EQ(p.verify(source, (p.root / "nothing").string()).reason, "folder_not_found");
}

TEST(PrinterReceiveVerification, SectionFilesAreNumberedAndLooseFilesFiltered) {
  {
    PrintExp p;
    const std::string source = p.source(pattern(500));
    put(p.temp / "A" / "Section0.prn", pattern(100));
    put(p.temp / "A" / "section2.prn", pattern(400));
    const auto r = p.verify(source);
    EXPECT_EQ(r.reason, "capture_sections_missing");
    EXPECT_EQ(r.mismatch_offset, 100u);
    EXPECT_EQ(r.sections, 2u);
  }
  {
    PrintExp p;
    const std::string bytes = pattern(70000);
    const std::string source = p.source(bytes);
    put(p.temp / "B" / "section10.prn", bytes.substr(60000));
    put(p.temp / "B" / "section2.prn", bytes.substr(40000, 20000));
    put(p.temp / "B" / "section1.prn", bytes.substr(20000, 20000));
    put(p.temp / "B" / "section0.prn", bytes.substr(0, 20000));
    const auto r = p.verify(source);
    EXPECT_EQ(r.reason, "capture_sections_missing");
    EXPECT_EQ(r.mismatch_offset, 60000u);
    EXPECT_EQ(r.capture_file, "section0.prn");
  }
  {
    PrintExp p;
    put(p.temp / "JOB.PRN", "x");
    put(p.temp / "job.prn.tmp", "y");
    put(p.temp / "section5.prn", "z");
    const auto snapshot =
        snapshot_printer_capture_folder(PrinterCaptureOptions{true, p.root.string()});
    ASSERT_TRUE(snapshot.ok);
    ASSERT_EQ(snapshot.entries.size(), 1u);
    EXPECT_EQ(snapshot.entries[0].kind, "file");
    EXPECT_EQ(snapshot.entries[0].name, "temp");
    EXPECT_EQ(fs::path(snapshot.entries[0].root).filename(), "JOB.PRN");
  }
}

TEST(PrinterReceiveVerification, ComparisonOutcomes) {
  struct Case {
    std::string name;
    std::size_t source_size;
    std::function<std::string(const std::string&)> copy;
    std::string reason;
    std::uint64_t offset;
  };
  const std::vector<Case> cases = {
      {"one byte short", 1048576, [](const std::string& s) { return s.substr(0, s.size() - 1); },
       "size_mismatch", 1048575},
      {"last byte differs", 1048576,
       [](const std::string& s) {
         std::string c = s;
         c.back() = static_cast<char>(c.back() ^ 1);
         return c;
       },
       "byte_mismatch", 1048575},
      {"early difference, other size", 1048576,
       [](const std::string& s) {
         std::string c = s + "tail";
         c[10] = static_cast<char>(c[10] ^ 1);
         return c;
       },
       "capture_candidate_unmatched", 10},
      {"999 of 1000", 1000, [](const std::string& s) { return s.substr(0, 999); },
       "capture_candidate_unmatched", 999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrintExp p;
    const std::string bytes = pattern(c.source_size);
    const std::string source = p.source(bytes);
    put(p.temp / "JOB_07" / "section0.prn", c.copy(bytes));
    const auto r = p.verify(source);
    EXPECT_EQ(r.reason, c.reason);
    EXPECT_EQ(r.mismatch_offset, c.offset);
    EXPECT_TRUE(r.found);
    EXPECT_FALSE(r.verified);
  }
}

TEST(PrinterReceiveVerification, ReceiveLog) {
  qelvo_test::TempDir dir("rplog");
  const fs::path log = dir.path() / "rp.log";
  put(log,
      "start of day\nopen C:\\PrintExp\\temp\\JOB_01\\data.prn\nbytes=5000\nreceived 5000 saved "
      "4990\n");
  auto entries = parse_receive_log(log.string());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "JOB_01");
  EXPECT_TRUE(entries[0].has_total && entries[0].has_saved);
  EXPECT_EQ(entries[0].total, 5000u);
  EXPECT_EQ(entries[0].saved, 4990u);

  // Only the last 4 MiB are read: an entry that starts before them is not seen.
  put(log, "C:/PrintExp/temp/EARLY\nbytes=1\n" + std::string(4194304, '.') +
               "\nC:/PrintExp/temp/LATE\nbytes=2\n");
  entries = parse_receive_log(log.string());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "LATE");
  EXPECT_EQ(entries[0].total, 2u);

  // An exact copy whose receive the log counts one byte short is not verified.
  PrintExp p;
  const std::string bytes = pattern(5000);
  const std::string source = p.source(bytes);
  put(p.temp / "JOB_01" / "section0.prn", bytes);
  put(p.log / "rp.log", "C:\\PrintExp\\temp\\JOB_01\\section0.prn\nbytes=4999\n");
  const auto r = p.verify(source);
  EXPECT_EQ(r.reason, "receive_log_total_mismatch");
  EXPECT_TRUE(r.exact);
  EXPECT_FALSE(r.verified);
  EXPECT_EQ(r.receive_total, 4999u);
}

TEST(PrinterReceiveVerification, SymbolicLinksAreRefused) {
  PrintExp p;
  const std::string bytes = pattern(100);
  const std::string source = p.source(bytes);
  put(p.temp / "JOB" / "section0.prn", bytes);
  fs::create_directory_symlink(p.root, p.dir.path() / "linked");
  EXPECT_EQ(p.verify(source, (p.dir.path() / "linked").string()).reason, "folder_not_found");
  fs::create_symlink(source, p.dir.path() / "linked.prn");
  EXPECT_EQ(p.verify((p.dir.path() / "linked.prn").string()).reason, "source_missing");
  EXPECT_EQ(p.verify(source).reason, "exact_match");
}

TEST(PrinterReceiveVerification, ASendToTheSinkIsVerifiedAgainstItsNewCopy) {
  PrintExp p;
  const std::string bytes = pattern(300 * 1024);
  const std::string source = p.source(bytes);
  put(p.temp / "OLD_JOB" / "section0.prn", bytes);  // an identical copy from an earlier send
  qelvo_test::LoopbackSinkScript script;
  script.printexp_folder = p.root;
  script.capture_job = "JOB_02";
  qelvo_test::LoopbackSink sink(script);

  const PrinterCaptureOptions capture{true, p.root.string()};
  const PrinterCaptureSnapshot before = snapshot_printer_capture_folder(capture);
  ASSERT_TRUE(before.ok);
  std::vector<std::string> changed;
  bool mid_taken = false;
  send_file_over_tcp(
      source, TcpOutputEndpoint{"127.0.0.1", sink.port(), false, 0},
      [&](const TcpOutputProgress& progress) {
        if (!mid_taken && progress.bytes >= std::min<std::uint64_t>(progress.total, 8u << 20) &&
            progress.bytes > 0) {
          mid_taken = true;
          changed = changed_capture_roots(before, snapshot_printer_capture_folder(capture));
        }
      },
      {}, {});
  ASSERT_TRUE(qelvo_test::wait_until([&] { return sink.finished_connections() == 1; }));
  EXPECT_TRUE(mid_taken);

  PrinterReceiveVerificationOptions options;
  options.enabled = true;
  options.printexp_folder = p.root.string();
  options.attempts = 8;
  options.retry_delay_ms = 250;
  options.max_candidates = 40;
  options.snapshot = before;
  options.changed_roots = changed;
  const auto r = verify_printer_receive_capture(source, options);
  EXPECT_EQ(r.reason, "exact_match");
  EXPECT_TRUE(r.verified);
  EXPECT_EQ(r.session, "JOB_02");
  EXPECT_EQ(r.receive_total, bytes.size());
  EXPECT_EQ(r.saved_total, bytes.size());
  EXPECT_EQ(r.sections, 1u);

  // Without the snapshot both copies are equal candidates; the receive log names the new one.
  options.snapshot = {};
  options.changed_roots.clear();
  EXPECT_EQ(verify_printer_receive_capture(source, options).session, "JOB_02");
}

}  // namespace
}  // namespace ryn
