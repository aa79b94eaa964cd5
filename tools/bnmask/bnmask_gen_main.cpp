// bnmask_gen: writes the blue-noise mask files the RIP engine loads.
//   bnmask_gen --out DIR [--tile W H] [--sigma S] [--version V] [--counts 6,9,12] [--threads N]
// The largest count is generated once; a file with fewer masks holds its leading masks, since each
// mask index has its own fixed seed.

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <unistd.h>

#include "bnmask_generator.h"

namespace {

template <class T>
bool parse_number(std::string_view text, T& out) {
  const auto* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && p == end;
}

int usage(const char* msg) {
  std::fprintf(stderr, "bnmask_gen: %s\nusage: bnmask_gen --out DIR [--tile W H] [--sigma S] "
                       "[--version V] [--counts 6,9,12] [--threads N]\n", msg);
  return 2;
}

bool write_atomically(const std::filesystem::path& target, const std::vector<std::uint8_t>& bytes) {
  const auto tmp = target.string() + ".tmp." + std::to_string(::getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) return false;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, target, ec);
  if (ec) std::filesystem::remove(tmp, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path out_dir;
  std::uint32_t w = 1024, h = 1024, version = 5;
  float sigma = 1.5f;
  std::vector<std::uint32_t> counts{6, 9, 12};
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    auto next = [&]() -> std::string_view { return i + 1 < argc ? argv[++i] : std::string_view{}; };
    if (a == "--out") {
      out_dir = std::string(next());
    } else if (a == "--tile") {
      if (!parse_number(next(), w) || !parse_number(next(), h)) return usage("bad --tile");
    } else if (a == "--sigma") {
      if (!parse_number(next(), sigma)) return usage("bad --sigma");
    } else if (a == "--version") {
      if (!parse_number(next(), version)) return usage("bad --version");
    } else if (a == "--threads") {
      if (!parse_number(next(), threads) || threads == 0) return usage("bad --threads");
    } else if (a == "--counts") {
      counts.clear();
      std::string_view list = next();
      while (!list.empty()) {
        const auto comma = list.find(',');
        std::uint32_t c = 0;
        if (!parse_number(list.substr(0, comma), c) || c == 0) return usage("bad --counts");
        counts.push_back(c);
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
      }
    } else {
      return usage("unknown argument");
    }
  }
  if (out_dir.empty() || counts.empty()) return usage("missing --out or --counts");
  const std::uint32_t max_count = *std::max_element(counts.begin(), counts.end());
  const std::size_t tile = std::size_t{w} * h;

  const auto start = std::chrono::steady_clock::now();
  std::vector<std::vector<std::uint8_t>> masks(max_count);
  std::atomic<std::uint32_t> next_mask{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < std::min<unsigned>(threads, max_count); ++t) {
    pool.emplace_back([&] {
      for (std::uint32_t m; (m = next_mask++) < max_count;) {
        try {
          masks[m] = ryn::bnmask::generate_blue_noise_mask(w, h, sigma, ryn::bnmask::mask_seed(m));
        } catch (const std::exception& e) {
          std::fprintf(stderr, "bnmask_gen: %s\n", e.what());
          failed = true;
        }
      }
    });
  }
  for (auto& t : pool) t.join();
  if (failed) return 1;

  std::error_code ec;
  std::filesystem::create_directories(out_dir, ec);
  for (std::uint32_t count : counts) {
    std::vector<std::uint8_t> payload;
    payload.reserve(tile * count);
    for (std::uint32_t m = 0; m < count; ++m) payload.insert(payload.end(), masks[m].begin(), masks[m].end());
    const auto name = ryn::bnmask::mask_file_name(version, w, h, count, sigma);
    if (!write_atomically(out_dir / name,
                          ryn::bnmask::encode_mask_file(w, h, count, sigma, version, payload))) {
      std::fprintf(stderr, "bnmask_gen: cannot write %s\n", (out_dir / name).string().c_str());
      return 1;
    }
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("bnmask_gen: %u masks of %ux%u in %.1f s\n", max_count, w, h, secs);
  return 0;
}
