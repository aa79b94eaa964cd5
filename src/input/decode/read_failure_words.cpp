#include "input/decode/read_failure_words.h"

#include <array>

#include "core/ascii.h"
#include "input/base/file_content.h"
#include "input/pdf/pdf_render_service.h"

namespace ryn {
namespace {

// Where `word` (lower case) first stands in `text`, ignoring case; npos when it does not.
std::size_t find_word(std::string_view text, std::string_view word) {
  if (word.size() > text.size()) return std::string_view::npos;
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
    std::size_t j = 0;
    while (j < word.size() && ascii_lower(text[i + j]) == word[j]) ++j;
    if (j == word.size()) return i;
  }
  return std::string_view::npos;
}

bool contains_word(std::string_view text, std::string_view word) {
  return find_word(text, word) != std::string_view::npos;
}

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& words) {
  for (std::string_view word : words) {
    if (contains_word(text, word)) return true;
  }
  return false;
}

// The names of the readers and libraries in their failure texts (lower case).
constexpr std::array<std::string_view, 11> kReaderNames = {
    "rastersource(", "wic ", "libpng", "libjpeg", "libtiff", "libwebp", "tiffreader",
    "psdreader",     "imageloader", "copypixels", "row reader"};

constexpr std::array<std::string_view, 7> kCutShort = {
    "unexpected end", "premature end", "cut short", "truncated", "end of file", "end of stream",
    "not enough data"};

// What is wrong with the file, then what to do about it.
constexpr std::string_view kIncompletePicture =
    "the file is incomplete: it ends before the whole picture (a copy or download that did not "
    "finish?); copy it again whole and add it again";
constexpr std::string_view kIncompletePdf =
    "the file is incomplete: it ends before the whole PDF (a copy or download that did not "
    "finish?); copy it again whole and add it again";
constexpr std::string_view kDamagedPicture =
    "the file is damaged: its picture data cannot be decoded; save it again and add it again";
constexpr std::string_view kDamagedPdf =
    "the file is damaged: it cannot be opened as a PDF; save it again and add it again";
constexpr std::string_view kEmptyPicture =
    "the file holds no picture: its header says it is 0 pixels wide or high; save the artwork "
    "again and add it again";
constexpr std::string_view kTooLargeAdvice =
    "; save it with fewer pixels, or as PNG or TIFF, and add it again";
constexpr std::string_view kNotOpenedAsPicture =
    "the file cannot be opened as a picture: it is damaged, incomplete or of another kind; save "
    "it again and add it again";

// The lower-case extension of `path`, empty without one.
std::string extension_of(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  std::string extension(path.substr(dot + 1));
  ascii_lower_in_place(extension);
  return extension;
}

// A file refused as not being what its name says: what it holds instead, when its first bytes
// tell, and what to do. `expected` is the kind its name says ("a PNG picture"), `format` the
// format to save it as.
std::string not_of_its_kind(std::string_view expected, std::string_view format,
                            std::string_view path) {
  std::string said = "the file is not " + std::string(expected) + ", whatever its name says";
  const FileContentKind held = path.empty() ? FileContentKind{} : file_content_kind(std::string(path));
  if (!held.words.empty() && held.words != expected) {
    said += ": it holds " + std::string(held.words);
    if (!held.extension.empty()) {
      return said + "; give it the ." + std::string(held.extension) + " extension and add it again";
    }
  }
  return said + "; save the artwork as " + std::string(format) + " and add it again";
}

// The same for a reader's "Not a PNG file": the kind the file's name says, else the reader's
// ("PNG", "JPEG", "Photoshop", ...).
std::string not_of_its_kind(std::string_view reader_kind, std::string_view path) {
  std::string extension = extension_of(path);
  if (expected_content_words(extension).empty()) {
    extension = std::string(reader_kind);
    ascii_lower_in_place(extension);
    if (extension == "photoshop") extension = "psd";
  }
  const std::string_view expected = expected_content_words(extension);
  if (!expected.empty()) return not_of_its_kind(expected, content_format_name(extension), path);
  return not_of_its_kind("a " + std::string(reader_kind) + " picture", reader_kind, path);
}

// Not of its kind (not_of_its_kind) when the file at `path` begins as another kind than its
// name says; empty when it begins as that kind, as nothing known, or cannot be read.
std::string other_kind_than_named(std::string_view path) {
  if (path.empty()) return {};
  const std::string extension = extension_of(path);
  const std::string_view expected = expected_content_words(extension);
  if (expected.empty()) return {};
  const FileContentKind held = file_content_kind(std::string(path));
  if (held.words.empty() || held.words == expected) return {};
  return not_of_its_kind(expected, content_format_name(extension), path);
}

