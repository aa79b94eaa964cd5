#include "pdf_bombs.h"

#include <zlib.h>

#include <stdexcept>
#include <string_view>
#include <vector>

#include "pdf_fixture.h"

namespace qelvo_test {
namespace {

// Raw deflate blocks of data that end on a byte boundary and refer to nothing before their
// start (a full flush), so that copies of them decode one after the other.
std::string deflate_alone(std::string_view data) {
  z_stream zs{};
  if (deflateInit2(&zs, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("flate_repeated: deflateInit2 failed");
  }
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int ret = deflate(&zs, Z_FULL_FLUSH);
  out.resize(out.size() - zs.avail_out);
  deflateEnd(&zs);
  if (ret != Z_OK || zs.avail_in != 0) throw std::runtime_error("flate_repeated: deflate failed");
  return out;
}

std::string letter_page(const std::string& content, const std::string& resources = "<< >>",
                        const std::vector<std::string>& extra = {}) {
  return one_page_pdf("[0 0 612 792]", resources, content, extra);
}

// The page draws image object 5 over the whole page.
std::string letter_page_with_image(const std::string& image_entries, const std::string& data) {
  return letter_page("q 612 0 0 792 0 0 cm /Im0 Do Q", "<< /XObject << /Im0 5 0 R >> >>",
                     {pdf_stream("/Type /XObject /Subtype /Image " + image_entries +
                                     " /BitsPerComponent 8 /Filter /FlateDecode",
                                 data)});
}

}  // namespace

std::string flate_repeated(char byte, std::uint64_t count) {
  constexpr std::uint64_t kChunk = 1 << 20;
  const std::string chunk(kChunk, byte);
  const std::string whole = deflate_alone(chunk);
  const std::uint64_t rest = count % kChunk;
  std::string out = "\x78\x9c";  // zlib header: deflate, 32 KiB window
  out.reserve(2 + (count / kChunk + 1) * whole.size() + 8);
  uLong adler = adler32(0, nullptr, 0);
  const uLong chunk_adler = adler32(1, reinterpret_cast<const Bytef*>(chunk.data()), kChunk);
  for (std::uint64_t i = 0; i < count / kChunk; ++i) {
    out += whole;
    adler = adler32_combine64(adler, chunk_adler, static_cast<z_off64_t>(kChunk));
  }
  if (rest != 0) {
    out += deflate_alone(std::string_view(chunk).substr(0, rest));
    adler = adler32_combine64(
        adler, adler32(1, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(rest)),
        static_cast<z_off64_t>(rest));
  }
  out += std::string("\x03\x00", 2);  // the last block: empty, fixed codes
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(adler >> shift));
  return out;
}

std::string pdf_bomb_huge_image() {
  return letter_page_with_image("/Width 100000 /Height 100000 /ColorSpace /DeviceGray",
                                flate(std::string(65536, '\x80')));
}

std::string pdf_bomb_saved_states() {
  std::string content;
  for (int i = 0; i < 200000; ++i) content += "q\n";
  return letter_page(content);
}

std::string pdf_bomb_flate_image() {
  return letter_page_with_image("/Width 30000 /Height 30000 /ColorSpace /DeviceRGB",
                                flate_repeated('\0', 30000ull * 30000 * 3));
}

std::string pdf_bomb_flate_content() {
  return build_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << >> "
                    "/Contents 4 0 R >>",
                    pdf_stream("/Filter /FlateDecode", flate_repeated(' ', 1ull << 30))});
}

}  // namespace qelvo_test
