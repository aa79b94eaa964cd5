#pragma once

// Readers and writers of the nested settings.json sections "channels" (one channel object at a
// time), "filename_copies" and "image_processing". Each reader validates the whole section
// into a copy and changes the record only when every member is valid.

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "settings/filename_copies.h"
#include "settings/image_processing.h"
#include "settings/rip_settings.h"

namespace ryn {

// `path` is the member's dotted path ("channels." + channel name).
bool read_linearization_channel(const nlohmann::json& value, LinearizationChannel& channel,
                                std::string* error, std::string_view path,
                                std::vector<std::string>* unrecognised);
bool read_filename_copies_section(const nlohmann::json& value, FilenameCopiesSettings& settings,
                                  std::string* error, std::vector<std::string>* unrecognised);
bool read_image_processing_section(const nlohmann::json& value, ImageProcessingSettings& settings,
                                   std::string* error, std::vector<std::string>* unrecognised);

nlohmann::json linearization_channel_json(const LinearizationChannel& channel);
nlohmann::json filename_copies_section_json(const FilenameCopiesSettings& settings);
// The normalised section with all 25 members.
nlohmann::json image_processing_section_json(const ImageProcessingSettings& settings);

}  // namespace ryn
