// JPEG frames over libjpeg-turbo. libjpeg reports fatal errors through error_exit, which must not
// return: ours jumps back (longjmp) to the phase function that made the call. As in the PNG
// codec, the phase functions hold no object with a destructor; buffers are owned by the C++
// frame object and reached through plain pointers. No EXIF rotation and no colour profile is
// applied: pixels come out as stored.

// jpeglib.h needs size_t and FILE declared first.
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "input/base/byte_source.h"
#include "input/base/icc_profile_name.h"
#include "input/base/raster_frame.h"
#include "input/base/resolution_units.h"

namespace ryn {
namespace {

constexpr std::size_t kJpegInputBuffer = 64 * 1024;
constexpr long kJpegMemoryCap = 2048000000L;

struct JpegErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];  // libjpeg's text of the error or warning that stopped the run
};

struct JpegSourceManager {
  jpeg_source_mgr base;
  ByteSource* source;
  JOCTET* buffer;
  std::size_t capacity;
  bool hit_end;  // the data ended before the decoder was done
};

struct JpegRun {
  jpeg_decompress_struct cinfo;
  JpegErrorManager error;
  JpegSourceManager source;
  bool created;
  // The ICC profile of the APP2 markers (libjpeg's malloc; the frame frees it), or null.
  JOCTET* icc;
  unsigned int icc_length;
};

[[noreturn]] void jpeg_error_exit(j_common_ptr cinfo) {
  auto* error = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, error->message);
  std::longjmp(error->jump, 1);
}

// Warnings that mean the image data is missing or wrong. libjpeg would go on and fill the rest
// of the image with grey (for a header without data: every row of it); the decode stops at the
// first one instead. Others (extra bytes before a marker, an unknown JFIF revision or Adobe
// transform code, a bad ICC marker) leave the pixels intact and are passed over.
bool is_corrupt_data_warning(int code) {
  switch (code) {
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_JPEG_EOF:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_NOT_SEQUENTIAL:
      return true;
    default:
      return false;
  }
}

void jpeg_emit_message(j_common_ptr cinfo, int level) {
  if (level >= 0 || !is_corrupt_data_warning(cinfo->err->msg_code)) return;
  auto* error = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, error->message);
  std::longjmp(error->jump, 1);
}

// Nothing is printed.
void jpeg_output_message(j_common_ptr) {}

void source_init(j_decompress_ptr) {}

boolean source_fill(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<JpegSourceManager*>(cinfo->src);
  const std::size_t got = src->source->read(src->buffer, src->capacity);
  if (got == 0) {
    // Give libjpeg an end-of-image marker so it stops; the frame reports the damage.
    src->hit_end = true;
    src->buffer[0] = 0xFF;
    src->buffer[1] = JPEG_EOI;
    src->base.next_input_byte = src->buffer;
    src->base.bytes_in_buffer = 2;
    return TRUE;
  }
  src->base.next_input_byte = src->buffer;
  src->base.bytes_in_buffer = got;
  return TRUE;
}

void source_skip(j_decompress_ptr cinfo, long count) {
  auto* src = reinterpret_cast<JpegSourceManager*>(cinfo->src);
  if (count <= 0) return;
  auto n = static_cast<std::size_t>(count);
  while (n > src->base.bytes_in_buffer) {
    n -= src->base.bytes_in_buffer;
    src->base.bytes_in_buffer = 0;
    source_fill(cinfo);
    if (src->hit_end) return;
  }
  src->base.next_input_byte += n;
  src->base.bytes_in_buffer -= n;
}

void source_term(j_decompress_ptr) {}

// ---- phases ----

int jpeg_phase_header(JpegRun* run) {
  if (setjmp(run->error.jump)) return 1;
  jpeg_create_decompress(&run->cinfo);
  run->created = true;
  // A progressive file keeps every coefficient of the image in memory; a header that lies
  // about the size must not make that unbounded. The cap is that of any decoded image.
  run->cinfo.mem->max_memory_to_use = kJpegMemoryCap;
  run->cinfo.src = &run->source.base;
  // The APP2 markers carry an embedded ICC profile, which the probe reports.
  jpeg_save_markers(&run->cinfo, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&run->cinfo, TRUE);
  if (!jpeg_read_icc_profile(&run->cinfo, &run->icc, &run->icc_length)) {
    run->icc = nullptr;
    run->icc_length = 0;
  }
  return 0;
}

