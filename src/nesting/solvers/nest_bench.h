#pragma once

// `qelvo_gui --nest-bench`: nests the PNG files of a folder as rectangles onto roll sheets, rips
// the sheets into printer files and prints a plain-text report with the elapsed time. It starts
// from the operator's saved settings, overrides only what its options name and never writes a
// settings file.

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "settings/device_catalog.h"
#include "settings/job_settings.h"
#include "settings/rip_settings.h"

namespace ryn {

struct NestBenchOptions {
  std::filesystem::path folder;
  std::string output_base;  // output path and base name of the printer files, no extension
  int copies = 1;
  bool recursive = false;
  bool no_icc = false;
  bool no_choke = false;
  bool white_generation_set = false;
  WhiteGenerationMode white_generation = WhiteGenerationMode::Auto;
  bool head_set = false;
  PrintHead head = PrintHead::i3200;
  std::string mode;           // empty: not given
  float sheet_width_in = 0;   // applied only when > 0
  float max_length_in = 0;    // applied only when > 0
  float gap_in = -1;          // applied only when >= 0
};

// Exit codes: 0 ripped (or help shown), 2 any error, 3 an item was left unplaced.
int run_nest_bench(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

// The values the options accept: the ranges of the settings the options override (the
// settings file accepts the same), and at most 100000 copies per file.
inline constexpr double kSheetWidthRangeIn[2] = {0.01, 500.0};
inline constexpr double kMaxLengthRangeIn[2] = {0.01, 10000.0};
inline constexpr double kNestingGapRangeIn[2] = {0.0, 100.0};
inline constexpr long long kMaxBenchCopies = 100000;

// Each throws std::runtime_error with the command's own messages. A value outside its range is
// refused with the value as given and the range: "out of range value for --gap: 101 (allowed
// 0..100)".
NestBenchOptions parse_nest_bench_args(const std::vector<std::string>& arguments);
float parse_bench_number_option(const std::string& value, const std::string& option, double low,
                                double high);
std::vector<std::filesystem::path> collect_png_files(const NestBenchOptions& options);
JobSettings apply_bench_options_to_job_settings(JobSettings job, const NestBenchOptions& options);
RipSettings make_bench_rip_settings(const RipSettings& settings, const JobSettings& job);

// A lower bound of the memory one sheet of the job takes while it is ripped (from the sheet
// width and the print mode), and the refusal, before any file is read, of a job whose bound
// exceeds the machine's memory: "job too large for memory: a sheet <w> in wide at <x> x <y> dpi
// needs at least <n> MiB to rip, this machine has <m> MiB". A memory size of 0 (unknown) passes.
std::uint64_t estimate_bench_sheet_rip_bytes(const JobSettings& job);
void check_bench_job_fits_memory(const JobSettings& job, std::uint64_t physical_bytes);
std::uint64_t physical_memory_bytes();

// The usage text written for a lone --help or -h.
const char* nest_bench_usage_text();

}  // namespace ryn
