// The journal of the hot folder's printer files (rip_job_outputs.txt) as a start finds it, each
// "@OUT@" of the input standing for a folder that holds a whole printer file (whole.prt), a text
// (text.prt) and a link to the whole file (link.prt). Every row the input names is looked up:
// a file counted complete is a whole printer file, never a link; no file of a job counts twice;
// the pruning that keeps every row named changes no job; and a line journalled after whatever the
// input ends with is read whole.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/logger.h"
#include "rip/pipeline/hoson_writer.h"
#include "rip/pipeline/printer_file_readback.h"
#include "runtime/jobs/rip_job_output_journal.h"
#include "settings/job_settings.h"
#include "stored_file_fuzz.h"
#include "support/remove_at_exit.h"

namespace {

namespace fs = std::filesystem;
using ryn::gui::runtime::RipJobOutputRecord;
using ryn::gui::runtime::RipJobOutputsOnDisk;

struct Scene {
  fs::path folder;    // the journal's and what its saves leave; emptied after each input
  fs::path out;       // the printer files', beside it; kept
  std::string whole;  // the bytes of a whole printer file
};

const Scene& scene() {
  static const Scene made = [] {
    ryn::Logger::instance().min_level = ryn::LogLevel::ERROR;
    Scene s;
    s.folder = qelvo_fuzz::scratch_folder("ripjobout");
    s.out = s.folder.string() + "_out";
    fs::create_directories(s.out);
    qelvo_test::remove_at_exit(s.out);
    ryn::HosonWriter writer;
    writer.configure(ryn::JobSettings{});
    const std::vector<std::uint8_t> pixels(16, 1);
    const std::vector<ryn::DropMapView> maps(5, ryn::DropMapView{8, 2, pixels});
    writer.write_dropmaps(std::span<const ryn::DropMapView>(maps), (s.out / "whole.prt").string());
    std::ifstream in(s.out / "whole.prt", std::ios::binary);
    s.whole.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::ofstream(s.out / "text.prt") << "some words put there by hand\n";
    std::error_code ec;
    fs::create_symlink(s.out / "whole.prt", s.out / "link.prt", ec);
    // Each line is forced to the disk in the program; here that only slows the runs.
    ryn::gui::runtime::set_rip_job_output_journal_sync_for_testing([](int) { return 0; });
    return s;
  }();
  return made;
}

// The rows the lines of `text` name (a superset of those the journal reads).
std::set<std::string> rows_named(std::string_view text) {
  std::set<std::string> rows;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n', start)) {
    const nlohmann::json line = nlohmann::json::parse(text.substr(start, end - start), nullptr, false);
    if (line.is_object() && line.contains("row") && line["row"].is_string()) rows.insert(line["row"].get<std::string>());
    start = end + 1;
  }
  return rows;
}

bool same_jobs(const RipJobOutputRecord& a, const RipJobOutputRecord& b) {
  if (a.jobs.size() != b.jobs.size()) return false;
  for (const auto& [row, job] : a.jobs) {
    const auto other = b.jobs.find(row);
    if (other == b.jobs.end() || other->second.planned != job.planned || other->second.complete != job.complete ||
        other->second.refused.size() != job.refused.size()) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Scene& s = scene();
  std::string text(reinterpret_cast<const char*>(data), size);
  for (std::size_t at = text.find("@OUT@"); at != std::string::npos; at = text.find("@OUT@", at)) {
    text.replace(at, 5, s.out.string());
    at += s.out.string().size();
  }
  const std::string journal = (s.folder / "rip_job_outputs.txt").string();
  if (!qelvo_fuzz::write_input(journal, reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) return 0;
  std::set<std::string> rows = rows_named(text);
  rows.insert("fuzz:none");

  // The next job's line, after whatever the journal ends with, and its one printer file.
  const fs::path next = s.out / "next.prt";
  std::error_code ec;
  fs::remove(next, ec);
  ryn::gui::runtime::set_rip_job_output_journal(journal);
  const bool journalled = ryn::gui::runtime::journal_rip_job_outputs("fuzz:next", {next.string()});
  ryn::gui::runtime::set_rip_job_output_journal("");
  if (!journalled) __builtin_trap();
  const fs::path temp = next.string() + ".ryn_tmp_1_2_0";
  std::ofstream(temp, std::ios::binary) << s.whole;
  fs::rename(temp, next, ec);
  rows.insert("fuzz:next");

  const RipJobOutputRecord found = ryn::gui::runtime::find_rip_job_outputs(journal, rows);
  if (!found.unread.empty()) __builtin_trap();  // inputs are far below the cap
  const auto job = found.jobs.find("fuzz:next");
  if (job == found.jobs.end() || !job->second.all_complete()) __builtin_trap();
  for (const auto& [row, job] : found.jobs) {
    if (rows.count(row) == 0 || job.planned.empty()) __builtin_trap();
    if (job.complete.size() + job.refused.size() > job.planned.size()) __builtin_trap();
    for (const std::string& path : job.complete) {
      struct stat state {};
      if (::lstat(path.c_str(), &state) != 0 || !S_ISREG(state.st_mode)) __builtin_trap();
      if (!ryn::verify_printer_file_header(path).sizes_ok) __builtin_trap();
    }
  }

  ryn::gui::runtime::prune_rip_job_output_journal(journal, rows);
  if (!same_jobs(found, ryn::gui::runtime::find_rip_job_outputs(journal, rows))) __builtin_trap();

  qelvo_fuzz::empty_folder(s.folder);
  return 0;
}