int jpeg_phase_start(JpegRun* run, unsigned denominator, J_COLOR_SPACE out_space) {
  if (setjmp(run->error.jump)) return 1;
  run->cinfo.out_color_space = out_space;
  run->cinfo.scale_num = 1;
  run->cinfo.scale_denom = denominator;
  jpeg_start_decompress(&run->cinfo);
  return 0;
}

int jpeg_phase_rows(JpegRun* run, JSAMPROW* rows, unsigned count) {
  if (setjmp(run->error.jump)) return 1;
  unsigned done = 0;
  while (done < count && run->cinfo.output_scanline < run->cinfo.output_height) {
    const JDIMENSION got = jpeg_read_scanlines(&run->cinfo, rows + done, count - done);
    if (got == 0) return 1;
    done += got;
  }
  return done == count ? 0 : 1;
}

void jpeg_phase_destroy(JpegRun* run) {
  if (!run->created) return;
  if (setjmp(run->error.jump)) return;
  jpeg_destroy_decompress(&run->cinfo);
  run->created = false;
}

class JpegFrame final : public RasterFrame {
 public:
  explicit JpegFrame(ByteSource& source) : buffer_(kJpegInputBuffer) {
    std::memset(&run_, 0, sizeof(run_));
    run_.cinfo.err = jpeg_std_error(&run_.error.base);
    run_.error.base.error_exit = jpeg_error_exit;
    run_.error.base.output_message = jpeg_output_message;
    run_.error.base.emit_message = jpeg_emit_message;
    run_.source.base.init_source = source_init;
    run_.source.base.fill_input_buffer = source_fill;
    run_.source.base.skip_input_data = source_skip;
    run_.source.base.resync_to_restart = jpeg_resync_to_restart;
    run_.source.base.term_source = source_term;
    run_.source.source = &source;
    run_.source.buffer = buffer_.data();
    run_.source.capacity = buffer_.size();
  }
  ~JpegFrame() override {
    std::free(run_.icc);
    jpeg_phase_destroy(&run_);
  }
  JpegFrame(const JpegFrame&) = delete;
  JpegFrame& operator=(const JpegFrame&) = delete;

  bool open() {
    if (jpeg_phase_header(&run_) != 0 || run_.source.hit_end) return false;
    const jpeg_decompress_struct& c = run_.cinfo;
    info_.width = c.image_width;
    info_.height = c.image_height;
    info_.has_alpha = false;
    // Unit 0 gives an aspect ratio only, no resolution.
    double x = 0, y = 0;
    if (c.density_unit == 1) {
      x = c.X_density;
      y = c.Y_density;
    } else if (c.density_unit == 2) {
      x = metric_resolution_dpi(c.X_density, kCentimetresPerInch, 1.0);
      y = metric_resolution_dpi(c.Y_density, kCentimetresPerInch, 1.0);
    }
    apply_raster_dpi(info_, x, y, c.density_unit == 1 || c.density_unit == 2);
    cmyk_ = c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK;
    adobe_inverted_ = cmyk_ && c.saw_Adobe_marker;
    if (run_.icc != nullptr) {
      info_.embedded_profile = embedded_profile_of(run_.icc, run_.icc_length);
      std::free(run_.icc);
      run_.icc = nullptr;
    }
    return true;
  }

  bool begin(std::uint32_t min_width, std::uint32_t min_height, std::uint32_t& width,
             std::uint32_t& height) override {
    if (!has_data_for_image()) return false;
    // The largest DCT reduction that still covers the requested size.
    unsigned denominator = 1;
    for (unsigned d : {8u, 4u, 2u}) {
      const std::uint64_t w = (static_cast<std::uint64_t>(info_.width) + d - 1) / d;
      const std::uint64_t h = (static_cast<std::uint64_t>(info_.height) + d - 1) / d;
      if (w >= min_width && h >= min_height) {
        denominator = d;
        break;
      }
    }
    // A progressive file is read whole here (every scan into the coefficient store).
    if (jpeg_phase_start(&run_, denominator, cmyk_ ? JCS_CMYK : JCS_EXT_RGBA) != 0) {
      failure_ = damage_text(false);
      return false;
    }
    width = run_.cinfo.output_width;
    height = run_.cinfo.output_height;
    if (run_.cinfo.output_components != 4) {
      failure_ = "JPEG colour space cannot be converted to RGBA";
      return false;
    }
    return true;
  }

