/*
 * Finds the background-removal pack by trying folders in a fixed order and taking the first one
 * whose model file exists. The environment override comes first, then the user's components, then
 * the given application folder and the program's own folder. If none has a model, a wider search
 * looks for a model file near the program and in the current folder. Nothing found is remembered
 * here, so a pack installed while the program runs can be seen by the next call.
 */
#include "ai/ai_pack_location.h"

#include <cstdlib>
#include <system_error>
#include <utility>

#include "core/platform_paths.h"
#include "core/utf8_path.h"

namespace ryn {
namespace {

struct Candidate {
  std::filesystem::path root;
  // Points to a string literal, so it needs no owner and outlives the candidate.
  const char* source;
};

// The order is the priority. Places whose base is unknown or empty are left out, but existence is
// not tested here. The same root may appear twice when the application folder is also the
// program's folder; callers take the first match, so the repeat changes nothing.
std::vector<Candidate> candidates(const std::string& application_folder) {
  std::vector<Candidate> out;
  const std::string env = read_environment_value(kAiPackDirVariable);
  if (!env.empty()) out.push_back({utf8_path(env), "env_override"});
  const std::filesystem::path user = user_components_root();
  if (!user.empty()) out.push_back({user / kAiPackComponentId, "user_component"});
  if (!application_folder.empty()) {
    out.push_back({utf8_path(application_folder) / "components" / kAiPackComponentId, "app_component"});
  }
  const std::filesystem::path exe = executable_folder_or_current();
  if (!exe.empty()) out.push_back({exe / "components" / kAiPackComponentId, "app_component"});
  return out;
}

// The text before the last "/" (empty when there is none).
std::string folder_of(const std::string& path) {
  // A file directly under the root, such as "/model", gives an empty text, the same as a name
  // without a slash.
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The text after the last "/" (the whole text when there is none; empty after a trailing "/").
std::string last_component(const std::string& folder) {
  const std::size_t slash = folder.rfind('/');
  return slash == std::string::npos ? folder : folder.substr(slash + 1);
}

std::filesystem::path current_folder() {
  std::error_code ec;
  // The error_code form reports a deleted or unreadable current folder as an empty path instead of
  // throwing.
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  return ec ? std::filesystem::path() : cwd;
}

}  // namespace

std::vector<std::filesystem::path> ai_pack_candidate_roots(const std::string& application_folder) {
  std::vector<std::filesystem::path> roots;
  for (Candidate& c : candidates(application_folder)) roots.push_back(std::move(c.root));
  return roots;
}

std::filesystem::path ai_pack_model_path(const std::filesystem::path& root) {
  return root / kAiPackModelsFolder / kBen2ModelFileName;
}

std::filesystem::path ai_pack_runtime_directory(const std::filesystem::path& root) {
  return root / kAiPackRuntimeFolder;
}

std::filesystem::path ai_pack_runtime_library_path(const std::filesystem::path& root) {
  return ai_pack_runtime_directory(root) / kAiPackRuntimeLibrary;
}

bool ai_pack_runtime_files_present(const std::filesystem::path& root) {
  return is_regular_file_utf8(path_utf8(ai_pack_runtime_library_path(root)));
}

// Works on the text alone, without touching the disk. The file's folder must carry exactly the
// models folder's name: with that name as M, "/p/M/file" gives "/p", while "/p/other/file" gives
// an empty path.
std::filesystem::path ai_pack_root_from_model_path(const std::string& model_path) {
  if (model_path.empty()) return {};
  const std::string folder = folder_of(model_path);
  if (last_component(folder) != kAiPackModelsFolder) return {};
  return utf8_path(folder_of(folder));
}

bool is_regular_file_utf8(const std::string& path) {
  if (path.empty()) return false;
  // A missing file or a failed lookup both come out as false, without an exception for the caller
  // to handle.
  std::error_code ec;
  return std::filesystem::is_regular_file(utf8_path(path), ec);
}

std::filesystem::path user_components_root() {
  const std::string data = local_data_home();
  if (data.empty()) return {};
  return utf8_path(data) / product_app_dir_name() / "components";
}

std::filesystem::path executable_folder_or_current() {
  const AppPathResult exe = executable_directory();
  if (exe.ok && !exe.path.empty()) {
    // A reported folder that does not exist is not used; the current folder takes its place, and
    // that can be empty too.
    std::error_code ec;
    if (std::filesystem::exists(utf8_path(exe.path), ec)) return utf8_path(exe.path);
  }
  return current_folder();
}

std::string read_environment_value(const std::string& name) {
  // A variable that is unset and one set to an empty text look the same to callers, so an empty
  // override counts as no override.
  const char* value = std::getenv(name.c_str());
  return value != nullptr ? std::string(value) : std::string();
}

#ifndef QELVO_AI_PACK_DOWNLOAD_HOST
#define QELVO_AI_PACK_DOWNLOAD_HOST "qelvo.example"
#endif

std::string ai_pack_download_page_url() {
  return std::string("https://") + QELVO_AI_PACK_DOWNLOAD_HOST + "/download/ai-background-removal";
}

std::string resolve_background_model_path(const std::string& configured, const std::string& default_name) {
  // An existing configured file wins over every search place. An absolute path that is missing is
  // also returned unchanged below, so the caller sees the configured path and not some other file.
  if (!configured.empty() && is_regular_file_utf8(configured)) return configured;
  const std::string name = configured.empty() ? default_name : configured;
  if (!configured.empty() && configured.front() == '/') return configured;
  std::vector<std::filesystem::path> list;
  // Pack roots contribute their own fixed model file name; the entries after them use the
  // requested name, first inside a models folder and then directly in the base folder.
  for (const std::filesystem::path& root : ai_pack_candidate_roots()) list.push_back(ai_pack_model_path(root));
  const std::filesystem::path exe = executable_folder_or_current();
  if (!exe.empty()) {
    list.push_back(exe / kAiPackModelsFolder / utf8_path(name));
    list.push_back(exe / utf8_path(name));
  }
  const std::filesystem::path cwd = current_folder();
  if (!cwd.empty()) {
    list.push_back(cwd / kAiPackModelsFolder / utf8_path(name));
    list.push_back(cwd / utf8_path(name));
  }
  // These relative entries are added even when neither base folder is known, so the list is never
  // empty and taking its front at the end is valid.
  list.push_back(std::filesystem::path(kAiPackModelsFolder) / utf8_path(name));
  list.push_back(utf8_path(name));
  for (const std::filesystem::path& candidate : list) {
    const std::string text = path_utf8(candidate);
    if (is_regular_file_utf8(text)) return text;
  }
  // With no file found, the highest-priority place is returned as the expected location. A result
  // is therefore no proof that the file exists, and locate_ai_pack tests it again.
  return path_utf8(list.front());
}

AiPackLocation locate_ai_pack(const std::string& application_folder) {
  AiPackLocation location;
  for (const Candidate& c : candidates(application_folder)) {
    const std::string model = path_utf8(ai_pack_model_path(c.root));
    // The model decides. A root with just the runtime library is skipped, while a root with just
    // the model ends the search and is reported as installed without a runtime, even if a later
    // root has both.
    if (!is_regular_file_utf8(model)) continue;
    location.runtime_present = ai_pack_runtime_files_present(c.root);
    location.installed = location.model_present = true;
    location.root = path_utf8(c.root);
    location.model_path = model;
    location.source = c.source;
    location.status = location.runtime_present ? "AI pack installed" : "AI pack installed - runtime unavailable";
    return location;
  }
  const std::string legacy = resolve_background_model_path(kBen2ModelFileName, kBen2ModelFileName);
  if (is_regular_file_utf8(legacy)) {
    location.installed = location.model_present = true;
    location.runtime_present = true;
    location.model_path = legacy;
    location.source = "legacy_model_directory";
    const std::string folder = folder_of(legacy);
    // A model inside a models folder has the pack root one level above; otherwise its own folder
    // serves as the root. A model found by its bare name leaves the root empty.
    location.root = last_component(folder) == kAiPackModelsFolder ? folder_of(folder) : folder;
    location.status = "Local BEN2 AI model installed";
    return location;
  }
  location.status = "AI pack missing - not installed";
  return location;
}

}  // namespace ryn
