/*
 * Builds sets of named integer tables and writes them to a binary file. zero_tables makes the set,
 * table_named lets a test change single tables, and write_table_asset then stores them and returns
 * the matching TableAssetSpec. The order of the vector is the order in the file and in the
 * declaration.
 */
#pragma once

// Full-size error-diffusion table assets written by the test: every table zero unless the test
// sets entries.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "rip/engine/diffusion_tables.h"

namespace qelvo_test {

using NamedTables = std::vector<std::pair<std::string, std::vector<std::int32_t>>>;

inline NamedTables zero_tables(bool strong_a) {
  const std::size_t seed = strong_a ? 67840 : 44544;
  const std::vector<std::string> names =
      strong_a ? std::vector<std::string>{"init_a", "init_b", "short_adjust", "short_run", "split_100", "high_a",
                                          "high_b", "low_a", "low_b"}
               : std::vector<std::string>{"init_a", "init_b", "short_adjust", "short_run", "split_100", "high_side",
                                          "high_vertical", "low_vertical", "low_side"};
  // Matched to names by position, so both lists must keep the same order and length.
  const std::vector<std::size_t> sizes{seed, seed, 256, 256, 100, 256, 256, 151, 151};
  NamedTables tables;
  for (std::size_t i = 0; i < names.size(); ++i) tables.emplace_back(names[i], std::vector<std::int32_t>(sizes[i], 0));
  return tables;
}

// The reference points into tables and stays valid until that vector is resized or destroyed. An
// unknown name throws.
inline std::vector<std::int32_t>& table_named(NamedTables& tables, const std::string& name) {
  for (auto& [n, values] : tables) {
    if (n == name) return values;
  }
  throw std::runtime_error("no table " + name);
}

// Writes the tables little-endian and returns the declaration; `extra_bytes` are appended.
inline ryn::TableAssetSpec write_table_asset(const std::filesystem::path& file, const NamedTables& tables,
                                             const std::string& extra_bytes = {}) {
  ryn::TableAssetSpec spec;
  spec.path = file;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  for (const auto& [name, values] : tables) {
    for (const std::int32_t v : values) {
      // Going through unsigned keeps the byte split well defined for negative values: -2 is
      // written as FE FF FF FF.
      const auto u = static_cast<std::uint32_t>(v);
      const char bytes[4] = {static_cast<char>(u & 0xFF), static_cast<char>((u >> 8) & 0xFF),
                             static_cast<char>((u >> 16) & 0xFF), static_cast<char>((u >> 24) & 0xFF)};
      out.write(bytes, 4);
    }
    spec.tables.push_back({name, static_cast<std::uint32_t>(values.size())});
  }
  // These bytes appear in no declaration, so they make the file longer than spec says.
  out << extra_bytes;
  return spec;
}

}  // namespace qelvo_test
