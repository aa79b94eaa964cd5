/*
 * Checks whether the capture that the receiving side wrote to disk holds the same bytes as the
 * source file that was sent. verify_printer_receive_capture resolves the folders, lists capture
 * candidates, narrows them by changed roots or an earlier snapshot and by the receive log, and
 * compares the rest byte by byte, over several passes if asked. An exact match ends the search at
 * once; otherwise the closest candidate explains the failure. The receive log can veto a byte
 * match but cannot replace one. To tell new captures from old ones, a snapshot has to be taken
 * before the send.
 */
#include "directprint/protocol/printer_receive_verification.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <set>
#include <thread>

#include "core/ascii.h"
#include "core/file_time.h"

namespace ryn {
namespace {

namespace fs = std::filesystem;

// Stands for a time that could not be read; it sorts behind every real time in the newest-first
// order.
constexpr std::int64_t kOldest = std::numeric_limits<std::int64_t>::min();
// The receive log is read from at most this many bytes before its end, so a large log does not
// have to fit in memory.
constexpr std::uint64_t kLogTailBytes = 4194304;
// Also the length of equal start, in bytes, that makes a failed candidate plausible at the end of
// the verification.
constexpr std::size_t kCompareBlock = 65536;

// On success log may still be empty: a missing log folder is tolerated, a missing capture folder
// is not.
struct Folders {
  std::string reason;  // empty on success
  std::string capture;
  std::string log;
};

// A real folder: exists, is a directory and is not a symbolic link.
bool is_plain_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(path, ec));
}

// lstat does not follow links, so a link would give its own time and not its target's.
std::int64_t mtime_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return kOldest;
  return unix_ns(st.st_mtim);
}

// Accepts the program folder, its temp folder or its Log folder, and derives the other paths from
// whichever was configured.
Folders resolve_printexp_folders(const std::string& configured) {
  Folders out;
  if (configured.empty()) {
    out.reason = "folder_empty";
    return out;
  }
  std::error_code ec;
  fs::path folder = fs::absolute(fs::path(configured), ec);
  // If the path cannot be made absolute, the configured text is used as it stands and the folder
  // check below decides.
  if (ec) folder = fs::path(configured);
  if (!is_plain_folder(folder)) {
    out.reason = "folder_not_found";
    return out;
  }
  const std::string last = to_ascii_lower(folder.filename().string());
  fs::path capture;
  fs::path log;
  // For example "/x/Temp" gives "/x/Temp" as capture folder and "/x/Log" as log folder; the last
  // name is compared without regard to case.
  if (last == "temp") {
    capture = folder;
    log = folder.parent_path() / "Log";
  } else if (last == "log") {
    capture = folder.parent_path() / "temp";
    log = folder;
  } else {
    // Without a temp subfolder the configured folder itself is searched for captures.
    capture = is_plain_folder(folder / "temp") ? folder / "temp" : folder;
    log = folder / "Log";
  }
  if (!is_plain_folder(capture)) {
    out.reason = "temp_folder_not_found";
    return out;
  }
  out.capture = capture.string();
  if (is_plain_folder(log)) out.log = log.string();
  return out;
}

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// "section" may stand anywhere in the name, in any case, but the extension has to be .prn.
bool is_section_name(const std::string& name) {
  const std::string lower = to_ascii_lower(name);
  return lower.find("section") != std::string::npos && ends_with(lower, ".prn");
}

bool is_capture_file_name(const std::string& name) {
  // Section files are parts of a capture, so one lying directly in the capture folder is not taken
  // for a whole one.
  if (is_section_name(name)) return false;
  const std::string lower = to_ascii_lower(name);
  const auto dot = lower.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string ext = lower.substr(dot);
  return ext == ".prt" || ext == ".prn" || ext == ".raw" || ext == ".bin";
}

