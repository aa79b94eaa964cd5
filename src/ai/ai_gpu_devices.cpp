/*
 * Builds the GPU list from a replaceable adapter source, marks the entries that meet the memory
 * rule and the preferred one, and answers device requests from that list. The candidate order, the
 * request check and the availability answer all go through list_gpu_devices, so compatibility is
 * decided in one place. The list is rebuilt on every call, so two calls can differ when the
 * source's answer changes. The source itself is shared state behind a mutex.
 */
#include "ai/ai_gpu_devices.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <utility>

#include "ai/ai_device_tokens.h"
#include "ai/ai_pack_location.h"
#include "ai/ai_pack_runtime.h"
#include "ai/background_removal_options.h"
#include "core/logger.h"

namespace ryn {
namespace {

// 2048 MB in bytes, 2147483648. The shift is done in 64 bits because the result does not fit a
// signed 32-bit integer.
constexpr std::uint64_t kBen2MinimumVram = std::uint64_t{2048} << 20;

struct SourceSlot {
  std::mutex mutex;
  GpuAdapterSource source;
};

SourceSlot& source_slot() {
  // Leaving the slot allocated keeps its mutex and source usable for code that still runs during
  // static destruction.
  static SourceSlot* slot = new SourceSlot;  // never destroyed
  return *slot;
}

GpuAdapterList current_adapters() {
  GpuAdapterSource source;
  {
    std::lock_guard<std::mutex> lock(source_slot().mutex);
    // The source is copied under the lock and called after its release, so a slow source blocks
    // nobody and one that calls set_gpu_adapter_source does not deadlock.
    source = source_slot().source;
  }
  return source ? source() : GpuAdapterList{};
}

std::string hex_upper(std::uint32_t v) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // Digits come out lowest first and go in at the front: 0x1AF4 grows as 4, F4, AF4, 1AF4. The
  // body runs once even for zero, which gives "0".
  do {
    out.insert(out.begin(), kDigits[v & 15]);
    v >>= 4;
  } while (v != 0);
  return out;
}

std::string vendor_name(std::uint32_t id) {
  switch (id) {
    case 0x1002: return "AMD";
    case 0x10DE: return "NVIDIA";
    case 0x1414: return "Microsoft";
    case 0x8086: return "Intel";
    default: return "vendor 0x" + hex_upper(id);
  }
}

}  // namespace

GpuAdapterSource set_gpu_adapter_source(GpuAdapterSource source) {
  std::lock_guard<std::mutex> lock(source_slot().mutex);
  std::swap(source_slot().source, source);
  return source;
}

std::string ben2_vram_requirement_text() {
  return "BEN2 Base FP16 GPU mode requires at least 2048 MB dedicated VRAM";
}

std::vector<GpuDeviceInfo> list_gpu_devices() {
  const GpuAdapterList list = current_adapters();
  std::vector<GpuDeviceInfo> out;
  // Runs parallel to out: software adapters are skipped in both, so a position found here is also
  // the position of the device there.
  std::vector<std::uint64_t> luids;
  for (const GpuAdapterRecord& a : list.adapters) {
    if (a.software) continue;
    GpuDeviceInfo d;
    d.index = a.index;
    d.vendor_id = a.vendor_id;
    d.device_id = a.device_id;
    d.dedicated_video_memory = a.dedicated_video_memory;
    d.shared_system_memory = a.shared_system_memory;
    d.vendor = vendor_name(a.vendor_id);
    d.name = a.name.empty() ? d.vendor + " GPU " + std::to_string(a.index) : a.name;
    d.compatible = a.dedicated_video_memory >= kBen2MinimumVram;
    if (!d.compatible) {
      d.reason = ben2_vram_requirement_text() + "; detected dedicated_vram_mb=" +
                 std::to_string(a.dedicated_video_memory >> 20);
    }
    out.push_back(std::move(d));
    luids.push_back(a.luid);
  }
  // The high-performance adapter: the platform's preference order first, else the compatible
  // entry with the most dedicated memory.
  const GpuDeviceInfo* chosen = nullptr;
  // A preferred LUID without a listed device is passed over. The first match wins even below the
  // memory limit, and then no entry gets the high-performance mark. The pointer into out stays
  // valid because nothing is added after this point.
  for (const std::uint64_t luid : list.high_performance_order) {
    const auto at = std::find(luids.begin(), luids.end(), luid);
    if (at != luids.end()) {
      chosen = &out[static_cast<std::size_t>(at - luids.begin())];
      break;
    }
  }
  if (chosen == nullptr) {
    for (const GpuDeviceInfo& d : out) {
      // A compatible entry beats an incompatible one, then more dedicated memory wins, and a tie
      // keeps the earlier entry. With 8192 MB at index 0 and 12288 MB at index 1, index 1 is
      // chosen.
      if (chosen == nullptr || (d.compatible && !chosen->compatible) ||
          (d.compatible == chosen->compatible && d.dedicated_video_memory > chosen->dedicated_video_memory)) {
        chosen = &d;
      }
    }
    if (chosen != nullptr && !chosen->compatible) chosen = nullptr;
  }
  const std::int32_t chosen_index = chosen != nullptr ? chosen->index : -1;
  const bool any_chosen = chosen != nullptr;
  for (GpuDeviceInfo& d : out) d.high_performance = any_chosen && d.compatible && d.index == chosen_index;
  return out;
}

