/*
 * Finds the upscaler executable, builds its command line and lists the Vulkan GPUs it reports. The
 * search tries its candidates through check_realesrgan_candidate, and
 * build_realesrgan_process_request turns a request into process arguments. probe_vulkan_gpus joins
 * these: it upscales a tiny scratch image, reads the GPU lines from the process output, sorts them
 * by score and keeps a non-empty list for later calls with the same runtime. A probe that throws
 * is logged and yields what was parsed so far.
 */
#include "ai/realesrgan_runtime.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <system_error>

#include "ai/ai_upscale_cache.h"
#include "core/logger.h"
#include "core/platform_paths.h"
#include "core/utf8_path.h"
#include "input/codecs/png_codec.h"
#include "settings/image_processing.h"

namespace ryn {

namespace fs = std::filesystem;

namespace {

// The probe cache: one executable/model-folder key and its non-empty GPU list.
struct ProbeCache {
  std::mutex mutex;
  std::string key;
  std::vector<VulkanGpu> gpus;
};

ProbeCache& probe_cache() {
  static ProbeCache* cache = new ProbeCache();  // never destroyed: worker threads may probe late
  return *cache;
}

// Numbers the scratch files, so probes running at once in this process do not share names.
std::atomic<std::uint64_t> g_probe_counter{0};

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool contains_any(const std::string& text, std::initializer_list<const char*> needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&text](const char* n) { return text.find(n) != std::string::npos; });
}

// An empty list is not stored, so the next call probes again. A new key replaces the old entry.
void store_in_cache(const std::string& key, const std::vector<VulkanGpu>& gpus) {
  if (gpus.empty()) return;
  ProbeCache& cache = probe_cache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  cache.key = key;
  cache.gpus = gpus;
}

void sort_gpus(std::vector<VulkanGpu>& gpus) {
  std::stable_sort(gpus.begin(), gpus.end(), [](const VulkanGpu& a, const VulkanGpu& b) {
    return a.preference != b.preference ? a.preference < b.preference : a.id < b.id;
  });
}

// Scratch files of one probe, removed however the probe ends.
struct ScratchFiles {
  std::string input;
  std::string output;
  // The error_code overload keeps a file that was never written, such as the output of a failed
  // run, from throwing in a destructor.
  ~ScratchFiles() {
    std::error_code ignored;
    if (!input.empty()) fs::remove(utf8_path(input), ignored);
    if (!output.empty()) fs::remove(utf8_path(output), ignored);
  }
};

}  // namespace

// The models folder has to lie beside the executable. Both out parameters may be null;
// models_folder is written on success and error on failure.
bool check_realesrgan_candidate(const std::string& executable, std::string* models_folder,
                                std::string* error) {
  std::error_code code;
  const fs::path exe = utf8_path(executable);
  if (executable.empty() || !fs::is_regular_file(exe, code)) {
    if (error != nullptr) *error = "RealESRGAN executable not found.";
    return false;
  }
  const fs::path models = exe.parent_path() / "models";
  if (!fs::is_directory(models, code)) {
    if (error != nullptr) *error = "RealESRGAN model directory not found.";
    return false;
  }
  if (models_folder != nullptr) *models_folder = path_utf8(models);
  return true;
}

// The environment variable comes first, then each name beside the program and in its upscaler
// folder. The first candidate that passes the check wins, so a wrong path in the variable falls
// through to the others.
RealEsrganRuntime find_realesrgan_runtime() {
  std::vector<std::string> candidates;
  const std::string from_env = get_environment_variable_utf8("RYN_RIP_REALESRGAN_EXE");
  if (!from_env.empty()) candidates.push_back(from_env);
  const AppPathResult program = executable_directory();
  if (program.ok && !program.path.empty()) {
    const fs::path folder = utf8_path(program.path);
    for (const char* name : {"realesrgan-ncnn-vulkan", "realesrgan-ncnn-vulkan.exe"}) {
      candidates.push_back(path_utf8(folder / name));
      candidates.push_back(path_utf8(folder / "upscaler" / name));
    }
  }
  RealEsrganRuntime runtime;
  for (const std::string& candidate : candidates) {
    std::string models;
    if (check_realesrgan_candidate(candidate, &models, nullptr)) {
      runtime.available = true;
      runtime.executable_path = candidate;
      runtime.models_folder = models;
      return runtime;
    }
  }
  runtime.error = kRealEsrganNotFound;
  return runtime;
}