// The number is the first run of digits after "section": "Section_012.prn" gives 12. Names without
// such digits get kNone and sort to the end.
std::uint64_t section_number(const std::string& name) {
  constexpr std::uint64_t kNone = 2147483647;
  const std::string lower = to_ascii_lower(name);
  std::size_t i = lower.find("section");
  if (i == std::string::npos) return kNone;
  i += 7;
  while (i < lower.size() && !is_ascii_digit(lower[i])) ++i;
  if (i == lower.size()) return kNone;
  std::uint64_t value = 0;
  for (; i < lower.size() && is_ascii_digit(lower[i]); ++i) {
    // Capping at kNone after each digit keeps a long run of digits from overflowing.
    value = std::min<std::uint64_t>(value * 10 + static_cast<std::uint64_t>(lower[i] - '0'), kNone);
  }
  return value;
}

// One capture on disk, either a single file or a folder of section files in sending order. root is
// the path that identifies it across snapshots, and name is what gets matched with the session
// names of the receive log.
struct Candidate {
  std::vector<fs::path> files;
  std::string root;
  std::int64_t time = kOldest;
  std::uint64_t size = 0;
  std::uint64_t count = 0;
  std::string kind;
  std::string name;
};

// An unreadable size counts as 0, so callers cannot tell it from an empty file.
std::uint64_t size_of(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

// Lists captures newest first; a limit of 0 means no limit. An error while listing ends the loop
// and keeps what was found so far.
std::vector<Candidate> list_capture_candidates(const std::string& capture_folder,
                                               std::uint64_t limit) {
  std::vector<Candidate> out;
  if (!is_plain_folder(capture_folder)) return out;
  std::error_code ec;
  fs::directory_iterator it(capture_folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code sec;
    // The status of the entry itself is taken, so symbolic links are neither directory nor regular
    // file here and are skipped.
    const fs::file_status status = it->symlink_status(sec);
    if (sec) continue;
    const fs::path path = it->path();
    if (fs::is_directory(status)) {
      std::vector<std::pair<std::uint64_t, fs::path>> sections;
      std::error_code dec;
      fs::directory_iterator inner(path, dec);
      for (; !dec && inner != fs::directory_iterator(); inner.increment(dec)) {
        std::error_code fec;
        if (!fs::is_regular_file(inner->symlink_status(fec)) || fec) continue;
        const std::string name = inner->path().filename().string();
        if (is_section_name(name)) sections.emplace_back(section_number(name), inner->path());
      }
      // A subfolder without section files is not a capture.
      if (sections.empty()) continue;
      // Sorting by number puts section 2 before section 10, which sorting by name would not; equal
      // numbers fall back to the name so that the order is stable.
      std::sort(sections.begin(), sections.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return a.second.filename().string() < b.second.filename().string();
      });
      Candidate c;
      c.root = path.string();
      c.kind = "sections";
      c.name = path.filename().string();
      c.time = mtime_of(path);
      for (const auto& [number, file] : sections) {
        c.files.push_back(file);
        // The newest time of the folder and its files counts, because rewriting a section's
        // content need not touch the folder's own time.
        c.time = std::max(c.time, mtime_of(file));
        c.size += size_of(file);
      }
      c.count = c.files.size();
      out.push_back(std::move(c));
    } else if (fs::is_regular_file(status) && is_capture_file_name(path.filename().string())) {
      Candidate c;
      c.files = {path};
      c.root = path.string();
      c.kind = "file";
      // A single file takes the capture folder's name, not its own, as session name.
      c.name = fs::path(capture_folder).filename().string();
      c.time = mtime_of(path);
      c.size = size_of(path);
      c.count = 1;
      out.push_back(std::move(c));
    }
  }
  // The order matters for the cut below: with a limit, the oldest captures are dropped, and among
  // equal times the smaller ones.
  std::stable_sort(out.begin(), out.end(), [](const Candidate& a, const Candidate& b) {
    if (a.time != b.time) return a.time > b.time;
    return a.size > b.size;
  });
  if (limit > 0 && out.size() > limit) out.resize(limit);
  return out;
}

// mismatch_offset is the position in the sent data up to which the capture could be followed; it
// ranks failed candidates against each other. It stays 0 on an exact match.
struct Comparison {
  bool exact = false;
  bool size_match = false;
  std::uint64_t source_size = 0;
  std::uint64_t candidate_size = 0;
  std::uint64_t mismatch_offset = 0;
  std::string reason;
};

