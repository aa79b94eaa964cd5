#pragma once

// A workspace of big nests as a day's work leaves them, for the program tests and benchmarks of
// big lists: nests of small pictures, each of its own colour at 300 dpi (24 x 18 px, 0.080 x
// 0.060 in), their rows in the workspace file the program restores at start. A picture may be
// grown to a print job's size by a private chunk of zeros written as a hole (every look at such
// a source reads 64 KiB at each end, and the disk holds none of it), and a nest may have come
// from the hot folder (each member managed for its own source). Header only.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "hotfolder/source_state.h"
#include "input/base/source_identity.h"
#include "input/codecs/png_codec.h"
#include "support/file_bytes.h"

namespace qelvo_test {

// A small picture of its own colour at 300 dpi.
inline bool write_nest_picture(const std::filesystem::path& path, std::uint32_t index,
                               std::string* error) {
  constexpr std::uint32_t w = 24, h = 18;
  std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = static_cast<std::uint8_t>(index);
    rgba[i + 1] = static_cast<std::uint8_t>(index >> 8);
    rgba[i + 2] = 200;
    rgba[i + 3] = 255;
  }
  return ryn::write_png_rgba(path.string(), w, h, 300.0f, rgba, error);
}

// The CRC of a PNG chunk of type `type` holding `zeros` zero bytes.
inline std::uint32_t png_zero_chunk_crc(const std::string& type, std::uint64_t zeros) {
  const auto step = [](std::uint32_t crc, std::uint8_t byte) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    return crc;
  };
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char c : type) crc = step(crc, static_cast<std::uint8_t>(c));
  for (std::uint64_t i = 0; i < zeros; ++i) crc = step(crc, 0);
  return crc ^ 0xFFFFFFFFu;
}

// The picture at `path` grown by a private chunk "qeLv" of `bytes` zeros before its end, the
// zeros a hole; `crc` is png_zero_chunk_crc("qeLv", bytes).
inline bool pad_picture(const std::filesystem::path& path, std::uint32_t bytes, std::uint32_t crc) {
  std::string png = read_all(path);
  if (png.size() < 12) return false;
  const std::string end = png.substr(png.size() - 12);  // IEND
  png.resize(png.size() - 12);
  const auto be32 = [](std::uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << png << be32(bytes) << "qeLv";
  out.seekp(bytes, std::ios::cur);
  out << be32(crc) << end;
  return out.good();
}

struct NestWorkspace {
  std::vector<std::string> titles;   // one nest each: "nest:1", "nest:2", ...
  std::size_t files = 0;             // pictures in each nest
  std::uint32_t padding = 0;         // bytes each picture is grown by (0: none)
  bool from_hot_folder = false;      // each member managed for its own source
};

// Writes the pictures into `work` ("art<nest>_<i>.png") and the workspace into `file`, the first
// nest selected. The answer maps each member's row id ("nestfile:<nest>:file:<id>") to its
// picture; empty, with `error` said, when a picture could not be written.
inline std::map<std::string, std::filesystem::path> write_nest_workspace(
    const std::filesystem::path& work, const std::filesystem::path& file, const NestWorkspace& nests,
    std::string* error) {
  namespace fs = std::filesystem;
  using nlohmann::json;
  const std::uint32_t crc = nests.padding > 0 ? png_zero_chunk_crc("qeLv", nests.padding) : 0;
  json rows = json::array();
  for (std::size_t n = 1; n <= nests.titles.size(); ++n) {
    rows.push_back(json{{"id", "nest:" + std::to_string(n)},
                        {"kind", "nest"},
                        {"title", nests.titles[n - 1]},
                        {"nest_mode", "box"}});
  }
  std::map<std::string, fs::path> members;
  for (std::size_t n = 1; n <= nests.titles.size(); ++n) {
    for (std::size_t i = 0; i < nests.files; ++i) {
      const std::string id =
          "nestfile:" + std::to_string(n) + ":file:" + std::to_string(n * nests.files + i);
      const fs::path picture = work / ("art" + std::to_string(n) + "_" + std::to_string(i) + ".png");
      if (!write_nest_picture(picture, static_cast<std::uint32_t>(i), error) ||
          (nests.padding > 0 && !pad_picture(picture, nests.padding, crc))) {
        if (error != nullptr && error->empty()) *error = "cannot write " + picture.string();
        return {};
      }
      members[id] = picture;
      json row{{"id", id},
               {"kind", "nest_file"},
               {"parent_id", "nest:" + std::to_string(n)},
               {"title", picture.filename().string()},
               {"thumbnail_path", picture.string()},
               {"quantity", 1}};
      if (nests.from_hot_folder) {
        // The identity the hot folder's import recorded: its source is deleted or marked
        // processed with its last row.
        const ryn::SourceIdentitySnapshot identity = ryn::snapshot_from_observation(
            ryn::normalize_source_path(picture.string()), ryn::snapshot_source_identity(picture.string()));
        row["source_lifecycle_managed"] = true;
        row["source_identity"] = ryn::source_identity_to_json(identity);
      }
      rows.push_back(std::move(row));
    }
  }
  fs::create_directories(file.parent_path());
  std::ofstream(file) << json{{"next_id", (nests.titles.size() + 1) * nests.files + 2},
                              {"rows", rows},
                              {"selected_preparation_ids", {"nest:1"}}}
                             .dump();
  return members;
}

}  // namespace qelvo_test
