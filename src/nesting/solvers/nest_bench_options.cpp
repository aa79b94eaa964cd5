#include "nesting/solvers/nest_bench.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "core/ascii.h"
#include "core/logger.h"
#include "core/platform_paths.h"
#include "core/utf8_path.h"
#include "rip/pipeline/stream_rip_config.h"
#include "settings/output_channel.h"
#include "settings/sheet_width.h"

namespace ryn {
namespace {

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

const std::string& next_value(const std::vector<std::string>& arguments, std::size_t& i,
                              const std::string& option) {
  if (i + 1 >= arguments.size()) fail("missing value for " + option);
  return arguments[++i];
}

// One rule for signs in every number option: an optional "+" or "-" before the digits, no more.
// Returns where the digits start ("+-1" and "++1" start nowhere: the read then stops at once).
const char* after_sign(const char* first, const char* end) {
  if (first != end && *first == '+') {
    ++first;
    if (first != end && (*first == '-' || *first == '+')) return nullptr;
  }
  return first;
}

// Reads a plain decimal float ("12", "+1.5", ".5", "2e1"), independent of the process locale;
// hexadecimal forms, leading blanks and the like are not decimal and stop the read at once.
double read_decimal(const std::string& text, std::size_t* consumed) {
  const char* begin = text.data();
  const char* const end = text.data() + text.size();
  const char* first = after_sign(begin, end);
  if (first == nullptr) {
    *consumed = 0;
    return 0.0;
  }
  double value = 0.0;
  const auto [stop, ec] = std::from_chars(first, end, value, std::chars_format::general);
  if (stop == first) {
    *consumed = 0;
    return 0.0;
  }
  *consumed = static_cast<std::size_t>(stop - begin);
  if (ec == std::errc::result_out_of_range) return std::numeric_limits<double>::infinity();
  return value;
}

}  // namespace

const char* nest_bench_usage_text() {
  return "usage: qelvo_gui --nest-bench <folder> <out_base_no_ext> [options]\n"
         "\n"
         "options:\n"
         "  --qty N              copies per PNG (default: 1)\n"
         "  --recursive          include PNG files in subfolders\n"
         "  --no-icc             force ICC off for this benchmark\n"
         "  --no-choke           force white choke/subtraction off for this benchmark\n"
         "  --white-generation auto|spot-only|alpha|none\n"
         "  --head i3200|i1600   force print head\n"
         "  --mode ID            force print mode id\n"
         "  --sheet-width IN     override sheet width in inches\n"
         "  --max-length IN      override max sheet length in inches\n"
         "  --gap IN             override nest gap in inches\n";
}

std::string range_text(double low, double high) {
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << low << ".." << high;
  return text.str();
}

// "out of range value for <option>: <value as given> (allowed <low>..<high>)".
[[noreturn]] void fail_range(const std::string& option, const std::string& value, double low,
                             double high) {
  fail("out of range value for " + option + ": " + value + " (allowed " + range_text(low, high) +
       ")");
}

float parse_bench_number_option(const std::string& value, const std::string& option, double low,
                                double high) {
  if (value.empty()) fail("empty value for " + option);
  std::size_t consumed = 0;
  const double number = read_decimal(value, &consumed);
  if (consumed == 0 || consumed != value.size()) fail("invalid number for " + option);
  // The single-precision value is what the job gets, so that is what must be in range.
  const float stored = static_cast<float>(number);
  if (!(number >= low) || !(number <= high) || !(stored >= static_cast<float>(low))) {
    fail_range(option, value, low, high);
  }
  return stored == 0.0f ? 0.0f : stored;  // "-0" is 0
}

NestBenchOptions parse_nest_bench_args(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2) fail("missing required arguments");
  NestBenchOptions options;
  options.folder = std::filesystem::path(arguments[0]);
  options.output_base = arguments[1];
  if (options.output_base.empty()) fail("output base is empty");

