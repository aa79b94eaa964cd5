#pragma once

// Where the AI pack (component "background-removal.ben2-winml": the BEN2 model and the ONNX
// Runtime that runs it) lies, what the window says about it, and the search for a configured
// model file. Pure file-system queries: nothing is created, cached or logged. Any thread.

#include <filesystem>
#include <string>
#include <vector>

namespace ryn {

inline constexpr const char* kAiPackComponentId = "background-removal.ben2-winml";
inline constexpr const char* kAiPackModelsFolder = "background_removal_models";
inline constexpr const char* kBen2ModelFileName = "ben2_base_fp16.onnx";
inline constexpr const char* kAiPackRuntimeFolder = "winml_runtime";
// The one runtime file of a pack on this platform.
inline constexpr const char* kAiPackRuntimeLibrary = "libonnxruntime.so.1";
inline constexpr const char* kAiPackDirVariable = "QELVO_BG_AI_PACK_DIR";

struct AiPackLocation {
  bool installed = false;
  bool model_present = false;   // always equal to `installed`
  bool runtime_present = true;  // see locate_ai_pack
  std::string root;             // UTF-8 pack root
  std::string model_path;       // UTF-8 model file found
  std::string source;           // "env_override", "user_component", "app_component", "legacy_model_directory"
  std::string status;           // short status text for the main window
};

// Searches the candidate roots in order (QELVO_BG_AI_PACK_DIR, the per-user component folder, the
// application folder's and the executable folder's components), then the legacy model search.
AiPackLocation locate_ai_pack(const std::string& application_folder = {});

// The candidate roots of locate_ai_pack, in order and under the same conditions.
std::vector<std::filesystem::path> ai_pack_candidate_roots(const std::string& application_folder = {});

std::filesystem::path ai_pack_model_path(const std::filesystem::path& root);
std::filesystem::path ai_pack_runtime_directory(const std::filesystem::path& root);
std::filesystem::path ai_pack_runtime_library_path(const std::filesystem::path& root);
// The runtime library exists as a regular file in the pack's runtime folder.
bool ai_pack_runtime_files_present(const std::filesystem::path& root);
// The parent of the model's folder when that folder is named exactly "background_removal_models";
// empty otherwise.
std::filesystem::path ai_pack_root_from_model_path(const std::string& model_path);

// The model-file search for a configured path (may be empty) and the default file name.
std::string resolve_background_model_path(const std::string& configured, const std::string& default_name);

// The UTF-8 path names an existing regular file (links followed); false for an empty path.
bool is_regular_file_utf8(const std::string& path);

// $XDG_DATA_HOME (else $HOME/.local/share) / "QELVO" / "components"; empty when that lookup fails.
std::filesystem::path user_components_root();
// The running program's folder, else the working folder, else empty.
std::filesystem::path executable_folder_or_current();
// An environment value (UTF-8), empty when unset.
std::string read_environment_value(const std::string& name);

// The product's download page for the AI pack.
std::string ai_pack_download_page_url();

}  // namespace ryn
