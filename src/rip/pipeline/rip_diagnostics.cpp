/*
 * Turns a filled StreamRipProfile into two texts, a key=value line for the log and a one-line JSON
 * object that can be appended to a file. Durations stay in nanoseconds in the profile and become
 * milliseconds just before they are formatted. JsonLine builds the object in call order, passing
 * string values through json_escape_string, and numbers are formatted under the classic locale.
 * Warnings about refused environment overrides are a separate path. Threads share two things here,
 * the set of names already warned about and the append to the JSONL file, and each has its own
 * process-wide mutex.
 */
#include "rip/pipeline/rip_diagnostics.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <locale>
#include <mutex>
#include <set>
#include <sstream>

#include "core/ascii.h"
#include "core/logger.h"

namespace ryn {
namespace {

// Dividing by a floating-point million keeps the part below a millisecond: 1500000 ns becomes 1.5.
// The signed form serves the stage timings; ms_u serves the unsigned writer and compositor
// counters, so neither kind changes sign on the way.
double ms(std::int64_t ns) { return static_cast<double>(ns) / 1000000.0; }
double ms_u(std::uint64_t ns) { return static_cast<double>(ns) / 1000000.0; }

const char* bool_text(bool value) { return value ? "true" : "false"; }

// The array is indexed by the enumerator's value, so the order of CompositorStat and the order in
// which the array is filled must stay the same.
std::uint64_t comp(const StreamRipProfile& p, CompositorStat stat) {
  return p.compositor[static_cast<std::size_t>(stat)];
}

// One lock covers appends to whatever path is given, within this process. As a function-local
// static it is constructed on first use, which the language makes safe when several threads arrive
// together.
std::mutex& jsonl_mutex() {
  static std::mutex m;
  return m;
}

// Builds a JSON object on one line without white space.
class JsonLine {
 public:
  // Only the value is escaped. Keys go out as they are, so a key must not contain a quote, a
  // backslash or a control character.
  void text(const char* key, std::string_view value) {
    open(key);
    out_ += '"';
    out_ += json_escape_string(value);
    out_ += '"';
  }
  // Writes the integer in full, so a count above 2^53 is exact in the text even if a reader that
  // parses numbers as doubles rounds it.
  void number(const char* key, std::uint64_t value) {
    open(key);
    out_ += std::to_string(value);
  }
  // Takes a std::string because the per-channel keys are put together at run time. The pointer
  // handed to open is used only during that call, so a temporary key is fine.
  void millis(const std::string& key, double value) {
    open(key.c_str());
    out_ += format_default_double(value);
  }
  void boolean(const char* key, bool value) {
    open(key);
    out_ += bool_text(value);
  }
  // Returns a copy with the closing brace and leaves out_ open. At least one member must have been
  // added before, because the opening brace is written by the first call of open.
  std::string finish() { return out_ + "}"; }