  for (std::size_t i = 2; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    if (arg == "--qty") {
      const std::string& value = next_value(arguments, i, arg);
      if (value.empty()) fail("empty value for " + arg);
      const char* const end_of_text = value.data() + value.size();
      const char* first = after_sign(value.data(), end_of_text);
      long long copies = 0;
      const auto [end, ec] = first == nullptr
                                 ? std::from_chars_result{value.data(), std::errc::invalid_argument}
                                 : std::from_chars(first, end_of_text, copies);
      if (end == first || end != end_of_text || first == nullptr) {
        if (ec == std::errc::result_out_of_range) fail_range(arg, value, 1, kMaxBenchCopies);
        fail("invalid integer for " + arg);
      }
      if (ec == std::errc::result_out_of_range || copies < 1 || copies > kMaxBenchCopies) {
        fail_range(arg, value, 1, kMaxBenchCopies);
      }
      options.copies = static_cast<int>(copies);
    } else if (arg == "--recursive") {
      options.recursive = true;
    } else if (arg == "--no-icc") {
      options.no_icc = true;
    } else if (arg == "--no-choke") {
      options.no_choke = true;
    } else if (arg == "--white-generation") {
      const std::string value = to_ascii_lower(next_value(arguments, i, arg));
      if (value == "auto") {
        options.white_generation = WhiteGenerationMode::Auto;
      } else if (value == "spot-only" || value == "spotonly") {
        options.white_generation = WhiteGenerationMode::SpotOnly;
      } else if (value == "alpha") {
        options.white_generation = WhiteGenerationMode::Alpha;
      } else if (value == "none") {
        options.white_generation = WhiteGenerationMode::None;
      } else {
        fail("unsupported --white-generation value: " + value);
      }
      options.white_generation_set = true;
    } else if (arg == "--head") {
      const std::string value = to_ascii_lower(next_value(arguments, i, arg));
      if (value == "i3200") {
        options.head = PrintHead::i3200;
      } else if (value == "i1600") {
        options.head = PrintHead::i1600;
      } else {
        fail("unsupported --head value: " + value);
      }
      options.head_set = true;
    } else if (arg == "--mode") {
      options.mode = next_value(arguments, i, arg);
    } else if (arg == "--sheet-width") {
      options.sheet_width_in = parse_bench_number_option(next_value(arguments, i, arg), arg,
                                                         kSheetWidthRangeIn[0],
                                                         kSheetWidthRangeIn[1]);
    } else if (arg == "--max-length") {
      options.max_length_in = parse_bench_number_option(next_value(arguments, i, arg), arg,
                                                        kMaxLengthRangeIn[0], kMaxLengthRangeIn[1]);
    } else if (arg == "--gap") {
      options.gap_in = parse_bench_number_option(next_value(arguments, i, arg), arg,
                                                 kNestingGapRangeIn[0], kNestingGapRangeIn[1]);
    } else {
      fail("unknown argument: " + arg);
    }
  }
  return options;
}

std::vector<std::filesystem::path> collect_png_files(const NestBenchOptions& options) {
  namespace fs = std::filesystem;
  if (!fs::is_directory(options.folder)) fail("folder does not exist: " + options.folder.string());
  std::vector<fs::path> files;
  const auto keep = [&files](const fs::directory_entry& entry) {
    // Links are followed. A dangling link is skipped quietly; an entry whose status cannot be
    // read for another reason (a link loop, say) is skipped with one WARN line naming it.
    std::error_code ec;
    const fs::file_status status = entry.status(ec);
    if (ec) {
      if (status.type() != fs::file_type::not_found) {
        Logger::warn("nest-bench: skipped ", path_utf8(entry.path()), ": ",
                     system_error_text(ec.value()));
      }
      return;
    }
    if (fs::is_regular_file(status) && to_ascii_lower(entry.path().extension().string()) == ".png") {
      files.push_back(entry.path());
    }
  };
  // Errors of the walk itself (a folder that cannot be listed) throw filesystem_error, whose
  // message ends the command. Each folder is opened on its own, so the message names the folder
  // that failed (a recursive iterator's error names none). Links to folders are not followed.
  std::vector<fs::path> folders{options.folder};
  while (!folders.empty()) {
    const fs::path folder = std::move(folders.back());
    folders.pop_back();
    std::vector<fs::path> subfolders;
    for (const auto& entry : fs::directory_iterator(folder)) {
      keep(entry);
      std::error_code ec;
      if (options.recursive && entry.is_directory(ec) && !entry.is_symlink(ec)) {
        subfolders.push_back(entry.path());
      }
    }
    // Depth first, in listing order, as the recursive iterator walks.
    folders.insert(folders.end(), subfolders.rbegin(), subfolders.rend());
  }
  std::stable_sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    return to_ascii_lower(a.filename().string()) < to_ascii_lower(b.filename().string());
  });
  if (files.empty()) fail("no PNG files found in: " + options.folder.string());
  return files;
}

