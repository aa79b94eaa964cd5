/*
 * Turns requests, limits and answers into the bytes of the pipe protocol and back. Small messages
 * are built whole as strings and decoded from a view of the payload, while an answer goes out by
 * scattered writes and comes in straight from the descriptor, which spares copying its pixel
 * planes. The format carries no field tags, so each encoder and its decoder must name the same
 * fields in the same order and widths. Both readers remember their first failure and give zeros or
 * empty values from then on, so a decoder reads straight through and checks once at the end.
 */
#include "input/pdf/pdf_render_wire.h"

#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace ryn::pdf_detail {
namespace {

// Writes the pieces whole, in order, however few bytes each writev takes.
bool write_all_pieces(int fd, std::vector<iovec>& pieces) {
  std::size_t next = 0;
  while (next < pieces.size()) {
    // writev refuses more than IOV_MAX pieces in one call, so a longer list goes out over several
    // rounds.
    const int count = static_cast<int>(std::min<std::size_t>(pieces.size() - next, IOV_MAX));
    const ssize_t n = ::writev(fd, pieces.data() + next, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // A short write may end inside a piece. With pieces of 9, 100 and 50 bytes and 59 written, the
    // first is used up, the second moves on by 50 with 50 left, and the next round starts there.
    for (auto written = static_cast<std::size_t>(n); written > 0;) {
      iovec& piece = pieces[next];
      const std::size_t taken = std::min(written, piece.iov_len);
      piece.iov_base = static_cast<char*>(piece.iov_base) + taken;
      piece.iov_len -= taken;
      written -= taken;
      if (piece.iov_len == 0) ++next;
    }
  }
  return true;
}

// Collects a message in text_, with planes only noted by address. The vectors given to plane()
// must therefore stay alive and unchanged until write_frame returns.
class WireWriter {
 public:
  void u8(std::uint8_t v) { text_.push_back(static_cast<char>(v)); }
  void u32(std::uint32_t v) {
    // Least significant byte first, whatever the machine's own order: 0x01020304 goes out as 04 03
    // 02 01.
    for (int i = 0; i < 4; ++i) text_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  void u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) text_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  void f64(double v) {
    std::uint64_t bits = 0;
    // The bit pattern travels, not a rounded text form, so the reader gets exactly the same value,
    // infinities and NaN included.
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
  // A plane's length, and its bytes by reference: write_frame sends them from where they are,
  // so that a band's pixels are never copied into the message.
  void plane(const std::vector<std::uint8_t>& v) {
    u64(v.size());
    // Taken after the length was appended, so the plane's place is right behind its own length. An
    // empty plane is complete with its zero length and needs no entry.
    if (!v.empty()) planes_.push_back({text_.size(), v.data(), v.size()});
  }
  // The text of a message without planes.
  std::string take() { return std::move(text_); }

  // The frame of the kind: its header, then the text with each plane in its place.
  bool write_frame(int fd, char kind) const {
    // The header comes first on the wire, so the planes' sizes must be summed before anything is
    // sent.
    std::uint64_t length = text_.size();
    for (const Plane& plane : planes_) length += plane.size;
    const std::string header = pdf_frame_header(kind, length);
    std::vector<iovec> pieces;
    const auto add = [&](const void* data, std::size_t size) {
      // Empty pieces are left out because writev returns 0 when nothing but empty ones remain,
      // which write_all_pieces takes for a failure. The const_cast is only for iovec's type;
      // writev does not change the data.
      if (size != 0) pieces.push_back({const_cast<void*>(data), size});
    };
    add(header.data(), header.size());
    std::size_t text_at = 0;
    for (const Plane& plane : planes_) {
      // The text since the previous plane, then the plane. With 100 bytes of text and one plane
      // noted at 60, the frame is header, text 0 to 59, plane, text 60 to 99.
      add(text_.data() + text_at, plane.text_end - text_at);
      add(plane.data, plane.size);
      text_at = plane.text_end;
    }
    add(text_.data() + text_at, text_.size() - text_at);
    return write_all_pieces(fd, pieces);
  }

 private:
  struct Plane {
    std::size_t text_end;  // the text before it
    const std::uint8_t* data;
    std::size_t size;
  };
  std::string text_;
  std::vector<Plane> planes_;
};

// Reads fields from a payload held in memory. pos_ never passes the end of text_, which keeps the
// subtractions in the bounds checks from wrapping.
class WireReader {
 public:
  explicit WireReader(std::string_view text) : text_(text) {}
  bool ok() const { return ok_; }
  // Bytes left over count as a failure too, so a payload longer than its fields is refused like
  // one that is too short.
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
    // Compared with what remains rather than by adding n to pos_, since a huge n from the wire
    // could overflow the sum and pass.
    if (!ok_ || n > text_.size() - pos_) {
      ok_ = false;
      return {};
    }
    // A view into the payload, not a copy: whoever keeps the field must copy it before the payload
    // goes.
    const std::string_view v = text_.substr(pos_, n);
    pos_ += n;
    return v;
  }

 private:
  std::uint64_t take(std::size_t n) {
    if (!ok_ || n > text_.size() - pos_) {
      ok_ = false;
      return 0;
    }
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      // Through unsigned char first: a plain char may be signed, and a byte such as 0xFF would
      // then spread ones over all the higher bits.
      v |= static_cast<std::uint64_t>(static_cast<unsigned char>(text_[pos_ + i])) << (8 * i);
    }
    pos_ += n;
    return v;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// A frame's payload of a known length read from a descriptor: the small fields through a
// buffer, the planes straight into their vectors (a band's pixels are read once, into the
// answer that keeps them).
class FdWireReader {
 public:
  // The length is the one from the frame's header, already read. No read asks for more than
  // unread_, so the bytes of a following frame stay in the descriptor.
  FdWireReader(int fd, std::uint64_t length) : fd_(fd), unread_(length) {}
  bool gone() const { return gone_; }  // the descriptor ended or failed
  bool at_end() const { return ok_ && left() == 0; }
  std::uint8_t u8() { return static_cast<std::uint8_t>(take(1)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(take(4)); }
  std::uint64_t u64() { return take(8); }
  float f32() {
    const std::uint32_t bits = u32();
    float v = 0;
    std::memcpy(&v, &bits, sizeof(v));
    return v;
  }
  std::string bytes() {
    // next_size() gives 0 once reading has failed, and otherwise at most what the payload still
    // holds, so a length field cannot ask for more memory than the frame's stated length.
    std::string v(next_size(), '\0');
    fill(v.data(), v.size());
    return v;
  }
  std::vector<std::uint8_t> plane() {
    std::vector<std::uint8_t> v(next_size());
    fill(reinterpret_cast<char*>(v.data()), v.size());
    return v;
  }

 private:
  static constexpr std::size_t kBufferBytes = 65536;

  // Payload not yet handed out: what is still in the descriptor plus the unused end of the buffer.
  std::uint64_t left() const { return unread_ + (buffer_.size() - at_); }

  // The length that opens a field of bytes, when the payload holds that many more.
  std::size_t next_size() {
    const std::uint64_t n = u64();
    if (!ok_ || n > left()) {
      ok_ = false;
      return 0;
    }
    return static_cast<std::size_t>(n);
  }

  bool read(char* out, std::size_t n) {
    if (read_all_bytes(fd_, out, n)) {
      unread_ -= n;
      return true;
    }
    ok_ = false;
    gone_ = true;
    return false;
  }

  // n bytes (at most left()): what the buffer holds, then the rest from the descriptor.
  void fill(char* out, std::size_t n) {
    if (!ok_ || n == 0) return;  // an empty field has no buffer (out may be null)
    // Earlier small reads may have pulled the start of this field into the buffer. For a field of
    // 100000 bytes with 60000 buffered, those are copied first and 40000 are read directly into
    // place.
    const std::size_t buffered = std::min(n, buffer_.size() - at_);
    std::memcpy(out, buffer_.data() + at_, buffered);
    at_ += buffered;
    if (n > buffered) read(out + buffered, n - buffered);
  }

  std::uint64_t take(std::size_t n) {
    if (!ok_ || n > left()) {
      ok_ = false;
      return 0;
    }
    // A number can straddle two fills: with 3 bytes buffered and 8 wanted, the 3 move to the front
    // and the new bytes follow them. One fill is enough, because n is at most 8 and left() was
    // checked above.
    if (buffer_.size() - at_ < n) {
      buffer_.erase(0, at_);
      at_ = 0;
      const std::size_t had = buffer_.size();
      // Never more than the payload still has; asking for more would block on a peer that has
      // finished sending, or swallow the next frame.
      const auto more = static_cast<std::size_t>(std::min<std::uint64_t>(unread_, kBufferBytes));
      buffer_.resize(had + more);
      if (!read(buffer_.data() + had, more)) return 0;
    }
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      v |= static_cast<std::uint64_t>(static_cast<unsigned char>(buffer_[at_ + i])) << (8 * i);
    }
    at_ += n;
    return v;
  }

  int fd_;
  std::uint64_t unread_;  // of the payload, still in the descriptor
  std::string buffer_;
  std::size_t at_ = 0;
  bool ok_ = true;
  bool gone_ = false;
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

// Each field is read in a statement of its own, in the order of write_info, because that order is
// the format.
template <class Reader>
PdfPageInfo read_info(Reader& r) {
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
  // Checked before the cast, so no unknown value becomes a PdfWorkerOp. An empty payload reads as
  // 0, which is none of the three, and ends here as well.
  if (op != static_cast<std::uint8_t>(PdfWorkerOp::probe) &&
      op != static_cast<std::uint8_t>(PdfWorkerOp::render) &&
      op != static_cast<std::uint8_t>(PdfWorkerOp::check)) {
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
  // The one check for all the reads above: a field that ran short has left the reader failed, and
  // the half-filled request is dropped.
  if (!r.at_end()) return std::nullopt;
  return request;
}

bool write_pdf_answer(int fd, const PdfWorkerAnswer& answer) {
  WireWriter w;
  const PdfRenderResult& result = answer.result;
  w.u8(static_cast<std::uint8_t>(answer.outcome));
  w.bytes(answer.error);
  write_info(w, result.page);
  // One bit for each flag, tested with the same masks in read_pdf_answer: transparency with a
  // partial parser is 1 + 8 = 9.
  w.u8((result.has_transparency ? 1 : 0) | (result.spot_white_present ? 2 : 0) |
       (result.extraction_attempted ? 4 : 0) | (result.partial_parser ? 8 : 0));
  w.bytes(result.extraction_status);
  w.bytes(result.white_ink_spot);
  w.plane(result.pixels);
  w.plane(result.spot_white_coverage);
  w.plane(result.process_alpha);
  w.plane(result.process_alpha_mask);
  w.bytes(result.file_identity);
  w.u32(static_cast<std::uint32_t>(result.short_pictures.size()));
  for (const PdfShortPicture& picture : result.short_pictures) {
    w.u32(picture.picture);
    w.u32(picture.width);
    w.u32(picture.height);
    w.u32(picture.rows_given);
  }
  return w.write_frame(fd, kPdfFrameAnswer);
}

// Expects fd just past the frame's header. On any result but ok the answer may be partly filled,
// and payload may remain unread, so fd need not stand at the start of a frame.
PdfFrameRead read_pdf_answer(int fd, std::uint64_t length, PdfWorkerAnswer& answer) {
  FdWireReader r(fd, length);
  answer = PdfWorkerAnswer{};
  const std::uint8_t outcome = r.u8();
  // A failed read gives 0, which passes as ok here; the at_end() check at the bottom catches it.
  if (outcome > static_cast<std::uint8_t>(PdfWorkerOutcome::memory)) {
    return r.gone() ? PdfFrameRead::gone : PdfFrameRead::malformed;
  }
  answer.outcome = static_cast<PdfWorkerOutcome>(outcome);
  answer.error = r.bytes();
  PdfRenderResult& result = answer.result;
  result.page = read_info(r);
  const std::uint8_t flags = r.u8();
  result.has_transparency = (flags & 1) != 0;
  result.spot_white_present = (flags & 2) != 0;
  result.extraction_attempted = (flags & 4) != 0;
  result.partial_parser = (flags & 8) != 0;
  result.extraction_status = r.bytes();
  result.white_ink_spot = r.bytes();
  result.pixels = r.plane();
  result.spot_white_coverage = r.plane();
  result.process_alpha = r.plane();
  result.process_alpha_mask = r.plane();
  result.file_identity = r.bytes();
  const std::uint32_t short_pictures = r.u32();
  // Refused before the resize, so that a senseless count does not decide how much is allocated.
  if (short_pictures > kPdfMostShortPictures) return PdfFrameRead::malformed;
  result.short_pictures.resize(short_pictures);
  for (PdfShortPicture& picture : result.short_pictures) {
    picture.picture = r.u32();
    picture.width = r.u32();
    picture.height = r.u32();
    picture.rows_given = r.u32();
  }
  if (r.at_end()) return PdfFrameRead::ok;
  // The two are told apart by what failed: a read from the descriptor means gone, while a length
  // that does not fit or bytes left over mean malformed.
  return r.gone() ? PdfFrameRead::gone : PdfFrameRead::malformed;
}

std::string encode_pdf_limits(const PdfWorkerLimits& limits) {
  WireWriter w;
  w.f64(limits.cpu_seconds);
  w.u64(limits.memory_bytes);
  return w.take();
}

// Accepts exactly 16 bytes, eight for each field.
std::optional<PdfWorkerLimits> decode_pdf_limits(std::string_view payload) {
  WireReader r(payload);
  PdfWorkerLimits limits;
  limits.cpu_seconds = r.f64();
  limits.memory_bytes = r.u64();
  if (!r.at_end()) return std::nullopt;
  return limits;
}

std::string pdf_frame_header(char kind, std::uint64_t length) {
  std::string header(1, kind);
  // A length of 300 (0x012C) becomes 2C 01 and six zero bytes after the kind.
  for (int i = 0; i < 8; ++i) header.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
  return header;
}

bool write_all_bytes(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes also ends it, as trying again could loop without progress.
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// On false, data may already hold the first part of what was asked for, and those bytes are gone
// from the descriptor.
bool read_all_bytes(int fd, char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::read(fd, data, size);
    // A signal that arrives before any byte was moved is no failure; the same read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace ryn::pdf_detail
