#pragma once

// What the PDF render service and its worker processes say to each other over their socket
// (private to this folder). Every message is a frame: one byte of kind, eight bytes of length
// (little-endian), then the payload.
//
//   service -> worker   'Q' a request
//   worker -> service   'L' the processor time and memory the request may take: once the page is
//                           known, and again when its pictures are given more
//                       'A' the answer (pixels included)
//                       'M' the worker is ending because its memory ran out (from its signal
//                           handler, just before it dies)

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "input/pdf/pdf_poppler_renderer.h"
#include "input/pdf/pdf_render_service.h"

namespace ryn::pdf_detail {

// check: what a render does before it draws (poppler_measure_page), under the same limits.
enum class PdfWorkerOp : std::uint8_t { probe = 1, render = 2, check = 3 };

struct PdfWorkerRequest {
  PdfWorkerOp op = PdfWorkerOp::render;
  std::string path;
  std::uint32_t page_index = 0;
  float dpi = 300.0f;
  PdfPageBand band;
  // The page's processor-time budget (PdfRenderBudget's two figures); the worker's own limit
  // follows from it once the page's size is known.
  double cpu_seconds = 5.0;
  double cpu_seconds_per_megapixel = 0.4;
  // Address space the worker may take for the request beyond what it had when it started
  // (0: no limit).
  std::uint64_t memory_bytes = 0;
  // Non-empty: the state of the file the rows must come from (PdfRenderRequest::file_identity).
  std::string file_identity;
};

// How a request ended in the worker.
enum class PdfWorkerOutcome : std::uint8_t {
  ok = 0,
  failed = 1,      // the renderer's own failure or refusal, in its words
  unreadable = 2,  // the file's bytes could not be read (may change: not remembered)
  memory = 3,      // an allocation failed within the worker's memory limit
};

struct PdfWorkerAnswer {
  PdfWorkerOutcome outcome = PdfWorkerOutcome::ok;
  std::string error;
  PdfRenderResult result;  // a probe fills only result.page
};

inline constexpr char kPdfFrameRequest = 'Q';
inline constexpr char kPdfFrameLimit = 'L';
inline constexpr char kPdfFrameAnswer = 'A';
inline constexpr char kPdfFrameOutOfMemory = 'M';
// No frame is larger: a whole page is at most 1 GiB of pixels plus three planes of a byte a
// pixel.
inline constexpr std::uint64_t kPdfFrameLimitBytes = 2147483648ULL;

std::string encode_pdf_request(const PdfWorkerRequest& request);
std::optional<PdfWorkerRequest> decode_pdf_request(std::string_view payload);
// Sends the answer as one frame, its planes (a band's pixels) written straight from the
// answer's vectors; false when the descriptor failed.
bool write_pdf_answer(int fd, const PdfWorkerAnswer& answer);
// How reading a frame's payload ended: whole, cut short (the descriptor ended or failed), or
// not an answer.
enum class PdfFrameRead { ok, gone, malformed };
// Reads the payload of an answer frame of length bytes from fd, its planes straight into the
// answer's vectors.
PdfFrameRead read_pdf_answer(int fd, std::uint64_t length, PdfWorkerAnswer& answer);
// What a request may take: processor seconds from its start, and memory beside the file's bytes
// (0: not limited).
struct PdfWorkerLimits {
  double cpu_seconds = 0.0;
  std::uint64_t memory_bytes = 0;
};
std::string encode_pdf_limits(const PdfWorkerLimits& limits);
std::optional<PdfWorkerLimits> decode_pdf_limits(std::string_view payload);

// The nine bytes that open a frame.
std::string pdf_frame_header(char kind, std::uint64_t length);

// Blocking writes and reads of whole buffers on a descriptor; false on an error or end of file.
bool write_all_bytes(int fd, std::string_view bytes);
bool read_all_bytes(int fd, char* data, std::size_t size);

}  // namespace ryn::pdf_detail
