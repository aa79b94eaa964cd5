#pragma once

// The stand-in upscaler of the AI upscale tests (tests/data/fake_realesrgan.py, python3 with
// PIL), laid into a test folder as "realesrgan-ncnn-vulkan" with a "models" folder beside it and
// started like the real program. What it does is set with configure(); every start is recorded.
// Header only; shared by the test programs that run an upscale.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "ai/ai_upscale_request.h"

namespace qelvo_test {

struct FakeUpscalerStart {
  std::vector<std::string> argv;
  std::string cwd;
};

class FakeUpscaler {
 public:
  explicit FakeUpscaler(const std::filesystem::path& folder, bool with_models = true)
      : folder_(folder) {
    std::filesystem::create_directories(folder);
    exe_ = folder / "realesrgan-ncnn-vulkan";
    std::filesystem::copy_file(std::filesystem::path(QELVO_TEST_DATA_DIR) / "fake_realesrgan.py",
                               exe_, std::filesystem::copy_options::overwrite_existing);
    ::chmod(exe_.c_str(), 0755);
    if (with_models) std::filesystem::create_directories(folder / "models");
  }

  // The behaviour as JSON (see the script's header); replaces the previous one.
  void configure(const nlohmann::json& config) const {
    std::ofstream(folder_ / "fake_config.json") << config.dump();
  }

  std::vector<FakeUpscalerStart> starts() const {
    std::vector<FakeUpscalerStart> out;
    std::ifstream in(folder_ / "starts.jsonl");
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty()) continue;
      const nlohmann::json j = nlohmann::json::parse(line);
      out.push_back({j.at("argv").get<std::vector<std::string>>(), j.at("cwd").get<std::string>()});
    }
    return out;
  }
  // Starts that were GPU probes (-v) and those that were upscales.
  std::size_t probe_count() const { return count(true); }
  std::size_t run_count() const { return count(false); }
  void forget_starts() const { std::filesystem::remove(folder_ / "starts.jsonl"); }

  ryn::RealEsrganRuntime runtime() const {
    ryn::RealEsrganRuntime r;
    r.available = true;
    r.executable_path = exe_.string();
    r.models_folder = (folder_ / "models").string();
    return r;
  }
  const std::filesystem::path& exe() const { return exe_; }
  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path file(const std::string& name) const { return folder_ / name; }

 private:
  std::size_t count(bool probes) const {
    std::size_t n = 0;
    for (const FakeUpscalerStart& s : starts()) {
      bool verbose = false;
      for (const std::string& a : s.argv) verbose = verbose || a == "-v";
      if (verbose == probes) ++n;
    }
    return n;
  }

  std::filesystem::path folder_;
  std::filesystem::path exe_;
};

}  // namespace qelvo_test
