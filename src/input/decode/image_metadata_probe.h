#pragma once

// What a source file is (kind, pixel size, resolution, page count, channel facts) without
// decoding its pixels. Results are cached process-wide (at most 64 entries) and checked against
// the file's size, last write time and content signature on every call; concurrent requests for
// one file and page share one backend call. Safe from any thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "input/base/icc_profile_name.h"
#include "input/decode/image_loader.h"

namespace ryn {

class PdfRenderService;

struct ImageMetaProbeRequest {
  std::string path;              // as the caller has it
  std::uint32_t page_index = 0;  // PDF only
};

struct ImageMetadata {
  std::string path;             // the request's path as passed
  std::string normalized_path;  // the path the probe keys by
  std::string file_name;
  std::string safe_name;
  ImageSourceKind kind = ImageSourceKind::None;
  std::int32_t page_index = 0;
  std::int32_t page_count = 1;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float dpi_x = 0.0f;
  float dpi_y = 0.0f;
  float effective_dpi = 0.0f;
  std::uint16_t channel_count = 0;
  bool has_alpha = false;
  bool has_white = false;           // TIFF and Photoshop only
  bool has_extra_channels = false;  // White or Spot channel, or more than four channels
  bool cmyk = false;                // CMYK colour (TIFF and Photoshop); else RGB or grey
  // The colour profile the file carries (PNG, JPEG, TIFF); reported only: colour converts from
  // the job's input profile whatever the file carries.
  EmbeddedProfile embedded_profile;
  // What the operator is told of the resolution the file states (one no artwork has, which dpi_x
  // and dpi_y do not follow, or one that prints it under a tenth of an inch: the reader's words,
  // resolution_note); empty otherwise.
  std::string resolution_note;
  // The names of the picture's channels in spot inks (TIFF and Photoshop), in the order the RIP
  // gives them to the printer's spot ink slots, where its job has any.
  std::vector<std::string> spot_channels;
};

// The state of a file a result was produced under.
struct ImageMetaFileStamp {
  std::int64_t size_bytes = 0;
  std::int64_t last_write_unix_seconds = 0;
  std::string content_signature;
  bool valid = false;
};

ImageMetadata probe_image_metadata(const ImageMetaProbeRequest& request);
ImageMetadata probe_image_metadata_for_path(const std::string& path);
ImageMetadata probe_image_metadata_for_page(const std::string& path, std::uint32_t page_index);

// Pieces of the probe.
// Absolute, links resolved where the file exists, lexically normal otherwise; the path as passed
// when anything fails.
std::string canonical_probe_path(const std::string& path);
// normalized_path + "\npage=" + the page: the request's page when `path` is a PDF path, else 0.
std::string image_meta_probe_key(const std::string& normalized_path, const std::string& path,
                                 std::uint32_t page_index);
ImageMetaFileStamp probe_file_stamp(const std::string& normalized_path);
// Runs the backend of the extension (no cache); throws its errors.
ImageMetadata probe_metadata_by_extension(const ImageMetaProbeRequest& request,
                                          const std::string& normalized_path);
// The same with PDF pages probed through the given render service.
ImageMetadata probe_metadata_by_extension(const ImageMetaProbeRequest& request,
                                          const std::string& normalized_path,
                                          PdfRenderService& pdf);
// The larger positive of x and y; else fallback when positive, else 300.
float max_positive_dpi(float x, float y, float fallback);

// The cache and in-flight sharing behind probe_image_metadata. The process uses one instance;
// tests make their own with a backend they can count.
class ImageMetaProbeCache {
 public:
  using Backend =
      std::function<ImageMetadata(const ImageMetaProbeRequest&, const std::string& normalized)>;
  static constexpr std::size_t kCapacity = 64;

  // An empty backend means probe_metadata_by_extension.
  explicit ImageMetaProbeCache(Backend backend = {});
  ~ImageMetaProbeCache();
  ImageMetaProbeCache(const ImageMetaProbeCache&) = delete;
  ImageMetaProbeCache& operator=(const ImageMetaProbeCache&) = delete;

  ImageMetadata probe(const ImageMetaProbeRequest& request);
  std::size_t size() const;
  bool contains(const std::string& key) const;
  // Threads waiting for the probe in flight under `key` (0 when none is in flight).
  std::size_t waiting_for(const std::string& key) const;

  static ImageMetaProbeCache& process_cache();

 private:
  struct State;
  Backend backend_;
  std::unique_ptr<State> state_;
};

}  // namespace ryn
