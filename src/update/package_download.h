#pragma once

// The request of the AI pack download: the address tried first, an optional mirror, the file to
// write and the labels the progress reports name the source by. The AI pack install worker fills
// it; the download reads every field.

#include <cstdint>
#include <functional>
#include <string>

namespace ryn {

inline constexpr const char* kPrimaryDownloadLabel = "primary";
inline constexpr const char* kFallbackDownloadLabel = "rf_fallback";

// Arguments: the label of the source in use, bytes downloaded, declared size (0 when the server
// gave none) and bytes per second.
using DownloadProgressCallback =
    std::function<void(const std::string&, std::uint64_t, std::uint64_t, std::uint64_t)>;

struct AiPackDownloadSources {
  std::string primary_url;   // UTF-8
  std::string fallback_url;  // UTF-8; empty: no mirror
  std::string output_path;   // UTF-8 file path
  std::string primary_label = kPrimaryDownloadLabel;
  std::string fallback_label = kFallbackDownloadLabel;
  DownloadProgressCallback on_progress;  // may be empty
  std::function<bool()> is_cancelled;    // may be empty
};

}  // namespace ryn
