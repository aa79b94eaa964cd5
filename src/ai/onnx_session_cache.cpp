/*
 * Finds or opens the model session for a requested device and keeps it for later requests. A
 * request normalizes the device token, loads the pack runtime, works out the GPU candidates and
 * searches the map before it opens anything. Opening tries the candidates in order, then checks
 * that the model takes one float NCHW RGB image. One session may stand under several keys, so
 * eviction walks the whole map. The cache mutex is held from the lookup to the end of a load, and
 * the backend has a mutex of its own.
 */
#include "ai/onnx_session_cache.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <mutex>
#include <utility>

#include "ai/ai_device_tokens.h"
#include "ai/ai_gpu_devices.h"
#include "ai/ai_pack_location.h"
#include "ai/ai_pack_runtime.h"
#include "ai/background_removal_options.h"
#include "ai/onnx_runtime_backend.h"
#include "core/logger.h"
#include "core/utf8_path.h"

namespace ryn {
namespace {

using SessionPtr = std::shared_ptr<CachedOnnxSession>;

// Lock order is mutex first, then backend_mutex, since get_onnx_session asks for the backend while
// it holds the first. Code holding backend_mutex must not take mutex. With separate locks,
// fetching the backend for a run does not wait for a model load.
struct Cache {
  std::mutex mutex;
  // Keys are the model path, a bar and a device token, as in "m.onnx|auto".
  std::map<std::string, SessionPtr> sessions;
  std::mutex backend_mutex;
  std::shared_ptr<OnnxSessionBackend> backend;
  std::uint64_t backend_generation = 0;  // counts the backends set; under backend_mutex
  std::uint64_t cpu_note_generation = 0;  // the backend whose CPU-only note was logged; under mutex
};

Cache& cache() {
  static Cache* c = new Cache;  // never destroyed
  return *c;
}

// Creates the built-in backend on first use, or after a null one was set. Creation raises the
// generation too, so a backend in use has a generation of at least 1 and differs from the initial
// cpu_note_generation of 0. Backend and number are read under one lock and so belong together.
std::shared_ptr<OnnxSessionBackend> current_backend(std::uint64_t* generation = nullptr) {
  std::lock_guard<std::mutex> lock(cache().backend_mutex);
  if (!cache().backend) {
    cache().backend = std::make_shared<OnnxRuntimeBackend>();
    ++cache().backend_generation;
  }
  if (generation != nullptr) *generation = cache().backend_generation;
  return cache().backend;
}

bool contains(const std::vector<std::int32_t>& list, std::int32_t v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

std::string join(const std::vector<std::string>& parts, const char* separator) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += separator;
    out += p;
  }
  return out;
}

// Gives null with the error text when the device or the model does not fit; runtime errors pass
// through as exceptions to get_onnx_session. It runs under the cache mutex and stores nothing in
// the map itself.
SessionPtr open_session(const BackgroundRemovalModelInfo& info, const std::string& token, bool wants_gpu,
                        const std::vector<std::int32_t>& candidates, std::string& error) {
  const auto start = std::chrono::steady_clock::now();
  const std::shared_ptr<OnnxSessionBackend> backend = current_backend();
  const std::vector<std::string> providers = backend->available_providers();
  auto s = std::make_shared<CachedOnnxSession>();
  s->requested_device = token;
  s->available_providers = providers.empty() ? "none" : join(providers, ",");
  // The session starts out described as a CPU one; only an accepted GPU candidate overwrites these
  // fields.
  s->execution_provider = kCpuProvider;
  s->execution_device = "cpu";
  s->gpu_device_id = -1;
  bool gpu = false;
  if (wants_gpu) {
    const std::vector<GpuDeviceInfo> devices = list_gpu_devices();
    std::string reason;
    // With no candidate the loop below does nothing, so the reason is settled here. For a token
    // that names one GPU, that device's own reason is preferred, then the memory requirement text;
    // an index that is not listed keeps the general sentence.
    if (candidates.empty()) {
      std::int32_t n = -1;
      if (requested_gpu_index(token, n)) {
        reason = "Requested GPU device is not available.";
        for (const GpuDeviceInfo& d : devices) {
          if (d.index == n) reason = d.reason.empty() ? ben2_vram_requirement_text() : d.reason;
        }
      } else {
        reason = "No compatible GPU device is available. " + ben2_vram_requirement_text() + ".";
      }
      Logger::warn("Background removal GPU unavailable: ", reason, " devices=", describe_gpu_devices(devices));
    } else {
      std::vector<std::string> names;
      for (const std::int32_t n : candidates) names.push_back("gpu" + std::to_string(n));
      Logger::info("Background removal GPU selected: requested=", token, " candidates=", join(names, ","),
                   " devices=", describe_gpu_devices(devices));
    }
    for (const std::int32_t n : candidates) {
      std::string rejected;
      try {
        rejected = backend->append_gpu_provider(n);
      } catch (const std::exception& e) {
        // An exception from one adapter counts as a rejection, so the next candidate still gets
        // its turn.
        rejected = e.what();
      }
      if (!rejected.empty()) {
        reason = rejected;
        Logger::warn("Background removal ONNX Windows ML GPU candidate rejected: requested_device=", token,
                     " gpu_device_id=", n, " error=", reason);
        continue;
      }
      gpu = true;
      s->execution_provider = kWindowsMlProvider;
      s->execution_device = "gpu" + std::to_string(n);
      for (const GpuDeviceInfo& d : devices) {
        if (d.index == n) s->execution_device = describe_gpu_device(d);
      }
      s->gpu_device_id = n;
      // The first accepted candidate wins, so the order of the list is the order of preference. A
      // failure in open afterwards does not return to this loop.
      break;
    }
    if (!gpu) {
      // An explicit GPU request fails here with the last reason, while "auto" goes on with gpu
      // still false and opens on the CPU.
      if (is_ai_gpu_request(token)) {
        error = "Windows ML GPU execution provider is not available: " + reason;
        Logger::warn("Background removal ONNX Windows ML GPU requested but unavailable. available_providers=",
                     s->available_providers, " error=", reason);
        return nullptr;
      }
      Logger::warn("Background removal ONNX Windows ML GPU unavailable; falling back to CPU: ", reason);
    }
  }
  OnnxOpenedModel model;
  if (!backend->open(info.model_path, gpu, model, error)) return nullptr;
  if (model.input_count == 0 || model.output_count == 0) {
    error = "AI model has no input or output tensors.";
    return nullptr;
  }
  if (!model.input_is_float_tensor) {
    error = "AI model input must be a float RGB tensor.";
    return nullptr;
  }
  if (model.input_dims.size() != 4) {
    error = "AI model input must be a 4D NCHW RGB tensor.";
    return nullptr;
  }
  // A negative channel count means that the model leaves it open, which is accepted; 0, 1 or 4 is
  // refused.
  if (model.input_dims[1] != 3 && model.input_dims[1] >= 0) {
    error = "AI model input must use NCHW layout with 3 RGB channels.";
    return nullptr;
  }
  // A fixed size in the model wins over the configured one. Input dimensions {1, 3, -1, 1024} with
  // a configured height of 512 give a height of 512 and a width of 1024.
  const auto dim_or = [](std::int64_t d, std::uint32_t fallback) {
    return d >= 1 && d <= 4294967295LL ? static_cast<std::uint32_t>(d) : fallback;
  };
  s->input_height = dim_or(model.input_dims[2], info.input_height);
  s->input_width = dim_or(model.input_dims[3], info.input_width);
  if (s->input_width == 0 || s->input_height == 0) {
    error = "AI model input size is not configured.";
    return nullptr;
  }
  // The batch is always 1, whatever the model's first dimension says, and these sizes are no
  // longer open, as the input tensor needs exact ones.
  s->input_shape = {1, 3, s->input_height, s->input_width};
  s->session = std::move(model.session);
  s->input_name = model.input_name;
  s->output_name = model.output_name;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  Logger::info("Background removal AI session ready: model=", info.name, " device=", s->execution_device,
               " provider=", s->execution_provider, " input=", s->input_width, "x", s->input_height,
               " load_ms=", static_cast<long long>(ms.count()));
  Logger::debug("Background removal ONNX session details: model=", info.name, " requested_device=", token,
                " available_providers=", s->available_providers, " input=", s->input_name,
                " input_shape=", format_tensor_shape(s->input_shape), " output=", s->output_name,
                " path=", info.model_path);
  return s;
}

}  // namespace

