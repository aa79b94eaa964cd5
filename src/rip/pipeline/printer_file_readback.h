#pragma once

// Readers of finished printer files: the read-back check the writer runs before publishing
// (verify_printer_file_header) and the Direct Print ready-file reader, which opens a .prt/.prn
// file against the selected profile's ready_file rules and serves packed slot rows to the job
// encoder from any thread.

#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ryn {

struct PrintFileInfo {
  std::string path;
  std::uint64_t file_size = 0;            // all ones when the size cannot be read
  std::uint64_t expected_body_bytes = 0;  // stride × height × slots; all ones on overflow
  std::uint64_t actual_body_bytes = 0;    // file size − header bytes; 0 when shorter
  std::uint32_t header_bytes = 48;        // 84 when the file starts with "BYHX"
  bool header_read = false;
  bool sizes_ok = false;
  std::uint32_t magic = 0;
  std::uint32_t x_dpi = 0;
  std::uint32_t y_dpi = 0;
  std::uint32_t stride = 0;
  std::uint32_t height = 0;
  std::uint32_t width = 0;
  std::uint32_t word_6 = 0;
  std::uint32_t slots = 0;
  std::uint32_t bits_per_pixel = 0;
  std::uint32_t head_mode_value = 0;
  std::uint32_t word_10 = 0;
  std::uint32_t word_11 = 0;
  std::string error;
};

// Reads the header and sizes of a printer file. Never throws for a bad file.
PrintFileInfo verify_printer_file_header(const std::string& path);
// Why the header read into `info` is not that of a whole printer file, in words ("it does not
// begin with a printer file's header"); empty when it is: the header the writer writes (its mark,
// 2 bits a pixel, a row and a stride that hold it) and the size it gives, as the writer's
// read-back checks before it publishes the file.
std::string printer_file_fault(const PrintFileInfo& info);

namespace direct_print {

// The ready_file section of a Direct Print profile, as the ready-file reader uses it. The
// profile's hex texts are stored as the 32-bit little-endian value of the four file bytes they
// spell (see parse_ready_file_dword_hex).
struct ReadyFileRules {
  std::string reader;
  std::uint32_t header_bytes = 48;
  std::vector<std::uint32_t> recognized_nondefault_dwords;
  std::uint32_t required_bit_depth = 2;
  std::uint32_t minimum_slots = 1;
  std::uint32_t maximum_slots = 64;
  std::uint64_t max_file_bytes = ~std::uint64_t{0};
};

// "42594858" (the bytes 42 59 48 58 in file order) -> 0x58485942; no value unless the text is
// exactly eight hexadecimal digits.
std::optional<std::uint32_t> parse_ready_file_dword_hex(std::string_view text);

// The first 48 bytes of a ready file as twelve little-endian words, in file order.
struct ReadyFileHeader {
  std::uint32_t signature = 0;
  std::uint32_t x_dpi = 0;
  std::uint32_t y_dpi = 0;
  std::uint32_t stride = 0;
  std::uint32_t height = 0;
  std::uint32_t width = 0;
  std::uint32_t word_6 = 0;
  std::uint32_t slots = 0;
  std::uint32_t bits_per_pixel = 0;
  std::uint32_t head_mode_value = 0;
  std::uint32_t word_10 = 0;
  std::uint32_t word_11 = 0;
};

struct DirectPrintReadyFile {
  std::string path;
  std::uint64_t file_size = 0;
  ReadyFileHeader header;
  std::uint32_t header_bytes = 48;
  std::uint32_t bit_depth = 2;
  // Seeks and reads on the shared stream happen together under the mutex.
  std::ifstream stream;
  std::mutex mutex;
};

struct DirectPrintReadyFileResult {
  std::unique_ptr<DirectPrintReadyFile> file;  // null on failure
  std::string error;                           // empty on success
};

// Opens a finished printer file for live printing. Never throws for a bad file.
DirectPrintReadyFileResult validate_direct_print_ready_file(const std::string& path,
                                                            const ReadyFileRules& rules);

// Bytes of one packed row of header.width pixels at `bits` (1, 2, 4 or 8) bits; else 0.
std::uint32_t ready_file_row_bytes(const ReadyFileHeader& header, std::uint32_t bits);

// One packed slot row; row counts row cycles from the body start (row 0 = bottom image row).
// `out` receives `stride` bytes. Safe from several threads on one ready file.
bool read_direct_print_rows(DirectPrintReadyFile& ready_file, std::uint32_t slot, std::uint32_t row,
                            std::vector<std::uint8_t>& out, std::string* error = nullptr);

}  // namespace direct_print

// The extension with its dot, ASCII lower-cased; the file name ends at its first colon; none for
// "." / ".." and names without a dot after their first character; "." for a name ending in one.
std::string lowercase_path_extension(const std::string& path);

}  // namespace ryn
