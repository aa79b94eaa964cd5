/*
 * Connects the strip compositor to the input library: default_compositor_source_access fills a
 * struct of functions, and the row-reading one wraps the library's source in an adapter. The
 * adapter copies the source's metadata once when it is built and forwards row reads, progress and
 * state queries to the source, which it keeps alive by shared ownership.
 */
#include "rip/pipeline/compositor_sources.h"

#include <stdexcept>

#include "input/decode/image_loader.h"
#include "input/decode/image_metadata_probe.h"
#include "input/sources/raster_source.h"
#include "input/base/source_identity.h"

namespace ryn {
namespace {

// The input library's raster source seen through the compositor's row-reader interface.
class InputRasterSource final : public ItemRasterSource {
 public:
  explicit InputRasterSource(std::shared_ptr<RasterSource> source) : source_(std::move(source)) {
    // Read through source_, since the parameter has already been moved from and is null here. The
    // source must not be null: it is dereferenced at once.
    const RasterSourceMetadata& m = source_->metadata();
    meta_.path = m.path;
    meta_.absolute_path = m.absolute_path;
    meta_.file_name = m.file_name;
    meta_.safe_name = m.safe_name;
    meta_.kind = static_cast<std::int32_t>(m.kind);
    meta_.page_index = m.page_index;
    meta_.page_count = static_cast<std::int32_t>(m.page_count);
    meta_.width = m.width;
    meta_.height = m.height;
    meta_.x_dpi = m.dpi_x;
    meta_.y_dpi = m.dpi_y;
    meta_.channel_count = m.channel_count;
    // Compared with 0, so any nonzero flag value becomes true.
    meta_.is_rgb = m.is_rgb != 0;
    meta_.is_cmyk = m.is_cmyk != 0;
    meta_.is_grayscale = m.is_gray != 0;
    meta_.has_alpha = m.has_alpha != 0;
    meta_.channels = m.channels;
  }
  const LoadedImage& metadata() const override { return meta_; }
  bool is_shareable() const override { return source_->is_shareable(); }
  bool uses_native_rows() const override { return source_->uses_native_rows(); }
  bool has_full_image() const override { return source_->has_full_image(); }
  std::string read_mode() const override { return source_->read_mode(); }
  // Asked of the source on each call and not copied like the metadata, because the amount can
  // change as rows are read.
  std::uint64_t held_bytes() const override { return source_->held_bytes(); }
  bool read_rows(std::uint32_t first_row, std::uint32_t row_count, std::vector<std::uint8_t>& out,
                 std::string* error) override {
    return source_->read_rows(first_row, row_count, out, error);
  }
  void set_read_ahead(bool on) override { source_->set_read_ahead(on); }
  void set_read_progress(RowScanProgress progress) override {
    source_->set_read_progress(std::move(progress));
  }

 private:
  std::shared_ptr<RasterSource> source_;
  LoadedImage meta_;
};

}  // namespace

bool is_wic_source_path(const std::string& path) { return is_wic_extension(path); }

// None of the functions captures anything, so the struct can be copied freely and a caller can
// replace single members without affecting the others.
CompositorSourceAccess default_compositor_source_access() {
  CompositorSourceAccess a;
  a.load_image = [](const ImageSourceRef& ref) {
    return std::make_shared<const LoadedImage>(load_image(ref));
  };
  a.open_raster_source = [](const ImageSourceRef& ref) -> std::shared_ptr<ItemRasterSource> {
    std::shared_ptr<RasterSource> source = open_raster_source(ref);
    // A null source is passed on as null; wrapping it would dereference it in the adapter's
    // constructor.
    if (!source) return nullptr;
    return std::make_shared<InputRasterSource>(std::move(source));
  };
  a.probe_metadata = [](const ImageSourceRef& ref) {
    const ImageMetadata m = probe_image_metadata(ImageMetaProbeRequest{ref.path, ref.page});
    ItemSourceProbe p;
    p.kind = static_cast<std::int32_t>(m.kind);
    p.width = m.width;
    p.height = m.height;
    return p;
  };
  a.probe_source = [](const std::string& path, std::string& signature, std::string& error) {
    return probe_source(path, signature, &error);
  };
  a.normalized_source_path = [](const std::string& path) { return normalize_source_path(path); };
  return a;
}

}  // namespace ryn
