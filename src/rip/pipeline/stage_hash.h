#pragma once

// The stage-hash collector of one sheet RIP: FNV-1a hashes and byte counts of the composed sheet
// planes and of the drop maps handed to the printer-file writer, descriptions of every decoded
// source, the run contract, and the hash of the finished printer file. Switched on by
// RYN_RIP_STAGE_HASH_JSON (the path of the file to write); used for regression comparison.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "nesting/sheet_layout.h"
#include "settings/device_catalog.h"

namespace ryn {

struct StreamRipConfig;

struct StageHash {
  std::string name;
  std::string row_order = "writer_bottom_to_top";
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t channels = 0;
  std::vector<std::uint64_t> channel_hashes;
  std::vector<std::uint64_t> channel_bytes;
  std::vector<std::uint64_t> channel_nonzero_bytes;

  StageHash() = default;
  StageHash(std::string stage_name, std::uint32_t w, std::uint32_t h, std::uint32_t channel_count);

  // Continues channel `index` over `bytes`; an index at or beyond `channels` is ignored.
  void add_plane(std::size_t index, std::span<const std::uint8_t> bytes);
  std::string to_json(std::uint32_t indent) const;
};

class StageHashProbe {
 public:
  // Enabled when `json_path` (RYN_RIP_STAGE_HASH_JSON) names a file.
  explicit StageHashProbe(const std::optional<std::string>& json_path = std::nullopt);

  bool enabled = false;
  std::string path;
  std::vector<std::string> sources;
  std::map<std::string, std::string> contract_texts;
  std::map<std::string, std::uint64_t> contract_numbers;
  StageHash layout_stage;
  StageHash final_stage;

  void declare_stages(std::uint32_t src_width, std::uint32_t src_height, std::uint32_t dev_width,
                      std::uint32_t dev_height);
  void record_run_contract(const StreamRipConfig& config, const PrintMode& print_mode,
                           std::uint32_t src_width, std::uint32_t src_height,
                           std::uint32_t dev_width, std::uint32_t dev_height,
                           const std::string& output_path, const std::string& pipeline_path);
  void record_sources(const Sheet& sheet);
};

// 16 lower-case hexadecimal digits.
std::string stage_hash_hex16(std::uint64_t value);

// The source text of one source page (record_sources' element).
std::string stage_hash_source_json(const std::string& source_path, std::int32_t page_index);

// Writes the stage-hash file for the published printer file at `output_path` (when enabled).
// The file is replaced atomically; a failure is logged at WARN and never thrown.
void write_stage_hash_json(const StageHashProbe& probe, const std::string& output_path);

}  // namespace ryn