std::vector<GpuDeviceInfo> list_ai_gpu_devices() { return list_gpu_devices(); }

// A request with an index yields that index alone, or nothing when the list shows it as
// incompatible. An index the list does not hold is passed through, so "gpu1" gives {1} on an empty
// list.
std::vector<std::int32_t> ai_gpu_candidates(const std::string& token) {
  std::int32_t requested = -1;
  const std::vector<GpuDeviceInfo> devices = list_gpu_devices();
  if (requested_gpu_index(token, requested)) {
    for (const GpuDeviceInfo& d : devices) {
      if (d.index == requested && !d.compatible) return {};
    }
    return {requested};
  }
  // Without an index the high-performance GPU leads and the other compatible ones follow in list
  // order, without repeating it: indices 0, 1 and 2 with 2 preferred give 2, 0, 1.
  std::vector<std::int32_t> out;
  for (const GpuDeviceInfo& d : devices) {
    if (d.high_performance && d.compatible) {
      out.push_back(d.index);
      break;
    }
  }
  for (const GpuDeviceInfo& d : devices) {
    if (d.compatible && std::find(out.begin(), out.end(), d.index) == out.end()) out.push_back(d.index);
  }
  return out;
}

std::string describe_gpu_device(const GpuDeviceInfo& d) {
  std::string text = "gpu" + std::to_string(d.index) + " " + d.name;
  if (d.dedicated_video_memory != 0) {
    text += " (" + std::to_string(d.dedicated_video_memory >> 20) + " MB VRAM" +
            (d.high_performance ? ", high performance" : "") + ")";
  } else if (d.high_performance) {
    text += " (high performance)";
  }
  if (!d.compatible && !d.reason.empty()) text += " - unavailable: " + d.reason;
  return text;
}

std::string describe_gpu_devices(const std::vector<GpuDeviceInfo>& devices) {
  if (devices.empty()) return "none";
  std::string text;
  for (const GpuDeviceInfo& d : devices) {
    if (!text.empty()) text += "; ";
    text += describe_gpu_device(d);
  }
  return text;
}

// Requests that do not ask for a GPU pass without a look at the adapters. The reason is cleared
// first, so after success it holds no text from an earlier call.
bool check_ai_gpu_request(const std::string& token, std::string* reason) {
  if (reason) reason->clear();
  if (!is_ai_gpu_request(token)) return true;
  if (!ai_gpu_candidates(token).empty()) return true;
  std::int32_t requested = -1;
  std::string why;
  if (requested_gpu_index(token, requested)) {
    why = "Requested GPU device is not available.";
    // An indexed request gets here when its GPU was listed as incompatible, so its own reason
    // replaces the general text. The general text remains if this fresh list no longer holds the
    // index.
    for (const GpuDeviceInfo& d : list_gpu_devices()) {
      if (d.index == requested) {
        why = d.reason.empty() ? ben2_vram_requirement_text() : d.reason;
        break;
      }
    }
  } else {
    why = "No compatible GPU device is available. " + ben2_vram_requirement_text() + ".";
  }
  if (reason) *reason = why;
  return false;
}

bool ai_gpu_available() {
  // The pack and its runtime are tested before the adapters, so without them no list is built or
  // logged. An exception from any step counts as unavailable.
  try {
    const AiPackLocation pack = locate_ai_pack();
    if (!pack.installed || !pack.runtime_present || pack.root.empty()) return false;
    std::string error;
    if (!load_ai_pack_runtime(pack.root, &error)) {
      Logger::warn("Background removal Windows ML GPU runtime unavailable: ", error);
      return false;
    }
    const std::vector<GpuDeviceInfo> devices = list_gpu_devices();
    {
      static std::mutex* once_mutex = new std::mutex;
      static bool logged = false;
      std::lock_guard<std::mutex> lock(*once_mutex);
      if (!logged) {
        logged = true;
        Logger::info("Background removal GPU devices: ", describe_gpu_devices(devices));
      }
    }
    return std::any_of(devices.begin(), devices.end(), [](const GpuDeviceInfo& d) { return d.compatible; });
  } catch (...) {
    return false;
  }
}

}  // namespace ryn
