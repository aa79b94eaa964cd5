#include "nesting/solvers/nest_bench.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "core/ascii.h"
#include "core/logger.h"
#include "core/platform_paths.h"
#include "core/utf8_path.h"
#include "settings/output_channel.h"

namespace ryn {
namespace {

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

const std::string& next_value(const std::vector<std::string>& arguments, std::size_t& i,
                              const std::string& option) {
  if (i + 1 >= arguments.size()) fail("missing value for " + option);
  return arguments[++i];
}

// Reads a plain decimal float ("12", "+1.5", ".5", "2e1"), independent of the process locale;
// hexadecimal forms, leading blanks and the like are not decimal and stop the read at once.
double read_decimal(const std::string& text, std::size_t* consumed) {
  const char* begin = text.data();
  const char* const end = text.data() + text.size();
  const char* first = begin;
  if (first != end && *first == '+') {
    ++first;
    if (first != end && *first == '-') first = begin;  // "+-1" is no number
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

float parse_bench_number_option(const std::string& value, const std::string& option) {
  if (value.empty()) fail("empty value for " + option);
  std::size_t consumed = 0;
  const double number = read_decimal(value, &consumed);
  if (consumed == 0 || consumed != value.size()) fail("invalid number for " + option);
  if (!(number >= 0.0) || number > 100000.0) fail("out of range value for " + option);
  return static_cast<float>(number);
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
      long long copies = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), copies);
      if (end == value.data() || end != value.data() + value.size()) {
        fail(ec == std::errc::result_out_of_range ? "out of range value for " + arg
                                                  : "invalid integer for " + arg);
      }
      if (ec == std::errc::result_out_of_range || copies < 1 || copies > 100000) {
        fail("out of range value for " + arg);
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
      options.sheet_width_in = parse_bench_number_option(next_value(arguments, i, arg), arg);
    } else if (arg == "--max-length") {
      options.max_length_in = parse_bench_number_option(next_value(arguments, i, arg), arg);
    } else if (arg == "--gap") {
      options.gap_in = parse_bench_number_option(next_value(arguments, i, arg), arg);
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
  // message ends the command.
  if (options.recursive) {
    for (const auto& entry : fs::recursive_directory_iterator(options.folder)) keep(entry);
  } else {
    for (const auto& entry : fs::directory_iterator(options.folder)) keep(entry);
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
