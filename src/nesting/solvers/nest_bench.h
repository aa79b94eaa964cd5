#pragma once

// `qelvo_gui --nest-bench`: nests the PNG files of a folder as rectangles onto roll sheets, rips
// the sheets into printer files and prints a plain-text report with the elapsed time. It starts
// from the operator's saved settings, overrides only what its options name and never writes a
// settings file.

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

// Each throws std::runtime_error with the command's own messages.
NestBenchOptions parse_nest_bench_args(const std::vector<std::string>& arguments);
float parse_bench_number_option(const std::string& value, const std::string& option);
std::vector<std::filesystem::path> collect_png_files(const NestBenchOptions& options);
JobSettings apply_bench_options_to_job_settings(JobSettings job, const NestBenchOptions& options);
RipSettings make_bench_rip_settings(const RipSettings& settings, const JobSettings& job);

// The usage text written for a lone --help or -h.
const char* nest_bench_usage_text();

}  // namespace ryn
