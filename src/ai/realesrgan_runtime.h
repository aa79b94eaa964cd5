#pragma once

// The outside upscaler program: where it is, the child-process request of one run, the words for
// its exit codes and the Vulkan GPUs it reports. The upscaler is never linked; everything here
// relies only on its command line, its exit code, the PNG it writes and the GPU lines of its
// verbose output. Any thread.

#include <cstdint>
#include <string>
#include <vector>

#include "ai/ai_upscale_request.h"
#include "core/process_runner.h"

namespace ryn {

inline constexpr const char* kRealEsrganNotFound =
    "RealESRGAN runtime not found. Set RYN_RIP_REALESRGAN_EXE or place realesrgan-ncnn-vulkan "
    "next to QELVO.";

// One GPU the upscaler reported.
struct VulkanGpu {
  std::int32_t id = 0;             // the value the upscaler takes after "-g"
  std::string name;                // as printed
  std::int32_t preference = 1000;  // classify_gpu_name(name); lower is preferred
};

// True when `executable` is a regular file with a "models" folder beside it; else false with
// "RealESRGAN executable not found." or "RealESRGAN model directory not found.".
bool check_realesrgan_candidate(const std::string& executable, std::string* models_folder,
                                std::string* error);
// RYN_RIP_REALESRGAN_EXE, then "realesrgan-ncnn-vulkan" beside the program and in its
// "upscaler" folder (the ".exe" names follow and never match here).
RealEsrganRuntime find_realesrgan_runtime();
// The child-process request of one upscaler run: argv vector, the executable's folder as the
// working folder, the normalised time-out, no output capture.
ProcessRequest build_realesrgan_process_request(const AiUpscaleRequest& request);
// "0x" + eight upper-case hex digits (+ the known Windows texts) + " / decimal " + the code.
std::string describe_process_exit_code(std::int32_t code);
// 500 for NVIDIA names, 1000 otherwise, less 350 for discrete AMD/Intel, plus 500 for
// integrated names.
std::int32_t classify_gpu_name(const std::string& name);
// The GPUs the upscaler reports for its -v run, preferred first. A not-available record that
// names an executable probes nothing; one that names none is replaced by discovery. Non-empty
// answers are cached per executable and model folder for the life of the process.
std::vector<VulkanGpu> probe_vulkan_gpus(const RealEsrganRuntime& runtime);
// The GPU lines of captured upscaler output, unsorted, first line per id; throws
// std::out_of_range for an id beyond 32 bits (`parsed` keeps what came before).
void parse_vulkan_gpu_lines(const std::string& output, std::vector<VulkanGpu>& parsed);

}  // namespace ryn
