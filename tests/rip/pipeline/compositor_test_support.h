/*
 * Gives strip compositor tests a source layer that never decodes a real image. A test builds a
 * LoadedImage with make_image and registers it with FakeSources::add, which returns a path. That
 * path goes into a SheetItem, and the callbacks from access() later look the image up by it. An
 * image registered with a row source can also be read range by range through FakeRasterSource.
 * Counters for loads, opens, reads and rows let a test tell which route the compositor took and
 * how much it fetched.
 */
#pragma once

// Fixtures for the strip compositor tests: in-memory images served through the compositor's
// source access, a row reader that counts the rows it hands out, and small sheet builders.

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/loaded_image.h"
#include "rip/pipeline/strip_compositor.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace ryn::test {

// The channel count comes from the number of roles, so `pixels` needs width x height x
// roles.size() bytes, interleaved by pixel row. Nothing here checks that length.
inline LoadedImage make_image(std::uint32_t w, std::uint32_t h, bool rgb,
                              std::vector<std::uint8_t> roles, std::vector<std::uint8_t> pixels,
                              std::int32_t kind = image_kind::kRaster) {
  LoadedImage img;
  img.kind = kind;
  img.width = w;
  img.height = h;
  img.is_rgb = rgb;
  img.is_cmyk = !rgb;
  img.channel_count = static_cast<std::uint16_t>(roles.size());
  for (std::size_t i = 0; i < roles.size(); ++i)
    img.channels.push_back({roles[i], "ch" + std::to_string(i), static_cast<std::uint8_t>(i)});
  img.pixels = std::move(pixels);
  // Runs last, when size, channels and pixels are all in place.
  compute_white_coverage(img);
  return img;
}

// Serves a LoadedImage row by row, counting the rows it hands out.
class FakeRasterSource : public ItemRasterSource {
 public:
  // `fail`: every row read fails, saying `fail_text`.
  FakeRasterSource(std::shared_ptr<const LoadedImage> image, bool fail = false,
                   std::string fail_text = {})
      : image_(std::move(image)), fail_(fail), fail_text_(std::move(fail_text)) {
    // The metadata is a full copy with its pixel and coverage buffers emptied, so callers of
    // metadata() see the size and channels but have to fetch pixels through read_rows().
    meta_ = *image_;
    meta_.pixels.clear();
    meta_.white_coverage.clear();
  }
  const LoadedImage& metadata() const override { return meta_; }
  bool is_shareable() const override { return true; }
  bool uses_native_rows() const override { return true; }
  bool has_full_image() const override { return false; }
  std::string read_mode() const override { return "fake rows"; }
  std::uint64_t held_bytes() const override { return held; }
  bool read_rows(std::uint32_t first, std::uint32_t count, std::vector<std::uint8_t>& out,
                 std::string* error) override {
    // Checked before the counters change, so a source set to fail reports zero rows and zero
    // reads.
    if (fail_) {
      if (error) *error = fail_text_;
      return false;
    }
    // Widened to size_t before multiplying, so the row length and the offsets below are not
    // computed in 32 bits.
    const std::size_t row = std::size_t{image_->width} * image_->channel_count;
    if (first + count > image_->height) {
      if (error) *error = "requested row range is out of bounds";
      return false;
    }
    // With 4 pixels of 5 channels a row is 20 bytes, so first = 2 and count = 3 copy bytes 40 to
    // 99. Earlier content of `out` is replaced.
    out.assign(image_->pixels.begin() + first * row,
               image_->pixels.begin() + (first + count) * row);
    // One call for 3 rows adds 3 here and 1 to `reads`, which lets a test tell many small reads
    // from a few large ones.
    rows_read += count;
    ++reads;
    return true;
  }
  std::atomic<std::uint64_t> rows_read{0};
  std::atomic<std::uint64_t> reads{0};
  std::uint64_t held = 0;  // what held_bytes() reports

 private:
  std::shared_ptr<const LoadedImage> image_;
  LoadedImage meta_;
  bool fail_;
  std::string fail_text_;
};