std::shared_ptr<OnnxSessionBackend> onnx_session_backend() { return current_backend(); }

// After the swap the parameter holds the previous backend, which is what gets returned. The new
// generation lets the CPU-only note be logged again. Cached sessions are not touched here.
std::shared_ptr<OnnxSessionBackend> set_onnx_session_backend(std::shared_ptr<OnnxSessionBackend> backend) {
  std::lock_guard<std::mutex> lock(cache().backend_mutex);
  std::swap(cache().backend, backend);
  ++cache().backend_generation;
  return backend;
}

bool uses_windows_ml(const CachedOnnxSession* session) {
  return session != nullptr && session->execution_provider == kWindowsMlProvider;
}

std::string format_tensor_shape(const std::vector<std::int64_t>& dims) {
  std::string out = "[";
  for (std::size_t i = 0; i < dims.size(); ++i) {
    if (i) out += "x";
    out += std::to_string(dims[i]);
  }
  return out + "]";
}

std::shared_ptr<CachedOnnxSession> get_onnx_session(const BackgroundRemovalModelInfo& info, const std::string& device,
                                                    std::string* error) {
  std::string local;
  // Gives the code below one string to write to, even when the caller passed no error pointer.
  std::string& e = error ? *error : local;
  e.clear();
  try {
    const std::string token = normalize_ai_device(device.empty() ? info.device : device);
    if (!is_regular_file_utf8(info.model_path)) {
      e = "AI background removal model file is missing.";
      return nullptr;
    }
    const std::string root = path_utf8(ai_pack_root_from_model_path(info.model_path));
    // The runtime has to be loaded before any backend call, because the built-in backend throws
    // without its API table.
    if (root.empty() || !load_ai_pack_runtime(root, &e)) {
      if (e.empty()) e = "AI pack Windows ML runtime is not installed.";
      return nullptr;
    }
    Cache& c = cache();
    // Held until the function returns, including the load, so two requests for the same model
    // cannot open it twice; the second one waits and finds the first one's session.
    std::lock_guard<std::mutex> lock(c.mutex);
    // "auto" on a backend without a GPU provider (the pack's runtime on this platform) is the
    // CPU: said once per backend, and no GPU is looked for.
    std::uint64_t generation = 0;
    // For tokens other than "auto" the backend is not asked and generation stays 0, which does no
    // harm because cpu_only is then false.
    const bool cpu_only = token == "auto" && !current_backend(&generation)->has_gpu_provider();
    if (cpu_only && c.cpu_note_generation != generation) {
      c.cpu_note_generation = generation;
      Logger::info("Background removal AI sessions run on the CPU: this platform has no GPU execution provider.");
    }
    const bool wants_gpu = !cpu_only && (token == "auto" || is_ai_gpu_request(token));
    const std::vector<std::int32_t> candidates = wants_gpu ? ai_gpu_candidates(token) : std::vector<std::int32_t>{};
    // Decides whether a cached session may serve this request. A CPU session passes, and a GPU
    // session must be on an adapter that is still among the candidates. Without a wish for a GPU
    // everything passes.
    const auto compatible = [&](const CachedOnnxSession& s) {
      return !wants_gpu || !uses_windows_ml(&s) || (s.gpu_device_id >= 0 && contains(candidates, s.gpu_device_id));
    };
    const auto key = [&](const std::string& t) { return info.model_path + "|" + t; };
    const auto lookup = [&](const std::string& k, const std::string& shown_token) -> SessionPtr {
      const auto it = c.sessions.find(k);
      if (it == c.sessions.end()) return nullptr;
      SessionPtr s = it->second;
      if (compatible(*s)) {
        Logger::debug("Background removal ONNX session cache hit: model=", info.name, " requested_device=",
                      shown_token, " execution_provider=", s->execution_provider,
                      " execution_device=", s->execution_device);
        return s;
      }
      Logger::warn("Background removal ONNX session cache ignored: requested_device=", shown_token,
                   " execution_device=", s->execution_device,
                   " reason=GPU is no longer compatible for this request");
      // Only this key goes; the same session may remain under its other keys. The iterator is not
      // used again after the erase.
      c.sessions.erase(it);
      return nullptr;
    };
    if (SessionPtr s = lookup(key(token), token)) return s;
    if (!candidates.empty()) {
      // The bar ends the prefix, so "m.onnx" does not match the keys of "m.onnx2".
      const std::string prefix = info.model_path + "|";
      for (const auto& [k, s] : c.sessions) {
        if (k.compare(0, prefix.size(), prefix) != 0 || !s || !s->session || !uses_windows_ml(s.get()) ||
            !contains(candidates, s->gpu_device_id)) {
          continue;
        }
        // A request for "gpu" can reuse a session opened for "gpu1" in this way. The new key makes
        // the next lookup direct. Adding to the map inside the loop is fine because the function
        // returns at once.
        SessionPtr found = s;
        c.sessions[key(token)] = found;
        Logger::debug("Background removal ONNX session cache alias hit: model=", info.name, " requested_device=",
                      token, " execution_provider=", found->execution_provider,
                      " execution_device=", found->execution_device);
        return found;
      }
    }
    // Before a load, "auto" takes over a session opened for an explicit device, the GPU one first.
    if (token == "auto") {
      if (SessionPtr s = lookup(key("gpu"), "auto")) return s;
      if (SessionPtr s = lookup(key("cpu"), "auto")) return s;
    }
    SessionPtr s = open_session(info, token, wants_gpu, candidates, e);
    if (!s) return nullptr;
    c.sessions[key(token)] = s;
    // Only a session on a GPU is stored under the GPU keys: an "auto" request that fell back to
    // the CPU stays under K(auto), so an explicit "gpu" request never receives a CPU session.
    if (s->gpu_device_id >= 0) {
      // An "auto" request that lands on adapter 1 ends up under three keys: "auto", "gpu1" and
      // "gpu". A request for "gpu1" does not claim the general "gpu" key.
      c.sessions[key("gpu" + std::to_string(s->gpu_device_id))] = s;
      if (token == "gpu" || token == "auto") c.sessions[key("gpu")] = s;
    }
    return s;
  } catch (const std::bad_alloc&) {
    // Running out of memory is left to the caller. This handler has to stand before the one for
    // std::exception, which would otherwise turn it into an error text.
    throw;
  } catch (const OnnxRuntimeFailure& ex) {
    // Also a std::exception, so it is caught first to keep its own prefix.
    e = std::string("ONNX Runtime error: ") + ex.what();
    return nullptr;
  } catch (const std::exception& ex) {
    e = std::string("AI model load failed: ") + ex.what();
    return nullptr;
  }
}

