/*
 * Fingerprints one sheet RIP so that two runs can be compared, and writes the result as JSON. The
 * probe is switched on by a non-empty path, and its recording methods return at once when it is
 * off. Stages must be declared before planes are added, since declaring them starts the running
 * hashes afresh. Planes then extend the per-channel hashes as strips arrive, while the contract
 * and source texts are collected beside them. Writing comes last, because it also reads back and
 * hashes the finished printer file.
 */
#include "rip/pipeline/stage_hash.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>

#include "core/file_ops.h"
#include "core/hash.h"
#include "core/logger.h"
#include "input/decode/image_decode_service.h"
#include "input/decode/image_loader.h"
#include "input/base/source_paths.h"
#include "rip/pipeline/rip_diagnostics.h"
#include "rip/pipeline/stream_rip_config.h"
#include "rip/pipeline/stream_rip_geometry.h"
#include "settings/output_channel.h"

namespace ryn {
namespace {

std::string pad(std::uint32_t n) { return std::string(n, ' '); }

std::string json_quoted(std::string_view text) { return "\"" + json_escape_string(text) + "\""; }

// Hashes are written as quoted strings because a 64-bit value can exceed 2^53, beyond which JSON
// readers that hold numbers as doubles lose digits.
std::string hex_list(const std::vector<std::uint64_t>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) out += ',';
    out += json_quoted(stage_hash_hex16(values[i]));
  }
  return out + "]";
}

std::string number_list(const std::vector<std::uint64_t>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) out += ',';
    out += std::to_string(values[i]);
  }
  return out + "]";
}

// Members of one object, each on its own line at `indent` spaces, commas between them.
class Members {
 public:
  explicit Members(std::uint32_t indent) : indent_(indent) {}
  // The key is escaped but the value is inserted as it stands, so callers quote strings first and
  // pass numbers or nested objects ready made. Keys are not checked for duplicates. No newline
  // follows the last member; the caller adds it with the closing brace.
  void add(std::string_view key, const std::string& value) {
    if (!first_) out_ += ",\n";
    first_ = false;
    out_ += pad(indent_);
    out_ += '"';
    out_ += json_escape_string(key);
    out_ += "\":";
    out_ += value;
  }
  const std::string& text() const { return out_; }

 private:
  std::uint32_t indent_;
  std::string out_;
  bool first_ = true;
};

// An exception with a null or empty message still yields a non-empty text for the JSON member.
std::string error_text(const std::exception& e) {
  const char* what = e.what();
  return (what == nullptr || *what == '\0') ? std::string("unknown") : std::string(what);
}

// Hashes the pixels twice: once as one interleaved byte run, and once split by position within the
// pixel, so a difference can be traced to one of R, G, B or A. An empty image leaves the hashes at
// the basis and the counts at 0.
std::string decoded_bitmap_json(const RgbaImage& image) {
  const std::vector<std::uint8_t>& px = image.pixels;
  std::vector<std::uint64_t> channel_hashes(4, kFnv1a64SystemBasis);
  std::vector<std::uint64_t> channel_nonzero(4, 0);
  std::uint64_t hash = kFnv1a64SystemBasis;
  std::uint64_t nonzero = 0;
  for (std::size_t i = 0; i < px.size(); ++i) {
    const std::uint8_t b = px[i];
    hash = (hash ^ b) * kFnv1a64Prime;
    if (b != 0) ++nonzero;
  }
  // The channel loop stops at the last whole pixel: 10 bytes give 8 here. The hash over the full
  // run above still includes the 2 left over.
  const std::size_t complete = px.size() / 4 * 4;
  for (std::size_t i = 0; i < complete; ++i) {
    const std::size_t c = i & 3;
    channel_hashes[c] = (channel_hashes[c] ^ px[i]) * kFnv1a64Prime;
    if (px[i] != 0) ++channel_nonzero[c];
  }
  // Members sit at 8 spaces and the closing brace at 6 because this object is the value of a
  // member that stage_hash_source_json writes at 6.
  Members m(8);
  m.add("hash_algorithm", json_quoted("fnv1a64"));
  m.add("hash", json_quoted(stage_hash_hex16(hash)));
  m.add("channel_hashes", hex_list(channel_hashes));
  m.add("channel_nonzero_bytes", number_list(channel_nonzero));
  m.add("bytes", std::to_string(px.size()));
  m.add("nonzero_bytes", std::to_string(nonzero));
  m.add("width", std::to_string(image.width));
  m.add("height", std::to_string(image.height));
  m.add("dpi", format_default_double(image.dpi));
  m.add("channels", "4");
  m.add("channel_order", json_quoted("RGBA8"));
  m.add("has_alpha", image.has_alpha ? "true" : "false");
  return "{\n" + m.text() + "\n" + pad(6) + "}";
}

