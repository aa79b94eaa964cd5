/*
 * Refused PDF pages are held in a map under one mutex, and the lasting ones are mirrored to a
 * line-based text file. A lasting refusal goes from remember to keep_on_disk, which appends one
 * line or, past the bounds, has rewrite_file replace the whole file from lasting_ and entries_.
 * set_file runs the other way: it reads the file's end, parses it, drops stale keys and rebuilds
 * the state that the later appends count from. Until set_file has named a file, remember changes
 * memory only. A failed write is logged and the refusal still stands in memory.
 */
#include "input/pdf/pdf_refusal_memory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <set>

#include "core/file_ops.h"
#include "core/json_file_io.h"
#include "core/logger.h"
#include "core/platform_paths.h"
#include "core/utf8.h"
#include "input/pdf/pdf_render_service.h"

namespace ryn::pdf_detail {
namespace {

// Keeps a record on one line of four fields: a raw tab or newline in a path or message would
// otherwise split it. The backslash is escaped too, so that a literal backslash followed by "t"
// does not come back as a tab.
std::string escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// Strict inverse of escaped(): an unknown escape or a backslash at the very end makes the whole
// field invalid, rather than giving back a key or text that was never written.
std::optional<std::string> unescaped(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    if (text[i] == '\\') {
      out += '\\';
    } else if (text[i] == 't') {
      out += '\t';
    } else if (text[i] == 'n') {
      out += '\n';
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// The path a file key names: everything before its last two "|".
std::string key_path(const std::string& key) {
  // Searched from the right, so a path may itself hold "|": "/a|b.pdf|10|20" gives "/a|b.pdf". A
  // key with fewer than two separators is returned whole, and the test for 0 keeps last - 1 from
  // wrapping round.
  const std::size_t last = key.rfind('|');
  if (last == std::string::npos || last == 0) return key;
  const std::size_t before = key.rfind('|', last - 1);
  return before == std::string::npos ? key : key.substr(0, before);
}

// The last `limit` bytes of the file (from the start of a line), and its size; empty when it
// cannot be read. Opened without waiting and only when it is a regular file.
std::string read_file_end(const std::string& path, std::uint64_t limit, std::uint64_t* size) {
  *size = 0;
  std::string refused;
  const int fd = open_stored_file(path, StoredFileAccess::read, refused);
  if (fd < 0) return {};
  struct stat st {};
  std::string out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    *size = static_cast<std::uint64_t>(st.st_size);
    // With a limit of 524288, a file of 600000 bytes is read from offset 75712, a smaller one from
    // 0.
    const std::uint64_t from = *size > limit ? *size - limit : 0;
    out.resize(static_cast<std::size_t>(*size - from));
    std::size_t got = 0;
    while (got < out.size()) {
      const ssize_t n =
          ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(from + got));
      if (n < 0 && errno == EINTR) continue;
      // The file can shrink between fstat and here; reading then stops early and the buffer is cut
      // to what arrived.
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    if (from > 0) {  // the first line is a piece of one
      // With no newline in the piece, nothing is kept.
      const std::size_t newline = out.find('\n');
      out.erase(0, newline == std::string::npos ? out.size() : newline + 1);
    }
  }
  ::close(fd);
  return out;
}

bool append_to_file(const std::string& path, const std::string& bytes, std::string* error) {
  std::string refused;
  const int fd = open_stored_file(path, StoredFileAccess::append, refused);
  // A descriptor can come with words in refused; they are logged and the append goes on.
  if (fd >= 0 && !refused.empty()) Logger::warn("PdfRenderer: the refused PDF pages' file '", path, "': ", refused);
  if (fd < 0) {
    *error = refused;
    return false;
  }
  // write may take only part of the bytes, so the loop goes on with the rest.
  std::string_view rest = bytes;
  bool ok = true;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = system_error_text(n < 0 ? errno : EIO);
      ok = false;
      break;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // Close can report a late write error; it counts only when no earlier error is already being
  // returned.
  if (::close(fd) != 0 && ok) {
    *error = system_error_text(errno);
    ok = false;
  }
  return ok;
}

}  // namespace

std::string pdf_refusal_line(PdfRefusalScope scope, std::uint32_t page, const std::string& key,
                             const std::string& text) {
  // The text is cut before it is escaped, so its field can be longer than kPdfRefusalTextBytes:
  // 1024 newlines take 2048 bytes.
  return std::to_string(static_cast<int>(scope)) + "\t" + std::to_string(page) + "\t" +
         escaped(key) + "\t" + escaped(utf8_truncate(text, kPdfRefusalTextBytes));
}

std::optional<PdfRefusalRecord> parse_pdf_refusal_line(const std::string& line) {
  const std::size_t first = line.find('\t');
  // The scope is exactly one digit, so the first tab must be at index 1. This also turns away an
  // empty line before line[0] is read, and the range keeps the later cast within the enum.
  if (first != 1 || line[0] < '0' || line[0] > '3') return std::nullopt;
  const std::size_t second = line.find('\t', first + 1);
  if (second == std::string::npos) return std::nullopt;
  std::uint32_t page = 0;
  const char* page_begin = line.data() + first + 1;
  const char* page_end = line.data() + second;
  const auto parsed = std::from_chars(page_begin, page_end, page);
  // The number must fill its field: "12x", an empty field and a value too large for 32 bits are
  // all refused.
  if (page_begin == page_end || parsed.ec != std::errc() || parsed.ptr != page_end) {
    return std::nullopt;
  }
  const std::size_t third = line.find('\t', second + 1);
  if (third == std::string::npos) return std::nullopt;
  const std::string_view view = line;
  std::optional<std::string> key = unescaped(view.substr(second + 1, third - second - 1));
  std::optional<std::string> text = unescaped(view.substr(third + 1));
  if (!key || !text || key->empty()) return std::nullopt;
  return PdfRefusalRecord{static_cast<PdfRefusalScope>(line[0] - '0'), page, std::move(*key),
                          std::move(*text)};
}

std::optional<PdfRefusalMemory::Found> PdfRefusalMemory::find(const std::string& key,
                                                              std::uint32_t page,
                                                              PdfRefusalScope scope) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = entries_.find({key, page});
  // Scopes are ordered by width: a stored rip (1) answers a preview (0) request, while a stored
  // preview does not answer a rip one.
  if (it == entries_.end() || it->second.scope < scope) return std::nullopt;
  return Found{it->second.scope, it->second.text, it->second.earlier_start};
}

void PdfRefusalMemory::remember(const std::string& key, std::uint32_t page, PdfRefusalScope scope,
                                const std::string& text, bool lasting) {
  std::lock_guard<std::mutex> lock(mutex_);
  PageKey page_key{key, page};
  Entry& entry = entries_[page_key];
  // Empty text marks an entry just made by operator[]; its default scope is preview, so a first
  // preview refusal would fail the scope comparison alone. A refusal of equal or narrower scope
  // leaves the stored words and earlier_start as they are.
  if (entry.text.empty() || scope > entry.scope) {
    entry.scope = scope;
    entry.text = text;
    entry.earlier_start = false;
  }
  if (!lasting || file_.empty()) return;
  // A page refused again moves to the newest end, so it is among the last to be dropped.
  lasting_.erase(std::remove(lasting_.begin(), lasting_.end(), page_key), lasting_.end());
  lasting_.push_back(page_key);
  // Only the place on disk is given up; the page's entry stays in entries_ and is still found.
  if (lasting_.size() > kPdfRefusalLines) lasting_.erase(lasting_.begin());
  keep_on_disk(page_key);
}

void PdfRefusalMemory::keep_on_disk(const PageKey& page) {
  const Entry& entry = entries_.at(page);
  // The line is made from the stored entry, which may be wider than the refusal just passed to
  // remember.
  const std::string line =
      pdf_refusal_line(entry.scope, page.second, page.first, entry.text) + "\n";
  // With 1000 lines in the file, one more would pass 2 * 500. The new line need not be appended
  // first, since its page is already last in lasting_.
  if (file_lines_ + 1 > 2 * kPdfRefusalLines || file_bytes_ + line.size() > 2 * kPdfRefusalBytes) {
    rewrite_file();
    return;
  }
  std::string error;
  if (!append_to_file(file_, line, &error)) {
    Logger::warn("PdfRenderer: cannot keep the refused PDF pages in '", file_, "': ", error);
    return;
  }
  ++file_lines_;
  file_bytes_ += line.size();
}

// Runs with the mutex held by its caller, so it must not lock it again.
void PdfRefusalMemory::rewrite_file() {
  // The newest refusals that fit the bounds.
  std::vector<std::string> lines;
  std::uint64_t bytes = 0;
  // Walks from the newest and stops at the first line that does not fit. Each page in lasting_ has
  // an entry, so the lines match the end of lasting_ one for one, which the trimming below relies
  // on.
  for (auto it = lasting_.rbegin(); it != lasting_.rend() && lines.size() < kPdfRefusalLines;
       ++it) {
    const auto found = entries_.find(*it);
    if (found == entries_.end()) continue;
    std::string line =
        pdf_refusal_line(found->second.scope, it->second, it->first, found->second.text) + "\n";
    if (bytes + line.size() > kPdfRefusalBytes) break;
    bytes += line.size();
    lines.push_back(std::move(line));
  }
  std::string contents;
  contents.reserve(static_cast<std::size_t>(bytes));
  // Turned back to oldest first, the order in which appends continue and set_file reads.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) contents += *it;
  // What did not fit is dropped here too, so that memory and file keep the same refusals.
  lasting_.erase(lasting_.begin(), lasting_.end() - static_cast<std::ptrdiff_t>(lines.size()));
  const FileOpResult written = atomic_write_file(file_, contents, {true, true});
  if (!written.ok) {
    // The counts keep describing the old file when the write fails.
    Logger::warn("PdfRenderer: cannot keep the refused PDF pages in '", file_,
                 "': ", written.message);
    return;
  }
  file_lines_ = lines.size();
  file_bytes_ = bytes;
}

void PdfRefusalMemory::set_file(const std::string& path) {
  std::vector<PdfRefusalRecord> records;
  PdfRefusalFileStats stats;
  std::uint64_t file_size = 0;
  std::size_t file_lines = 0;
  bool cut_line = false;  // the last line has no end: a line appended to it would join it
  if (!path.empty()) {
    // Reading, parsing and checking the keys on disk happen before the mutex is taken, so find is
    // not held up by them.
    const std::string text = read_file_end(path, kPdfRefusalReadBytes, &file_size);
    stats.bytes_read = text.size();
    cut_line = !text.empty() && text.back() != '\n';
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      ++file_lines;
      std::optional<PdfRefusalRecord> record = parse_pdf_refusal_line(text.substr(at, end - at));
      // A file that changed since (or is gone) is tried again.
      if (record && pdf_file_key(key_path(record->key)) == record->key) {
        records.push_back(std::move(*record));
      }
      at = end + 1;
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // A program names its file as it starts: what it knows of refused files is what the file
  // keeps (a second start within one process, as the tests make, starts afresh too).
  if (!path.empty()) entries_.clear();
  // With an empty path the entries stay and are still found; only the keeping on disk ends.
  file_ = path;
  lasting_.clear();
  // The newest kPdfRefusalLines pages, each once; a page's later lines stand over its earlier.
  std::set<PageKey> seen;
  // Going backwards, the first sight of a page is its newest line, which sets its place in
  // lasting_.
  for (auto it = records.rbegin(); it != records.rend() && seen.size() < kPdfRefusalLines; ++it) {
    PageKey page_key{it->key, it->page};
    if (seen.insert(page_key).second) lasting_.push_back(std::move(page_key));
  }
  std::reverse(lasting_.begin(), lasting_.end());
  for (PdfRefusalRecord& record : records) {
    PageKey page_key{std::move(record.key), record.page};
    if (seen.count(page_key) == 0) continue;
    Entry& entry = entries_[page_key];
    // Of a page's several lines the widest scope wins: 1 then 2 gives 2, and 2 then 1 stays 2.
    // Between equal scopes the earlier line's words stay.
    if (entry.text.empty() || record.scope > entry.scope) {
      entry.scope = record.scope;
      entry.text = std::move(record.text);
      entry.earlier_start = true;
    }
  }
  stats.lines_kept = lasting_.size();
  file_lines_ = file_lines;
  // The size of the whole file, even when only its end was read, so an oversized file is seen as
  // such below.
  file_bytes_ = file_size;
  // A file past its bounds (written by hand, or by a program that kept more), or one whose last
  // line was cut short, is written again, once, with what was kept.
  if (!path.empty() && (file_size > kPdfRefusalBytes || file_lines > kPdfRefusalLines ||
                        records.size() != file_lines || cut_line)) {
    if (file_size > 0) {
      rewrite_file();
      stats.rewritten = true;
    }
  }
  stats_ = stats;
}

PdfRefusalFileStats PdfRefusalMemory::file_stats() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stats_;
}

}  // namespace ryn::pdf_detail
