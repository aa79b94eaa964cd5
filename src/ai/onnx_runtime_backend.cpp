/*
 * Implements the session backend with calls through the C API table of the loaded AI pack runtime.
 * Each call goes through one status check that turns a failure into an exception, so results are
 * used only after success. Opening builds the options, creates a session in the shared environment
 * and copies out what the model says of its first input and output. Running wraps the caller's
 * floats as a tensor and hands back the first output together with the object that owns its
 * memory. Most runtime objects sit in smart pointers as soon as they exist, so a later exception
 * still releases them.
 */
#include "ai/onnx_runtime_backend.h"

#include <onnxruntime_c_api.h>

#include <memory>
#include <mutex>

#include "ai/ai_pack_runtime.h"

namespace ryn {
namespace {

// The API table of the loaded pack runtime; the session cache loads it before any call here.
const OrtApi& api() {
  const OrtApi* a = static_cast<const OrtApi*>(ai_pack_runtime_state().api);
  if (a == nullptr) throw OnnxRuntimeFailure("the AI pack runtime is not loaded.");
  return *a;
}

// Turns a failed call's status into OnnxRuntimeFailure with the runtime's message.
void check(const OrtApi& a, OrtStatus* status) {
  // A null status is the C API's success value. For a failure the text is copied before
  // ReleaseStatus, because the message belongs to the status and dies with it.
  if (status == nullptr) return;
  const char* message = a.GetErrorMessage(status);
  std::string text = message != nullptr && *message != '\0' ? message : "unknown ONNX Runtime error";
  a.ReleaseStatus(status);
  throw OnnxRuntimeFailure(text);
}

// A runtime object owned here, released with the table's release function of its type.
template <class T>
using Owned = std::unique_ptr<T, void (*)(T*)>;

// The process's one environment, made at the first session and never released.
OrtEnv* environment(const OrtApi& a) {
  // The mutex is allocated and never deleted, so it stays usable while other statics are being
  // destroyed at process exit.
  static std::mutex* mutex = new std::mutex;
  static OrtEnv* env = nullptr;
  std::lock_guard<std::mutex> lock(*mutex);
  if (env == nullptr) {
    OrtEnv* made = nullptr;
    check(a, a.CreateEnv(ORT_LOGGING_LEVEL_WARNING, "qelvo_background_removal", &made));
    OrtStatus* projection = a.SetLanguageProjection(made, ORT_PROJECTION_CPLUSPLUS);
    // The static pointer is set only once the projection call has succeeded. On failure the new
    // environment is released and env stays null, so the next session starts again from CreateEnv.
    if (projection != nullptr) {
      a.ReleaseEnv(made);
      check(a, projection);
    }
    env = made;
  }
  return env;
}

// Copies a name that the runtime allocated, then gives it back to the same allocator. A null name
// becomes an empty string and nothing is freed.
std::string allocated_name(const OrtApi& a, OrtAllocator* allocator, char* name) {
  std::string out = name != nullptr ? name : "";
  if (name != nullptr) check(a, a.AllocatorFree(allocator, name));
  return out;
}

}  // namespace

std::vector<std::string> OnnxRuntimeBackend::available_providers() {
  const OrtApi& a = api();
  char** names = nullptr;
  int count = 0;
  check(a, a.GetAvailableProviders(&names, &count));
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.emplace_back(names[i]);
  // The runtime owns the array and its strings; they are released with the count they came with,
  // after the copies are made.
  check(a, a.ReleaseAvailableProviders(names, count));
  return out;
}

// The text is never empty, which the session cache reads as a rejection of this candidate,
// whatever its index.
std::string OnnxRuntimeBackend::append_gpu_provider(std::int32_t) { return kNoGpuProviderText; }

bool OnnxRuntimeBackend::open(const std::string& model_path, bool gpu, OnnxOpenedModel& out, std::string&) {
  const OrtApi& a = api();
  OrtSessionOptions* raw_options = nullptr;
  check(a, a.CreateSessionOptions(&raw_options));
  Owned<OrtSessionOptions> options(raw_options, a.ReleaseSessionOptions);
  check(a, a.SetSessionGraphOptimizationLevel(options.get(), ORT_ENABLE_ALL));
  // DirectML sessions need sequential execution and no memory pattern; CPU sessions keep the
  // defaults.
  if (gpu) {
    check(a, a.SetSessionExecutionMode(options.get(), ORT_SEQUENTIAL));
    check(a, a.DisableMemPattern(options.get()));
  }
  OrtEnv* env = environment(a);
  OrtSession* raw_session = nullptr;
  check(a, a.CreateSession(env, model_path.c_str(), options.get(), &raw_session));
  // The deleter travels with the shared pointer, so the session is still released correctly after
  // it is stored as shared_ptr<void>.
  std::shared_ptr<OrtSession> session(raw_session, a.ReleaseSession);

  std::size_t inputs = 0, outputs = 0;
  check(a, a.SessionGetInputCount(session.get(), &inputs));
  check(a, a.SessionGetOutputCount(session.get(), &outputs));
  out.input_count = inputs;
  out.output_count = outputs;
  out.session = session;
  // Still a success: the caller checks the two counts first and reports a model without inputs or
  // outputs itself. Asking for name 0 would fail here.
  if (inputs == 0 || outputs == 0) return true;

  OrtAllocator* allocator = nullptr;
  check(a, a.GetAllocatorWithDefaultOptions(&allocator));
  char* name = nullptr;
  check(a, a.SessionGetInputName(session.get(), 0, allocator, &name));
  out.input_name = allocated_name(a, allocator, name);
  name = nullptr;
  check(a, a.SessionGetOutputName(session.get(), 0, allocator, &name));
  out.output_name = allocated_name(a, allocator, name);

  OrtTypeInfo* raw_type = nullptr;
  check(a, a.SessionGetInputTypeInfo(session.get(), 0, &raw_type));
  Owned<OrtTypeInfo> type(raw_type, a.ReleaseTypeInfo);
  const OrtTensorTypeAndShapeInfo* tensor = nullptr;  // owned by the type information
  check(a, a.CastTypeInfoToTensorInfo(type.get(), &tensor));
  out.input_is_float_tensor = false;
  out.input_dims.clear();
  // The cast gives null for an input that is not a tensor, such as a sequence or a map. The flag
  // then stays false and the dimensions empty.
  if (tensor != nullptr) {
    ONNXTensorElementDataType element = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    check(a, a.GetTensorElementType(tensor, &element));
    out.input_is_float_tensor = element == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
    std::size_t rank = 0;
    check(a, a.GetDimensionsCount(tensor, &rank));
    out.input_dims.assign(rank, 0);
    // Dimensions that the model leaves open arrive as -1 and are passed on unchanged; the cache
    // replaces them for height and width.
    if (rank > 0) check(a, a.GetDimensions(tensor, out.input_dims.data(), rank));
  }
  return true;
}

void OnnxRuntimeBackend::run(const CachedOnnxSession& session, const std::vector<float>& input, OnnxRunOutput& out) {
  const OrtApi& a = api();
  OrtMemoryInfo* raw_memory = nullptr;
  check(a, a.CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &raw_memory));
  Owned<OrtMemoryInfo> memory(raw_memory, a.ReleaseMemoryInfo);
  // The input value wraps the tensor's own floats; the runtime only reads them.
  OrtValue* raw_input = nullptr;
  // No floats are copied, so the input vector must stay alive and unresized until Run returns. The
  // size is in bytes: a 1x3x1024x1024 input has 3145728 floats, or 12582912 bytes.
  check(a, a.CreateTensorWithDataAsOrtValue(memory.get(), const_cast<float*>(input.data()),
                                            input.size() * sizeof(float), session.input_shape.data(),
                                            session.input_shape.size(), ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT,
                                            &raw_input));
  Owned<OrtValue> input_value(raw_input, a.ReleaseValue);
  OrtRunOptions* raw_run = nullptr;
  check(a, a.CreateRunOptions(&raw_run));
  Owned<OrtRunOptions> run_options(raw_run, a.ReleaseRunOptions);
  const char* input_name = session.input_name.c_str();
  const char* output_name = session.output_name.c_str();
  const OrtValue* inputs[] = {input_value.get()};
  OrtValue* raw_output = nullptr;
  check(a, a.Run(static_cast<OrtSession*>(session.session.get()), run_options.get(), &input_name, inputs, 1,
                 &output_name, 1, &raw_output));
  // Clears results of an earlier run. The early returns below leave is_tensor false and data null,
  // and the caller has to look at is_tensor before reading data.
  out = OnnxRunOutput{};
  if (raw_output == nullptr) return;
  std::shared_ptr<OrtValue> output(raw_output, a.ReleaseValue);
  int is_tensor = 0;
  check(a, a.IsTensor(output.get(), &is_tensor));
  if (is_tensor == 0) return;
  OrtTensorTypeAndShapeInfo* raw_info = nullptr;
  check(a, a.GetTensorTypeAndShape(output.get(), &raw_info));
  Owned<OrtTensorTypeAndShapeInfo> info(raw_info, a.ReleaseTensorTypeAndShapeInfo);
  ONNXTensorElementDataType element = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  check(a, a.GetTensorElementType(info.get(), &element));
  std::size_t rank = 0;
  check(a, a.GetDimensionsCount(info.get(), &rank));
  out.dims.assign(rank, 0);
  if (rank > 0) check(a, a.GetDimensions(info.get(), out.dims.data(), rank));
  check(a, a.GetTensorShapeElementCount(info.get(), &out.element_count));
  void* data = nullptr;
  check(a, a.GetTensorMutableData(output.get(), &data));
  out.is_tensor = true;
  out.element_type = static_cast<std::int32_t>(element);
  out.data = data;
  // The data pointer leads into this value's buffer, so ownership moves to the caller last;
  // dropping owner ends the life of data.
  out.owner = std::move(output);
}

}  // namespace ryn
