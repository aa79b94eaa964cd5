// Small files that claim huge images (the fuzz corpus's hostile_* files, and a Photoshop PackBits
// bomb and a ZIP of 100,000 entries made here), and large files whose bulk is no picture (a WebP
// under 120 MB of metadata, a TIFF of 60 MB of JPEG tables, a ZIP of 5,000 nested folders, a ZIP
// of 10,000 entries 64 folders deep): the time and the peak resident memory of everything a file
// goes through when it is added and printed (the probe, the full and the scaled decode, the
// row-wise raster source; for an archive the import's probe and extraction) until it is refused
// or read. Each should take well under half a second and 100 MB, and at most a second per 100 MB
// of file. Then one large valid RLE bitmap read in bands.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_memory.h"
#include "bench_util.h"
#include "input/codecs/tiff_reader.h"
#include "input/codecs/wic_codec.h"
#include "input/decode/image_loader.h"
#include "input/decode/image_metadata_probe.h"
#include "input/hostile_files.h"
#include "input/import/import_cache.h"
#include "input/raster_fixture.h"
#include "input/sources/raster_source.h"
#include "input/zip/zip_reader.h"
#include "input/zip_test_support.h"
#include "support/program_scratch.h"

namespace {

const char* const kFiles[] = {"input_raster/hostile_rle8_60000.bmp",
                              "input_raster/hostile_lossless_16384.webp",
                              "input_raster/hostile_arithmetic_16000.jpg",
                              "input_raster/hostile_animated_16384.webp",
                              "input_psd/hostile_rle_rows_39936.psd",
                              "input_tiff/hostile_tile_8000x60000.tif",
                              "input_tiff/hostile_tile_bytecount_past_end.tif",
                              "input_tiff/hostile_lzma_tile_8000x60000.tif",
                              "input_tiff/hostile_webp_tile_16384.tif",
                              "input_tiff/hostile_ojpeg_strip_60000x20000.tif",
                              "input_tiff/hostile_lerc_tile_8000x60000.tif"};

// Runs `step` and counts whether it was refused (threw, or a read returned false).
template <typename Step>
void attempt(Step step, int& refused) {
  try {
    if (!step()) ++refused;
  } catch (const std::exception&) {
    ++refused;
  }
}

bool has_suffix(const std::string& path, const char* suffix) {
  const std::size_t n = std::char_traits<char>::length(suffix);
  return path.size() > n && path.compare(path.size() - n, n, suffix) == 0;
}

// The first row through the row-wise raster source.
bool read_first_row(const std::string& path) {
  const auto source = ryn::open_raster_source({path, 0});
  std::vector<std::uint8_t> rows;
  return source->read_rows(0, 1, rows, nullptr);
}

// Runs `steps` (which count what was refused) each iteration and reports the refusals and the
// peak resident memory.
template <typename Steps>
void measure_refusals(benchmark::State& state, Steps steps) {
  int refused = 0;
  double peak = 0;
  for (auto _ : state) {
    qelvo_bench::reset_peak_rss();
    refused = 0;
    steps(refused);
    peak = std::max(peak, qelvo_bench::peak_rss_mib());
  }
  state.counters["refused_steps"] = refused;
  state.counters["peak_rss_mib"] = peak;
}

void BM_HostileFile(benchmark::State& state, std::string path) {
  const bool tiff = has_suffix(path, ".tif");
  const bool photoshop = has_suffix(path, ".psd");
  measure_refusals(state, [&](int& refused) {
    if (tiff) {
      attempt(
          [&] {
            ryn::TiffReader reader;
            reader.open(path);
            return !reader.read_rows(0, 1).empty();
          },
          refused);
    } else if (!photoshop) {
      attempt([&] { return ryn::wic_probe(path).width != 0; }, refused);
      attempt([&] { return !ryn::wic_decode_full(path).pixels.empty(); }, refused);
      attempt([&] { return !ryn::wic_decode_scaled(path, 256, nullptr, 0).pixels.empty(); },
              refused);
    }
    attempt([&] { return read_first_row(path); }, refused);
  });
}

// `name` in a folder of this program's own, removed when it ends.
std::string temp_path(const std::string& name) {
  static const qelvo_test::ProgramScratch scratch("qelvo_bench_hostile");
  return scratch.path() + "/" + name;
}

void write_bytes(const std::string& path, const std::vector<std::uint8_t>& b) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

void put_be(std::vector<std::uint8_t>& b, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A PackBits bomb: a 4-channel 39936 x 1000 document (152 MiB of pixels) in the densest runs
// there are (2.4 MiB), whose very last row is one run short.
std::string write_packbits_bomb_psd() {
  constexpr std::uint32_t kWidth = 39936, kHeight = 1000, kRuns = kWidth / 128;
  std::vector<std::uint8_t> b = {'8', 'B', 'P', 'S'};
  put_be(b, 1, 2);
  put_be(b, 0, 6);
  put_be(b, 4, 2);
  put_be(b, kHeight, 4);
  put_be(b, kWidth, 4);
  put_be(b, 8, 2);
  put_be(b, 4, 2);  // CMYK
  put_be(b, 0, 4);
  put_be(b, 0, 4);
  put_be(b, 4, 4);  // layer and mask section
  put_be(b, 0, 4);
  put_be(b, 1, 2);  // PackBits
  const std::uint32_t rows = 4 * kHeight;
  for (std::uint32_t r = 0; r < rows; ++r) put_be(b, 2 * (r + 1 == rows ? kRuns - 1 : kRuns), 2);
  for (std::uint32_t r = 0; r < rows; ++r) {
    for (std::uint32_t k = 0; k < (r + 1 == rows ? kRuns - 1 : kRuns); ++k) {
      b.push_back(0x81);  // 128 times the next byte
      b.push_back(0);
    }
  }
  const std::string path = temp_path("qelvo_bench_packbits_bomb.psd");
  write_bytes(path, b);
  return path;
}

// A ZIP of `count` stored one-byte images, with zip64 end records (the count passes 65535).
std::string write_many_entry_zip(std::uint32_t count) {
  std::vector<qelvo_test::ZipTestEntry> entries;
  entries.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%07u.png", i);
    entries.push_back(qelvo_test::file(name, "x"));
  }
  qelvo_test::ZipTestArchive archive = qelvo_test::archive_of(std::move(entries));
  archive.zip64_end = true;
  const std::string path = temp_path("qelvo_bench_entries_" + std::to_string(count) + ".zip");
  qelvo_test::write_text_file(path, qelvo_test::build_zip(archive));
  return path;
}

// A ZIP of `folders` nested folders, each its own directory entry, and a picture at the bottom.
std::string write_nested_folder_zip(std::uint32_t folders) {
  std::vector<qelvo_test::ZipTestEntry> entries;
  std::string name;
  for (std::uint32_t i = 0; i < folders; ++i) {
    name += "d/";
    entries.push_back(qelvo_test::file(name, ""));
  }
  entries.push_back(qelvo_test::file(name + "x.png", "x"));
  const std::string path = temp_path("qelvo_bench_nested_" + std::to_string(folders) + ".zip");
  qelvo_test::write_text_file(path,
                              qelvo_test::build_zip(qelvo_test::archive_of(std::move(entries))));
  return path;
}

// A ZIP of `count` pictures, each as deep as an entry may lie (64 folders) under names of 15
// bytes a folder (some 960 bytes a name), 64 pictures to a folder: the most the catalog's name
// and collision checks take in.
std::string write_deep_entry_zip(std::uint32_t count) {
  std::vector<qelvo_test::ZipTestEntry> entries;
  entries.reserve(count);
  std::string trunk;
  for (std::size_t level = 1; level < ryn::kZipMaxEntryDepth; ++level) trunk += "trunk-folder-n/";
  for (std::uint32_t i = 0; i < count; ++i) {
    char leaf[32];
    std::snprintf(leaf, sizeof leaf, "f%013u/x%06u.png", i / 64, i);
    entries.push_back(qelvo_test::file(trunk + leaf, "x"));
  }
  qelvo_test::ZipTestArchive archive = qelvo_test::archive_of(std::move(entries));
  const std::string path = temp_path("qelvo_bench_deep_" + std::to_string(count) + ".zip");
  qelvo_test::write_text_file(path, qelvo_test::build_zip(archive));
  return path;
}

// A ZIP of `count` stored pictures of `bytes` bytes each as an operator's export lays them out:
// 63 folders one in another, then 100 folders of pictures (d00/d01/.../d62/s00/p00000.png), as
// deep as an entry may lie.
std::string write_deep_picture_zip(std::uint32_t count, std::uint32_t bytes) {
  std::string trunk;
  for (std::size_t level = 0; level + 1 < ryn::kZipMaxEntryDepth; ++level) {
    char folder[8];
    std::snprintf(folder, sizeof folder, "d%02zu/", level);
    trunk += folder;
  }
  const std::string data(bytes, 'p');
  std::vector<qelvo_test::ZipTestEntry> entries;
  entries.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    char leaf[32];
    std::snprintf(leaf, sizeof leaf, "s%02u/p%05u.png", i % 100, i);
    entries.push_back(qelvo_test::file(trunk + leaf, data));
  }
  const std::string path = temp_path("qelvo_bench_deep_pictures_" + std::to_string(count) + "_" +
                                     std::to_string(bytes) + ".zip");
  qelvo_test::write_text_file(path,
                              qelvo_test::build_zip(qelvo_test::archive_of(std::move(entries))));
  return path;
}

