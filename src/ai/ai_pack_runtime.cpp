/*
 * Loads the pack's ONNX Runtime with dlopen and keeps its handle and API table in one process-wide
 * record. A load checks the root and the library file first, then takes the lock and either
 * answers from the record or fills it. The record is written only after the last step has
 * succeeded, so a failed attempt leaves it empty and a later call can try again. Readers get
 * copies made under the same mutex.
 */
#include "ai/ai_pack_runtime.h"

#include <dlfcn.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "ai/ai_pack_location.h"
#include "core/ascii.h"
#include "core/logger.h"
#include "core/platform_paths.h"
#include "core/utf8_path.h"

namespace ryn {
namespace {

// The head of ONNX Runtime's OrtApiBase: the API table of a version, and the version text.
struct OrtApiBaseHead {
  const void* (*get_api)(std::uint32_t version);
  const char* (*get_version_string)();
};
using OrtGetApiBaseFn = const OrtApiBaseHead* (*)();

// The mutex is held across the whole dlopen sequence, so two first callers cannot both load a
// library.
struct Loader {
  std::mutex mutex;
  AiPackRuntimeState state;
};

Loader& loader() {
  static Loader* l = new Loader;  // never destroyed: the runtime stays loaded for the process
  return *l;
}

// Gives both sides of a root comparison one spelling: "/opt/pack/./x/" becomes "/opt/pack/x". The
// work is lexical, so symbolic links are not resolved.
std::filesystem::path normal_root(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::path a = std::filesystem::absolute(p, ec);
  if (ec) a = p;
  a = a.lexically_normal();
  // A trailing separator leaves an empty last component, which parent_path drops; "/" has no
  // relative part and stays as it is.
  if (a.has_relative_path() && a.filename().empty()) a = a.parent_path();
  return a;
}

}  // namespace

// The match is on the whole path: a folder below a listed root is refused. The list is rebuilt on
// each call.
bool is_trusted_ai_pack_root(const std::string& root) {
  if (root.empty()) return false;
  std::vector<std::filesystem::path> trusted;
  const std::string env = read_environment_value(kAiPackDirVariable);
  if (!env.empty()) trusted.push_back(utf8_path(env));
  const std::filesystem::path user = user_components_root();
  if (!user.empty()) trusted.push_back(user / kAiPackComponentId);
  const AppPathResult exe = executable_directory();
  if (exe.ok && !exe.path.empty()) {
    trusted.push_back(utf8_path(exe.path) / "components" / kAiPackComponentId);
    trusted.push_back(utf8_path(exe.path));
  }
  const std::filesystem::path wanted = normal_root(utf8_path(root));
  for (const std::filesystem::path& t : trusted) {
    if (normal_root(t) == wanted) return true;
  }
  return false;
}

bool load_ai_pack_runtime(const std::string& root, std::string* error) {
  std::string local;
  std::string& e = error ? *error : local;
  e.clear();
  if (root.empty()) {
    e = "AI pack runtime root is empty.";
    return false;
  }
  if (!is_trusted_ai_pack_root(root)) {
    e = "AI pack runtime root is not a trusted AI pack location.";
    return false;
  }
  const std::filesystem::path root_path = utf8_path(root);
  if (!ai_pack_runtime_files_present(root_path)) {
    e = "AI pack Windows ML runtime files are missing. Reinstall the AI pack.";
    return false;
  }
  Loader& l = loader();
  std::lock_guard<std::mutex> lock(l.mutex);
  if (l.state.onnxruntime_module != nullptr) {
    // A repeated call for the same pack succeeds without another dlopen; a second pack is refused
    // while the first is loaded.
    if (normal_root(utf8_path(l.state.root)) == normal_root(root_path)) return true;
    e = "A different AI pack Windows ML runtime is already loaded.";
    return false;
  }
  const std::string library = path_utf8(ai_pack_runtime_library_path(root_path));
  // RTLD_NOW makes an unresolved symbol fail here and not at a later call; RTLD_LOCAL keeps the
  // library's symbols out of the lookup for libraries loaded afterwards.
  void* module = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = ::dlerror();
    e = std::string("Cannot load ONNX Runtime from AI pack. dlopen error=") + (why ? why : "");
    return false;
  }
  // Closes the handle, so it may be used only before the handle is stored in the state.
  const auto fail = [&](const char* text) {
    ::dlclose(module);
    e = text;
    return false;
  };
  void* symbol = ::dlsym(module, "OrtGetApiBase");
  if (symbol == nullptr) return fail("AI pack ONNX Runtime is missing OrtGetApiBase.");
  const OrtApiBaseHead* base = reinterpret_cast<OrtGetApiBaseFn>(symbol)();
  if (base == nullptr || base->get_api == nullptr) return fail("AI pack ONNX Runtime returned no API base.");
  const void* api = base->get_api(kOnnxRuntimeApiVersion);
  if (api == nullptr) return fail("AI pack ONNX Runtime API version is unsupported.");
  l.state.root = root;
  l.state.onnxruntime_module = module;
  l.state.api = api;
  Logger::info("Background removal ONNX Runtime loaded from AI pack: root=", root);
  return true;
}

AiPackRuntimeState ai_pack_runtime_state() {
  Loader& l = loader();
  std::lock_guard<std::mutex> lock(l.mutex);
  return l.state;
}

bool is_accelerator_failure(const std::string& text) {
  const std::string t = to_ascii_lower(text);
  // Markers must be lower case, since they are searched as substrings of the lower-cased text;
  // "Out of memory" therefore matches without any GPU being named.
  for (const char* marker : {"windows ml", "winml", "directml", "dml", "gpu", "not enough memory", "out of memory",
                             "alloc_failed"}) {
    if (t.find(marker) != std::string::npos) return true;
  }
  return false;
}

}  // namespace ryn