 private:
  // Every member starts here. first_ chooses between the brace that opens the object and the comma
  // that separates members, so adding a and then b gives {"a":1,"b":2 before finish closes it.
  void open(const char* key) {
    out_ += first_ ? "{" : ",";
    first_ = false;
    out_ += '"';
    out_ += key;
    out_ += "\":";
  }
  std::string out_;
  bool first_ = true;
};

}  // namespace

// The set lives as long as the process, so a second sheet or another thread that reports the same
// name adds nothing to the log. Names are compared exactly, and an empty one is remembered like
// the others but shown as <unknown>.
void warn_ignored_rip_output_env_override(std::string_view name) {
  static std::mutex mutex;
  static std::set<std::string> warned;
  {
    // Lookup and insertion are one step under the lock, so of two threads reporting the same name
    // just one gets past the return. The block ends before the logger is called, which keeps the
    // lock out of the logging.
    std::lock_guard<std::mutex> lock(mutex);
    if (!warned.insert(std::string(name)).second) return;
  }
  Logger::warn("RIP output env override ignored in production/release: ",
               name.empty() ? std::string_view("<unknown>") : name,
               " (enable RYN_ENABLE_RIP_DEBUG_ENV_OVERRIDES or RYN_RIP_ALLOW_OUTPUT_ENV_OVERRIDES "
               "for dev builds)");
}

void warn_if_rip_output_env_override_set(bool set, const char* name) {
  if (set) warn_ignored_rip_output_env_override(name);
}

// Both flags are looked at independently, so a run with both set gives two warnings, and each name
// is still held back if it was reported earlier.
void warn_refused_image_overrides(const RipRefusedOutputOverrides& refused) {
  warn_if_rip_output_env_override_set(refused.force_full_load_images,
                                      "RYN_RIP_FORCE_FULL_LOAD_IMAGES");
  warn_if_rip_output_env_override_set(refused.force_low_memory_images,
                                      "RYN_RIP_FORCE_LOW_MEMORY_IMAGES");
}

// Escapes what JSON forbids inside a string: quotes, backslashes and bytes below 32. Bytes from
// 128 up pass through unchanged, so UTF-8 text stays UTF-8, and the input is not checked for being
// valid UTF-8.
std::string json_escape_string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Leaves room for a few escapes without a second allocation; the string still grows if there are
  // more.
  out.reserve(text.size() + 8);
  for (const char ch : text) {
    // Where char is signed, a byte of 128 or more would be negative, pass the test for control
    // characters below and index kHex out of range. The unsigned value prevents both.
    const auto b = static_cast<unsigned char>(ch);
    switch (b) {
      case 8:
        out += "\\b";
        break;
      case 9:
        out += "\\t";
        break;
      case 10:
        out += "\\n";
        break;
      case 12:
        out += "\\f";
        break;
      case 13:
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (b < 32) {
          out += "\\u00";
          out += kHex[b >> 4];
          out += kHex[b & 15];
        } else {
          out += ch;
        }
    }
  }
  return out;
}

// The stream gets the classic locale so that a global locale with a decimal comma or digit
// grouping cannot change the text: 1234.5 is always 1234.500.
std::string format_fixed3(double value) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << std::fixed << std::setprecision(3) << value;
  return out.str();
}

// Trailing zeros are dropped and large values switch to an exponent: 1.5 stays 1.5, while
// 1234567.0 becomes 1.23457e+06, which is still a valid JSON number.
std::string format_default_double(double value) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << value;
  return out.str();
}

