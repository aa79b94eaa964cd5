/*
 * Checks printer files by comparing the size their header declares with the size they have; the
 * pixel data is not examined. verify_printer_file_header records what it finds in a PrintFileInfo,
 * which printer_file_fault turns into a phrase for the user and HosonWriter::validate_print_file
 * compares with the geometry the writer meant, throwing on a difference. The direct_print
 * functions form a second path: validate_direct_print_ready_file holds a file to the rules of a
 * profile and hands over the open stream, from which read_direct_print_rows then takes single
 * rows. That reader relies on the limits established by the validation.
 */
#include "rip/pipeline/printer_file_readback.h"

#include <sys/stat.h>

#include <cerrno>
#include <limits>
#include <stdexcept>

#include "core/ascii.h"
#include "rip/pipeline/hoson_writer.h"
#include "rip/pipeline/printer_file_format.h"
#include "rip/pipeline/printer_file_io.h"

namespace ryn {

namespace {

// Stands for a size that is not known: the stat failed or the product overflowed.
constexpr std::uint64_t kAllOnes = ~std::uint64_t{0};
// Stream offsets are signed, so half the unsigned range is out of reach for seekg.
constexpr std::uint64_t kHostStreamLimit =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Sets `size` only on success and `error_number` only on failure. stat follows links, so the size
// is that of the file a link leads to.
bool file_size_of(const std::string& path, std::uint64_t& size, int& error_number) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    error_number = errno;
    return false;
  }
  size = static_cast<std::uint64_t>(info.st_size);
  return true;
}

// Returns true on overflow, when `out` holds just the low 64 bits and must not be used as a size.
bool mul_overflows(std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
  return __builtin_mul_overflow(a, b, &out);
}

}  // namespace

// Returns an empty string for a file without fault. The tests run from the most basic to the most
// specific, so each phrase may rely on the ones before it having passed.
std::string printer_file_fault(const PrintFileInfo& info) {
  if (!info.header_read) {
    // The all-ones size is left out here because it marks a failed stat, for which the stored
    // error says more than a length.
    if (info.file_size != ~std::uint64_t{0} && info.file_size < kPrintFileByhxHeaderBytes) {
      return "it is " + std::to_string(info.file_size) +
             " bytes long, too short to be a printer file";
    }
    return "it cannot be read (" + info.error + ")";
  }
  // verify_printer_file_header reads any unknown first word as the 48-byte layout, so files of
  // another kind are turned away at this point.
  const bool mark = info.magic == kPrintFileHosonMagic || info.magic == kPrintFileByhxMagic;
  // Four pixels share a byte, so a width of 1001 needs a stride of at least 251. Widening to 64
  // bits keeps width + 3 from wrapping.
  if (!mark || info.bits_per_pixel != 2 || info.width == 0 || info.height == 0 || info.slots == 0 ||
      info.stride < (std::uint64_t{info.width} + 3) / 4) {
    return "it does not begin with a printer file's header";
  }
  // Also protects the sum in the next message: a body of all ones plus the header would wrap to a
  // small number.
  if (!info.error.empty() || info.expected_body_bytes > ~std::uint64_t{0} - info.header_bytes) {
    return "its header gives no size a file can have";
  }
  if (!info.sizes_ok) {
    return "it is " + std::to_string(info.file_size) + " bytes long, where its header gives " +
           std::to_string(info.expected_body_bytes + info.header_bytes);
  }
  return {};
}