std::string write_generated(const std::string& kind) {
  const bool smoke = qelvo_bench::smoke();
  if (kind == "zip") return write_many_entry_zip(100000);
  if (kind == "zip_nested_folders") return write_nested_folder_zip(smoke ? 100 : 5000);
  if (kind == "zip_deep_entries") return write_deep_entry_zip(smoke ? 10 : 10000);
  if (kind == "webp_metadata") {
    // As a file came: 60 MB of EXIF and 60 MB of XMP around a small picture, here with a 1 MB
    // ICC profile too; written out, not left as holes.
    const std::string path = temp_path("qelvo_bench_webp_metadata.webp");
    const std::uint32_t metadata = smoke ? 1u << 20 : 60u << 20;
    qelvo_test::write_webp_with_metadata(path, 64, 48, qelvo_test::gradient(64, 48, true), 1u << 20,
                                         metadata, false);
    return path;
  }
  if (kind == "tiff_jpeg_tables") {
    const std::string path = temp_path("qelvo_bench_jpeg_tables.tif");
    qelvo_test::write_jpeg_tables_tiff(path, smoke ? 1u << 20 : 60u << 20, false);
    return path;
  }
  return write_packbits_bomb_psd();
}

// The generated hostile files: refused (or, for the picture under its metadata, read) through
// every road a file added takes; an archive through the import (probe and extraction into a
// private cache folder).
void BM_HostileGenerated(benchmark::State& state, std::string kind) {
  const std::string path = write_generated(kind);
  const std::string root = temp_path("qelvo_bench_managed_imports");
  std::filesystem::create_directories(root);
  measure_refusals(state, [&](int& refused) {
    if (kind == "webp_metadata" || kind == "tiff_jpeg_tables") {
      attempt([&] { return ryn::probe_image_metadata_for_path(path).width != 0; }, refused);
      attempt([&] { return read_first_row(path); }, refused);
      attempt([&] { return ryn::load_image({path, 0}).width != 0; }, refused);
      if (kind == "webp_metadata") {
        attempt([&] { return !ryn::wic_decode_scaled(path, 256, nullptr, 0).pixels.empty(); },
                refused);
      }
      return;
    }
    if (kind.rfind("zip", 0) != 0) {
      attempt([&] { return read_first_row(path); }, refused);
      return;
    }
    attempt([&] { return ryn::probe_zip_archive_in(root, path).status == 0; }, refused);
    if (kind == "zip_deep_entries") return;  // accepted: its 10,000 files are not written
    attempt([&] { return ryn::extract_zip_to_managed_cache_in(root, path, "bench").ok; },
            refused);
  });
  std::filesystem::remove_all(root);
  std::remove(path.c_str());
}

