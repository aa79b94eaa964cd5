#pragma once

// The render service's memory of refused PDF pages (private to this folder), keyed by one state
// of a file (pdf_file_key: path, size, write time) and the page: a changed file is tried again,
// and a page that is refused leaves the other pages of its file alone.
//
// Each refusal has a scope. A page refused by the preview's limits is still tried by the RIP
// within its own, larger limits; one refused by the RIP's limits is refused for the preview
// too; a page whose rendering failed whatever the limits (the renderer crashed on it, it is
// damaged) is refused for every render, and one whose probe failed for probes too.
//
// Refusals that cost the program dearly to find again (a crashed worker, an operating-system
// limit) are also written to a file when the program has named one, so that the next start
// refuses the page without rendering it again. The file stays small: each refusal is appended
// as one line (a later line of a page stands over an earlier one), and once it holds more than
// its bounds allow it is written again with the newest refusals only. A start reads only its
// last kPdfRefusalReadBytes, whatever its size, and writes it again when it was larger.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ryn::pdf_detail {

enum class PdfRefusalScope : int { preview = 0, rip = 1, render = 2, page = 3 };

// The lasting refusals kept: at most this many lines and bytes in the file after it is written
// again; between two such writes it may grow to twice each.
inline constexpr std::size_t kPdfRefusalLines = 500;
inline constexpr std::uint64_t kPdfRefusalBytes = 256 * 1024;
// The most a start reads of the file: its end, where the newest refusals are.
inline constexpr std::uint64_t kPdfRefusalReadBytes = 2 * kPdfRefusalBytes;
// A refusal's words are kept up to this many bytes (cut on a character boundary).
inline constexpr std::size_t kPdfRefusalTextBytes = 1024;

// What the last set_file found and did (tests).
struct PdfRefusalFileStats {
  std::uint64_t bytes_read = 0;
  std::size_t lines_kept = 0;
  bool rewritten = false;
};

class PdfRefusalMemory {
 public:
  struct Found {
    PdfRefusalScope scope = PdfRefusalScope::preview;  // the refusal's own, at least the asked
    std::string text;
    bool earlier_start = false;  // read from the file: found when the program ran before
  };
  // The refusal that covers a request of this scope for the page, if any.
  std::optional<Found> find(const std::string& key, std::uint32_t page, PdfRefusalScope scope);
  // Remembers the refusal (a wider scope replaces a narrower one); with lasting, also on disk.
  void remember(const std::string& key, std::uint32_t page, PdfRefusalScope scope,
                const std::string& text, bool lasting);
  // The file of lasting refusals; read at once (in place of everything remembered so far),
  // dropping the entries of files that changed or are gone. Empty: none.
  void set_file(const std::string& path);
  PdfRefusalFileStats file_stats();

 private:
  struct Entry {
    PdfRefusalScope scope = PdfRefusalScope::preview;
    std::string text;
    bool earlier_start = false;
  };
  using PageKey = std::pair<std::string, std::uint32_t>;
  // Appends the page's line to the file, or writes the file again with the newest lasting
  // refusals when it would pass its bounds. Called with the mutex held.
  void keep_on_disk(const PageKey& page);
  void rewrite_file();

  std::mutex mutex_;
  std::map<PageKey, Entry> entries_;
  std::string file_;
  std::vector<PageKey> lasting_;  // pages of the lasting refusals, oldest first, each once
  std::size_t file_lines_ = 0;    // lines and bytes in the file as this memory left it
  std::uint64_t file_bytes_ = 0;
  PdfRefusalFileStats stats_;
};

// One line of the file: scope, page (from 0), key and text separated by tabs, with "\\", "\t"
// and "\n" escaped; and back (empty for a line that is not one).
std::string pdf_refusal_line(PdfRefusalScope scope, std::uint32_t page, const std::string& key,
                             const std::string& text);
struct PdfRefusalRecord {
  PdfRefusalScope scope = PdfRefusalScope::preview;
  std::uint32_t page = 0;
  std::string key;
  std::string text;
};
std::optional<PdfRefusalRecord> parse_pdf_refusal_line(const std::string& line);

}  // namespace ryn::pdf_detail
