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
#include "directprint/profile/direct_print_profile.h"
#include "directprint/profile/eclosion_adapters.h"
#include "directprint/profile/profile_loader.h"
#include "directprint/profile/setting_values.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Built once, removed with everything in it when the program ends.
struct BenchFolder {
  BenchFolder();
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  ~BenchFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  // The destructor deletes the directory, so a copy going out of scope would remove the files
  // under the original.
  BenchFolder(const BenchFolder&) = delete;
  BenchFolder& operator=(const BenchFolder&) = delete;
  fs::path path;
  std::uint64_t bytes_read = 0;    // profile text, catalogue and both assets
  std::uint64_t bytes_hashed = 0;  // the same, the assets twice (whole file and per table)
};

void write_file(const fs::path& file, const std::string& bytes) {
  // The stream is a temporary: it is flushed and closed at the end of this statement, so the file
  // can be read as soon as the function returns.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Nine tables of `counts` entries: the file and its declaration with every digest.
json write_asset(const fs::path& folder, const std::string& name, const std::vector<std::string>& tables,
                 const std::vector<std::uint32_t>& counts, std::uint64_t& size) {
  std::string blob;
  json declarations = json::array();
  // A fixed seed gives the same bytes, and so the same digests, on every run. It is not reset
  // between tables, so the sequence carries on from one table into the next.
  std::uint32_t seed = 12345;
  for (std::size_t t = 0; t < tables.size(); ++t) {
    std::string table;
    for (std::uint32_t i = 0; i < counts[t]; ++i) {
      // Unsigned arithmetic wraps modulo 2^32, which this generator relies on; a signed type would
      // overflow.
      seed = seed * 1103515245u + 12345u;
      // The low byte goes first whatever the host's byte order, as the declared format says:
      // 0x01020304 is stored as 04 03 02 01.
      for (int b = 0; b < 4; ++b) table.push_back(static_cast<char>(seed >> (8 * b)));
    }
    // Declarations carry a name and a count but no offset, so their order must stay the order in
    // which the tables are appended to the blob.
    declarations.push_back({{"name", tables[t]}, {"int32_count", counts[t]}, {"sha256", ryn::sha256_hex(table)}});
    blob += table;
  }
  write_file(folder / "assets" / name, blob);
  size = blob.size();
  return {{"format", "little-endian-int32-concat-v1"}, {"relative_path", "assets/" + name},
          {"sha256", ryn::sha256_hex(blob)}, {"tables", declarations}};
}

// The order of the steps follows the digests: assets and catalogue are finished first, their
// SHA-256 values are put into the profile's JSON, and the profile is written last. Changing an
// asset or the catalogue after its digest is taken would leave the profile declaring the wrong
// one.
BenchFolder::BenchFolder() {
  BenchFolder& folder = *this;
  std::string pattern = (fs::temp_directory_path() / "qelvo_bench_profiles_XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  folder.path = pattern;
  // Opening an output stream does not create directories, so assets must exist before the first
  // write_file call into it.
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
  // 9 x 10,057 is 90,513, so the last table takes one entry more to reach the full count.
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
  // Dumped once, and the same string is both written and hashed. A second dump with another
  // indentation would give different bytes and another digest.
  const std::string catalog_text = catalog.dump(2);
  write_file(folder.path / "assets" / "error_catalog.json", catalog_text);
  profile["protocol"]["diagnostics"]["catalog_sha256"] = ryn::sha256_hex(catalog_text);
  // Must equal the number of entries built by the loop above, as must record_count in the
  // catalogue.
  profile["protocol"]["diagnostics"]["expected_entries"] = 1000;

  const std::string profile_text = profile.dump(2);
  write_file(folder.path / "synthetic_dtf.json", profile_text);
  folder.bytes_read = profile_text.size() + catalog_text.size() + strong_size + c2_size;
  // The assets hold 4 bytes per entry, 548,424 and 362,056 bytes, so this figure exceeds
  // bytes_read by 910,480.
  folder.bytes_hashed = profile_text.size() + catalog_text.size() + 2 * (strong_size + c2_size);
}

void BM_EnumerateProfileFolder(benchmark::State& state) {
  // The library may call this function several times while it settles the iteration count. The
  // static builds the folder on the first call only, and outside the timed loop.
  static const BenchFolder folder;
  for (auto _ : state) {
    std::vector<std::string> errors;
    const auto profiles = ryn::direct_print::enumerate_direct_print_profiles(folder.path, &errors);
    // Exactly one profile and no errors are required, so that an early rejection is not reported
    // as a fast enumeration.
    if (profiles.size() != 1 || !errors.empty()) {
      state.SkipWithError(errors.empty() ? "the profile did not load" : errors.front().c_str());
      break;
    }
    benchmark::DoNotOptimize(profiles.data());
  }
  // Throughput counts the bytes on disk once; the hashing volume is reported only as a counter.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * folder.bytes_read));
  state.counters["bytes_read"] = static_cast<double>(folder.bytes_read);
  state.counters["bytes_hashed"] = static_cast<double>(folder.bytes_hashed);
}

// Pass feathering and the service strip run on the synthetic profile as shipped with the tests
// (full-size table assets). A pass is 13 inches at 720 dpi (9,360 pixels, 2,340 bytes of 2-bit
// codes per row) over the band's 124 rows at 1800 dpi.
constexpr std::int64_t kPassRowBytes = 9360 / 4;
// The benchmark argument indexes this array, so a name added here also needs a wider DenseRange in
// register_benchmarks.
constexpr const char* kGenerators[] = {"fog", "strong_a", "mixfog", "fog_plus", "mixfog_plus"};

// Loads the profile, resolves the setting values for one generator type, then derives the
// feathering settings from both. Each step needs the result of the one before, and a failure in
// any of them throws with that step's error text.
struct FeatheringJob {
  explicit FeatheringJob(const char* type) {
    const fs::path source = fs::path(QELVO_TEST_DATA_DIR) / "direct_print_profiles" / "synthetic_dtf.json";
    ryn::direct_print::DirectPrintProfileLoadResult loaded = ryn::direct_print::load_direct_print_profile(source);
    if (!loaded.profile) throw std::runtime_error(loaded.error);
    // Moved into the member first, because both resolve calls below read the profile from there.
    profile = std::move(*loaded.profile);
    ryn::direct_print::DirectPrintSettingResolution values =
        ryn::direct_print::resolve_setting_value(profile, {{"eclosion_type", type}, {"first_pass_eclosion", "false"}});
    if (!values.values) throw std::runtime_error(values.error);
    settings = ryn::direct_print::resolve_eclosion_settings(profile, *values.values, profile.encoder.band_rows,
                                                            profile.eclosion_engine.base_passes,
                                                            profile.encoder.family_stride_rows, 4, 1, 6);
    if (!settings.error.empty()) throw std::runtime_error(settings.error);
  }
  ryn::direct_print::DirectPrintProfile profile;
  ryn::EclosionSettings settings;
};

void BM_ApplyEclosionMask(benchmark::State& state) {
  static const FeatheringJob job("fog");
  // Generated once, so the loop below times only the application of the mask. The type is not an
  // argument: BM_EclosionGenerator makes this same call for all five types, and only the job's
  // settings differ.
  static const ryn::EclosionMask mask = ryn::direct_print::generate_mixfog_plus_mask(job.profile, job.settings);
  const ryn::EclosionPhase phase = ryn::direct_print::eclosion_phase(job.profile);
  const std::int64_t rows = job.settings.band_rows;
  // With 124 rows this is 124 x 2,340 = 290,160 bytes. The buffer only receives results: the mask
  // call is always given the constant 0xFF as input, so one pass does not feed the next.
  std::vector<std::uint8_t> pass(static_cast<std::size_t>(rows * kPassRowBytes), 0xFF);
  std::int64_t pass_number = 0;
  for (auto _ : state) {
    std::uint8_t* out = pass.data();
    for (std::int64_t row = 0; row < rows; ++row) {
      for (std::int64_t col = 0; col < kPassRowBytes; ++col, ++out) {
        *out = ryn::apply_eclosion_mask(phase, job.settings, mask, 0xFF, row, static_cast<std::uint64_t>(col),
                                        pass_number, pass_number % job.settings.integration_x, 0);
      }
    }
    // Moves the next iteration to another pass. The remainder passed above cycles with it: an
    // integration_x of 4 would give 0, 1, 2, 3, 0. It must not be zero.
    ++pass_number;
    benchmark::DoNotOptimize(pass.data());
  }
  state.SetBytesProcessed(state.iterations() * rows * kPassRowBytes);
}

void BM_EclosionGenerator(benchmark::State& state) {
  const char* type = kGenerators[state.range(0)];
  state.SetLabel(type);
  // Not static, unlike the job in the other benchmarks: this function runs once per type, and a
  // static would keep the first type for all of them.
  const FeatheringJob job(type);
  for (auto _ : state) {
    const ryn::EclosionMask mask = ryn::direct_print::generate_mixfog_plus_mask(job.profile, job.settings);
    if (!mask.error.empty()) {
      state.SkipWithError(mask.error.c_str());
      break;
    }
    benchmark::DoNotOptimize(mask.bytes.data());
  }
}

void BM_ColorBarRaster(benchmark::State& state) {
  // Only the profile is used here, so the bar is generated without the job's feathering settings.
  // The size asked for below is that of one pass, 9,360 pixels by 124 rows.
  static const FeatheringJob job("fog");
  for (auto _ : state) {
    const ryn::ConstantToneRaster bar =
        ryn::direct_print::generate_c2bit3stage_constant_tone(job.profile, 9360, 124, 60);
    if (!bar.error.empty()) {
      state.SkipWithError(bar.error.c_str());
      break;
    }
    benchmark::DoNotOptimize(bar.bytes.data());
  }
}

// Registration only; nothing is loaded until a benchmark runs. DenseRange includes both ends, so 0
// to 4 covers the five generator names.
void register_benchmarks() {
  // One size only: the folder is the real one's size; a smoke run enumerates it once.
  benchmark::RegisterBenchmark("BM_EnumerateProfileFolder", BM_EnumerateProfileFolder)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_ApplyEclosionMask", BM_ApplyEclosionMask)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_EclosionGenerator", BM_EclosionGenerator)
      ->DenseRange(0, 4)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_ColorBarRaster", BM_ColorBarRaster)->Unit(benchmark::kMillisecond);
}

}  // namespace

QELVO_BENCH_MAIN_WITH(register_benchmarks)