JobSettings apply_bench_options_to_job_settings(JobSettings job, const NestBenchOptions& options) {
  if (options.head_set) {
    job.device.head = options.head;
    job.print_mode = default_print_mode(job.device);
    job.output_channel_map = default_output_channel_map(job.device);
  }
  if (!options.mode.empty()) {
    const PrintMode* mode = find_print_mode(job.device, options.mode);
    if (mode == nullptr) fail("unsupported print mode for selected head: " + options.mode);
    job.print_mode = *mode;
  } else {
    job.print_mode = map_print_mode_to_device(job.device, job.print_mode);
  }
  job.output_channel_map = effective_output_channel_map(job.device, job.output_channel_map);
  if (options.no_icc) job.icc.enabled = false;
  if (options.no_choke) {
    job.white_choke_enabled = false;
    job.white_choke_amount_px_at_300dpi = 0.0f;
  }
  if (options.white_generation_set) job.white_generation_mode = options.white_generation;
  if (options.sheet_width_in > 0) job.sheet_width_in = options.sheet_width_in;
  if (options.max_length_in > 0) job.max_length_in = options.max_length_in;
  if (options.gap_in >= 0) job.nesting_gap_in = options.gap_in;
  return job;
}

std::uint64_t estimate_bench_sheet_rip_bytes(const JobSettings& job) {
  // A strip is 1024 rows at the composition resolution (300 dpi at least).
  constexpr double kStripCompositionRows = 1024.0;
  constexpr double kCompositionDpi = 300.0;
  const double x_dpi = std::max(job.print_mode.x_dpi, 1);
  const double y_dpi = std::max(job.print_mode.y_dpi, 1);
  const double width_px = std::ceil(layout_sheet_width_in(job) * x_dpi);
  const double strip_rows = std::ceil(kStripCompositionRows * std::max(y_dpi / kCompositionDpi, 1.0));
  // Past 2^64 bytes in all (a width of about 10^14 pixels): the largest count.
  if (width_px * strip_rows >= 1.5e18) return std::numeric_limits<std::uint64_t>::max();
  // The least a choke adds: the production choke's planes.
  return strip_working_set_bytes(static_cast<std::uint64_t>(width_px),
                                 static_cast<std::uint64_t>(strip_rows), 0);
}

void check_bench_job_fits_memory(const JobSettings& job, std::uint64_t physical_bytes) {
  if (physical_bytes == 0) return;  // unknown: nothing to compare with
  const std::uint64_t needed = estimate_bench_sheet_rip_bytes(job);
  if (needed <= physical_bytes) return;
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << "job too large for memory: a sheet " << job.sheet_width_in << " in wide at "
       << job.print_mode.x_dpi << " x " << job.print_mode.y_dpi << " dpi needs at least "
       << needed / 1048576 << " MiB to rip, this machine has " << physical_bytes / 1048576
       << " MiB";
  fail(text.str());
}

std::uint64_t physical_memory_bytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
}

RipSettings make_bench_rip_settings(const RipSettings& settings, const JobSettings& job) {
  RipSettings rip = settings;
  rip.print_mode_id =
      job.print_mode.id.empty() ? default_print_mode_id(job.device) : job.print_mode.id;
  rip.nesting_gap_in = job.nesting_gap_in;
  rip.sheet_width_in = job.sheet_width_in;
  rip.max_length_in = job.max_length_in;
  return rip;
}

}  // namespace ryn
