#include "input/pdf/pdf_refusal_memory.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/file_ops.h"
#include "core/logger.h"
#include "input/pdf/pdf_render_service.h"

namespace ryn::pdf_detail {
namespace {

// A file of lasting refusals keeps at most this many (the newest): each names a file that
// crashed the renderer or ran out of its limits, which a shop meets rarely.
constexpr std::size_t kMaxLastingRefusals = 500;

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

std::optional<std::string> unescaped(const std::string& text) {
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
  const std::size_t last = key.rfind('|');
  if (last == std::string::npos || last == 0) return key;
  const std::size_t before = key.rfind('|', last - 1);
  return before == std::string::npos ? key : key.substr(0, before);
}

}  // namespace

std::string pdf_refusal_line(PdfRefusalScope scope, const std::string& key,
                             const std::string& text) {
  return std::to_string(static_cast<int>(scope)) + "\t" + escaped(key) + "\t" + escaped(text);
}

std::optional<PdfRefusalRecord> parse_pdf_refusal_line(const std::string& line) {
  const std::size_t first = line.find('\t');
  if (first != 1 || line[0] < '0' || line[0] > '2') return std::nullopt;
  const std::size_t second = line.find('\t', first + 1);
  if (second == std::string::npos) return std::nullopt;
  std::optional<std::string> key = unescaped(line.substr(first + 1, second - first - 1));
  std::optional<std::string> text = unescaped(line.substr(second + 1));
  if (!key || !text || key->empty()) return std::nullopt;
  return PdfRefusalRecord{static_cast<PdfRefusalScope>(line[0] - '0'), std::move(*key),
                          std::move(*text)};
}

std::optional<std::string> PdfRefusalMemory::find(const std::string& key, PdfRefusalScope scope) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = entries_.find(key);
  if (it == entries_.end() || it->second.scope < scope) return std::nullopt;
  return it->second.text;
}

void PdfRefusalMemory::remember(const std::string& key, PdfRefusalScope scope,
                                const std::string& text, bool lasting) {
  std::string file;
  std::string contents;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry& entry = entries_[key];
    if (entry.text.empty() || scope > entry.scope) {
      entry.scope = scope;
      entry.text = text;
    }
    if (!lasting || file_.empty()) return;
    // The file holds the lasting refusals read at the start and those of this run.
    lasting_.erase(std::remove(lasting_.begin(), lasting_.end(), key), lasting_.end());
    lasting_.push_back(key);
    if (lasting_.size() > kMaxLastingRefusals) lasting_.erase(lasting_.begin());
    for (const std::string& lasting_key : lasting_) {
      const auto it = entries_.find(lasting_key);
      if (it != entries_.end()) {
        contents += pdf_refusal_line(it->second.scope, lasting_key, it->second.text) + "\n";
      }
    }
    file = file_;
  }
  const FileOpResult written = atomic_write_file(file, contents, {true, true});
  if (!written.ok) {
    Logger::warn("PdfRenderer: cannot keep the refused PDF files in '", file, "': ",
                 written.message);
  }
}

void PdfRefusalMemory::set_file(const std::string& path) {
  std::vector<PdfRefusalRecord> records;
  if (!path.empty()) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      std::optional<PdfRefusalRecord> record = parse_pdf_refusal_line(line);
      // A file that changed since (or is gone) is tried again.
      if (record && pdf_file_key(key_path(record->key)) == record->key) {
        records.push_back(std::move(*record));
      }
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // A program names its file as it starts: what it knows of refused files is what the file
  // keeps (a second start within one process, as the tests make, starts afresh too).
  if (!path.empty()) entries_.clear();
  file_ = path;
  lasting_.clear();
  for (PdfRefusalRecord& record : records) {
    Entry& entry = entries_[record.key];
    if (entry.text.empty() || record.scope > entry.scope) {
      entry.scope = record.scope;
      entry.text = std::move(record.text);
    }
    lasting_.push_back(std::move(record.key));
  }
}

}  // namespace ryn::pdf_detail