// The import's extraction of a ZIP of 10,000 pictures 64 folders deep (range(0): bytes a
// picture) into a fresh folder of a private cache each iteration, as the import makes it: the
// catalog, the free-space check, every entry checked and written, the files and folders synced,
// the marker, the commit and the list of the files extracted. The folder is removed untimed.
void BM_DeepZipExtraction(benchmark::State& state) {
  const std::uint32_t count = qelvo_bench::smoke() ? 100 : 10000;
  const std::string path =
      write_deep_picture_zip(count, static_cast<std::uint32_t>(state.range(0)));
  const std::string root = temp_path("qelvo_bench_deep_extraction");
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  double peak = 0;
  std::size_t files = 0;
  int iteration = 0;
  for (auto _ : state) {
    qelvo_bench::reset_peak_rss();
    const ryn::ZipExtractResult result =
        ryn::extract_zip_to_managed_cache_in(root, path, "deep" + std::to_string(iteration++));
    peak = std::max(peak, qelvo_bench::peak_rss_mib());
    if (!result.ok) {
      state.SkipWithError(result.error.c_str());
      break;
    }
    files = result.files.size();
    state.PauseTiming();
    std::filesystem::remove_all(result.directory);
    state.ResumeTiming();
  }
  std::filesystem::remove_all(root);
  std::remove(path.c_str());
  state.counters["files"] = static_cast<double>(files);
  state.counters["peak_rss_mib"] = peak;
}

