#include "nesting/solvers/nest_bench.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "input/decode/image_metadata_probe.h"
#include "nesting/nesting_layout.h"
#include "rip/pipeline/sheet_rip.h"
#include "settings/job_settings_store.h"
#include "settings/settings_file_load.h"

namespace ryn {
namespace {

// The RIP logs and reports progress from its worker threads. Every report line is built first
// and then written whole under one lock, so lines never interleave and keep their order.
class ReportWriter {
 public:
  explicit ReportWriter(std::ostream& stream) : stream_(stream) {}

  template <typename... Parts>
  void line(const Parts&... parts) {
    std::ostringstream text;
    (text << ... << parts);
    text << '\n';
    const std::string whole = text.str();
    std::lock_guard<std::mutex> lock(mutex_);
    stream_.write(whole.data(), static_cast<std::streamsize>(whole.size()));
  }

  void flush() {
    std::lock_guard<std::mutex> lock(mutex_);
    stream_.flush();
  }

 private:
  std::ostream& stream_;
  std::mutex mutex_;
};

const char* on_off(bool value) { return value ? "on" : "off"; }

}  // namespace

int run_nest_bench(const std::vector<std::string>& arguments, std::ostream& out,
                   std::ostream& err) {
  if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
    err << nest_bench_usage_text();
    return 0;
  }
  ReportWriter report(out);
  try {
    const NestBenchOptions options = parse_nest_bench_args(arguments);
    const auto start = std::chrono::steady_clock::now();

    // The command never writes the operator's settings, not even to tidy them.
    const RipSettings settings = load_rip_settings_read_only();
    JobSettings job = load_job_settings_or_throw(settings);
    job = apply_bench_options_to_job_settings(job, options);
    check_bench_job_fits_memory(job, physical_memory_bytes());
    const std::vector<std::filesystem::path> files = collect_png_files(options);

    std::vector<NestItem> items;
    items.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
      const std::string path = files[i].string();
      const ImageMetadata meta = probe_image_metadata_for_path(path);
      const float dpi_x = meta.dpi_x > 0.0f ? meta.dpi_x : 96.0f;
      const float dpi_y = meta.dpi_y > 0.0f ? meta.dpi_y : dpi_x;
      NestItem item;
      item.source_id = "png_" + std::to_string(i);
      item.image_path = path;
      item.width_in = static_cast<float>(meta.width) / dpi_x;
      item.height_in = static_cast<float>(meta.height) / dpi_y;
      item.quantity = options.copies;
      report.line("input ", item.source_id, " qty=", item.quantity, " size_in=", item.width_in,
                  "x", item.height_in, " path=\"", path, "\"");
      if (!meta.resolution_note.empty())
        report.line("warning ", item.source_id, " ", meta.resolution_note);
      items.push_back(std::move(item));
    }

    NestingLayout layout;
    float usable = job.sheet_width_in;
    if (job.sheet_margin_left_in > 0.0f) usable -= job.sheet_margin_left_in;
    if (job.sheet_margin_right_in > 0.0f) usable -= job.sheet_margin_right_in;
    layout.usable_width = std::max(usable, 0.01f);
    layout.max_length = std::max(job.max_length_in, 0.01f);
    layout.gap = job.nesting_gap_in > 0.0f ? job.nesting_gap_in : 0.0f;
    layout.max_sheets = 40;
    const NestLayoutResult result = layout.compute_nesting_layout(items);

    report.line("job head=", print_head_name(job.device.head), " mode=", job.print_mode.id,
                " sheet_width=", job.sheet_width_in, " usable_width=", layout.usable_width,
                " max_length=", job.max_length_in, " gap=", job.nesting_gap_in,
                " icc=", on_off(job.icc.enabled), " white_choke=", on_off(job.white_choke_enabled),
                " white_generation=", white_generation_mode_name(job.white_generation_mode));
    report.line("nest sheets=", result.sheets.size(), " unplaced=", result.unplaced.size(),
                " score=", result.score);
    for (std::size_t s = 0; s < result.sheets.size(); ++s) {
      report.line("sheet ", s + 1, " items=", result.sheets[s].items.size(),
                  " h_in=", result.sheets[s].length_in);
    }
    if (!result.unplaced.empty()) {
      report.flush();
      ReportWriter errors(err);
      for (const UnplacedItem& item : result.unplaced) {
        errors.line("unplaced ", item.id, " source=", item.image_path, " reason=\"", item.reason,
                    "\"");
      }
      errors.flush();
      return 3;
    }

    const RipSettings rip_settings = make_bench_rip_settings(settings, job);
    SheetRipCallbacks callbacks;
    callbacks.log = [&report](const std::string& line) { report.line(line); };
    callbacks.progress = [&report](const ProgressInfo& info) {
      if (!info.text.empty()) report.line("[", info.percent, "%] ", info.text);
    };
    callbacks.forward_process_log = true;
    // The sheet width travels in the job alone (the options clamp it to at least 0.01 in).
    const std::vector<std::string> outputs = rip_sheet_layout(
        result.sheets, options.output_base, rip_settings, job.icc, callbacks, &job, "");

    const auto end = std::chrono::steady_clock::now();
    report.line("outputs=", outputs.size());
    for (const std::string& path : outputs) report.line("output \"", path, "\"");
    report.line("bench_elapsed_s=", std::chrono::duration<double>(end - start).count());
    report.flush();
    return 0;
  } catch (const std::exception& e) {
    report.flush();
    err << "error: " << e.what() << '\n';
    err.flush();
    return 2;
  }
}

}  // namespace ryn