// Describes the coverage bytes as one run without splitting them by channel; samples_per_pixel
// reports the loaded image's channel count, not a layout of these bytes.
std::string white_coverage_json(const LoadedImage& image) {
  const std::vector<std::uint8_t>& w = image.white_coverage;
  std::uint64_t nonzero = 0;
  for (const std::uint8_t b : w) nonzero += b != 0 ? 1 : 0;
  Members m(8);
  m.add("hash_algorithm", json_quoted("fnv1a64"));
  m.add("hash", json_quoted(stage_hash_hex16(fnv1a64_bytes(w.data(), w.size()))));
  m.add("bytes", std::to_string(w.size()));
  m.add("nonzero_bytes", std::to_string(nonzero));
  m.add("width", std::to_string(image.width));
  m.add("height", std::to_string(image.height));
  m.add("samples_per_pixel", std::to_string(image.channel_count));
  m.add("has_alpha", image.has_alpha ? "true" : "false");
  return "{\n" + m.text() + "\n" + pad(6) + "}";
}

// Hash and length of a finished file, read in 64 KiB chunks; the basis and 0 when unreadable.
std::pair<std::uint64_t, std::uint64_t> hash_file(const std::string& path) {
  std::uint64_t hash = kFnv1a64SystemBasis;
  std::uint64_t length = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return {hash, 0};
  std::vector<char> buffer(65536);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // A short final read sets the stream's fail state but still delivers bytes, so the count is
    // taken before the loop tests the stream again. A file of exactly 131072 bytes takes two full
    // reads and a third that returns 0 and ends the loop.
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    hash = fnv1a64_update(hash, buffer.data(), static_cast<std::size_t>(got));
    length += static_cast<std::uint64_t>(got);
  }
  return {hash, length};
}

}  // namespace

std::string stage_hash_hex16(std::uint64_t value) {
  return hash_hex16(value);
}

// Each channel starts from the FNV basis rather than 0, so add_plane can continue it without a
// special first call. A default-built StageHash has 0 channels and therefore ignores planes.
StageHash::StageHash(std::string stage_name, std::uint32_t w, std::uint32_t h,
                     std::uint32_t channel_count)
    : name(std::move(stage_name)),
      width(w),
      height(h),
      channels(channel_count),
      channel_hashes(channel_count, kFnv1a64SystemBasis),
      channel_bytes(channel_count, 0),
      channel_nonzero_bytes(channel_count, 0) {}

// The stored hash is the start value for the next call, so cutting a plane into strips differently
// gives the same result, but feeding the strips in another order does not. Callers must keep to
// the order named in row_order.
void StageHash::add_plane(std::size_t index, std::span<const std::uint8_t> bytes) {
  // The fields are public, so the vector's size is tested as well as the declared count before it
  // is indexed.
  if (index >= channels || index >= channel_hashes.size()) return;
  std::uint64_t hash = channel_hashes[index];
  std::uint64_t nonzero = 0;
  for (const std::uint8_t b : bytes) {
    hash = (hash ^ b) * kFnv1a64Prime;
    nonzero += b != 0 ? 1 : 0;
  }
  channel_hashes[index] = hash;
  channel_bytes[index] += bytes.size();
  channel_nonzero_bytes[index] += nonzero;
}

// Indents its own opening brace, unlike the source and bitmap objects that follow a key, because
// it is written as an array element. At indent 4 the members stand at 6.
std::string StageHash::to_json(std::uint32_t indent) const {
  Members m(indent + 2);
  m.add("name", json_quoted(name));
  m.add("hash_algorithm", json_quoted("fnv1a64"));
  m.add("row_order", json_quoted(row_order));
  m.add("width", std::to_string(width));
  m.add("height", std::to_string(height));
  m.add("channels", std::to_string(channels));
  m.add("channel_hashes", hex_list(channel_hashes));
  m.add("channel_bytes", number_list(channel_bytes));
  m.add("channel_nonzero_bytes", number_list(channel_nonzero_bytes));
  return pad(indent) + "{\n" + m.text() + "\n" + pad(indent) + "}";
}

