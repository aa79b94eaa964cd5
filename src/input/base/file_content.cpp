#include "input/base/file_content.h"

#include <array>
#include <cstdint>
#include <memory>

#include "core/utf8.h"
#include "input/base/byte_source.h"

namespace ryn {
namespace {

// A PDF's header may follow up to a kilobyte of other bytes (as PDF readers take it).
constexpr std::size_t kHeadBytes = 1024;

struct Kind {
  std::string_view extension;  // as the program names files of the kind
  std::string_view words;
  std::string_view format;
};

// The kinds by the extensions that name them.
constexpr std::array<Kind, 10> kKinds = {{
    {"png", "a PNG picture", "PNG"},
    {"jpg", "a JPEG picture", "JPEG"},
    {"jpeg", "a JPEG picture", "JPEG"},
    {"tif", "a TIFF picture", "TIFF"},
    {"tiff", "a TIFF picture", "TIFF"},
    {"pdf", "a PDF", "PDF"},
    {"psd", "a Photoshop file", "PSD"},
    {"psb", "a Photoshop file", "PSB"},
    {"webp", "a WebP picture", "WebP"},
    {"bmp", "a BMP picture", "BMP"},
}};

const Kind* kind_of_extension(std::string_view extension) {
  for (const Kind& kind : kKinds) {
    if (kind.extension == extension) return &kind;
  }
  return nullptr;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::uint32_t le32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value |= std::uint32_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
  }
  return value;
}

// "BM" begins many a text: a BMP is known by its info header's size too.
bool is_bmp(std::string_view head) {
  if (head.size() < 18 || !starts_with(head, "BM")) return false;
  const std::uint32_t info = le32(head, 14);
  return info == 12 || info == 40 || info == 52 || info == 56 || info == 64 || info == 108 ||
         info == 124;
}

// Printable text, UTF-8 included; a character cut by the end of the head counts as text.
bool is_text(std::string_view head) {
  if (head.empty()) return false;
  for (std::size_t at = 0; at < head.size();) {
    const auto byte = static_cast<unsigned char>(head[at]);
    if (byte >= 0x80) {
      std::size_t next = at;
      char32_t c = 0;
      if (decode_utf8_code_point(head, next, c)) {
        at = next;
        continue;
      }
      return head.size() - at < 4 && (byte & 0xC0) == 0xC0;  // a character the head cuts
    }
    if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r' && byte != '\f') return false;
    if (byte == 0x7F) return false;
    ++at;
  }
  return true;
}

}  // namespace

FileContentKind file_content_kind_of(std::string_view head) {
  if (starts_with(head, "\x89PNG\r\n\x1a\n")) return {"a PNG picture", "png"};
  if (starts_with(head, "\xFF\xD8\xFF")) return {"a JPEG picture", "jpg"};
  if (starts_with(head, std::string_view("II*\0", 4)) || starts_with(head, std::string_view("MM\0*", 4)) ||
      starts_with(head, std::string_view("II+\0", 4)) || starts_with(head, std::string_view("MM\0+", 4))) {
    return {"a TIFF picture", "tif"};
  }
  if (starts_with(head, "8BPS")) return {"a Photoshop file", "psd"};
  if (head.size() >= 12 && starts_with(head, "RIFF") && head.substr(8, 4) == "WEBP") {
    return {"a WebP picture", "webp"};
  }
  if (is_bmp(head)) return {"a BMP picture", "bmp"};
  if (starts_with(head, "GIF87a") || starts_with(head, "GIF89a")) return {"a GIF picture", {}};
  if (starts_with(head, "PK\x03\x04") || starts_with(head, "PK\x05\x06")) return {"a ZIP archive", "zip"};
  if (head.substr(0, kHeadBytes).find("%PDF-") != std::string_view::npos) return {"a PDF", "pdf"};
  if (is_text(head)) return {"text", {}};
  return {};
}

FileContentKind file_content_kind(const std::string& path) {
  const std::unique_ptr<FileByteSource> file = FileByteSource::open(path);
  if (!file) return {};
  char head[kHeadBytes];
  const std::size_t got = file->read(head, sizeof head);
  if (got == 0) return {};
  // The kinds' words are static: nothing of `head` is kept.
  return file_content_kind_of(std::string_view(head, got));
}

std::string_view expected_content_words(std::string_view extension) {
  const Kind* kind = kind_of_extension(extension);
  return kind == nullptr ? std::string_view() : kind->words;
}

std::string_view content_format_name(std::string_view extension) {
  const Kind* kind = kind_of_extension(extension);
  return kind == nullptr ? std::string_view() : kind->format;
}

}  // namespace ryn