// Reports through `error`, `header_read` and `sizes_ok` and does not judge the magic, the bit
// depth or zero dimensions; callers that care must test those themselves.
PrintFileInfo verify_printer_file_header(const std::string& path) {
  PrintFileInfo info;
  info.path = path;
  int error_number = 0;
  if (!file_size_of(path, info.file_size, error_number)) {
    info.file_size = kAllOnes;
    info.error = "cannot stat file: " + errno_text(error_number);
    return info;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    info.error = "cannot open file";
    return info;
  }
  std::uint8_t bytes[kPrintFileByhxHeaderBytes] = {};
  // Asks for the longer header at once. A file between 48 and 83 bytes long makes this read fall
  // short, so gcount decides, not the stream state.
  in.read(reinterpret_cast<char*>(bytes), sizeof bytes);
  const auto got = static_cast<std::size_t>(in.gcount());
  if (got < kPrintFileHosonHeaderBytes) {
    info.error = "file is smaller than 48-byte header";
    return info;
  }
  auto word = [&](std::size_t offset) { return read_le32(bytes + offset); };
  info.magic = word(0);
  if (info.magic == kPrintFileByhxMagic) {
    if (got < kPrintFileByhxHeaderBytes) {
      info.error = "file is smaller than 84-byte BYHX header";
      return info;
    }
    info.header_bytes = kPrintFileByhxHeaderBytes;
    // The two headers hold the same fields at different offsets: the width is at byte 8 here and
    // at byte 20 in the 48-byte header.
    info.x_dpi = word(24);
    info.y_dpi = word(28);
    info.stride = word(36);
    info.height = word(12);
    info.width = word(8);
    info.word_6 = word(4);
    info.slots = word(16);
    info.bits_per_pixel = word(20);
    info.head_mode_value = word(32);
    info.word_10 = word(40);
    info.word_11 = word(44);
  } else {
    info.x_dpi = word(4);
    info.y_dpi = word(8);
    info.stride = word(12);
    info.height = word(16);
    info.width = word(20);
    info.word_6 = word(24);
    info.slots = word(28);
    info.bits_per_pixel = word(32);
    info.head_mode_value = word(36);
    info.word_10 = word(40);
    info.word_11 = word(44);
  }
  // Set before the size checks, so an overflow or a wrong length still leaves the fields usable
  // for a message.
  info.header_read = true;
  std::uint64_t rows_bytes = 0;
  // Stride 250, height 1000 and 5 slots give a body of 1250000 bytes, so with a 48-byte header the
  // file must be 1250048 bytes long.
  if (mul_overflows(info.stride, info.height, rows_bytes) ||
      mul_overflows(rows_bytes, info.slots, info.expected_body_bytes)) {
    info.expected_body_bytes = kAllOnes;
    info.error = "expected body size overflows 64-bit range";
  }
  // A file shorter than its header counts as having no body, where the subtraction would wrap.
  info.actual_body_bytes =
      info.file_size >= info.header_bytes ? info.file_size - info.header_bytes : 0;
  // Requires an exact match: surplus bytes at the end fail just as missing ones do.
  info.sizes_ok = info.error.empty() && info.file_size >= info.header_bytes &&
                  info.actual_body_bytes == info.expected_body_bytes;
  return info;
}

void HosonWriter::validate_print_file(const std::string& path, const PrintFileGeometry& geometry,
                                      std::string_view stage) {
  // Does not return, so each check below may assume that the earlier ones passed.
  const auto fail = [&](const std::string& reason) {
    std::string text = "HosonWriter::validate_print_file";
    if (!stage.empty()) {
      text += ' ';
      text += stage;
    }
    throw std::runtime_error(text + ": " + reason + ": " + path);
  };
  const PrintFileInfo info = verify_printer_file_header(path);
  if (!info.header_read) fail(info.error.empty() ? "missing print-file header" : info.error);
  if (!info.error.empty()) fail(info.error);
  if (!info.sizes_ok) {
    fail("header/body size mismatch, expected body " + std::to_string(info.expected_body_bytes) +
         " bytes, actual body " + std::to_string(info.actual_body_bytes) + " bytes");
  }
  // A file can agree with its own header and still be the wrong one, so the header is also held
  // against what the writer set out to write.
  if (info.width != geometry.width || info.height != geometry.height ||
      info.stride != geometry.stride || info.slots != geometry.slots) {
    fail("header fields do not match writer state");
  }
}

// Gives the extension with its dot: "/jobs/A.PRN" becomes ".prn".
std::string lowercase_path_extension(const std::string& path) {
  const std::size_t separator = path.find_last_of("/\\");
  std::string name = separator == std::string::npos ? path : path.substr(separator + 1);
  // Cuts a suffix after a colon, so "a.prt:x" still counts as ".prt".
  if (const std::size_t colon = name.find(':'); colon != std::string::npos) name.resize(colon);
  if (name == "." || name == "..") return {};
  const std::size_t dot = name.find_last_of('.');
  // A name whose only dot comes first, such as ".prt", is a hidden file without an extension.
  if (dot == std::string::npos || dot == 0) return {};
  return to_ascii_lower(name.substr(dot));
}

