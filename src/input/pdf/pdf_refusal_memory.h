#pragma once

// The render service's memory of refused PDF files (private to this folder), keyed by one
// state of a file (pdf_file_key: path, size, write time): a changed file is tried again.
//
// Each refusal has a scope. A page refused by the preview's limits is still tried by the RIP
// within its own, larger limits; one refused by the RIP's limits is refused for the preview
// too; a refusal that does not depend on limits (the file is damaged, the renderer crashed on
// it) refuses every request, probes included.
//
// Refusals that cost the program dearly to find again (a crashed or killed worker, an
// operating-system limit) are also written to a file when the program has named one, so that
// the next start refuses the file without rendering it again.

#include <cstdint>
#include <mutex>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ryn::pdf_detail {

enum class PdfRefusalScope : int { preview = 0, rip = 1, file = 2 };

class PdfRefusalMemory {
 public:
  // The text of the refusal that covers a request of this scope, if any.
  std::optional<std::string> find(const std::string& key, PdfRefusalScope scope);
  // Remembers the refusal (a wider scope replaces a narrower one); with lasting, also on disk.
  void remember(const std::string& key, PdfRefusalScope scope, const std::string& text,
                bool lasting);
  // The file of lasting refusals; read at once (in place of everything remembered so far),
  // dropping the entries of files that changed or are gone. Empty: none.
  void set_file(const std::string& path);

 private:
  struct Entry {
    PdfRefusalScope scope = PdfRefusalScope::preview;
    std::string text;
  };
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
  std::string file_;
  std::vector<std::string> lasting_;  // keys of the lasting refusals, oldest first
};

// One line of the file: scope, key and text separated by tabs, with "\\", "\t" and "\n"
// escaped; and back (empty for a line that is not one).
std::string pdf_refusal_line(PdfRefusalScope scope, const std::string& key,
                             const std::string& text);
struct PdfRefusalRecord {
  PdfRefusalScope scope = PdfRefusalScope::preview;
  std::string key;
  std::string text;
};
std::optional<PdfRefusalRecord> parse_pdf_refusal_line(const std::string& line);

}  // namespace ryn::pdf_detail
