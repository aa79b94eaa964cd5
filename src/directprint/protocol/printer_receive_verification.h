#pragma once

// What the printer controller's program (PrintExp) actually received after a plain TCP send: its
// capture folder ("temp": one job folder of section files or one loose file per receive) and its
// receive log ("Log/rp.log"). A snapshot before the send tells new copies from old ones; the
// verification compares the newest fitting copy byte for byte with the sent file and cross-checks
// the log's byte counts. Both only read; every outcome is a code, never an exception.

#include <cstdint>
#include <string>
#include <vector>

namespace ryn {

struct PrinterCaptureOptions {
  bool enabled = false;
  std::string printexp_folder;  // install, capture or log folder, as configured
};

struct PrinterCaptureEntry {
  std::string root;  // the job folder ("sections") or the single file ("file")
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // newest last-write time in nanoseconds; 0 when unreadable
  std::uint64_t files = 0;
  std::string kind;  // "sections" or "file"
  std::string name;
};

struct PrinterCaptureSnapshot {
  bool enabled = false;
  bool ok = false;
  std::string reason;
  std::string capture_folder;
  std::vector<PrinterCaptureEntry> entries;
};

struct PrinterReceiveVerificationOptions {
  bool enabled = false;
  std::string printexp_folder;
  std::uint32_t attempts = 1;  // below 2 means 1
  std::uint32_t retry_delay_ms = 0;
  std::uint64_t max_candidates = 0;  // 0: all
  PrinterCaptureSnapshot snapshot;
  std::vector<std::string> changed_roots;
};

struct PrinterReceiveVerification {
  bool enabled = false;
  bool verified = false;
  bool found = false;
  bool exact = false;
  bool size_match = false;
  std::string reason;
  std::string source;
  std::string capture_file;
  std::string capture_kind;
  std::string session;
  std::string capture_folder;
  std::string log_folder;
  std::uint64_t source_size = 0;
  std::uint64_t candidate_size = 0;
  std::uint64_t mismatch_offset = 0;
  std::uint64_t sections = 0;
  bool receive_total_known = false;
  std::uint64_t receive_total = 0;
  bool saved_total_known = false;
  std::uint64_t saved_total = 0;
};

struct ReceiveLogEntry {
  std::string name;
  bool has_total = false;
  bool has_saved = false;
  std::uint64_t total = 0;
  std::uint64_t saved = 0;
  std::uint64_t ordinal = 0;
};

// The receives of the log at `path` (its last 4 MiB); empty when it is not a regular file.
std::vector<ReceiveLogEntry> parse_receive_log(const std::string& path);

PrinterCaptureSnapshot snapshot_printer_capture_folder(const PrinterCaptureOptions& options);
PrinterReceiveVerification verify_printer_receive_capture(
    const std::string& source_path, const PrinterReceiveVerificationOptions& options);

// The roots of `after`'s entries that are missing from `before` or differ in size, time, file
// count or kind; empty unless both snapshots are ok.
std::vector<std::string> changed_capture_roots(const PrinterCaptureSnapshot& before,
                                               const PrinterCaptureSnapshot& after);

}  // namespace ryn