void clear_onnx_session_cache(const std::string& reason) {
  Cache& c = cache();
  std::lock_guard<std::mutex> lock(c.mutex);
  if (c.sessions.empty()) return;
  Logger::info("Background removal ONNX session cache cleared: count=", c.sessions.size(),
               " reason=", reason.empty() ? std::string("manual") : reason);
  // Drops only the cache's references; a pass still running on a session keeps it alive until it
  // finishes.
  c.sessions.clear();
}

void evict_failed_onnx_session(const std::string& model_path, const std::shared_ptr<CachedOnnxSession>& session,
                               const std::string& reason) {
  if (!session) return;
  Cache& c = cache();
  std::lock_guard<std::mutex> lock(c.mutex);
  // requested_device is the token the session was opened for, not one of the aliases added later.
  // The entry under that key goes even if it now holds another session.
  const std::string own_key = model_path + "|" + session->requested_device;
  for (auto it = c.sessions.begin(); it != c.sessions.end();) {
    if (it->second == session || it->first == own_key) {
      Logger::warn("Background removal ONNX session cache cleared: key=", it->first,
                   " execution_provider=", session->execution_provider, " reason=", reason);
      // erase returns the next entry, so the loop advances by itself only when it keeps one.
      it = c.sessions.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace ryn
