#pragma once

// Profile files: the root reader of one parsed profile, the loading of one file and the listing
// of the profile folder. Loading and listing never throw for a bad file or folder: every problem
// becomes one text.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "directprint/profile/direct_print_profile.h"

namespace ryn::direct_print {

struct DirectPrintProfileLoadResult {
  std::optional<DirectPrintProfile> profile;  // present only when the file read completely
  std::string error;                          // empty on success
};

// Reads every section in its order and runs each cross-check at its place; throws a profile read
// error (or the JSON library's or the standard library's exception) on the first failure.
// `text` is the parsed file text; its digest becomes source_sha256.
DirectPrintProfile parse_direct_print_profile(const nlohmann::json& document, const std::filesystem::path& file,
                                              const std::string& text);

DirectPrintProfileLoadResult load_direct_print_profile(const std::filesystem::path& file);

// The profiles of the ".json" files directly in `folder` ("profile.schema.json" excepted), in
// byte order of their names, the first of each profile_id only. Problems are appended to
// `errors` when given.
std::vector<DirectPrintProfile> enumerate_direct_print_profiles(const std::filesystem::path& folder,
                                                                std::vector<std::string>* errors = nullptr);

// The folder the program reads its profiles from, in the runtime and in the Output Settings
// dialog alike: "direct_print_profiles" beside the program (the folder of /proc/self/exe).
std::filesystem::path direct_print_profile_folder();
// Tests: the profiles are read from `folder` instead; an empty path restores the program's.
void set_direct_print_profile_folder_for_testing(std::filesystem::path folder);

}  // namespace ryn::direct_print
