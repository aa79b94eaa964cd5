#pragma once

// The process-wide cache of ONNX Runtime sessions and the choice of execution provider: a GPU
// candidate by candidate, or the CPU. Sessions are shared by reference counting between the
// cache and the passes that run on them.
//
// Opening and running a model go through an OnnxSessionBackend; the built-in one drives the AI
// pack's ONNX Runtime (ai/onnx_runtime_backend.h). Tests may install another.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ai/background_provider.h"

namespace ryn {

inline constexpr const char* kWindowsMlProvider = "WindowsMLExecutionProvider";
inline constexpr const char* kCpuProvider = "CPUExecutionProvider";

struct CachedOnnxSession {
  std::shared_ptr<void> session;  // the opened model; released with the last reference
  std::string input_name;
  std::string output_name;
  std::string requested_device;
  std::string execution_provider;
  std::string execution_device;
  std::int32_t gpu_device_id = -1;
  std::string available_providers;
  std::vector<std::int64_t> input_shape;  // {1, 3, input_height, input_width}
  std::uint32_t input_width = 0;
  std::uint32_t input_height = 0;
};

// What opening a model file told about it.
struct OnnxOpenedModel {
  std::shared_ptr<void> session;
  std::size_t input_count = 0;
  std::size_t output_count = 0;
  std::string input_name;
  std::string output_name;
  bool input_is_float_tensor = false;
  std::vector<std::int64_t> input_dims;
};

// The first output of one model run, read where the runtime left it.
struct OnnxRunOutput {
  bool is_tensor = false;
  std::int32_t element_type = 0;  // ONNX codes: 1 float, 10 float16
  std::vector<std::int64_t> dims;
  const void* data = nullptr;  // element_count values of element_type, valid while `owner` lives
  std::size_t element_count = 0;
  std::shared_ptr<void> owner;
};

// An error raised by ONNX Runtime itself.
struct OnnxRuntimeFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline constexpr std::int32_t kOnnxFloat = 1;
inline constexpr std::int32_t kOnnxFloat16 = 10;

class OnnxSessionBackend {
 public:
  virtual ~OnnxSessionBackend() = default;
  virtual std::vector<std::string> available_providers() = 0;
  // Whether this backend can put a session on a GPU at all. Without one, "auto" means the CPU
  // and no GPU device is looked for.
  virtual bool has_gpu_provider() { return true; }
  // Adds the GPU execution provider for adapter `gpu_index` to the options being built; an empty
  // result is success, otherwise the rejection text.
  virtual std::string append_gpu_provider(std::int32_t gpu_index) = 0;
  // Opens the model with the CPU or with the GPU provider appended last; false with `error`, or
  // OnnxRuntimeFailure for a runtime error.
  virtual bool open(const std::string& model_path, bool gpu, OnnxOpenedModel& out, std::string& error) = 0;
  // Runs the session on a planar float input of the session's input shape, which the runtime
  // reads in place. Throws OnnxRuntimeFailure for a runtime error.
  virtual void run(const CachedOnnxSession& session, const std::vector<float>& input, OnnxRunOutput& out) = 0;
};

// The backend in use now (never null).
std::shared_ptr<OnnxSessionBackend> onnx_session_backend();

// Replaces the backend (null restores the built-in one) and returns the previous one. Tests.
std::shared_ptr<OnnxSessionBackend> set_onnx_session_backend(std::shared_ptr<OnnxSessionBackend> backend);

std::shared_ptr<CachedOnnxSession> get_onnx_session(const BackgroundRemovalModelInfo& model_info,
                                                    const std::string& device, std::string* error);
// Empties the cache ("manual" when the reason is empty); an empty cache is left alone silently.
void clear_onnx_session_cache(const std::string& reason);
// Erases every key of a session that failed, and its requested device's key.
void evict_failed_onnx_session(const std::string& model_path, const std::shared_ptr<CachedOnnxSession>& session,
                               const std::string& reason);
bool uses_windows_ml(const CachedOnnxSession* session);
// "[1x3x1024x1024]"
std::string format_tensor_shape(const std::vector<std::int64_t>& dims);

}  // namespace ryn
