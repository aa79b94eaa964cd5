#pragma once

// The GPUs that background removal may use: the list with the VRAM rule and the high-performance
// choice, the candidate GPUs of a device request, and the answers the GUI runtime asks for.
// This platform has no adapter enumeration of its own: the list comes from an adapter source
// that is empty by default and that tests replace.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ryn {

// One adapter as the source reports it, in enumeration order.
struct GpuAdapterRecord {
  std::int32_t index = 0;  // enumeration position, counting skipped adapters
  std::uint32_t vendor_id = 0;
  std::uint32_t device_id = 0;
  std::uint64_t dedicated_video_memory = 0;
  std::uint64_t shared_system_memory = 0;
  std::string name;
  bool software = false;
  std::uint64_t luid = 0;
};

struct GpuAdapterList {
  std::vector<GpuAdapterRecord> adapters;
  // The LUIDs in high-performance preference order; empty when the platform offers no such order.
  std::vector<std::uint64_t> high_performance_order;
};

using GpuAdapterSource = std::function<GpuAdapterList()>;

// Replaces the adapter source (empty restores the built-in, which lists nothing); returns the old one.
GpuAdapterSource set_gpu_adapter_source(GpuAdapterSource source);

struct GpuDeviceInfo {
  std::int32_t index = 0;
  std::uint32_t vendor_id = 0;
  std::uint32_t device_id = 0;
  std::uint64_t dedicated_video_memory = 0;
  std::uint64_t shared_system_memory = 0;
  std::string name;
  std::string vendor;
  bool high_performance = false;
  bool compatible = false;
  std::string reason;  // why the GPU is not compatible
};

// "BEN2 Base FP16 GPU mode requires at least 2048 MB dedicated VRAM"
std::string ben2_vram_requirement_text();

std::vector<GpuDeviceInfo> list_gpu_devices();
std::vector<GpuDeviceInfo> list_ai_gpu_devices();
std::vector<std::int32_t> ai_gpu_candidates(const std::string& token);
std::string describe_gpu_device(const GpuDeviceInfo& device);
std::string describe_gpu_devices(const std::vector<GpuDeviceInfo>& devices);
bool check_ai_gpu_request(const std::string& token, std::string* reason);
// The AI pack's runtime loads and some listed GPU is compatible. Logs the GPU list once per process.
bool ai_gpu_available();

}  // namespace ryn