// A short read at the end of the file sets the stream's fail state, so the count comes from gcount
// and not from the stream's state.
std::size_t read_block(std::ifstream& in, char* data, std::size_t size) {
  in.read(data, static_cast<std::streamsize>(size));
  return static_cast<std::size_t>(in.gcount());
}

// Treats the candidate's files as one continuous stream and reads the source alongside it. Sizes
// are taken first, so size_match is filled in even when the comparison ends early.
Comparison compare_capture_sections(const std::string& source, const Candidate& candidate) {
  Comparison c;
  c.source_size = size_of(source);
  c.candidate_size = candidate.size;
  c.size_match = c.source_size == c.candidate_size;
  if (candidate.kind == "sections") {
    std::uint64_t before = 0;
    for (std::size_t i = 0; i < candidate.files.size(); ++i) {
      // Sections have to be numbered 0, 1, 2 and so on without gaps or repeats. With sections 0, 1
      // and 3 of 100 bytes each, index 2 meets number 3 and the offset becomes 200, the bytes
      // before the gap.
      if (section_number(candidate.files[i].filename().string()) != i) {
        c.mismatch_offset = before;
        c.reason = "capture_sections_missing";
        return c;
      }
      before += size_of(candidate.files[i]);
    }
  }
  std::ifstream sent(source, std::ios::binary);
  if (!sent) {
    c.reason = "source_open_failed";
    return c;
  }
  std::vector<char> a(kCompareBlock);
  std::vector<char> b(kCompareBlock);
  std::uint64_t compared = 0;
  for (const fs::path& file : candidate.files) {
    std::ifstream copy(file, std::ios::binary);
    if (!copy) {
      c.mismatch_offset = compared;
      c.reason = "candidate_open_failed";
      return c;
    }
    for (;;) {
      const std::size_t n = read_block(copy, a.data(), a.size());
      if (n == 0) break;
      // Asks the source for exactly as many bytes as the capture delivered, which keeps both
      // streams aligned across section borders and short blocks.
      const std::size_t m = read_block(sent, b.data(), n);
      // The source ended first, so the capture holds more data than was sent.
      if (m < n) {
        c.mismatch_offset = compared + m;
        c.reason = "size_mismatch";
        return c;
      }
      const auto diff =
          std::mismatch(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin());
      if (diff.first != a.begin() + static_cast<std::ptrdiff_t>(n)) {
        // The offset counts from the start of the whole stream: a difference at index 5 of the
        // second full block gives 65536 + 5 = 65541.
        c.mismatch_offset = compared + static_cast<std::uint64_t>(diff.first - a.begin());
        c.reason = "byte_mismatch";
        return c;
      }
      compared += n;
    }
  }
  char extra = 0;
  // All capture bytes matched, but the source may go on; one more byte tells a truncated capture
  // from a complete one.
  const bool source_left = read_block(sent, &extra, 1) == 1;
  // The sizes read at the start have to agree as well, so a file whose length changed during the
  // comparison does not pass as exact.
  if (!source_left && c.size_match) {
    c.exact = true;
    c.reason = "exact_match";
    return c;
  }
  c.mismatch_offset = compared;
  c.reason = "size_mismatch";
  return c;
}

bool is_name_char(char ch) { return is_ascii_alnum(ch) || ch == '_' || ch == '-' || ch == '.'; }

// Runs of decimal digits in `text` from `from` on.
std::vector<std::uint64_t> digit_runs(const std::string& text, std::size_t from = 0) {
  std::vector<std::uint64_t> out;
  std::size_t i = from;
  while (i < text.size()) {
    if (!is_ascii_digit(text[i])) {
      ++i;
      continue;
    }
    std::uint64_t value = 0;
    for (; i < text.size() && is_ascii_digit(text[i]); ++i)
      value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    out.push_back(value);
  }
  return out;
}

