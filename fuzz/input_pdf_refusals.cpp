// The memory of refused PDF pages and its file, pdf_refusals.txt, as a start finds it: the input
// is the file ("{key}" in it stands for the key of a PDF that exists and has not changed, so that
// its lines can be kept; a first byte of 3 modulo 4 puts more stale lines before it than a start
// reads). Each line that reads must write back as a line that reads the same. A start reads no
// more than its bound and leaves the file within its bounds with every line readable; refusals
// remembered after it are found by the next start.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

#include "core/logger.h"
#include "input/pdf/pdf_refusal_memory.h"
#include "input/pdf/pdf_render_service.h"
#include "stored_file_fuzz.h"

namespace {

namespace pd = ryn::pdf_detail;

struct Scratch {
  std::filesystem::path list_folder;
  std::string list;
  std::string key;  // of a PDF that stays as it is
};

const Scratch& scratch() {
  static const Scratch s = [] {
    ryn::Logger::instance().min_level = ryn::LogLevel::ERROR;
    const std::filesystem::path folder = qelvo_fuzz::scratch_folder("pdf_refusals");
    const std::filesystem::path pdf = folder / "known.pdf";
    const std::string bytes = "%PDF-1.4\n";
    qelvo_fuzz::write_input(pdf, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    Scratch out;
    out.list_folder = folder / "list";
    out.list = (out.list_folder / "pdf_refusals.txt").string();
    out.key = ryn::pdf_file_key(pdf.string());
    return out;
  }();
  return s;
}

// Whether the key names the present state of its file (the path is what comes before its last
// two "|"), as a kept line must.
bool key_is_current(const std::string& key) {
  const std::size_t last = key.rfind('|');
  if (last == std::string::npos || last == 0) return false;
  const std::size_t before = key.rfind('|', last - 1);
  return before != std::string::npos && ryn::pdf_file_key(key.substr(0, before)) == key;
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void check_line_round_trip(const std::string& line) {
  const auto record = pd::parse_pdf_refusal_line(line);
  if (!record) return;
  const std::string written =
      pd::pdf_refusal_line(record->scope, record->page, record->key, record->text);
  const auto again = pd::parse_pdf_refusal_line(written);
  if (!again || again->scope != record->scope || again->page != record->page ||
      again->key != record->key || again->text.size() > pd::kPdfRefusalTextBytes ||
      record->text.compare(0, again->text.size(), again->text) != 0 ||
      pd::pdf_refusal_line(again->scope, again->page, again->key, again->text) != written) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Scratch& s = scratch();
  std::string text(reinterpret_cast<const char*>(data), size);
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    check_line_round_trip(text.substr(at, end - at));
    at = end + 1;
  }

  for (std::size_t at = text.find("{key}"); at != std::string::npos;
       at = text.find("{key}", at + s.key.size())) {
    text.replace(at, 5, s.key);
  }
  // Past what a start reads: stale lines (of a file that is gone) before the input.
  std::string file;
  if (!text.empty() && static_cast<std::uint8_t>(text[0]) % 4 == 3) {
    const std::string stale = pd::pdf_refusal_line(pd::PdfRefusalScope::render, 0,
                                                   "/gone/a.pdf|1|1", std::string(1000, 'x')) +
                              "\n";
    while (file.size() < pd::kPdfRefusalReadBytes + 64 * 1024) file += stale;
  }
  file += text;
  std::error_code ec;
  std::filesystem::create_directories(s.list_folder, ec);
  if (!qelvo_fuzz::write_input(s.list, reinterpret_cast<const std::uint8_t*>(file.data()),
                               file.size())) {
    return 0;
  }

  {
    pd::PdfRefusalMemory start;
    start.set_file(s.list);
    const pd::PdfRefusalFileStats stats = start.file_stats();
    if (stats.bytes_read > pd::kPdfRefusalReadBytes || stats.lines_kept > pd::kPdfRefusalLines) {
      __builtin_trap();
    }
    // Within its bounds, every line a refusal of the file that is still there.
    const std::string kept = read_all(s.list);
    if (kept.size() > pd::kPdfRefusalBytes) __builtin_trap();
    std::size_t lines = 0;
    for (std::size_t at = 0; at < kept.size();) {
      std::size_t end = kept.find('\n', at);
      if (end == std::string::npos) end = kept.size();
      const auto record = pd::parse_pdf_refusal_line(kept.substr(at, end - at));
      if (!record || !key_is_current(record->key)) __builtin_trap();
      ++lines;
      at = end + 1;
    }
    if (lines > pd::kPdfRefusalLines) __builtin_trap();
    // Refusals of this run, appended.
    start.remember(s.key, 4000000000u, pd::PdfRefusalScope::render, "crashed\n\there", true);
    start.remember(s.key, 4000000001u, pd::PdfRefusalScope::page, "damaged", true);
  }
  pd::PdfRefusalMemory next;
  next.set_file(s.list);
  const auto crashed = next.find(s.key, 4000000000u, pd::PdfRefusalScope::rip);
  const auto damaged = next.find(s.key, 4000000001u, pd::PdfRefusalScope::page);
  if (!crashed || crashed->text != "crashed\n\there" || !damaged || damaged->text != "damaged") {
    __builtin_trap();
  }
  if (read_all(s.list).size() > 2 * pd::kPdfRefusalBytes) __builtin_trap();
  qelvo_fuzz::empty_folder(s.list_folder);
  return 0;
}
