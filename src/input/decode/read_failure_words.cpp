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

constexpr std::array<std::string_view, 8> kCutShort = {
    "unexpected end", "premature end", "cut short", "truncated", "end of file", "end of stream",
    "not enough data", "short file read"};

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
// The system's reason a file cannot be opened (it was moved, removed or made unreadable) is
// followed by this.
constexpr std::string_view kOpenAdvice =
    "; make sure the file is where it was added from and can be read, or add it again from "
    "where it is now";
constexpr std::string_view kAddItAgain = "add it again";

bool says_what_to_do(std::string_view reason) {
  return reason.size() >= kAddItAgain.size() &&
         reason.substr(reason.size() - kAddItAgain.size()) == kAddItAgain;
}

// Refusals of kinds of documents that are not read, in the reader's own words, and what to do
// about each: the words stay as they are (they are what the documentation quotes).
struct ReaderRefusal {
  std::string_view opening;
  std::string_view what_to_do;
};
constexpr std::array<ReaderRefusal, 6> kReaderRefusals = {{
    {"unsupported Photoshop color mode ",
     "; save it as TIFF or PNG, or convert it to CMYK, and add it again"},
    {"Photoshop ZIP-compressed image data is not supported yet",
     "; save it again with its image data uncompressed or RLE-compressed (as Photoshop saves it "
     "with \"Maximize Compatibility\" on) and add it again"},
    {"unsupported Photoshop bit depth ", "; save it with 8 bits per channel and add it again"},
    {"unsupported Photoshop channel count ",
     "; save it with 4 to 64 channels (CMYK and at most 60 spot channels) and add it again"},
    {"unsupported Photoshop file version ", "; save it again as a PSD or PSB file and add it again"},
    {"unsupported Photoshop image compression ",
     "; the file is damaged: save it again and add it again"},
}};

// A reader's refusal of a kind of document with what to do added; empty for any other text.
std::string with_what_to_do(std::string_view reason) {
  for (const ReaderRefusal& refusal : kReaderRefusals) {
    if (reason.substr(0, refusal.opening.size()) != refusal.opening) continue;
    if (says_what_to_do(reason)) return std::string(reason);
    return std::string(reason) + std::string(refusal.what_to_do);
  }
  return {};
}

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
    if (why.empty() || why == "file format error") {
      reason = std::string(kDamagedPdf);
    } else if (why == "password required or incorrect password") {
      reason = "the PDF is protected by a password: save it again without one and add it again";
    } else {
      reason = "the file cannot be opened as a PDF: " + why + "; save it again and add it again";
    }
  } else if (reason.rfind("PDF has no pages", 0) == 0) {
    reason = "the PDF has no pages: there is nothing in it to print; save the artwork as a PDF "
             "again and add it again";
  } else if (reason.rfind("PDF file exceeds ", 0) == 0 || reason.rfind("failed to read PDF bytes", 0) == 0) {
    // The renderers read at most kPdfRenderFileCap of a file.
    reason = "the PDF cannot be read: it is larger than the 512 MiB a PDF may be, or its file "
             "could not be read whole; save it smaller (fewer pages in each file, compressed "
             "pictures), or copy it again, and add it again";
  }
  // A page the renderer refused for what drawing it costs, or that made it crash: the PDF's own
  // construction is the cause, so a PDF made again more simply is what to do.
  constexpr std::string_view kPageRefused = " is refused: ";
  if (reason.rfind("PDF page ", 0) == 0 && reason.find(kPageRefused) != std::string::npos &&
      !says_what_to_do(reason)) {
    for (std::string_view cause : {"the PDF renderer crashed on it", " levels deep", " pixels in all",
                                   " MiB at once"}) {
      if (reason.find(cause) == std::string::npos) continue;
      reason += "; make the PDF again more simply (print it to a new PDF, or flatten its "
                "transparency and use fewer or smaller images) and add it again";
      break;
    }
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

// What to do about a picture too large to be read: fewer pixels, or (for a TIFF, whose strips or
// tiles may be what is too large, or whose coding costs the most) another TIFF coding.
std::string too_large_advice(std::string_view path) {
  const std::string extension = extension_of(path);
  if (extension == "tif" || extension == "tiff") {
    return "; save it with fewer pixels, or as a TIFF with LZW or ZIP compression and the strips "
           "most programs write, and add it again";
  }
  return std::string(kTooLargeAdvice);
}

// "(<W> x <H> pixels" of a reader's size refusal ("... exceeds pixel cap (8000 x 90000 pixels:
// ..."), empty when it does not say.
std::string_view claimed_pixels(std::string_view detail, std::size_t from) {
  const std::size_t open = detail.find('(', from);
  if (open == std::string_view::npos) return {};
  const std::size_t end = detail.find(" pixels", open);
  if (end == std::string_view::npos) return {};
  return detail.substr(open + 1, end + 7 - open - 1);
}

// A picture whose decode would take more memory or pixels than one picture may: what it takes
// (the reader's own words after "too large to decode: ", or the size a buffer cap was refused
// for), then what to do; empty for any other text.
std::string too_large_to_decode(std::string_view detail, std::string_view path) {
  constexpr std::string_view kTooLarge = "too large to decode: ";
  constexpr std::string_view kSaid = "the picture is too large to decode: ";
  if (detail.substr(0, kSaid.size()) == kSaid && says_what_to_do(detail)) {
    return std::string(detail);  // said so already
  }
  if (const std::size_t at = detail.find(kTooLarge); at != std::string_view::npos) {
    return std::string(kSaid) + std::string(detail.substr(at + kTooLarge.size())) +
           too_large_advice(path);
  }
  // The fixed caps of a decoded picture (raster_image.h) and of a TIFF's strips and tiles.
  for (std::string_view cap : {"image exceeds pixel cap", "image exceeds RGBA buffer cap",
                               "image row is too wide"}) {
    const std::size_t at = detail.find(cap);
    if (at == std::string_view::npos) continue;
    const std::string_view pixels = claimed_pixels(detail, at);
    if (pixels.empty()) continue;
    return std::string(kSaid) + "its " + std::string(pixels) +
           " are more than one picture may have" + too_large_advice(path);
  }
  for (std::string_view piece : {"strip", "tile"}) {
    const std::string opening = std::string(piece) + " buffer of ";
    const std::size_t at = detail.find(opening);
    const std::size_t cap = detail.find("-byte cap (image of ");
    if (at == std::string_view::npos || cap == std::string_view::npos) continue;
    const std::string_view bytes = detail.substr(at + opening.size(),
                                                 detail.find(' ', at + opening.size()) - at - opening.size());
    return "the picture is too large to read: each of its " + std::string(piece) + "s takes " +
           std::string(bytes) + " bytes, more than one " + std::string(piece) +
           " may take; save it again as a TIFF with the strips most programs write (or "
           "tiles) and add it again";
  }
  // "Photoshop image exceeds internal allocation cap (W x H pixels, C channels)".
  constexpr std::string_view kPsdCap = "Photoshop image exceeds internal allocation cap (";
  if (const std::size_t at = detail.find(kPsdCap); at != std::string_view::npos) {
    const std::size_t end = detail.find(')', at);
    std::string size(detail.substr(at + kPsdCap.size(), end - at - kPsdCap.size()));
    if (const std::size_t comma = size.find(", "); comma != std::string::npos) {
      size.replace(comma, 2, " of ");  // "65536 x 65536 pixels of 4 channels"
    }
    return "the picture is too large to read: its " + size +
           " are more than one picture may have; save it with fewer pixels or fewer channels "
           "and add it again";
  }
  return {};
}

}  // namespace