ProcessRequest build_realesrgan_process_request(const AiUpscaleRequest& request) {
  const ImageProcessingSettings settings = normalize_image_processing_settings(request.settings);
  ProcessRequest process;
  // On Windows the paths turn "/" into "\"; here they pass as they are, each as one argv entry.
  process.executable = request.runtime.executable_path;
  process.working_directory = path_utf8(utf8_path(process.executable).parent_path());
  process.arguments = {
      "-i", request.source_path,
      "-o", request.output_path,
      "-n", request.model.empty() ? std::string(kDefaultAiUpscaleModel) : request.model,
      "-s", request.scale < 2 ? std::string("1") : std::to_string(request.scale),
      "-f", "png"};
  if (!request.runtime.models_folder.empty()) {
    process.arguments.push_back("-m");
    process.arguments.push_back(request.runtime.models_folder);
  }
  // A negative id leaves out -g, so the tool picks the GPU itself.
  if (request.gpu_id >= 0) {
    process.arguments.push_back("-g");
    process.arguments.push_back(std::to_string(request.gpu_id));
  }
  process.timeout_seconds = settings.ai_upscale_timeout_seconds;
  process.hide_window = true;
  // Off for ordinary runs; probe_vulkan_gpus switches it on because it reads the output.
  process.capture_output = false;
  process.max_output_bytes = 131072;
  process.is_cancelled = request.is_cancelled;
  return process;
}

std::string describe_process_exit_code(std::int32_t code) {
  // Reading the code as unsigned makes it comparable with the Windows status values: -1073741819
  // becomes "0xC0000005 (access violation) / decimal 3221225477".
  const auto value = static_cast<std::uint32_t>(code);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", value);
  std::string text = hex;
  if (value == 0xC0000005u) {
    text += " (access violation)";
  } else if (value == 0xC0000135u) {
    text +=
        " (Vulkan runtime or another required DLL was not found; AI upscale cannot run because "
        "this GPU/driver does not provide Vulkan)";
  }
  return text + " / decimal " + std::to_string(value);
}

// A smaller score is preferred. A name holding "geforce" gets 500, "radeon rx" 1000 - 350 = 650,
// and "uhd graphics" 1000 + 500 = 1500. The adjustments add up, so a name with both "radeon pro"
// and "vega" ends at 1150.
std::int32_t classify_gpu_name(const std::string& name) {
  const std::string lower = ascii_lower(name);
  std::int32_t score = contains_any(lower, {"rtx", "geforce", "nvidia"}) ? 500 : 1000;
  if (contains_any(lower, {"radeon rx", "radeon pro", "arc"})) score -= 350;
  if (contains_any(lower, {"(tm) graphics", "integrated", "uhd graphics", "iris", "vega"})) {
    score += 500;
  }
  return score;
}

// Appends to parsed, taking the first bracketed entry of each line: "[1 Some GPU] ready" gives id
// 1 and name "Some GPU"; a repeated id is skipped. If an id is too large, such as 2147483648, this
// throws, and the entries from earlier lines stay in parsed for probe_vulkan_gpus to use.
void parse_vulkan_gpu_lines(const std::string& output, std::vector<VulkanGpu>& parsed) {
  static const std::regex pattern(R"(\[(\d+)\s+([^\]]+)\])", std::regex::ECMAScript);
  std::size_t start = 0;
  // The <= lets a last line without a line break through; after it, start is size + 1 and the loop
  // ends.
  while (start <= output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(start, end - start);
    start = end + 1;
    std::smatch match;
    if (!std::regex_search(line, match, pattern)) continue;
    const std::string digits = match[1].str();
    std::int32_t id = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    if (ec != std::errc() || ptr != digits.data() + digits.size()) {
      throw std::out_of_range("GPU id " + digits + " does not fit a 32-bit integer");
    }
    if (std::any_of(parsed.begin(), parsed.end(),
                    [id](const VulkanGpu& g) { return g.id == id; })) {
      continue;
    }
    VulkanGpu gpu;
    gpu.id = id;
    gpu.name = match[2].str();
    gpu.preference = classify_gpu_name(gpu.name);
    parsed.push_back(std::move(gpu));
  }
}