// An absent path and an empty one both leave the probe off, which turns the later record and write
// calls into no-ops.
StageHashProbe::StageHashProbe(const std::optional<std::string>& json_path) {
  if (json_path && !json_path->empty()) {
    enabled = true;
    path = *json_path;
  }
}

void StageHashProbe::declare_stages(std::uint32_t src_width, std::uint32_t src_height,
                                    std::uint32_t dev_width, std::uint32_t dev_height) {
  if (!enabled) return;
  // The layout stage is measured in source pixels and the final stage in device pixels. Both have
  // five channels, so planes with an index of 5 or more are left out of the hashes.
  layout_stage =
      StageHash("layout_gangsheet_canvas_cmykw_after_white_underbase", src_width, src_height, 5);
  final_stage = StageHash("final_channel_planes_before_prt_writer", dev_width, dev_height, 5);
}

void StageHashProbe::record_run_contract(const StreamRipConfig& config, const PrintMode& mode,
                                         std::uint32_t src_width, std::uint32_t src_height,
                                         std::uint32_t dev_width, std::uint32_t dev_height,
                                         const std::string& output_path,
                                         const std::string& pipeline_path) {
  if (!enabled) return;
  const JobSettings& job = config.job;
  // Both contract maps are ordered by key, so the JSON order does not depend on the order of these
  // assignments. Recording a key again replaces its value.
  contract_texts["pipeline_path"] = pipeline_path;
  contract_texts["output_path"] = output_path;
  contract_texts["output_backend"] = "file";
  contract_texts["device_board"] = device_board_name(job.device.board);
  contract_texts["print_head"] = print_head_name(job.device.head);
  contract_texts["print_mode_id"] = mode.id;
  contract_texts["print_mode_display_name"] = mode.display_name;
  contract_texts["white_generation_mode"] =
      white_generation_mode_token(job.white_generation_mode);
  contract_texts["white_choke_algorithm"] = white_choke_algorithm_name(job.white_choke_algorithm);
  contract_texts["color_resampling_mode"] =
      job.color_resampling_mode == ResamplingMode::hard ? "hard" : "smooth";
  contract_texts["color_resampling_linear_light"] =
      job.color_resampling_linear_light ? "true" : "false";
  contract_texts["white_resampling_mode"] =
      job.white_resampling_mode == ResamplingMode::hard ? "hard" : "smooth";
  contract_texts["icc_enabled"] = job.icc.enabled ? "true" : "false";
  contract_texts["icc_input_rgb_profile"] = job.icc.input_rgb_profile;
  contract_texts["icc_input_cmyk_profile"] = job.icc.input_cmyk_profile;
  contract_texts["icc_output_profile"] = job.icc.output_profile;
  contract_numbers["src_dpi"] = config.src_dpi;
  // Negative mode values are raised to 0 before the cast; -1 would otherwise be written as
  // 18446744073709551615.
  contract_numbers["x_dpi"] = static_cast<std::uint64_t>(std::max(mode.x_dpi, 0));
  contract_numbers["y_dpi"] = static_cast<std::uint64_t>(std::max(mode.y_dpi, 0));
  contract_numbers["passes"] = static_cast<std::uint64_t>(std::max(mode.passes, 0));
  contract_numbers["source_canvas_width_px"] = src_width;
  contract_numbers["source_canvas_height_px"] = src_height;
  contract_numbers["device_width_px"] = dev_width;
  contract_numbers["device_height_px"] = dev_height;
  // Counts the effective channel map of the device, which need not equal the fixed five channels
  // of the hashed stages.
  contract_numbers["output_channels"] =
      effective_output_channel_map(job.device, job.output_channel_map).size();
}