// Files on disk (so that signatures are valid) mapped to in-memory images.
class FakeSources {
 public:
  explicit FakeSources(const std::string& tag) : dir_("compositor_" + tag) {}
  std::string add(const std::string& name, LoadedImage image, bool row_source = false,
                  bool fail_rows = false, const std::string& fail_text = {}) {
    const std::string path = dir_.file(name);
    // The temporary stream closes at the end of this statement, so the file is complete on disk
    // before its path is handed out.
    std::ofstream(path, std::ios::binary) << name;
    std::lock_guard<std::mutex> lock(mutex_);
    images_[path] = std::make_shared<const LoadedImage>(std::move(image));
    if (row_source) {
      // The row source shares the image stored above, so both routes serve the same pixels.
      sources_[path] = std::make_shared<FakeRasterSource>(images_[path], fail_rows, fail_text);
    }
    return path;
  }
  // The callbacks capture `this`, so this object has to outlive the returned access and whatever
  // holds a copy of it.
  CompositorSourceAccess access() {
    CompositorSourceAccess a;
    a.load_image = [this](const ImageSourceRef& ref) {
      std::lock_guard<std::mutex> lock(mutex_);
      // Counted before the lookup, so a load of an unknown path shows up here too.
      ++loads[ref.path];
      const auto it = images_.find(ref.path);
      if (it == images_.end()) throw std::runtime_error("no such test image");
      return it->second;
    };
    a.open_raster_source = [this](const ImageSourceRef& ref) -> std::shared_ptr<ItemRasterSource> {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto it = sources_.find(ref.path);
      // A null result tells the caller that this path has no row source. Such attempts are not
      // counted in `opens`.
      if (it == sources_.end()) return nullptr;
      ++opens[ref.path];
      return it->second;
    };
    a.probe_metadata = [](const ImageSourceRef&) { return ItemSourceProbe{}; };
    a.probe_source = [](const std::string&, std::string& sig, std::string&) {
      // Every path gets the same signature, so tests cannot use it to tell two sources apart.
      sig = "0123456789abcdef";
      return true;
    };
    a.normalized_source_path = [](const std::string& p) { return p; };
    return a;
  }
  // Throws std::out_of_range for a path added without `row_source`.
  std::shared_ptr<FakeRasterSource> source(const std::string& path) { return sources_.at(path); }
  std::map<std::string, int> loads;
  std::map<std::string, int> opens;  // row sources opened
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  qelvo_test::TempDir dir_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const LoadedImage>> images_;
  std::map<std::string, std::shared_ptr<FakeRasterSource>> sources_;
};

// An item of w x h compose pixels at (x, y) compose pixels for a compositor at `dpi`.
inline SheetItem item_at(const std::string& path, int x, int y, int w, int h, int dpi) {
  SheetItem it;
  it.image_path = path;
  // Converts pixels to inches: 50 pixels at 100 dpi become 0.5.
  it.x_in = static_cast<float>(x) / dpi;
  it.y_in = static_cast<float>(y) / dpi;
  it.width_in = static_cast<float>(w) / dpi;
  it.height_in = static_cast<float>(h) / dpi;
  return it;
}

inline StripCompositorConfig small_config(float width_px, std::uint32_t dpi = 100) {
  StripCompositorConfig cfg;
  cfg.src_dpi = dpi;
  cfg.sheet_width_in = width_px / static_cast<float>(dpi);
  // The small slack absorbs float error. For 30 pixels at 100 dpi, 0.3f times 100 is slightly
  // above 30, and a bare ceil would give 31. A true fraction such as 30.4 still rounds up to 31.
  cfg.width_px = static_cast<std::uint32_t>(
      std::ceil(static_cast<double>(dpi) * cfg.sheet_width_in - 0.0001));
  cfg.sheet_height_in = 1.0f;
  // At the default 100 dpi the one-inch sheet has 100 rows, so 16-row strips leave a short one of
  // 4 rows.
  cfg.strip_h_px = 16;
  cfg.output_channel_map = {OutputChannel::C, OutputChannel::M, OutputChannel::Y, OutputChannel::K,
                            OutputChannel::W};
  return cfg;
}

// Sets an environment variable for the scope of a test; a null value (as in the case tables)
// unsets it.
class ScopedEnv : public qelvo_test::ScopedEnv {
 public:
  // The null test comes first because constructing a std::string from a null pointer is undefined.
  ScopedEnv(const char* name, const char* value)
      : qelvo_test::ScopedEnv(name, value ? std::optional<std::string>(value) : std::nullopt) {}
};

}  // namespace ryn::test