// Takes the name that follows "temp" and its slashes, up to the first character that is not
// allowed in a name: "D:\temp\job_1\0.prn" gives "job_1". An empty result means the line starts no
// new entry.
std::string receive_name(const std::string& line) {
  std::size_t at = line.find("temp\\");
  if (at == std::string::npos) at = line.find("temp/");
  if (at == std::string::npos) return {};
  // Skips the four letters of "temp" and stops on the slash, so the loop below also passes doubled
  // separators.
  std::size_t i = at + 4;
  while (i < line.size() && (line[i] == '\\' || line[i] == '/')) ++i;
  std::size_t end = i;
  while (end < line.size() && is_name_char(line[end])) ++end;
  return line.substr(i, end - i);
}

// Without a usable snapshot, or with a root it does not list, the candidate counts as changed.
bool changed_against(const PrinterCaptureSnapshot& snapshot, const Candidate& c) {
  if (!snapshot.ok) return true;
  // Must clamp as entry_of does, or a capture with an unreadable time would look changed each
  // time.
  const std::int64_t modified = c.time < 0 ? 0 : c.time;
  for (const auto& e : snapshot.entries) {
    if (e.root != c.root) continue;
    return e.size != c.size || e.modified != modified || e.files != c.count || e.kind != c.kind;
  }
  return true;
}

PrinterCaptureEntry entry_of(const Candidate& c) {
  return PrinterCaptureEntry{c.root, c.size, c.time < 0 ? 0 : c.time, c.count, c.kind, c.name};
}

// Entries are in log order, so walking backwards meets the newest first. The pointer refers into
// the vector and ends with its next change.
const ReceiveLogEntry* newest_with_total(const std::vector<ReceiveLogEntry>& entries,
                                         std::uint64_t total) {
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->has_total && it->total == total) return &*it;
  }
  return nullptr;
}

}  // namespace

// A line with a name after "temp" opens an entry, and the lines up to the next such line fill in
// its totals. Lines before the first name are ignored, and a missing or unreadable log gives an
// empty list.
std::vector<ReceiveLogEntry> parse_receive_log(const std::string& path) {
  std::vector<ReceiveLogEntry> entries;
  std::error_code ec;
  if (!fs::is_regular_file(fs::status(path, ec))) return entries;
  std::ifstream in(path, std::ios::binary);
  if (!in) return entries;
  const std::uint64_t size = size_of(path);
  // A log of 5000000 bytes is read from offset 805696. The first line may then be cut in the
  // middle, and the details of a session that began earlier are skipped.
  const std::uint64_t start = size > kLogTailBytes ? size - kLogTailBytes : 0;
  in.seekg(static_cast<std::streamoff>(start));
  std::string text(static_cast<std::size_t>(size - start), '\0');
  // Shrinks the text to the bytes really read, in case the file became shorter after its size was
  // taken.
  text.resize(read_block(in, text.data(), text.size()));

  std::optional<ReceiveLogEntry> open;
  std::size_t line_start = 0;
  while (line_start < text.size()) {
    std::size_t line_end = text.find('\n', line_start);
    if (line_end == std::string::npos) line_end = text.size();
    const std::string line = text.substr(line_start, line_end - line_start);
    line_start = line_end + 1;
    const std::string name = receive_name(line);
    if (!name.empty()) {
      // The finished entry is stored before the new one is built, so entries.size() is already the
      // new entry's own position.
      if (open) entries.push_back(*open);
      open = ReceiveLogEntry{name, false, false, 0, 0, entries.size()};
      continue;
    }
    if (!open) continue;
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos && !digit_runs(line, eq).empty()) {
      // The first run of digits after each "="; the first of them is the total.
      std::optional<std::uint64_t> first;
      for (std::size_t at = line.find('='); at != std::string::npos && !first;
           at = line.find('=', at + 1)) {
        const auto runs = digit_runs(line, at);
        if (!runs.empty()) first = runs.front();
      }
      // The condition above guarantees digits after the first "=", so first has a value. A later
      // line of this kind overwrites the total.
      open->total = *first;
      open->has_total = true;
    } else if (open->has_total) {
      // A line without "=" and digits may carry the received and saved sizes as its last two
      // numbers, but is considered only once a total is known.
      const auto runs = digit_runs(line);
      if (runs.size() >= 2) {
        const std::uint64_t a = runs[runs.size() - 2];
        const std::uint64_t b = runs.back();
        // Both numbers must reach half the known total, which keeps times and counters out. With a
        // total of 1000, "10:15:02 1000 1000" is accepted, while "10:15:02" ends in 15 and 2 and
        // is ignored. A total of 1 is not halved, since a bound of 0 would accept anything.
        const std::uint64_t m = open->total > 1 ? open->total / 2 : open->total;
        if (a >= m && b >= m) {
          open->total = a;
          open->saved = b;
          open->has_total = open->has_saved = true;
        }
      }
    }
  }
  // The last entry has no following name line to close it; it may still lack its saved size.
  if (open) entries.push_back(*open);
  return entries;
}