namespace direct_print {

// Reads the digits in the order the bytes have in the file, not as a number: "55550000" is the
// bytes 55 55 00 00 and gives 0x5555, and "42594858" gives kPrintFileByhxMagic.
std::optional<std::uint32_t> parse_ready_file_dword_hex(std::string_view text) {
  if (text.size() != 8) return std::nullopt;
  std::uint8_t bytes[4] = {};
  for (std::size_t i = 0; i < 8; ++i) {
    const int nibble = hex_digit_value(text[i]);
    if (nibble < 0) return std::nullopt;
    // The first digit of each pair is shifted up by the second, so it ends in the high half of the
    // byte.
    bytes[i / 2] = static_cast<std::uint8_t>((bytes[i / 2] << 4) | nibble);
  }
  return read_le32(bytes);
}

DirectPrintReadyFileResult validate_direct_print_ready_file(const std::string& path,
                                                            const ReadyFileRules& rules) {
  DirectPrintReadyFileResult result;
  // Drops the half-checked file, which closes its stream. `result` is captured by reference and
  // moved out, so it is spent afterwards and each caller must return at once.
  const auto fail = [&](std::string text) {
    result.file.reset();
    result.error = std::move(text);
    return std::move(result);
  };
  if (rules.reader != "printexp-default-01hs-v1") {
    return fail("The selected Direct Print profile names an unsupported ready-file reader: " +
                rules.reader);
  }
  const std::string extension = lowercase_path_extension(path);
  if (extension != ".prt" && extension != ".prn") {
    return fail("Direct Print accepts only ready .prt or .prn files.");
  }
  std::uint64_t size = 0;
  int error_number = 0;
  if (!file_size_of(path, size, error_number)) {
    return fail("Cannot determine direct-print file size: " + errno_text(error_number));
  }
  if (size > rules.max_file_bytes) {
    return fail("Direct-print file exceeds the selected profile's maximum size.");
  }
  // The byte array and the field table below are fixed to 48 bytes, and the total size is worked
  // out from this rule, so the two have to agree.
  if (rules.header_bytes != kPrintFileHosonHeaderBytes) {
    return fail("The selected profile's ready-file header size is unsupported by its reader.");
  }
  if (size < kPrintFileHosonHeaderBytes) {
    return fail("Direct-print file is smaller than its required header.");
  }
  // Held by pointer because the object carries a mutex, which cannot be moved into the result.
  auto file = std::make_unique<DirectPrintReadyFile>();
  file->stream.open(path, std::ios::binary);
  if (!file->stream) return fail("Cannot open direct-print ready file: " + path);
  std::uint8_t bytes[kPrintFileHosonHeaderBytes] = {};
  file->stream.read(reinterpret_cast<char*>(bytes), sizeof bytes);
  if (file->stream.gcount() != static_cast<std::streamsize>(sizeof bytes)) {
    return fail("Cannot read the complete direct-print header.");
  }
  ReadyFileHeader& h = file->header;
  // Listed in file order, as entry i is read from byte 4 × i: the stride is entry 3, hence byte
  // 12, as in verify_printer_file_header. Reordering the list would mix up the fields without an
  // error.
  std::uint32_t* fields[] = {&h.signature,      &h.x_dpi,           &h.y_dpi,   &h.stride,
                             &h.height,         &h.width,           &h.word_6,  &h.slots,
                             &h.bits_per_pixel, &h.head_mode_value, &h.word_10, &h.word_11};
  for (std::size_t i = 0; i < 12; ++i) *fields[i] = read_le32(bytes + 4 * i);

  // Works as a list of refusals: a signature that is not on it goes on to the checks below.
  for (const std::uint32_t value : rules.recognized_nondefault_dwords) {
    if (h.signature == value) {
      return fail(
          "The ready file selects a PrintExp reader that this Direct Print profile does not "
          "support.");
    }
  }
  if (h.x_dpi == 0 || h.y_dpi == 0) return fail("Ready-file resolution must be positive.");
  if (h.slots < rules.minimum_slots || h.slots > rules.maximum_slots) {
    return fail("Ready-file slot count is outside the selected printer profile range.");
  }
  if (h.width == 0 || h.height == 0 || h.stride == 0) {
    return fail("Ready-file dimensions and stride must be positive.");
  }
  const std::uint32_t depth = rules.required_bit_depth;
  // Depths of 1, 2, 4 and 8 pass. The zero test must come first, as it guards the division, and
  // the range tests keep ready_file_row_bytes from returning its 0 for a bad depth.
  if (depth == 0 || depth > 8 || 8 % depth != 0 || h.stride < ready_file_row_bytes(h, depth)) {
    return fail("Ready-file stride cannot contain the profile's declared bit depth and width.");
  }
  // Two 32-bit factors always fit in 64 bits; multiplying by the height may not, so that step and
  // the added header are checked.
  const std::uint64_t cycle = static_cast<std::uint64_t>(h.stride) * h.slots;
  std::uint64_t body = 0;
  std::uint64_t total = 0;
  if (mul_overflows(h.height, cycle, body) ||
      __builtin_add_overflow(body, static_cast<std::uint64_t>(rules.header_bytes), &total)) {
    return fail("Ready-file dimensions overflow the supported size domain.");
  }
  if (size < total) return fail("Ready-file body is truncated.");
  if (size > total) return fail("Ready-file contains unexpected trailing bytes.");

  file->path = path;
  file->file_size = size;
  file->header_bytes = rules.header_bytes;
  file->bit_depth = depth;
  file->stream.clear();
  // Handed over only after the last check, so a non-null file has had its header and length
  // validated.
  result.file = std::move(file);
  result.error.clear();
  return result;
}

// Rounds up to whole bytes: a width of 1001 takes 251 bytes at 2 bits and 126 at 1 bit. An
// unusable depth gives 0, which a caller must not take for a row size.
std::uint32_t ready_file_row_bytes(const ReadyFileHeader& header, std::uint32_t bits) {
  if (bits == 0 || bits > 8 || 8 % bits != 0) return 0;
  const std::uint32_t per_byte = 8 / bits;
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(header.width) + per_byte - 1) /
                                    per_byte);
}