std::string format_rip_profile_line(const StreamRipProfile& p, const std::string& output_path) {
  std::ostringstream o;
  // Covers the integers written straight to this stream, which a grouping locale would otherwise
  // split with separators. The two lambdas format through streams of their own.
  o.imbue(std::locale::classic());
  auto t = [](std::int64_t ns) { return format_fixed3(ms(ns)); };
  auto tu = [](std::uint64_t ns) { return format_fixed3(ms_u(ns)); };
  // Some keys differ from those of the JSON line for the same field, such as
  // final_dropmap_unique_keys here and final_dropmap_unique_render_keys there. Anything that reads
  // both outputs needs both spellings.
  o << "StreamRip profile: path=" << (p.streaming ? "streaming" : "full_buffer")
    << " parallel_channels=" << bool_text(p.parallel_channels)
    << " rip_pipeline=" << final_dropmap_pipeline_mode_name(p.rip_pipeline)
    << " final_dropmap_resolved="
    << final_dropmap_pipeline_mode_name(p.final_dropmap_resolved_pipeline)
    << " final_dropmap_planner_ran=" << bool_text(p.final_dropmap_planner_ran)
    << " final_dropmap_forced_legacy=" << bool_text(p.final_dropmap_forced_legacy)
    << " final_dropmap_reason=" << p.final_dropmap_decision_reason
    << " final_dropmap_planner_ms=" << t(p.final_dropmap_planner_ns)
    << " final_dropmap_unique_keys=" << p.final_dropmap_unique_render_keys
    << " final_dropmap_reusable_groups=" << p.final_dropmap_reusable_groups
    << " final_dropmap_reusable_placements=" << p.final_dropmap_reusable_placements
    << " final_dropmap_active_ms=" << t(p.final_dropmap_active_ns)
    << " final_dropmap_reference_blocks=" << p.final_dropmap_reference_block_builds
    << " final_dropmap_canonical_groups=" << p.final_dropmap_canonical_group_builds
    << " final_dropmap_reused_placements=" << p.final_dropmap_reused_placements
    << " final_dropmap_screened_source_pixels=" << p.final_dropmap_screened_source_pixels
    << " final_dropmap_scatter_bytes=" << p.final_dropmap_scatter_bytes
    << " final_dropmap_reference_peak_bytes=" << p.final_dropmap_reference_peak_bytes
    << " final_dropmap_assembler_peak_bytes=" << p.final_dropmap_assembler_peak_bytes
    << " final_dropmap_prepare_ms=" << t(p.final_dropmap_prepare_ns)
    << " final_dropmap_screen_work_ms=" << t(p.final_dropmap_screen_work_ns)
    << " final_dropmap_finish_ms=" << t(p.final_dropmap_finish_ns)
    << " final_dropmap_assembler_init_ms=" << t(p.final_dropmap_assembler_init_ns)
    << " final_dropmap_scatter_ms=" << t(p.final_dropmap_scatter_ns)
    << " final_dropmap_cache_hits=" << p.final_dropmap_cache_hits
    << " final_dropmap_cache_misses=" << p.final_dropmap_cache_misses
    << " final_dropmap_cache_builds=" << p.final_dropmap_cache_builds
    << " final_dropmap_cache_evictions=" << p.final_dropmap_cache_evictions
    << " final_dropmap_cache_peak_bytes=" << p.final_dropmap_cache_peak_bytes
    << " final_dropmap_cache_budget_bytes=" << p.final_dropmap_cache_budget_bytes << " output=\""
    << output_path << "\""
    << " src_px=" << p.src_width_px << "x" << p.src_height_px << " dev_px=" << p.dev_width_px << "x"
    << p.dev_height_px << " strips=" << static_cast<std::uint32_t>(p.strip_count)
    << " source_strip_pixels=" << p.source_strip_pixels
    << " device_channel_pixels=" << p.device_channel_pixels << " total_ms=" << t(p.total_ns)
    << " compose_ms=" << t(p.compose_ns) << " occupancy_ms=" << t(p.occupancy_ns)
    << " choke_context_ms=" << t(p.choke_context_ns)
    << " full_buffer_copy_ms=" << t(p.full_buffer_copy_ns);
  // The number in the key is the position in the vector, not a channel id. Two entries give
  // rip_ch0_ms and rip_ch1_ms, and an empty vector adds nothing.
  for (std::size_t i = 0; i < p.rip_channel_ns.size(); ++i) {
    o << " rip_ch" << i << "_ms=" << t(p.rip_channel_ns[i]);
  }
  // The compositor entries whose names end in _ms hold nanoseconds in the array, so they go
  // through tu, while the counts are printed as stored.
  o << " writer_ms=" << t(p.writer_ns) << " finalize_ms=" << t(p.finalize_ns)
    << " comp_items_seen=" << comp(p, CompositorStat::comp_items_seen)
    << " comp_items_blitted=" << comp(p, CompositorStat::comp_items_blitted)
    << " comp_lowmem_items=" << comp(p, CompositorStat::comp_lowmem_items)
    << " comp_full_load_items=" << comp(p, CompositorStat::comp_full_load_items)
    << " comp_pixels_written=" << comp(p, CompositorStat::comp_pixels_written)
    << " comp_blit_ms=" << tu(comp(p, CompositorStat::comp_blit_ms))
    << " comp_source_open_ms=" << tu(comp(p, CompositorStat::comp_source_open_ms))
    << " comp_source_read_ms=" << tu(comp(p, CompositorStat::comp_source_read_ms))
    << " comp_image_load_ms=" << tu(comp(p, CompositorStat::comp_image_load_ms))
    << " comp_icc_init_ms=" << tu(comp(p, CompositorStat::comp_icc_init_ms))
    << " comp_color_convert_ms=" << tu(comp(p, CompositorStat::comp_color_convert_ms))
    << " comp_white_classify_ms=" << tu(comp(p, CompositorStat::comp_white_classify_ms))
    << " comp_white_classify_hits=" << comp(p, CompositorStat::comp_white_classify_hits)
    << " comp_white_classify_misses=" << comp(p, CompositorStat::comp_white_classify_misses)
    << " comp_white_underbase_ms=" << tu(comp(p, CompositorStat::comp_white_underbase_ms))
    << " writer_rows=" << p.writer_rows << " writer_bytes=" << p.writer_bytes
    << " writer_pack_ms=" << tu(p.writer_pack_ns) << " writer_file_ms=" << tu(p.writer_file_ns);
  return o.str();
}