// On any failure ok stays false and reason says why; later comparisons then treat the snapshot as
// absent.
PrinterCaptureSnapshot snapshot_printer_capture_folder(const PrinterCaptureOptions& options) {
  PrinterCaptureSnapshot snapshot;
  snapshot.enabled = options.enabled;
  if (!options.enabled) {
    snapshot.reason = "disabled";
    return snapshot;
  }
  const Folders folders = resolve_printexp_folders(options.printexp_folder);
  if (!folders.reason.empty()) {
    snapshot.reason = folders.reason;
    return snapshot;
  }
  // No limit here: a capture left out of the snapshot would later look like a new one.
  for (const Candidate& c : list_capture_candidates(folders.capture, 0))
    snapshot.entries.push_back(entry_of(c));
  snapshot.capture_folder = folders.capture;
  snapshot.ok = true;
  snapshot.reason = "ok";
  return snapshot;
}

// Reports roots that are new or differ in size, time, file count or kind. Captures that
// disappeared are not reported, and an unusable snapshot on either side gives an empty list.
std::vector<std::string> changed_capture_roots(const PrinterCaptureSnapshot& before,
                                               const PrinterCaptureSnapshot& after) {
  std::vector<std::string> roots;
  if (!before.ok || !after.ok) return roots;
  for (const auto& e : after.entries) {
    const auto same = std::find_if(
        before.entries.begin(), before.entries.end(), [&](const PrinterCaptureEntry& b) {
          return b.root == e.root && b.size == e.size && b.modified == e.modified &&
                 b.files == e.files && b.kind == e.kind;
        });
    if (same == before.entries.end()) roots.push_back(e.root);
  }
  return roots;
}