std::vector<VulkanGpu> probe_vulkan_gpus(const RealEsrganRuntime& given) {
  RealEsrganRuntime runtime = given;
  if (!runtime.available) {
    // A path that was given but marked unavailable is not replaced by a search; the search runs
    // only when no path came in.
    if (!runtime.executable_path.empty()) return {};
    runtime = find_realesrgan_runtime();
    if (!runtime.available) return {};
  }
  const std::string key = runtime.executable_path + "|" + runtime.models_folder;
  {
    ProbeCache& cache = probe_cache();
    // Released before the process starts, so a slow probe does not block others; two first calls
    // may each run one.
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (!cache.gpus.empty() && cache.key == key) return cache.gpus;
  }
  std::vector<VulkanGpu> gpus;
  try {
    const std::uint64_t n = g_probe_counter.fetch_add(1) + 1;
    const fs::path root = utf8_path(ai_upscale_cache_root());
    const std::string stem = "gpu_probe_" + std::to_string(n);
    // Declared inside the try block, so the files go on an early return and on an exception alike.
    ScratchFiles scratch;
    scratch.input = path_utf8(root / (stem + "_input.png"));
    // Opaque black, opaque white, transparent black, half-transparent white.
    const std::vector<std::uint8_t> pixels = {0, 0, 0, 255, 255, 255, 255, 255,
                                              0, 0, 0, 0,   255, 255, 255, 128};
    std::string write_error;
    if (!write_png_file(scratch.input, 2, 2, 96.0f, pixels, &write_error)) {
      // With the path cleared, the destructor leaves it alone. This return also skips the cache.
      scratch.input.clear();
      Logger::warn("AI upscale GPU probe input write failed: ", write_error);
      return {};
    }
    scratch.output = path_utf8(root / (stem + "_output.png"));
    AiUpscaleRequest request;
    request.runtime = runtime;
    request.source_path = scratch.input;
    request.output_path = scratch.output;
    request.model = kDefaultAiUpscaleModel;
    request.scale = 4;
    request.settings.ai_upscale_timeout_seconds = 10;
    request.gpu_id = -1;
    ProcessRequest process = build_realesrgan_process_request(request);
    process.arguments.push_back("-v");
    process.capture_output = true;
    process.max_output_bytes = 65536;
    const ProcessResult result = ProcessRunner::run(process);
    // The output is parsed whatever the exit code, since the GPU list can be printed before a run
    // fails or times out.
    parse_vulkan_gpu_lines(result.output, gpus);
    sort_gpus(gpus);
    if (!gpus.empty()) {
      std::string list;
      for (const VulkanGpu& gpu : gpus) {
        if (!list.empty()) list += "; ";
        list += std::to_string(gpu.id) + " " + gpu.name;
      }
      Logger::debug("AI upscale detected Vulkan GPUs: ", list);
    } else if (!result.output.empty()) {
      Logger::warn("AI upscale GPU probe could not parse RealESRGAN GPU list.");
    } else if (result.timed_out) {
      Logger::warn("AI upscale GPU probe timed out.");
    } else if (!result.error.empty()) {
      Logger::warn("AI upscale GPU probe process failed: ", result.error);
    } else if (result.exit_code != 0) {
      Logger::warn("AI upscale GPU probe exited with code ",
                   describe_process_exit_code(static_cast<std::int32_t>(result.exit_code)), ".");
    }
  } catch (const std::exception& e) {
    Logger::warn("AI upscale GPU probe failed: ", e.what());
    // The parser may have thrown halfway, so the part already collected still needs sorting before
    // it is cached and returned.
    sort_gpus(gpus);
  } catch (...) {
    Logger::warn("AI upscale GPU probe failed.");
    sort_gpus(gpus);
  }
  store_in_cache(key, gpus);
  return gpus;
}

}  // namespace ryn