std::string operator_read_failure_reason(std::string_view detail, std::string_view path) {
  detail = without_full_stop(detail);
  if (is_pdf_renderer_text(detail)) return pdf_failure_reason(detail, path);
  if (contains_any(detail, kEmptyGeometry)) return std::string(kEmptyPicture);
  if (std::string too_large = too_large_to_decode(detail, path); !too_large.empty()) return too_large;
  if (!contains_any(detail, kReaderNames)) {
    std::string with = with_what_to_do(detail);
    return with.empty() ? std::string(detail) : with;
  }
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
  // A kind of picture that is not read.
  if (detail.find("animated WebP is not supported") != std::string_view::npos) {
    return "the picture is an animated WebP, a kind that is not read: save one frame of it as a "
           "still picture (PNG, or WebP without animation) and add it again";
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
        return "the file cannot be opened: " + std::string(why) + std::string(kOpenAdvice);
      }
    }
    return std::string(kNotOpenedAsPicture);
  }
  // A reader's failure around a reason in the operator's words, such as a Photoshop file's
  // colour mode: "PsdReader: failed to read Photoshop file '<path>': <reason>".
  if (const std::size_t quoted = detail.find("': "); quoted != std::string_view::npos) {
    const std::string_view reason = detail.substr(quoted + 3);
    if (std::string with = with_what_to_do(reason); !with.empty()) return with;
    // A Photoshop document's PackBits rows that do not decode are damaged data, whatever the
    // reader calls them.
    if (!reason.empty() && !contains_any(reason, kReaderNames) && reason.substr(0, 4) != "RLE ") {
      return std::string(reason);
    }
  }
  return std::string(kDamagedPicture);
}

}  // namespace ryn

namespace ryn {

namespace {

// "<name>: <reason>" of a source at `path` whose read failed with `detail`.
std::string named_source_failure(std::string_view path, std::string_view detail) {
  const std::size_t slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return std::string(name) + ": " + operator_read_failure_reason(detail, path);
}

}  // namespace

std::string operator_source_failure(std::string_view error) {
  // "<component>: cannot render source '<path>': <detail>" and the like: the first quoted path
  // followed by the reader's detail.
  for (std::string_view opening : {"cannot render source '", "failed to rasterize PDF '"}) {
    const std::size_t at = error.find(opening);
    if (at == std::string_view::npos) continue;
    const std::size_t path_begin = at + opening.size();
    const std::size_t path_end = error.find("': ", path_begin);
    if (path_end == std::string_view::npos) continue;
    return named_source_failure(error.substr(path_begin, path_end - path_begin),
                                error.substr(path_end + 3));
  }
  // A reader that could not open its source at all: "<reader> cannot open: <path>: <reason>"
  // (a file removed or made unreadable after it was listed).
  if (const std::size_t open = error.find(" cannot open: "); open != std::string_view::npos) {
    const std::size_t path_begin = open + 14;
    const std::size_t path_end = error.find(": ", path_begin);
    if (path_end != std::string_view::npos) {
      return named_source_failure(error.substr(path_begin, path_end - path_begin), error);
    }
  }
  return std::string(error);
}

}  // namespace ryn