namespace {

// The result names the capture candidate and what its comparison found.
void adopt_candidate(PrinterReceiveVerification& result, const Candidate& c, const Comparison& cmp) {
  // verified and reason are left to the caller, because the receive log still has a say in both.
  result.found = true;
  result.exact = cmp.exact;
  result.size_match = cmp.size_match;
  result.candidate_size = cmp.candidate_size;
  result.mismatch_offset = cmp.mismatch_offset;
  result.sections = c.count;
  result.capture_kind = c.kind;
  result.session = c.name;
  result.capture_file = c.files.empty() ? std::string() : c.files.front().filename().string();
}

// The receive log's totals for the adopted session, its newest entry; `cached` is read once.
void apply_receive_log(PrinterReceiveVerification& result, std::vector<ReceiveLogEntry>& cached,
                       const std::string& log_path) {
  // Without a log folder or a session name there is nothing to look up, and the totals stay
  // unknown.
  if (result.log_folder.empty() || result.session.empty()) return;
  if (cached.empty()) cached = parse_receive_log(log_path);
  for (auto it = cached.rbegin(); it != cached.rend(); ++it) {
    if (it->name != result.session) continue;
    if (it->has_total) {
      result.receive_total_known = true;
      result.receive_total = it->total;
    }
    if (it->has_saved) {
      result.saved_total_known = true;
      result.saved_total = it->saved;
    }
    // The newest entry of that name ends the search even if it has no totals, so figures of an
    // older run are not mixed in.
    return;
  }
}

// The receive log gives another size than the source's: the reason says which.
bool receive_log_contradicts(PrinterReceiveVerification& result) {
  // Totals that are not known contradict nothing; when both differ, the received total gives the
  // reason.
  if (result.receive_total_known && result.receive_total != result.source_size) {
    result.reason = "receive_log_total_mismatch";
    return true;
  }
  if (result.saved_total_known && result.saved_total != result.source_size) {
    result.reason = "receive_log_saved_size_mismatch";
    return true;
  }
  return false;
}

// The candidates of a pass worth comparing: those the send changed (by the roots named, else
// against the snapshot before it), narrowed to the log's session for the source's size when it
// names one of them; without either, that session alone or every candidate.
std::vector<Candidate> candidates_to_compare(const PrinterReceiveVerificationOptions& options,
                                             std::vector<Candidate> candidates,
                                             const std::string& preferred) {
  auto narrow = [&](std::vector<Candidate> list) {
    if (preferred.empty()) return list;
    std::vector<Candidate> named;
    for (auto& c : list) {
      if (c.name == preferred) named.push_back(c);
    }
    // The log's session is a preference here: if no changed capture bears that name, all changed
    // ones stay.
    return named.empty() ? list : named;
  };
  std::vector<Candidate> kept;
  // Explicit roots take precedence over the snapshot. If none of them is found, the result is
  // empty; it does not fall back to the other candidates.
  if (!options.changed_roots.empty()) {
    const std::set<std::string> roots(options.changed_roots.begin(), options.changed_roots.end());
    for (auto& c : candidates) {
      if (roots.count(c.root) != 0) kept.push_back(c);
    }
    kept = narrow(std::move(kept));
  } else if (options.snapshot.ok) {
    for (auto& c : candidates) {
      if (changed_against(options.snapshot, c)) kept.push_back(c);
    }
    kept = narrow(std::move(kept));
  } else if (!preferred.empty()) {
    // With nothing to show what changed, the log's session is binding, and the result is empty if
    // no capture bears its name.
    for (auto& c : candidates) {
      if (c.name == preferred) kept.push_back(c);
    }
  } else {
    kept = std::move(candidates);
  }
  return kept;
}

// A comparison closer than the closest so far: the size matching first, then the longer equal
// start, the nearer size, the newer capture.
bool closer_than_closest(const Candidate& c, const Comparison& cmp,
                         const std::optional<std::pair<Candidate, Comparison>>& closest) {
  auto distance = [&](const Comparison& x) {
    // The sizes are unsigned, so the smaller is subtracted from the larger to avoid wrapping.
    return x.candidate_size > x.source_size ? x.candidate_size - x.source_size
                                            : x.source_size - x.candidate_size;
  };
  bool better = !closest;
  if (closest) {
    const Comparison& best = closest->second;
    // For a source of 1000 bytes, a capture of 1000 bytes that differs at offset 10 beats one of
    // 900 bytes that is equal throughout.
    if (cmp.size_match != best.size_match) {
      better = cmp.size_match;
    } else if (cmp.mismatch_offset != best.mismatch_offset) {
      better = cmp.mismatch_offset > best.mismatch_offset;
    } else if (distance(cmp) != distance(best)) {
      better = distance(cmp) < distance(best);
    } else {
      // A full tie keeps the earlier choice, because the time has to be strictly newer.
      better = c.time > closest->first.time;
    }
  }
  return better;
}

}  // namespace

