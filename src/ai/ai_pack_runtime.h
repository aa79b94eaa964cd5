#pragma once

// Loading the AI pack's ONNX Runtime: once per process, only from a trusted AI pack location,
// never unloaded. Every later ONNX Runtime call goes through the API table obtained here.

#include <string>

namespace ryn {

inline constexpr unsigned kOnnxRuntimeApiVersion = 24;

struct AiPackRuntimeState {
  std::string root;                   // UTF-8 pack root whose runtime is loaded; empty before
  void* onnxruntime_module = nullptr;  // dlopen handle of the pack's libonnxruntime.so.1
  const void* api = nullptr;           // the ONNX Runtime API table of version 24
};

// Loads the runtime of the pack at `root` (UTF-8). True when it is loaded, now or earlier; false
// with the reason in `error` (emptied first) otherwise. Any thread; serialised internally.
bool load_ai_pack_runtime(const std::string& root, std::string* error);

// A copy of the process-wide state (empty until the first successful load).
AiPackRuntimeState ai_pack_runtime_state();

// The text points at the accelerator (Windows ML, DirectML, the GPU or its memory), which
// decides the automatic CPU retry.
bool is_accelerator_failure(const std::string& text);

// The roots from which runtime code may be loaded, absolute and lexically normal:
// QELVO_BG_AI_PACK_DIR when set, the per-user component folder, and beside the running program
// (taken from /proc/self/exe only) its components folder and the program folder itself.
bool is_trusted_ai_pack_root(const std::string& root);

}  // namespace ryn
