// Every libpng call of the program lives in this file. libpng reports errors by calling our
// error handler, which jumps back (longjmp) to the setjmp of the "phase" function that made the
// call. Each phase function is plain C in spirit: it holds no object with a destructor and keeps
// everything that must survive a jump in the run record it was handed. The C++ callers allocate
// buffers between phases, where no jump can cross them.

#include "input/codecs/png_codec.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "core/c_locale.h"
#include "input/base/byte_source.h"
#include "input/base/icc_profile_name.h"
#include "input/base/resolution_units.h"

namespace ryn {
namespace {

constexpr std::size_t kPngMessageCapacity = 256;

// The largest chunk libpng may allocate for itself (text, profiles, unknown chunks); image data is
// never held as one chunk, so this is far below the pixel caps.
constexpr png_alloc_size_t kPngChunkMallocCap = 8u * 1024u * 1024u;
// Ancillary chunks libpng may keep per file.
constexpr png_uint_32 kPngChunkCacheCap = 1000;
// Ancillary chunks the decoders read (the resolution, and the colour profile, which is reported);
// libpng skips every other one unread (only its CRC counts).
constexpr png_byte kPngChunksKept[] = {'p', 'H', 'Y', 's', '\0', 'i', 'C', 'C', 'P', '\0'};

struct PngErrorContext {
  std::jmp_buf jump;
  char message[kPngMessageCapacity];
  std::size_t capacity;
};

// Compressed image data libpng may still read once the last row is complete: the end of the
// zlib stream and its checksum take a few bytes, so anything near this is trailing data that
// would only be inflated to be thrown away.
constexpr std::uint64_t kTrailingImageDataCap = 65536;

struct PngReadRun {
  png_structp png;
  png_infop info;
  PngErrorContext error;
  ByteSource* source;
  // Set while a phase reads rows: bytes libpng reads after the last row count against
  // kTrailingImageDataCap (libpng would otherwise inflate every trailing byte before it
  // returns the last row).
  bool guard_rows;
  bool interlaced;
  std::uint32_t height;
  std::uint64_t read_after_rows;
};

struct PngFileSink {
  int fd;
  bool good;
};

struct PngWriteRun {
  png_structp png;
  png_infop info;
  PngErrorContext error;
  PngFileSink* sink;
};

[[noreturn]] void png_error_handler(png_structp png, png_const_charp message) {
  auto* context = static_cast<PngErrorContext*>(png_get_error_ptr(png));
  const char* text = (message != nullptr && message[0] != '\0') ? message : "unknown libpng error";
  const std::size_t length = ::strnlen(text, context->capacity - 1);
  std::memcpy(context->message, text, length);
  context->message[length] = '\0';
  std::longjmp(context->jump, 1);
}

// Warnings are not errors here; keep libpng from printing them to stderr. The one exception is
// libpng's chunk length check, which it reports only as a (benign) warning before it allocates
// the chunk: a chunk over the caps set in create_reader ends the run instead.
void png_warning_handler(png_structp png, png_const_charp message) {
  if (message != nullptr && std::strstr(message, "chunk data is too large") != nullptr) {
    png_error(png, message);
  }
}

// A failed read names the system's reason (C-locale text). Nothing here owns memory: png_error
// jumps over this frame, after the error handler has copied the message.
[[noreturn]] void png_read_error(png_structp png, const char* what, const ByteSource& source) {
  const int error_number = source.error_number();
  const locale_t c = c_locale();
  const char* reason = (error_number != 0 && c != static_cast<locale_t>(nullptr))
                           ? ::strerror_l(error_number, c)
                           : nullptr;
  if (reason == nullptr) png_error(png, what);
  char message[kPngMessageCapacity];
  std::snprintf(message, sizeof message, "%s: %s", what, reason);
  png_error(png, message);
}

// True once libpng has delivered the last row of the last pass.
bool rows_complete(png_structp png, const PngReadRun& run) {
  if (run.interlaced) return png_get_current_pass_number(png) >= 7;
  return png_get_current_row_number(png) >= run.height;
}

void png_read_from_stream(png_structp png, png_bytep data, size_t length) {
  auto* run = static_cast<PngReadRun*>(png_get_io_ptr(png));
  ByteSource* source = run != nullptr ? run->source : nullptr;
  if (source == nullptr) png_error(png, "input stream is not readable");
  if (run->guard_rows && rows_complete(png, *run)) {
    run->read_after_rows += length;
    if (run->read_after_rows > kTrailingImageDataCap) {
      png_error(png, "compressed image data continues past the last row");
    }
  }
  if (!source->good()) png_read_error(png, "input stream is not readable", *source);
  if (source->read(data, length) != length) {
    if (!source->good()) png_read_error(png, "PNG stream read failed", *source);
    png_error(png, "unexpected end of PNG stream");
  }
}

void png_write_to_stream(png_structp png, png_bytep data, size_t length) {
  auto* sink = static_cast<PngFileSink*>(png_get_io_ptr(png));
  if (sink == nullptr || sink->fd < 0 || !sink->good)
    png_error(png, "output stream is not writable");
  std::size_t done = 0;
  while (done < length) {
    const ssize_t wrote = ::write(sink->fd, data + done, length - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      sink->good = false;
      break;
    }
    done += static_cast<std::size_t>(wrote);
  }
  if (!sink->good) png_error(png, "PNG stream write failed");
}

void png_flush_stream(png_structp png) {
  auto* sink = static_cast<PngFileSink*>(png_get_io_ptr(png));
  if (sink == nullptr) png_error(png, "output stream is not writable");
  if (!sink->good) png_error(png, "PNG stream flush failed");
}

// ---- phases of a read run (each sets its own jump point) ----

int create_reader(PngReadRun* run) {
  std::memset(&run->error, 0, sizeof(run->error));
  run->error.capacity = kPngMessageCapacity;
  if (setjmp(run->error.jump)) return 1;
  run->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &run->error, png_error_handler,
                                    png_warning_handler);
  if (run->png == nullptr) return 1;
  run->info = png_create_info_struct(run->png);
  if (run->info == nullptr) return 3;
  // libpng's own limits, set on every read: the widest row and the tallest image the decoders
  // accept (the pixel cap is theirs to check), a cap on the size of any chunk libpng allocates,
  // and every ancillary chunk the decoders do not use left unread.
  png_set_user_limits(run->png, kMaxRgbaRowPixels, PNG_UINT_31_MAX);
  png_set_chunk_malloc_max(run->png, kPngChunkMallocCap);
  png_set_chunk_cache_max(run->png, kPngChunkCacheCap);
  png_set_keep_unknown_chunks(run->png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_set_keep_unknown_chunks(run->png, PNG_HANDLE_CHUNK_AS_DEFAULT, kPngChunksKept, 2);
  return 0;
}

int read_header(PngReadRun* run) {
  if (setjmp(run->error.jump)) return 4;
  png_set_read_fn(run->png, run, png_read_from_stream);
  png_set_crc_action(run->png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
  png_read_info(run->png, run->info);
  run->height = png_get_image_height(run->png, run->info);
  run->interlaced = png_get_interlace_type(run->png, run->info) != PNG_INTERLACE_NONE;
  return 0;
}

enum class Normalise { kScan, kRows, kFull };

bool source_has_alpha(png_structp png, png_infop info) {
  return (png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA) != 0 ||
         png_get_valid(png, info, PNG_INFO_tRNS) != 0;
}

// Expansion to 8-bit RGBA. kScan stops before the filler (its images always have alpha) and
// accepts wider rows; kFull adds interlace handling.
int normalise_to_rgba8(PngReadRun* run, Normalise steps) {
  if (setjmp(run->error.jump)) return 4;
  png_structp png = run->png;
  png_infop info = run->info;
  const int depth = png_get_bit_depth(png, info);
  const int color = png_get_color_type(png, info);
  const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (depth == 16) png_set_strip_16(png);
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (trns) png_set_tRNS_to_alpha(png);
  if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  if (steps != Normalise::kScan && (color & PNG_COLOR_MASK_ALPHA) == 0 && !trns) {
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  }
  if (steps == Normalise::kFull) png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const std::uint64_t row_bytes = png_get_rowbytes(png, info);
  const std::uint64_t wanted = static_cast<std::uint64_t>(png_get_image_width(png, info)) * 4;
  if (steps == Normalise::kScan ? row_bytes < wanted : row_bytes != wanted) return 9;
  return 0;
}

int read_whole_image(PngReadRun* run, png_bytepp rows) {
  if (setjmp(run->error.jump)) return 4;
  run->guard_rows = true;
  png_read_image(run->png, rows);
  run->guard_rows = false;
  png_read_end(run->png, nullptr);
  return 0;
}

// Nearest-neighbour streaming: source row r feeds every target row j with floor(h*j/th) == r.
struct StreamJob {
  std::uint8_t* row;
  std::uint8_t* out;
  const std::uint32_t* columns;  // source column of each target column
  std::uint32_t source_height;
  std::uint32_t target_width;
  std::uint32_t target_height;
};

int stream_rows_nearest(PngReadRun* run, const StreamJob* job) {
  if (setjmp(run->error.jump)) return 4;
  run->guard_rows = true;
  std::uint32_t j = 0;
  for (std::uint32_t r = 0; r < job->source_height; ++r) {
    png_read_row(run->png, job->row, nullptr);
    while (j < job->target_height &&
           static_cast<std::uint64_t>(job->source_height) * j / job->target_height == r) {
      std::uint8_t* dst = job->out + static_cast<std::size_t>(j) * job->target_width * 4;
      for (std::uint32_t k = 0; k < job->target_width; ++k) {
        std::memcpy(dst + static_cast<std::size_t>(k) * 4,
                    job->row + static_cast<std::size_t>(job->columns[k]) * 4, 4);
      }
      ++j;
    }
  }
  run->guard_rows = false;
  png_read_end(run->png, nullptr);
  return 0;
}

int scan_rows_alpha(PngReadRun* run, std::uint8_t* row, std::uint32_t height,
                    AlphaBoxAccumulator* box) {
  if (setjmp(run->error.jump)) return 4;
  run->guard_rows = true;
  for (std::uint32_t y = 0; y < height; ++y) {
    png_read_row(run->png, row, nullptr);
    box->add_rows(row, y, 1);
  }
  run->guard_rows = false;
  png_read_end(run->png, nullptr);
  return 0;
}

int read_row_band(PngReadRun* run, std::uint8_t* rgba, std::uint32_t rows, std::size_t stride) {
  if (setjmp(run->error.jump)) return 4;
  run->guard_rows = true;
  for (std::uint32_t r = 0; r < rows; ++r) png_read_row(run->png, rgba + r * stride, nullptr);
  run->guard_rows = false;
  return 0;
}

// ---- write phases ----

int create_writer(PngWriteRun* run) {
  std::memset(&run->error, 0, sizeof(run->error));
  run->error.capacity = kPngMessageCapacity;
  if (setjmp(run->error.jump)) return 2;
  run->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &run->error, png_error_handler,
                                     png_warning_handler);
  if (run->png == nullptr) return 2;
  run->info = png_create_info_struct(run->png);
  if (run->info == nullptr) return 3;
  return 0;
}

int write_rgba_image(PngWriteRun* run, std::uint32_t width, std::uint32_t height,
                     png_uint_32 pixels_per_metre, png_bytepp rows) {
  if (setjmp(run->error.jump)) return 4;
  png_set_write_fn(run->png, run->sink, png_write_to_stream, png_flush_stream);
  png_set_IHDR(run->png, run->info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (pixels_per_metre != 0) {
    png_set_pHYs(run->png, run->info, pixels_per_metre, pixels_per_metre, PNG_RESOLUTION_METER);
  }
  png_write_info(run->png, run->info);
  png_write_image(run->png, rows);
  png_write_end(run->png, nullptr);
  return 0;
}

// ---- C++ side ----

// Owns the libpng structures of one read run; destroys them on every path.
class ReadRun {
 public:
  ReadRun(ByteSource& source, const std::string& label, const std::string& name)
      : label_(label), name_(name) {
    std::memset(&run_, 0, sizeof(run_));
    run_.source = &source;
    try {
      if (!source.seek(0)) fail(4);
      check(create_reader(&run_));
      check(read_header(&run_));
    } catch (...) {
      destroy();  // a throwing constructor gets no destructor call
      throw;
    }
  }
  ~ReadRun() { destroy(); }
  ReadRun(const ReadRun&) = delete;
  ReadRun& operator=(const ReadRun&) = delete;

  void destroy() {
    if (run_.png != nullptr) {
      png_destroy_read_struct(&run_.png, run_.info != nullptr ? &run_.info : nullptr, nullptr);
    }
  }
  PngReadRun* get() { return &run_; }
  std::string libpng_message() const { return run_.error.message; }
  std::uint32_t width() const { return png_get_image_width(run_.png, run_.info); }
  std::uint32_t height() const { return png_get_image_height(run_.png, run_.info); }
  bool has_alpha() const { return source_has_alpha(run_.png, run_.info); }
  bool interlaced() const {
    return png_get_interlace_type(run_.png, run_.info) != PNG_INTERLACE_NONE;
  }
  // pHYs in metres (whole dpi within the unit's rounding read as whole, metric_resolution_dpi);
  // else 96. A value no artwork has, 0 included, counts as none (a horizontal one leaves both at
  // 96, a vertical one gives the horizontal), and `note` (when given) says so, or that the stated
  // resolution prints the picture under a tenth of an inch.
  void resolution(float& dpi_x, float& dpi_y, std::string* note = nullptr) const {
    png_uint_32 rx = 0, ry = 0;
    int unit = 0;
    dpi_x = 96.0f;
    dpi_y = 96.0f;
    if (png_get_pHYs(run_.png, run_.info, &rx, &ry, &unit) == 0 || unit != PNG_RESOLUTION_METER)
      return;
    const double x = rx != 0 ? metric_resolution_dpi(rx, kMetresPerInch, 1.0) : 0.0;
    const double y = ry != 0 ? metric_resolution_dpi(ry, kMetresPerInch, 1.0) : 0.0;
    if (artwork_resolution_or_none(x) > 0.0) {
      dpi_x = static_cast<float>(x);
      dpi_y = artwork_resolution_or_none(y) > 0.0 ? static_cast<float>(y) : dpi_x;
    }
    if (note != nullptr)
      *note = resolution_note({true, x}, {true, y}, dpi_x, dpi_y, width(), height());
  }
  // The iCCP chunk's profile (read with the chunks before the image data); none when absent.
  EmbeddedProfile embedded_profile() const {
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (png_get_iCCP(run_.png, run_.info, &name, &compression, &profile, &length) == 0) return {};
    return embedded_profile_of(profile, length);
  }
  void check(int status) {
    if (status != 0) fail(status);
  }
  // A refusal for the image's size (a row too wide, a cap) names the size the header claims.
  [[noreturn]] void fail(int status) {
    const bool size = status == 6 || status == 7 || status == 8;
    throw std::runtime_error(png_status_message(
        label_, status,
        size ? std::to_string(width()) + " x " + std::to_string(height()) + " pixels"
             : run_.error.message,
        name_));
  }
  // A row of 8-bit RGBA is never larger than the byte cap of a whole image. Checked before
  // libpng makes its row buffers (png_read_update_info) and before ours.
  void check_row_size() {
    if (static_cast<std::uint64_t>(width()) * 4 > kRgbaByteCap) fail(6);
  }
  // Refuses a file too small to hold its own rows, before any row buffer exists: deflate packs
  // at most 1032 bytes into one (a 258-byte match costs at least two bits), so the image data
  // needs at least its inflated size / 1032 bytes. A header alone cannot make the decoders
  // allocate and inflate for an image that is not there.
  void check_data_floor() {
    const double bits = static_cast<double>(width()) * height() *
                        png_get_channels(run_.png, run_.info) *
                        png_get_bit_depth(run_.png, run_.info);
    double inflated = bits / 8;
    if (!interlaced()) inflated += height();  // one filter byte per row
    const double need = std::floor(inflated / 1032.0);
    const std::uint64_t have = run_.source->size();
    if (need <= static_cast<double>(have)) return;
    const std::string detail = std::to_string(width()) + " x " + std::to_string(height()) +
                               " pixels need at least " +
                               std::to_string(static_cast<std::uint64_t>(need)) +
                               " bytes of image data, the file has " + std::to_string(have);
    throw std::runtime_error(png_status_message(label_, 13, detail, name_));
  }

 private:
  PngReadRun run_;
  std::string label_;
  std::string name_;
};

std::unique_ptr<FileByteSource> open_png_file(const std::string& path, const char* open_message) {
  std::string reason;
  auto file = FileByteSource::open(path, &reason);
  if (!file) throw std::runtime_error(open_failure_message(open_message, path, reason));
  return file;
}

const char* png_status_text(int status) {
  switch (status) {
    case 0:
      return "ok";
    case 1:
      return "cannot create reader";
    case 2:
      return "cannot create writer";
    case 3:
      return "cannot create info";
    case 4:
      return "libpng reported an error";
    case 5:
      return "empty image dimensions";
    case 6:
      return "image row is too wide";
    case 7:
      return "image exceeds pixel cap";
    case 8:
      return "image exceeds RGBA buffer cap";
    case 9:
      return "image did not normalize to RGBA8";
    case 10:
      return "metadata changed while reading";
    case 11:
      return "interlaced PNG exceeds safe full-decode cap";
    case 12:
      return "pixel buffer allocation failed";
    case 13:
      return "file is too small for its image size";
    default:
      return "unknown libpng operation failure";
  }
}

}  // namespace

struct PngRowReader::Impl {
  Impl(ByteSource& source, const std::string& name)
      : run(source, "libpng row reader failed", name) {}
  ReadRun run;
  RasterProbeInfo info;
  std::uint32_t next = 0;
};

PngRowReader::PngRowReader(ByteSource& source, const std::string& name)
    : impl_(std::make_unique<Impl>(source, name)) {
  ReadRun& run = impl_->run;
  RasterProbeInfo& info = impl_->info;
  info.width = run.width();
  info.height = run.height();
  if (info.width == 0 || info.height == 0) run.fail(5);
  if (info.width > kMaxRgbaRowPixels) run.fail(6);
  run.check_row_size();
  if (run.interlaced()) run.fail(11);
  run.check_data_floor();
  info.has_alpha = run.has_alpha();
  run.resolution(info.dpi_x, info.dpi_y, &info.resolution_note);
  info.embedded_profile = run.embedded_profile();
  run.check(normalise_to_rgba8(run.get(), Normalise::kRows));
}

PngRowReader::~PngRowReader() = default;

const RasterProbeInfo& PngRowReader::info() const { return impl_->info; }
std::uint32_t PngRowReader::next_row() const { return impl_->next; }
std::string PngRowReader::libpng_message() const { return impl_->run.libpng_message(); }

void PngRowReader::read_rows(std::uint8_t* rgba, std::uint32_t rows) {
  if (rows > impl_->info.height - impl_->next) {
    throw std::runtime_error("libpng row reader failed: row-range request is out of bounds");
  }
  impl_->run.check(
      read_row_band(impl_->run.get(), rgba, rows, static_cast<std::size_t>(impl_->info.width) * 4));
  impl_->next += rows;
}

const char* png_library_version() { return png_get_libpng_ver(nullptr); }

std::string png_status_message(const std::string& label, int status,
                               const std::string& libpng_message, const std::string& path) {
  std::string text = label + ": " + png_status_text(status);
  if ((status == 4 || status == 6 || status == 7 || status == 8 || status == 13) &&
      !libpng_message.empty()) {
    text += " (" + libpng_message + ")";
  }
  if (!path.empty()) text += ": " + path;
  return text;
}

RasterProbeInfo probe_png_metadata(ByteSource& source, const std::string& name) {
  ReadRun run(source, "libpng metadata probe failed", name);
  RasterProbeInfo info;
  info.width = run.width();
  info.height = run.height();
  if (info.width == 0 || info.height == 0) run.fail(5);
  info.has_alpha = run.has_alpha();
  run.resolution(info.dpi_x, info.dpi_y, &info.resolution_note);
  info.embedded_profile = run.embedded_profile();
  return info;
}

RgbaImage decode_png_rgba(ByteSource& source, const std::string& name) {
  ReadRun run(source, "libpng decode failed", name);
  const std::uint32_t width = run.width();
  const std::uint32_t height = run.height();
  if (width == 0 || height == 0) run.fail(5);
  if (width > kMaxRgbaRowPixels) run.fail(6);
  if (static_cast<std::uint64_t>(width) * height > kRgbaPixelCap) run.fail(7);
  run.check_data_floor();
  // Before normalising: png_read_update_info rewrites the colour type to RGBA.
  const bool has_alpha = run.has_alpha();
  run.check(normalise_to_rgba8(run.get(), Normalise::kFull));

  RgbaImage image;
  image.width = width;
  image.height = height;
  image.has_alpha = has_alpha;
  float dpi_y = 0;
  run.resolution(image.dpi, dpi_y);
  std::vector<png_bytep> rows;
  try {
    image.pixels.resize(static_cast<std::size_t>(width) * height * 4);
    rows.resize(height);
  } catch (const std::bad_alloc&) {
    run.fail(12);
  }
  for (std::uint32_t y = 0; y < height; ++y) {
    rows[y] = image.pixels.data() + static_cast<std::size_t>(y) * width * 4;
  }
  run.check(read_whole_image(run.get(), rows.data()));
  return image;
}

RgbaImage decode_png_scaled_streaming(ByteSource& source, const std::string& name,
                                      const RasterProbeInfo& probe,
                                      const ScaledDecodeTarget& target) {
  // The target is checked against the fixed caps of every decode: the budget only steers the
  // target size, and rounding may put the target a fraction of a row over it.
  rgba_buffer_layout(target.width, target.height, kRgbaPixelCap, kRgbaByteCap,
                     "libpng streaming scaled decode");
  ReadRun run(source, "libpng streaming scaled decode failed", name);
  const std::uint32_t width = run.width();
  const std::uint32_t height = run.height();
  if (width != probe.width || height != probe.height) run.fail(10);
  if (run.interlaced()) run.fail(11);
  run.check_row_size();
  run.check_data_floor();
  const bool has_alpha = run.has_alpha();
  run.check(normalise_to_rgba8(run.get(), Normalise::kRows));

  RgbaImage image;
  image.width = target.width;
  image.height = target.height;
  image.dpi = probe.dpi_x > 0 ? probe.dpi_x : 96.0f;
  image.has_alpha = has_alpha;
  std::vector<std::uint8_t> row;
  std::vector<std::uint32_t> columns;
  try {
    image.pixels.assign(static_cast<std::size_t>(target.width) * target.height * 4, 0);
    row.resize(png_get_rowbytes(run.get()->png, run.get()->info));
    columns.resize(target.width);
  } catch (const std::bad_alloc&) {
    run.fail(12);
  }
  for (std::uint32_t k = 0; k < target.width; ++k) {
    const std::uint64_t column = static_cast<std::uint64_t>(width) * k / target.width;
    columns[k] = static_cast<std::uint32_t>(column < width ? column : width - 1);
  }
  const StreamJob job{row.data(), image.pixels.data(), columns.data(),
                      height,     target.width,        target.height};
  run.check(stream_rows_nearest(run.get(), &job));
  return image;
}

RgbaImage decode_png_scaled(ByteSource& source, const std::string& name, std::int32_t target,
                            RasterProbeInfo* probe_out, std::int32_t mode) {
  const RasterProbeInfo probe = probe_png_metadata(source, name);
  if (probe_out != nullptr) *probe_out = probe;
  const ScaledDecodeTarget fit =
      compute_scaled_decode_target(probe.width, probe.height, target, mode);
  if (static_cast<std::uint64_t>(probe.width) * probe.height > kRgbaPixelCap) {
    return decode_png_scaled_streaming(source, name, probe, fit);
  }
  RgbaImage full = decode_png_rgba(source, name);
  if (full.width == fit.width && full.height == fit.height) return full;
  rgba_buffer_layout(fit.width, fit.height, kRgbaPixelCap, kRgbaByteCap, "libpng scaled decode");
  RgbaImage out;
  out.width = fit.width;
  out.height = fit.height;
  out.dpi = full.dpi;
  out.has_alpha = full.has_alpha;
  out.pixels = resample_rgba_nearest(full.pixels, full.width, full.height, fit.width, fit.height);
  return out;
}

AlphaCropBox scan_png_alpha_crop(ByteSource& source, const std::string& name,
                                 const RowScanProgress& progress) {
  bool interlaced = false;
  {
    ReadRun run(source, "libpng alpha crop scan failed", name);
    const std::uint32_t width = run.width();
    const std::uint32_t height = run.height();
    if (width == 0 || height == 0 || !run.has_alpha()) return {};
    interlaced = run.interlaced();
    if (!interlaced) {
      run.check_row_size();
      run.check_data_floor();
      run.check(normalise_to_rgba8(run.get(), Normalise::kScan));
      std::vector<std::uint8_t> row;
      try {
        row.resize(png_get_rowbytes(run.get()->png, run.get()->info));
      } catch (const std::bad_alloc&) {
        run.fail(12);
      }
      // Normalised rows hold 4 bytes per pixel here (no filler is added: the image has alpha).
      AlphaBoxAccumulator box(width, height, progress);
      run.check(scan_rows_alpha(run.get(), row.data(), height, &box));
      return box.result();
    }
  }
  // Interlaced rows arrive pass by pass, not in image order: scan the whole decoded image.
  const RgbaImage image = decode_png_rgba(source, name);
  AlphaBoxAccumulator box(image.width, image.height, progress);
  box.add_rows(image.pixels.data(), 0, image.height);
  return box.result();
}

RasterProbeInfo probe_png_metadata(const std::string& path) {
  auto file = open_png_file(path, "libpng cannot open: ");
  return probe_png_metadata(*file, path);
}

RgbaImage decode_png_rgba(const std::string& path) {
  auto file = open_png_file(path, "libpng cannot open: ");
  return decode_png_rgba(*file, path);
}

RgbaImage decode_png_scaled(const std::string& path, std::int32_t target,
                            RasterProbeInfo* probe_out, std::int32_t mode) {
  auto file = open_png_file(path, "libpng cannot open: ");
  return decode_png_scaled(*file, path, target, probe_out, mode);
}

RgbaImage decode_png_scaled_streaming(const std::string& path, const RasterProbeInfo& probe,
                                      const ScaledDecodeTarget& target) {
  rgba_buffer_layout(target.width, target.height, kRgbaPixelCap, kRgbaByteCap,
                     "libpng streaming scaled decode");
  auto file = open_png_file(path, "libpng streaming scaled decode cannot open: ");
  return decode_png_scaled_streaming(*file, path, probe, target);
}

AlphaCropBox scan_png_alpha_crop(const std::string& path, const RowScanProgress& progress) {
  auto file = open_png_file(path, "libpng alpha crop scan cannot open: ");
  return scan_png_alpha_crop(*file, path, progress);
}

bool write_png_rgba(const std::string& path, std::uint32_t width, std::uint32_t height, float dpi,
                    const std::vector<std::uint8_t>& pixels, std::string* error) {
  auto report = [&](const std::string& text) {
    if (error != nullptr) *error = text;
    return false;
  };
  int fd = -1;
  try {
    const RgbaBufferLayout layout =
        rgba_buffer_layout(width, height, kRgbaPixelCap, kRgbaByteCap, "libpng PNG write");
    if (pixels.size() != layout.byte_size_64) {
      return report("RGBA buffer size does not match image dimensions.");
    }
    std::vector<png_bytep> rows(height);
    auto* base = const_cast<std::uint8_t*>(pixels.data());
    for (std::uint32_t y = 0; y < height; ++y) {
      rows[y] = base + static_cast<std::size_t>(y) * layout.stride;
    }
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return report("libpng cannot open output for PNG write.");
    const double used_dpi = (std::isfinite(dpi) && dpi > 0) ? dpi : 96.0;
    const auto ppm = static_cast<png_uint_32>(std::lround(used_dpi / kMetresPerInch));

    PngFileSink sink{fd, true};
    PngWriteRun run{};
    run.sink = &sink;
    int status = create_writer(&run);
    if (status == 0) status = write_rgba_image(&run, width, height, ppm, rows.data());
    const std::string message = run.error.message;
    if (run.png != nullptr) {
      png_destroy_write_struct(&run.png, run.info != nullptr ? &run.info : nullptr);
    }
    const bool closed = ::close(fd) == 0;
    fd = -1;
    if (status != 0)
      return report(png_status_message("libpng PNG write failed", status, message, path));
    if (!closed) {
      return report(
          png_status_message("libpng PNG write failed", 4, "PNG stream write failed", path));
    }
    return true;
  } catch (const std::exception& e) {
    if (fd >= 0) ::close(fd);
    return report(e.what());
  } catch (...) {
    if (fd >= 0) ::close(fd);
    return report("Unknown libpng PNG write error.");
  }
}

bool write_png_file(const std::string& path, std::uint32_t width, std::uint32_t height, float dpi,
                    const std::vector<std::uint8_t>& pixels, std::string* error) {
  return write_png_rgba(path, width, height, dpi, pixels, error);
}

}  // namespace ryn
