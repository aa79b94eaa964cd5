#include "input/pdf/pdf_render_wire.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace ryn::pdf_detail {
namespace {

class WireWriter {
 public:
  void u8(std::uint8_t v) { text_.push_back(static_cast<char>(v)); }
  void u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) text_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  void u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) text_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  void f64(double v) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof(bits));
    u64(bits);
  }
  void f32(float v) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &v, sizeof(bits));
    u32(bits);
  }
  void bytes(std::string_view v) {
    u64(v.size());
    text_.append(v);
  }
  void plane(const std::vector<std::uint8_t>& v) {
    bytes(std::string_view(reinterpret_cast<const char*>(v.data()), v.size()));
  }
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
};

class WireReader {
 public:
  explicit WireReader(std::string_view text) : text_(text) {}
  bool ok() const { return ok_; }
  bool at_end() const { return ok_ && pos_ == text_.size(); }
  std::uint8_t u8() { return static_cast<std::uint8_t>(take(1)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(take(4)); }
  std::uint64_t u64() { return take(8); }
  double f64() {
    const std::uint64_t bits = u64();
    double v = 0;
    std::memcpy(&v, &bits, sizeof(v));
    return v;
  }
  float f32() {
    const std::uint32_t bits = u32();
    float v = 0;
    std::memcpy(&v, &bits, sizeof(v));
    return v;
  }
  std::string_view bytes() {
    const std::uint64_t n = u64();
    if (!ok_ || n > text_.size() - pos_) {
      ok_ = false;
      return {};
    }
    const std::string_view v = text_.substr(pos_, n);
    pos_ += n;
    return v;
  }
  std::vector<std::uint8_t> plane() {
    const std::string_view v = bytes();
    return std::vector<std::uint8_t>(v.begin(), v.end());
  }

 private:
  std::uint64_t take(std::size_t n) {
    if (!ok_ || n > text_.size() - pos_) {
      ok_ = false;
      return 0;
    }
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      v |= static_cast<std::uint64_t>(static_cast<unsigned char>(text_[pos_ + i])) << (8 * i);
    }
    pos_ += n;
    return v;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

void write_info(WireWriter& w, const PdfPageInfo& info) {
  w.u32(static_cast<std::uint32_t>(info.page_count));
  w.u32(info.page_index);
  w.u32(info.pixel_width);
  w.u32(info.pixel_height);
  w.f32(info.dpi_x);
  w.f32(info.dpi_y);
  w.f32(info.width_inches);
  w.f32(info.height_inches);
  w.u8(info.spot_white_candidate ? 1 : 0);
}

PdfPageInfo read_info(WireReader& r) {
  PdfPageInfo info;
  info.page_count = static_cast<std::int32_t>(r.u32());
  info.page_index = r.u32();
  info.pixel_width = r.u32();
  info.pixel_height = r.u32();
  info.dpi_x = r.f32();
  info.dpi_y = r.f32();
  info.width_inches = r.f32();
  info.height_inches = r.f32();
  info.spot_white_candidate = r.u8() != 0;
  return info;
}

}  // namespace

std::string encode_pdf_request(const PdfWorkerRequest& request) {
  WireWriter w;
  w.u8(static_cast<std::uint8_t>(request.op));
  w.bytes(request.path);
  w.u32(request.page_index);
  w.f32(request.dpi);
  w.u32(request.band.first_row);
  w.u32(request.band.rows);
  w.f64(request.cpu_seconds);
  w.f64(request.cpu_seconds_per_megapixel);
  w.u64(request.memory_bytes);
  w.bytes(request.file_identity);
  return w.take();
}

std::optional<PdfWorkerRequest> decode_pdf_request(std::string_view payload) {
  WireReader r(payload);
  PdfWorkerRequest request;
  const std::uint8_t op = r.u8();
  if (op != static_cast<std::uint8_t>(PdfWorkerOp::probe) &&
      op != static_cast<std::uint8_t>(PdfWorkerOp::render)) {
    return std::nullopt;
  }
  request.op = static_cast<PdfWorkerOp>(op);
  request.path = std::string(r.bytes());
  request.page_index = r.u32();
  request.dpi = r.f32();
  request.band.first_row = r.u32();
  request.band.rows = r.u32();
  request.cpu_seconds = r.f64();
  request.cpu_seconds_per_megapixel = r.f64();
  request.memory_bytes = r.u64();
  request.file_identity = std::string(r.bytes());
  if (!r.at_end()) return std::nullopt;
  return request;
}

std::string encode_pdf_answer(const PdfWorkerAnswer& answer) {
  WireWriter w;
  const PdfRenderResult& result = answer.result;
  w.u8(static_cast<std::uint8_t>(answer.outcome));
  w.bytes(answer.error);
  write_info(w, result.page);
  w.u8((result.has_transparency ? 1 : 0) | (result.spot_white_present ? 2 : 0) |
       (result.extraction_attempted ? 4 : 0) | (result.partial_parser ? 8 : 0));
  w.bytes(result.extraction_status);
  w.plane(result.pixels);
  w.plane(result.spot_white_coverage);
  w.plane(result.process_alpha);
  w.plane(result.process_alpha_mask);
  w.bytes(result.file_identity);
  return w.take();
}

std::optional<PdfWorkerAnswer> decode_pdf_answer(std::string_view payload) {
  WireReader r(payload);
  PdfWorkerAnswer answer;
  const std::uint8_t outcome = r.u8();
  if (outcome > static_cast<std::uint8_t>(PdfWorkerOutcome::memory)) return std::nullopt;
  answer.outcome = static_cast<PdfWorkerOutcome>(outcome);
  answer.error = std::string(r.bytes());
  PdfRenderResult& result = answer.result;
  result.page = read_info(r);
  const std::uint8_t flags = r.u8();
  result.has_transparency = (flags & 1) != 0;
  result.spot_white_present = (flags & 2) != 0;
  result.extraction_attempted = (flags & 4) != 0;
  result.partial_parser = (flags & 8) != 0;
  result.extraction_status = std::string(r.bytes());
  result.pixels = r.plane();
  result.spot_white_coverage = r.plane();
  result.process_alpha = r.plane();
  result.process_alpha_mask = r.plane();
  result.file_identity = std::string(r.bytes());
  if (!r.at_end()) return std::nullopt;
  return answer;
}

std::string encode_pdf_cpu_limit(double seconds) {
  WireWriter w;
  w.f64(seconds);
  return w.take();
}

std::optional<double> decode_pdf_cpu_limit(std::string_view payload) {
  WireReader r(payload);
  const double seconds = r.f64();
  if (!r.at_end()) return std::nullopt;
  return seconds;
}

std::string pdf_frame_header(char kind, std::uint64_t length) {
  std::string header(1, kind);
  for (int i = 0; i < 8; ++i) header.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
  return header;
}

bool write_all_bytes(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool read_all_bytes(int fd, char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace ryn::pdf_detail
