// Profiles are read on the GUI thread when Direct Print is set up and when the output settings
// dialog opens, so one enumeration of the profile folder must stay short. The folder holds the
// synthetic profile with table assets of the generators' full sizes (137,106 Strong A and
// 90,514 C2Bit3StageNew entries) and a catalogue of 1,000 entries, all verified by SHA-256.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_util.h"
#include "core/sha256.h"
#include "directprint/profile/profile_loader.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Built once, removed with everything in it when the program ends.
struct BenchFolder {
  BenchFolder();
  ~BenchFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  BenchFolder(const BenchFolder&) = delete;
  BenchFolder& operator=(const BenchFolder&) = delete;
  fs::path path;
  std::uint64_t bytes_read = 0;    // profile text, catalogue and both assets
  std::uint64_t bytes_hashed = 0;  // the same, the assets twice (whole file and per table)
};

void write_file(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Nine tables of `counts` entries: the file and its declaration with every digest.
json write_asset(const fs::path& folder, const std::string& name, const std::vector<std::string>& tables,
                 const std::vector<std::uint32_t>& counts, std::uint64_t& size) {
  std::string blob;
  json declarations = json::array();
  std::uint32_t seed = 12345;
  for (std::size_t t = 0; t < tables.size(); ++t) {
    std::string table;
    for (std::uint32_t i = 0; i < counts[t]; ++i) {
      seed = seed * 1103515245u + 12345u;
      for (int b = 0; b < 4; ++b) table.push_back(static_cast<char>(seed >> (8 * b)));
    }
    declarations.push_back({{"name", tables[t]}, {"int32_count", counts[t]}, {"sha256", ryn::sha256_hex(table)}});
    blob += table;
  }
  write_file(folder / "assets" / name, blob);
  size = blob.size();
  return {{"format", "little-endian-int32-concat-v1"}, {"relative_path", "assets/" + name},
          {"sha256", ryn::sha256_hex(blob)}, {"tables", declarations}};
}

BenchFolder::BenchFolder() {
  BenchFolder& folder = *this;
  std::string pattern = (fs::temp_directory_path() / "qelvo_bench_profiles_XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  folder.path = pattern;
  fs::create_directories(folder.path / "assets");
  const fs::path source = fs::path(QELVO_TEST_DATA_DIR) / "direct_print_profiles" / "synthetic_dtf.json";
  std::ifstream in(source, std::ios::binary);
  json profile = json::parse(in);

  std::uint64_t strong_size = 0;
  std::uint64_t c2_size = 0;
  profile["eclosion_engine"]["strong_a_tables"] = write_asset(
      folder.path, "strong_a_tables.bin",
      {"init_a", "init_b", "short_adjust", "short_run", "split_100", "high_a", "high_b", "low_a", "low_b"},
      std::vector<std::uint32_t>(9, 15234), strong_size);  // 137,106 entries
  std::vector<std::uint32_t> c2_counts(9, 10057);
  c2_counts[8] = 10058;  // 90,514 entries
  profile["service_strip"]["c2bit3stage_tables"] = write_asset(
      folder.path, "c2bit3stage_tables.bin",
      {"init_a", "init_b", "short_adjust", "short_run", "split_100", "high_side", "high_vertical", "low_vertical",
       "low_side"},
      c2_counts, c2_size);

  json entries = json::array();
  for (int code = 1; code <= 1000; ++code) {
    entries.push_back({{"code", code}, {"source_code", "E" + std::to_string(code)},
                       {"module", code % 2 == 1 ? "Error" : "Warning"}, {"type", "General"},
                       {"summary", "Controller fault " + std::to_string(code)},
                       {"reason", "A synthetic reason text of ordinary length for code " + std::to_string(code) + "."},
                       {"solution", "Follow the synthetic recovery steps."}});
  }
  const json catalog = {{"schema_version", 1}, {"source", "synthetic"}, {"source_sha256", std::string(64, 'a')},
                        {"record_count", 1000}, {"entries", entries}};
  const std::string catalog_text = catalog.dump(2);
  write_file(folder.path / "assets" / "error_catalog.json", catalog_text);
  profile["protocol"]["diagnostics"]["catalog_sha256"] = ryn::sha256_hex(catalog_text);
  profile["protocol"]["diagnostics"]["expected_entries"] = 1000;

  const std::string profile_text = profile.dump(2);
  write_file(folder.path / "synthetic_dtf.json", profile_text);
  folder.bytes_read = profile_text.size() + catalog_text.size() + strong_size + c2_size;
  folder.bytes_hashed = profile_text.size() + catalog_text.size() + 2 * (strong_size + c2_size);
}

void BM_EnumerateProfileFolder(benchmark::State& state) {
  static const BenchFolder folder;
  for (auto _ : state) {
    std::vector<std::string> errors;
    const auto profiles = ryn::direct_print::enumerate_direct_print_profiles(folder.path, &errors);
    if (profiles.size() != 1 || !errors.empty()) {
      state.SkipWithError(errors.empty() ? "the profile did not load" : errors.front().c_str());
      break;
    }
    benchmark::DoNotOptimize(profiles.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * folder.bytes_read));
  state.counters["bytes_read"] = static_cast<double>(folder.bytes_read);
  state.counters["bytes_hashed"] = static_cast<double>(folder.bytes_hashed);
}

void register_benchmarks() {
  // One size only: the folder is the real one's size; a smoke run enumerates it once.
  benchmark::RegisterBenchmark("BM_EnumerateProfileFolder", BM_EnumerateProfileFolder)->Unit(benchmark::kMillisecond);
}

}  // namespace

QELVO_BENCH_MAIN_WITH(register_benchmarks)