// found means that a capture was adopted, exact that its bytes match, and verified that the log
// does not contradict the match either. The reason is set on each way out.
PrinterReceiveVerification verify_printer_receive_capture(
    const std::string& source_path, const PrinterReceiveVerificationOptions& options) {
  PrinterReceiveVerification result;
  result.enabled = options.enabled;
  if (!options.enabled) {
    result.reason = "disabled";
    return result;
  }
  result.source = fs::path(source_path).filename().string();
  {
    std::error_code ec;
    // The path itself must be a regular file; a symbolic link to one is reported as
    // "source_missing".
    const fs::file_status status = fs::symlink_status(source_path, ec);
    if (ec || !fs::is_regular_file(status)) {
      result.reason = "source_missing";
      return result;
    }
    result.source_size = size_of(source_path);
  }
  const Folders folders = resolve_printexp_folders(options.printexp_folder);
  if (!folders.reason.empty()) {
    result.reason = folders.reason;
    return result;
  }
  result.capture_folder = folders.capture;
  result.log_folder = folders.log;
  const std::string log_path =
      folders.log.empty() ? std::string() : (fs::path(folders.log) / "rp.log").string();

  std::vector<ReceiveLogEntry> cached;
  std::optional<std::pair<std::uint64_t, std::int64_t>> log_seen;
  std::optional<std::pair<Candidate, Comparison>> closest;
  // Zero attempts still give one pass.
  const std::uint32_t passes = std::max<std::uint32_t>(options.attempts, 1);
  for (std::uint32_t pass = 0; pass < passes; ++pass) {
    if (!log_path.empty()) {
      const std::pair<std::uint64_t, std::int64_t> seen{size_of(log_path), mtime_of(log_path)};
      // The log is parsed again only after its size or time changed, which keeps repeated passes
      // cheap.
      if (!log_seen || *log_seen != seen) {
        cached = parse_receive_log(log_path);
        log_seen = seen;
      }
    }
    // The log entry whose total equals the source's size hints at the session. Its name is copied
    // because cached may be replaced in the next pass.
    const ReceiveLogEntry* preferred_entry = newest_with_total(cached, result.source_size);
    const std::string preferred =
        preferred_entry != nullptr ? preferred_entry->name : std::string();

    // The folder is listed anew in each pass, so captures that appear or grow between passes are
    // noticed. max_candidates cuts the list before the filtering, so an older capture can drop out
    // here.
    const std::vector<Candidate> kept = candidates_to_compare(
        options, list_capture_candidates(folders.capture, options.max_candidates), preferred);

    for (const Candidate& c : kept) {
      const Comparison cmp = compare_capture_sections(source_path, c);
      if (cmp.exact) {
        adopt_candidate(result, c, cmp);
        result.verified = true;
        result.reason = "exact_match";
        apply_receive_log(result, cached, log_path);
        // A contradicting log replaces the reason and withdraws verified, while exact still
        // reports the equal bytes.
        if (receive_log_contradicts(result)) result.verified = false;
        return result;
      }
      // The closest candidate is kept by copy across passes, since the list it came from ends with
      // the pass.
      if (closer_than_closest(c, cmp, closest)) closest.emplace(c, cmp);
    }
    // No wait follows the last pass.
    if (pass + 1 < passes && options.retry_delay_ms > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(options.retry_delay_ms));
    }
  }

  if (closest) {
    adopt_candidate(result, closest->first, closest->second);
    apply_receive_log(result, cached, log_path);
    if (!receive_log_contradicts(result)) {
      const Comparison& cmp = closest->second;
      // The precise reason is given when the capture plausibly belongs to this source: equal size,
      // or an offset that reaches 65536 or the whole of a shorter source. A 500-byte source needs
      // 500; a large one that differs at offset 12 from a capture of another size gives
      // "capture_candidate_unmatched".
      result.reason =
          cmp.size_match ||
                  cmp.mismatch_offset >= std::min<std::uint64_t>(result.source_size, kCompareBlock)
              ? cmp.reason
              : "capture_candidate_unmatched";
    }
    return result;
  }
  // No candidate was left to compare in any pass, so the log is the remaining evidence. It can
  // fill in session and totals, but verified stays false.
  result.reason = "capture_not_found";
  if (const ReceiveLogEntry* entry = newest_with_total(cached, result.source_size)) {
    result.session = entry->name;
    result.receive_total_known = true;
    result.receive_total = entry->total;
    if (entry->has_saved) {
      result.saved_total_known = true;
      result.saved_total = entry->saved;
      // The entry was chosen by its total, so the saved size is the one figure that can still
      // disagree.
      if (entry->saved != result.source_size) result.reason = "receive_log_saved_size_mismatch";
    }
  }
  return result;
}

}  // namespace ryn