std::string_view without_full_stop(std::string_view text) {
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.remove_suffix(1);
  return text;
}

// The PDF renderer's words, which its failures carry in front of what happened.
constexpr std::array<std::string_view, 2> kPdfRendererPrefixes = {"PdfRenderer(Poppler): ",
                                                                  "PdfRenderer: "};
// What a refusal kept from an earlier try carries in front of that try's words, and what one
// found when the program ran before carries in front of that (pdf_render_service.h).
constexpr std::string_view kPdfRemembered = "; no other PDF renderer is used: ";
constexpr std::string_view kPdfEarlierStart = kPdfRefusedAtAnEarlierStart;

bool is_pdf_renderer_text(std::string_view detail) {
  for (std::string_view prefix : kPdfRendererPrefixes) {
    if (detail.find(prefix) != std::string_view::npos) return true;
  }
  return false;
}

// A PDF's failure in the renderer's own words (a page refused, and why), without the names of
// the readers it came through. A refusal kept from an earlier try in this run reads as it read
// then (the operator may not have seen that try: a preview's, or a page count's); one found when
// the program ran before says so.
std::string pdf_failure_reason(std::string_view detail, std::string_view path) {
  bool remembered = false;
  if (const std::size_t at = detail.rfind(kPdfRemembered); at != std::string_view::npos) {
    remembered = detail.substr(0, at).size() >= kPdfEarlierStart.size() &&
                 detail.substr(at - kPdfEarlierStart.size(), kPdfEarlierStart.size()) ==
                     kPdfEarlierStart;
    detail = detail.substr(at + kPdfRemembered.size());
  }
  for (std::string_view prefix : kPdfRendererPrefixes) {
    if (const std::size_t at = detail.rfind(prefix); at != std::string_view::npos) {
      detail = detail.substr(at + prefix.size());
    }
  }
  std::string reason(detail);
  // "failed to load PDF '<path>': file format error"
  constexpr std::string_view kLoad = "failed to load PDF '";
  constexpr std::string_view kNoHeader = "(missing %PDF header): ";
  if (contains_any(reason, kCutShort)) {
    reason = std::string(kIncompletePdf);
  } else if (const std::size_t header = reason.find(kNoHeader); header != std::string::npos) {
    reason = not_of_its_kind("a PDF", "PDF",
                             path.empty() ? std::string_view(reason).substr(header + kNoHeader.size()) : path);
  } else if (reason.rfind(kLoad, 0) == 0) {
    const std::size_t end = reason.find("': ");
    const std::string why = end == std::string::npos ? std::string() : reason.substr(end + 3);
    reason = why.empty() || why == "file format error" ? std::string(kDamagedPdf)
                                                       : "the file cannot be opened as a PDF: " + why;
  }
  return remembered ? reason_found_at_an_earlier_start(reason) : reason;
}

}  // namespace

std::string reason_found_at_an_earlier_start(std::string_view reason) {
  constexpr std::string_view kNote =
      " (found when the program ran before; the file has not changed since)";
  if (reason.size() >= kNote.size() && reason.substr(reason.size() - kNote.size()) == kNote) {
    return std::string(reason);
  }
  return std::string(reason) + std::string(kNote);
}

namespace {

// The readers' refusals of a header that gives its picture no width or no height (the raster
// codecs', the Photoshop reader's and the metadata probe's).
constexpr std::array<std::string_view, 4> kEmptyGeometry = {
    "empty image: ", "empty photoshop image geometry", "empty image metadata for ",
    "empty image dimensions"};

// A picture whose decode would take more memory than one picture may: what it takes (the reader's
// own words from "picture is too large to decode"), then what to do; empty for any other text.
std::string too_large_to_decode(std::string_view detail) {
  constexpr std::string_view kTooLarge = "picture is too large to decode: ";
  const std::size_t at = detail.find(kTooLarge);
  if (at == std::string_view::npos) return {};
  if (at >= 4 && detail.substr(at - 4, 4) == "the " &&
      detail.size() >= kTooLargeAdvice.size() &&
      detail.substr(detail.size() - kTooLargeAdvice.size()) == kTooLargeAdvice) {
    return std::string(detail);  // said so already
  }
  return "the " + std::string(detail.substr(at)) + std::string(kTooLargeAdvice);
}

}  // namespace