// Exceptions from decoding or loading become members with an _error key instead of leaving this
// function, so an undecodable source still has its path and page in the file. A negative page
// index is written as 0.
std::string stage_hash_source_json(const std::string& source_path, std::int32_t page_index) {
  Members m(6);
  m.add("source_file_path", json_quoted(source_path));
  m.add("page_index", std::to_string(page_index < 0 ? 0 : page_index));
  m.add("source_file_normalized_path", json_quoted(absolute_source_path(source_path)));
  bool decoded = false;
  std::string decoded_json;
  try {
    // The JSON is built in a local text first and the flag set afterwards, so a throw at either
    // step leaves just the error member and skips the white coverage.
    decoded_json = decoded_bitmap_json(default_image_decode_service().decode(source_path));
    decoded = true;
  } catch (const std::exception& e) {
    m.add("decoded_input_bitmap_error", json_quoted(error_text(e)));
  } catch (...) {
    m.add("decoded_input_bitmap_error", json_quoted("unknown"));
  }
  if (decoded) {
    m.add("decoded_input_bitmap", decoded_json);
    try {
      const LoadedImage image = load_image(
          ImageSourceRef{source_path, static_cast<std::uint32_t>(std::max(page_index, 0))});
      m.add("loaded_image_white_coverage", white_coverage_json(image));
    } catch (const std::exception& e) {
      m.add("loaded_image_white_coverage_error", json_quoted(error_text(e)));
    } catch (...) {
      m.add("loaded_image_white_coverage_error", json_quoted("unknown"));
    }
    m.add("normalized_imported_bitmap",
          json_quoted("same as decoded_input_bitmap for this raster probe"));
  }
  return pad(4) + "{\n" + m.text() + "\n" + pad(4) + "}";
}

// Decodes each distinct path and page once, in the order of first appearance: ten copies of one
// page give one entry, pages 0 and 1 of a file give two. Items without a path are skipped.
void StageHashProbe::record_sources(const Sheet& sheet) {
  if (!enabled) return;
  std::set<std::pair<std::string, std::int32_t>> seen;
  for (const SheetItem& item : sheet.items) {
    if (item.image_path.empty()) continue;
    if (!seen.insert({item.image_path, item.page_index}).second) continue;
    sources.push_back(stage_hash_source_json(item.image_path, item.page_index));
  }
}

void write_stage_hash_json(const StageHashProbe& probe, const std::string& output_path) {
  if (!probe.enabled || probe.path.empty()) return;
  std::error_code ec;
  std::filesystem::path parent = std::filesystem::path(probe.path).parent_path();
  // The error code is ignored here; a directory that could not be made shows up as a failed write
  // below, which is logged.
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);

  // Reads the printer file from disk, so the writer must have finished it before this function is
  // called.
  const auto [file_hash, file_bytes] = hash_file(output_path);

  std::string contract;
  {
    Members m(4);
    for (const auto& [key, value] : probe.contract_texts) m.add(key, json_quoted(value));
    for (const auto& [key, value] : probe.contract_numbers) m.add(key, std::to_string(value));
    contract = "{\n" + m.text() + "\n" + pad(2) + "}";
  }
  // Without sources this still closes to an empty array, so the document stays valid JSON.
  std::string sources = "[\n";
  for (std::size_t i = 0; i < probe.sources.size(); ++i) {
    if (i != 0) sources += ",\n";
    sources += probe.sources[i];
  }
  sources += "\n" + pad(2) + "]";
  // The layout stage comes first and the final stage second; the array order is fixed here,
  // independent of which stage received planes first.
  const std::string stages = "[\n" + probe.layout_stage.to_json(4) + ",\n" +
                             probe.final_stage.to_json(4) + "\n" + pad(2) + "]";
  Members final_bytes(4);
  final_bytes.add("path", json_quoted(output_path));
  final_bytes.add("hash", json_quoted(stage_hash_hex16(file_hash)));
  final_bytes.add("bytes", std::to_string(file_bytes));

  Members top(2);
  top.add("schema_version", "1");
  top.add("hash_algorithm", json_quoted("fnv1a64"));
  top.add("runtime_contract", contract);
  top.add("sources", sources);
  top.add("stages", stages);
  top.add("final_prt_bytes", "{\n" + final_bytes.text() + "\n" + pad(2) + "}");
  const std::string text = "{\n" + top.text() + "\n}\n";

  // Several sheets of a run write the same path: each publishes a complete file by rename, so
  // the file that remains is always one whole file of one sheet.
  const FileOpResult result = atomic_write_file(probe.path, text);
  if (!result.ok) Logger::warn("StreamRip: cannot write stage hash JSON: ", probe.path);
}

}  // namespace ryn