std::string rip_profile_json_line(const StreamRipProfile& p, const std::string& output_path) {
  // Members appear in the order of the calls below, and JsonLine does not look for duplicates, so
  // a new member needs a key not used yet.
  JsonLine j;
  j.number("schema_version", 2);
  j.text("kind", "stream_rip_profile");
  j.text("output_path", output_path);
  j.text("path", p.streaming ? "streaming" : "full_buffer");
  j.boolean("parallel_channels", p.parallel_channels);
  j.text("rip_pipeline", final_dropmap_pipeline_mode_name(p.rip_pipeline));
  j.text("final_dropmap_resolved_pipeline",
         final_dropmap_pipeline_mode_name(p.final_dropmap_resolved_pipeline));
  j.boolean("final_dropmap_planner_ran", p.final_dropmap_planner_ran);
  j.boolean("final_dropmap_forced_legacy", p.final_dropmap_forced_legacy);
  j.text("final_dropmap_decision_reason", p.final_dropmap_decision_reason);
  j.millis("final_dropmap_planner_ms", ms(p.final_dropmap_planner_ns));
  // This count, the three planner estimates below and compose_calls are reported in the JSON line
  // only; the log line leaves them out.
  j.number("final_dropmap_planner_items", p.final_dropmap_planner_items);
  j.number("final_dropmap_unique_render_keys", p.final_dropmap_unique_render_keys);
  j.number("final_dropmap_reusable_groups", p.final_dropmap_reusable_groups);
  j.number("final_dropmap_reusable_placements", p.final_dropmap_reusable_placements);
  j.number("final_dropmap_estimated_rip_source_pixels",
           p.final_dropmap_estimated_rip_source_pixels);
  j.number("final_dropmap_estimated_avoided_source_pixels",
           p.final_dropmap_estimated_avoided_source_pixels);
  j.number("final_dropmap_estimated_copy_bytes", p.final_dropmap_estimated_copy_bytes);
  j.millis("final_dropmap_active_ms", ms(p.final_dropmap_active_ns));
  j.number("final_dropmap_reference_block_builds", p.final_dropmap_reference_block_builds);
  j.number("final_dropmap_canonical_group_builds", p.final_dropmap_canonical_group_builds);
  j.number("final_dropmap_reused_placements", p.final_dropmap_reused_placements);
  j.number("final_dropmap_screened_source_pixels", p.final_dropmap_screened_source_pixels);
  j.number("final_dropmap_scatter_bytes", p.final_dropmap_scatter_bytes);
  j.number("final_dropmap_reference_peak_bytes", p.final_dropmap_reference_peak_bytes);
  j.number("final_dropmap_assembler_peak_bytes", p.final_dropmap_assembler_peak_bytes);
  j.millis("final_dropmap_prepare_ms", ms(p.final_dropmap_prepare_ns));
  j.millis("final_dropmap_screen_work_ms", ms(p.final_dropmap_screen_work_ns));
  j.millis("final_dropmap_finish_ms", ms(p.final_dropmap_finish_ns));
  j.millis("final_dropmap_assembler_init_ms", ms(p.final_dropmap_assembler_init_ns));
  j.millis("final_dropmap_scatter_ms", ms(p.final_dropmap_scatter_ns));
  j.number("final_dropmap_cache_hits", p.final_dropmap_cache_hits);
  j.number("final_dropmap_cache_misses", p.final_dropmap_cache_misses);
  j.number("final_dropmap_cache_builds", p.final_dropmap_cache_builds);
  j.number("final_dropmap_cache_evictions", p.final_dropmap_cache_evictions);
  j.number("final_dropmap_cache_peak_bytes", p.final_dropmap_cache_peak_bytes);
  j.number("final_dropmap_cache_budget_bytes", p.final_dropmap_cache_budget_bytes);
  j.number("src_width_px", p.src_width_px);
  j.number("src_height_px", p.src_height_px);
  j.number("dev_width_px", p.dev_width_px);
  j.number("dev_height_px", p.dev_height_px);
  j.number("strip_count", static_cast<std::uint32_t>(p.strip_count));
  j.number("source_strip_pixels", p.source_strip_pixels);
  j.number("device_channel_pixels", p.device_channel_pixels);
  j.millis("total_ms", ms(p.total_ns));
  j.millis("compose_ms", ms(p.compose_ns));
  j.millis("occupancy_ms", ms(p.occupancy_ns));
  j.millis("choke_context_ms", ms(p.choke_context_ns));
  j.millis("full_buffer_copy_ms", ms(p.full_buffer_copy_ns));
  for (std::size_t i = 0; i < p.rip_channel_ns.size(); ++i) {
    j.millis("rip_ch" + std::to_string(i) + "_ms", ms(p.rip_channel_ns[i]));
  }
  j.millis("writer_ms", ms(p.writer_ns));
  j.millis("finalize_ms", ms(p.finalize_ns));
  j.number("compose_calls", comp(p, CompositorStat::compose_calls));
  j.number("comp_items_seen", comp(p, CompositorStat::comp_items_seen));
  j.number("comp_items_blitted", comp(p, CompositorStat::comp_items_blitted));
  j.number("comp_lowmem_items", comp(p, CompositorStat::comp_lowmem_items));
  j.number("comp_full_load_items", comp(p, CompositorStat::comp_full_load_items));
  j.number("comp_pixels_written", comp(p, CompositorStat::comp_pixels_written));
  // As in the log line, the entry is in nanoseconds despite its name and needs ms_u; passing it to
  // number would report a value a million times too large.
  j.millis("comp_blit_ms", ms_u(comp(p, CompositorStat::comp_blit_ms)));
  j.millis("comp_source_open_ms", ms_u(comp(p, CompositorStat::comp_source_open_ms)));
  j.millis("comp_source_read_ms", ms_u(comp(p, CompositorStat::comp_source_read_ms)));
  j.millis("comp_image_load_ms", ms_u(comp(p, CompositorStat::comp_image_load_ms)));
  j.millis("comp_icc_init_ms", ms_u(comp(p, CompositorStat::comp_icc_init_ms)));
  j.millis("comp_color_convert_ms", ms_u(comp(p, CompositorStat::comp_color_convert_ms)));
  j.millis("comp_white_classify_ms", ms_u(comp(p, CompositorStat::comp_white_classify_ms)));
  j.number("comp_white_classify_hits", comp(p, CompositorStat::comp_white_classify_hits));
  j.number("comp_white_classify_misses", comp(p, CompositorStat::comp_white_classify_misses));
  j.millis("comp_white_underbase_ms", ms_u(comp(p, CompositorStat::comp_white_underbase_ms)));
  j.number("writer_rows", p.writer_rows);
  j.number("writer_bytes", p.writer_bytes);
  j.millis("writer_pack_ms", ms_u(p.writer_pack_ns));
  j.millis("writer_file_ms", ms_u(p.writer_file_ns));
  return j.finish();
}