std::string operator_read_failure_reason(std::string_view detail, std::string_view path) {
  detail = without_full_stop(detail);
  if (is_pdf_renderer_text(detail)) return pdf_failure_reason(detail, path);
  if (contains_any(detail, kEmptyGeometry)) return std::string(kEmptyPicture);
  if (std::string too_large = too_large_to_decode(detail); !too_large.empty()) return too_large;
  if (!contains_any(detail, kReaderNames)) return std::string(detail);
  // A PDF's other failures (its source's own) are worded by the PDF reader.
  if (detail.find("(PDF)") != std::string_view::npos || detail.find("rasterize PDF") != std::string_view::npos) {
    return std::string(detail);
  }
  // A reader that failed on a file of another kind than its name says (a text, another format)
  // fails in its own way; the file's first bytes say what it is.
  if (std::string other = other_kind_than_named(path); !other.empty()) return other;
  if (contains_any(detail, kCutShort)) return std::string(kIncompletePicture);
  if (contains_word(detail, "changed while reading")) {
    return "the file changed while it was read: add it again once it is written completely";
  }
  // "Not a PNG file", "Not a JPEG file: starts with 0x74 0x68", "not a Photoshop PSD/PSB file":
  // a file named as a picture kind it is not.
  for (std::size_t at = 0; at + 6 < detail.size(); ++at) {
    if (!contains_word(detail.substr(at, 6), "not a ")) continue;
    if (at > 0 && is_ascii_alpha(detail[at - 1])) continue;  // "cannot a"
    const std::size_t kind = at + 6;
    const auto word_end = [&](std::size_t from) {
      while (from < detail.size() && detail[from] != ' ' && detail[from] != ':') ++from;
      return from;
    };
    const std::size_t end = word_end(kind);
    const std::size_t next = end < detail.size() && detail[end] == ' ' ? word_end(end + 1) : end;
    if (end == kind) continue;
    if (contains_word(detail.substr(end, 5), " file") || contains_word(detail.substr(next, 5), " file")) {
      return not_of_its_kind(detail.substr(kind, end - kind), path);
    }
  }
  // A WebP file whole as its header declares, with no picture in it: "..., only a header that
  // claims a canvas of 345 x 345 pixels" says what it held instead.
  constexpr std::string_view kNoWebpImage = "WebP file holds no image data (no VP8 or VP8L chunk)";
  if (const std::size_t at = detail.find(kNoWebpImage); at != std::string_view::npos) {
    return "the file is damaged: it holds no picture" + std::string(detail.substr(at + kNoWebpImage.size())) +
           "; save the artwork again and add it again";
  }
  // "<reader> cannot open[ source]: <path>: <reason>": the system's reason, or a refusal in the
  // operator's words (a PDF page's), which is kept whole.
  if (const std::size_t open = find_word(detail, "cannot open"); open != std::string_view::npos) {
    const std::size_t path = detail.find(": ", open);
    const std::size_t reason =
        path == std::string_view::npos ? std::string_view::npos : detail.find(": ", path + 2);
    if (reason != std::string_view::npos) {
      const std::string_view why = detail.substr(reason + 2);
      if (!contains_any(why, kReaderNames)) {
        return "the file cannot be opened: " + std::string(why);
      }
    }
    return std::string(kNotOpenedAsPicture);
  }
  // A reader's failure around a reason in the operator's words, such as a Photoshop file's
  // colour mode: "PsdReader: failed to read Photoshop file '<path>': <reason>".
  if (const std::size_t quoted = detail.find("': "); quoted != std::string_view::npos) {
    const std::string_view reason = detail.substr(quoted + 3);
    if (!reason.empty() && !contains_any(reason, kReaderNames)) return std::string(reason);
  }
  return std::string(kDamagedPicture);
}

}  // namespace ryn

namespace ryn {

std::string operator_source_failure(std::string_view error) {
  // "<component>: cannot render source '<path>': <detail>" and the like: the first quoted path
  // followed by the reader's detail.
  for (std::string_view opening : {"cannot render source '", "failed to rasterize PDF '"}) {
    const std::size_t at = error.find(opening);
    if (at == std::string_view::npos) continue;
    const std::size_t path_begin = at + opening.size();
    const std::size_t path_end = error.find("': ", path_begin);
    if (path_end == std::string_view::npos) continue;
    const std::string_view path = error.substr(path_begin, path_end - path_begin);
    const std::size_t slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return std::string(name) + ": " + operator_read_failure_reason(error.substr(path_end + 3), path);
  }
  return std::string(error);
}

}  // namespace ryn