// A valid RLE8 bitmap of `size` x `size` whose every row is runs of 255 pixels and an end of
// line: as little data as such an image can have.
std::string write_large_rle8_bmp(std::uint32_t size) {
  std::vector<std::uint8_t> b(54 + 1024, 0);
  const auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(10, 54 + 1024);
  put32(14, 40);
  put32(18, size);
  put32(22, size);
  b[26] = 1;
  b[28] = 8;
  put32(30, 1);  // BI_RLE8
  put32(38, 11811);
  put32(42, 11811);
  b[54 + 4 + 2] = 255;  // entry 1 red
  for (std::uint32_t y = 0; y < size; ++y) {
    for (std::uint32_t x = 0; x < size; x += 255) {
      b.push_back(static_cast<std::uint8_t>(std::min<std::uint32_t>(255, size - x)));
      b.push_back(static_cast<std::uint8_t>(1 + y % 2));
    }
    b.push_back(0);
    b.push_back(0);
  }
  const std::string path = temp_path("qelvo_bench_rle8_" + std::to_string(size) + ".bmp");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                               static_cast<std::streamsize>(b.size()));
  return path;
}

// A large valid RLE bitmap read a row band at a time through the raster source: the peak memory
// is its data and a band, not one palette index per pixel of the image.
void BM_LargeRleBmpBands(benchmark::State& state) {
  const std::uint32_t size = static_cast<std::uint32_t>(state.range(0));
  const std::string path = write_large_rle8_bmp(size);
  double peak = 0;
  for (auto _ : state) {
    qelvo_bench::reset_peak_rss();
    const auto source = ryn::open_raster_source({path, 0});
    std::vector<std::uint8_t> rows;
    for (std::uint32_t y = 0; y < size; y += 256) {
      if (!source->read_rows(y, std::min<std::uint32_t>(256, size - y), rows, nullptr)) {
        state.SkipWithError("read failed");
        break;
      }
    }
    peak = std::max(peak, qelvo_bench::peak_rss_mib());
  }
  std::remove(path.c_str());
  state.counters["peak_rss_mib"] = peak;
}

void register_benchmarks() {
  for (const char* file : kFiles) {
    const std::string path = std::string(QELVO_FUZZ_CORPUS_DIR) + "/" + file;
    benchmark::RegisterBenchmark(
        ("BM_HostileFile/" + std::filesystem::path(file).filename().string()).c_str(),
        BM_HostileFile, path)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(qelvo_bench::smoke() ? 1 : 3);
  }
  for (const char* kind : {"psd_packbits_bomb", "zip", "webp_metadata", "tiff_jpeg_tables",
                           "zip_nested_folders", "zip_deep_entries"}) {
    benchmark::RegisterBenchmark((std::string("BM_HostileGenerated/") + kind).c_str(),
                                 BM_HostileGenerated, std::string(kind))
        ->Unit(benchmark::kMillisecond)
        ->Iterations(qelvo_bench::smoke() ? 1 : 3);
  }
  benchmark::RegisterBenchmark("BM_DeepZipExtraction", BM_DeepZipExtraction)
      ->Arg(1)
      ->Arg(8192)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(qelvo_bench::smoke() ? 1 : 3);
  // Last: the memory it frees stays with the process and would raise the peaks measured after it.
  benchmark::RegisterBenchmark("BM_LargeRleBmpBands", BM_LargeRleBmpBands)
      ->Arg(qelvo_bench::smoke() ? 512 : 16384)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
}

}  // namespace

QELVO_BENCH_MAIN_WITH(register_benchmarks)
