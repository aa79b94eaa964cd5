#pragma once

// Reading GPU indices out of background-removal device requests. The requests themselves are
// normalised by normalize_ai_device (ai/background_removal_options.h).

#include <cstdint>
#include <string_view>

namespace ryn {

// True for "gpu", then at most one of ":", "_", "-" or a blank, then one or more decimal digits
// whose value fits a signed 32-bit integer (after trimming white space at both ends and ASCII
// lower-casing); `index` receives the value. The synonyms of "gpu" carry no index.
bool parse_ai_gpu_index(std::string_view token, std::int32_t& index);

// normalize_ai_device, then parse_ai_gpu_index of the normalised token.
bool requested_gpu_index(std::string_view token, std::int32_t& index);

// The normalised token asks for a GPU: "gpu" or "gpu" with an index.
bool is_ai_gpu_request(std::string_view token);

}  // namespace ryn