void write_rip_profile_jsonl(const StreamRipProfile& profile, const std::string& output_path,
                             const std::optional<std::string>& jsonl_path) {
  // A missing path and an empty one both mean that no file is wanted, so the function returns
  // without building the line.
  if (!jsonl_path || jsonl_path->empty()) return;
  const std::string& path = *jsonl_path;
  std::string error;
  try {
    // The line and its line feed are built before the lock is taken and written with one call
    // under it, so threads of this process cannot mix their lines and hold the lock only for the
    // file work.
    const std::string line = rip_profile_json_line(profile, output_path) + "\n";
    std::lock_guard<std::mutex> lock(jsonl_mutex());
    // Append mode keeps the lines of earlier sheets, and binary mode keeps the line feed a single
    // byte on Windows. The file is opened anew for each sheet.
    std::ofstream out(path, std::ios::binary | std::ios::app);
    if (!out.is_open()) {
      error = "cannot open";
    } else {
      out.write(line.data(), static_cast<std::streamsize>(line.size()));
      // Flushing here brings buffered write errors to light before the state is tested, so they
      // are told apart from an error that shows up only on closing.
      out.flush();
      if (!out.good()) error = "write or flush failed";
      out.close();
      // The first error is kept: a close that fails after a failed write does not replace the
      // earlier message.
      if (out.fail() && error.empty()) error = "close failed";
    }
  } catch (const std::exception& e) {
    error = e.what();
  }
  // Reached after the lock has been released. A failed append costs only this warning and the
  // caller is not told of it.
  if (!error.empty()) {
    Logger::warn("StreamRip profile: ", error, " for RYN_RIP_PROFILE_JSONL path: ", path);
  }
}

}  // namespace ryn