  bool read_rows(std::uint8_t* rgba, std::uint32_t rows) override {
    const std::size_t stride = static_cast<std::size_t>(run_.cinfo.output_width) * 4;
    rows_.resize(rows);
    for (std::uint32_t r = 0; r < rows; ++r) rows_[r] = rgba + r * stride;
    if (jpeg_phase_rows(&run_, rows_.data(), rows) != 0 || run_.source.hit_end) {
      failure_ = damage_text(true);
      return false;
    }
    if (cmyk_) cmyk_to_rgba(rgba, stride / 4 * rows);
    return true;
  }

 private:
  // A plain conversion without a colour profile. Adobe files store CMYK inverted (255 = no ink).
  void cmyk_to_rgba(std::uint8_t* px, std::size_t count) const {
    for (std::size_t i = 0; i < count; ++i, px += 4) {
      unsigned c = px[0], m = px[1], y = px[2], k = px[3];
      if (!adobe_inverted_) {
        c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
      }
      px[0] = static_cast<std::uint8_t>((c * k + 127) / 255);
      px[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
      px[2] = static_cast<std::uint8_t>((y * k + 127) / 255);
      px[3] = 255;
    }
  }

  // Huffman-coded data spends at least one bit on every 8 x 8 block of a component (its DC
  // difference, the only symbol a scan cannot skip), so the file must hold at least the block
  // count of its smallest component / 8 bytes. Arithmetic coding can spend far less on a block
  // it has learnt to expect, and its data may legally end early (the decoder reads zeros after
  // the last byte, and an encoder drops trailing zero bytes); above kFreeCodingPixels its data
  // must meet the same floor.
  bool has_data_for_image() {
    const jpeg_decompress_struct& c = run_.cinfo;
    if (c.num_components <= 0 || c.comp_info == nullptr) return true;
    if (c.arith_code &&
        static_cast<std::uint64_t>(info_.width) * info_.height <= kFreeCodingPixels) {
      return true;
    }
    std::uint64_t blocks = UINT64_MAX;
    for (int i = 0; i < c.num_components; ++i) {
      const jpeg_component_info& comp = c.comp_info[i];
      blocks = std::min<std::uint64_t>(
          blocks, static_cast<std::uint64_t>(comp.width_in_blocks) * comp.height_in_blocks);
    }
    const std::uint64_t need = blocks / 8;
    const std::uint64_t have = run_.source.source->size();
    if (need <= have) return true;
    failure_ = "JPEG file is too small for its image size: " +
               too_small_for_image_text(info_.width, info_.height, need, have);
    return false;
  }

  // What stopped the decoder: libjpeg's own text, and where.
  std::string damage_text(bool reading_rows) const {
    std::string text = "JPEG data is damaged or cut short";
    if (reading_rows && run_.cinfo.output_scanline <= run_.cinfo.output_height) {
      text += " at row " + std::to_string(run_.cinfo.output_scanline) + " of " +
              std::to_string(run_.cinfo.output_height);
    }
    if (run_.error.message[0] != '\0') {
      text += " (" + std::string(run_.error.message) + ")";
    } else if (run_.source.hit_end) {
      text += " (the file ends before the image data does)";
    }
    return text;
  }

  JpegRun run_;
  std::vector<JOCTET> buffer_;
  std::vector<JSAMPROW> rows_;
  bool cmyk_ = false;
  bool adobe_inverted_ = false;
};

}  // namespace

std::unique_ptr<RasterFrame> open_jpeg_frame(ByteSource& source) {
  std::uint8_t magic[3] = {};
  if (!source.seek(0) || source.read(magic, 3) != 3 || magic[0] != 0xFF || magic[1] != 0xD8 ||
      magic[2] != 0xFF) {
    return nullptr;
  }
  if (!source.seek(0)) return nullptr;
  auto frame = std::make_unique<JpegFrame>(source);
  if (!frame->open()) return nullptr;
  return frame;
}

}  // namespace ryn