// Reads one slot's row. `row` counts in file order, so row 0 is the first cycle after the header,
// which holds the last image row. `out` is untouched when a check or the seek fails, and empty
// after a short read.
bool read_direct_print_rows(DirectPrintReadyFile& ready_file, std::uint32_t slot, std::uint32_t row,
                            std::vector<std::uint8_t>& out, std::string* error) {
  const auto fail = [&](const char* text) {
    if (error != nullptr) *error = text;
    return false;
  };
  const ReadyFileHeader& h = ready_file.header;
  if (slot >= h.slots || row >= h.height) {
    return fail("Direct-print row coordinates are out of range.");
  }
  // Validated files keep this within 64 bits: height × stride × slots + header fits.
  const std::uint64_t offset =
      static_cast<std::uint64_t>(h.stride) * (static_cast<std::uint64_t>(row) * h.slots + slot) +
      ready_file.header_bytes;
  // Compares by subtraction, after making sure that it cannot go below zero, so that no sum can
  // overflow.
  if (offset > ready_file.file_size || ready_file.file_size - offset < h.stride) {
    return fail("Direct-print row range exceeds the validated file.");
  }
  if (offset > kHostStreamLimit)
    return fail("Direct-print row offset exceeds the host stream limit.");
  // Held over both the seek and the read: callers share one stream position, and another seek in
  // between would deliver the wrong row.
  std::lock_guard lock(ready_file.mutex);
  // Clears the state left by an earlier failed read, which would otherwise make every later seek
  // fail too.
  ready_file.stream.clear();
  ready_file.stream.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
  if (!ready_file.stream) return fail("Cannot seek in direct-print ready file.");
  out.resize(h.stride);
  ready_file.stream.read(reinterpret_cast<char*>(out.data()), h.stride);
  if (ready_file.stream.gcount() != static_cast<std::streamsize>(h.stride)) {
    out.clear();
    return fail("Cannot read a complete row from direct-print ready file.");
  }
  return true;
}

}  // namespace direct_print

}  // namespace ryn
