/*
 * Recovers a page's white-ink coverage and process alpha from the raw bytes of a PDF, by scanning
 * its objects and interpreting the page's content streams. One pass over the whole file gathers
 * the object table and a few flags; the page step then works from that result and the same bytes,
 * so one pass can serve many pages. For a page it settles box, rotation and resources, runs the
 * vector interpreter and then the image interpreter over the same tokens, and merges their white
 * planes. Every way out sets a status text, and an empty coverage plane means that no white was
 * obtained. The candidate tests are a plain text search: within the page step their result picks
 * the wording of the status and does not hold extraction back.
 */
#include "input/pdf/pdf_spot_white.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <system_error>

#include "core/ascii.h"
#include "core/platform_paths.h"
#include "input/base/byte_source.h"
#include "input/pdf/pdf_content_interpreters.h"
#include "input/pdf/pdf_spot_colors.h"

namespace ryn {
namespace {

constexpr std::size_t kCandidateChunk = 1048576;
// Has to be at least one byte less than the longest pattern searched for, or a match split by a
// chunk boundary is lost. The longest now, "/separation /spot#20white", has 25 bytes.
constexpr std::size_t kCandidateCarry = 128;

constexpr const char* kStatusUnknown = "spot-white extraction did not complete: unknown reason";
constexpr const char* kStatusEmptyDims = "skipped: rendered page dimensions are empty";
constexpr const char* kStatusOverCap =
    "skipped: PDF file is over 128 MiB spot-white extractor cap; visual render may still work "
    "under the 512 MiB PDF render cap";
constexpr const char* kStatusUnreadable =
    "skipped: could not read PDF bytes within the 128 MiB spot-white extractor cap";
constexpr const char* kStatusNoObjects =
    "parse found no indirect objects supported by the partial parser";
constexpr const char* kStatusNoPage = "parse found no page object supported by the partial parser";
// Added to the two statuses for a missing object or page, where compressed structure would explain
// why the scan came up short.
constexpr const char* kNewerStructureSuffix = "; PDF object streams/xref streams are unsupported";
constexpr const char* kStatusNoMediaBox = "parse found page object but no supported MediaBox";
constexpr const char* kStatusPageGeometry =
    "skipped: page CropBox or Rotate is not supported by the partial parser";
constexpr const char* kStatusNoResources =
    "parse found page object but no supported page resources";
constexpr const char* kStatusNoContent =
    "parse found page/resources but no supported content streams (unsupported filters or stream "
    "caps may apply)";
constexpr const char* kStatusAborted =
    "interpreter aborted on unsupported/too-complex spot-white content";
constexpr const char* kStatusNoCandidate =
    "no spot-white candidate heuristic detected; extraction not needed";
constexpr const char* kStatusNothingFound =
    "no supported spot-white content found by best-effort parser";
constexpr const char* kAbortSuffix =
    "; one spot-white interpreter aborted on unsupported/too-complex content";

// Crop boxes closer than this to the media box are the media box.
constexpr double kBoxTolerance = 0.0001;

// Lower-cased, with every PDF white-space byte (line breaks included) as a blank, so that the
// candidate patterns also see "/Separation\n/White" as PDF writers commonly break it.
void normalise_for_candidates(std::string& text) {
  // Bytes are replaced one for one and the result is a fixed point, so running this again over the
  // carried part of a window changes nothing.
  for (char& c : text) {
    if (is_ascii_upper(c)) {
      c = ascii_lower(c);
    } else if (c == '\0' || c == '\t' || c == '\n' || c == '\f' || c == '\r') {
      c = ' ';
    }
  }
}

// Collapses runs of blanks into one.
void collapse_blanks(std::string& text) {
  // Compacts in place: out never passes i, so no byte is overwritten before it is read. The test
  // looks at the last byte kept, so the three blanks left of "/separation \n /white" become one
  // and the pattern with a single blank matches.
  std::size_t out = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ' && out > 0 && text[out - 1] == ' ') continue;
    text[out++] = text[i];
  }
  text.resize(out);
}

// Feeds lower-cased windows of the bytes to test, 1 MiB at a time with the last 128 bytes of
// each window carried into the next, so that a pattern across a chunk boundary is seen. Stops
// early when test returns true.
bool any_lower_window(std::string_view bytes, const std::function<bool(std::string_view)>& test) {
  std::string window;
  std::size_t pos = 0;
  // The body runs once even for empty input, so test has to accept an empty window.
  do {
    const std::string_view chunk = bytes.substr(pos, kCandidateChunk);
    pos += chunk.size();
    window.append(chunk);
    ascii_lower_in_place(window);  // the carried part is already lower case; harmless
    if (test(window)) return true;
    if (window.size() > kCandidateCarry) window.erase(0, window.size() - kCandidateCarry);
  } while (pos < bytes.size());
  return false;
}

bool contains(std::string_view text, std::string_view what) {
  return text.find(what) != std::string_view::npos;
}

bool same_box(const PdfBox& a, const PdfBox& b) {
  return std::fabs(a.x0 - b.x0) <= kBoxTolerance && std::fabs(a.y0 - b.y0) <= kBoxTolerance &&
         std::fabs(a.x1 - b.x1) <= kBoxTolerance && std::fabs(a.y1 - b.y1) <= kBoxTolerance;
}

// The resources' /XObject dictionary (inline, or one reference away as PDF writers often keep
// it) as tokens and the span of its dictionary.
bool xobject_dictionary(std::string_view resources_text, const PdfObjectTable& objects,
                        std::vector<PdfToken>& tokens, PdfValueSpan& span) {
  tokens = tokenize_pdf(resources_text);
  auto found = find_pdf_key(tokens, "/XObject");
  if (!found) return false;
  // A value of the form "12 0 R" is an indirect reference: number, generation, R. The generation
  // is not looked at.
  if (found->first + 2 < tokens.size() && tokens[found->first].kind == PdfTokenKind::Number &&
      tokens[found->first + 1].kind == PdfTokenKind::Number &&
      tokens[found->first + 2].kind == PdfTokenKind::Keyword &&
      tokens[found->first + 2].text == "R") {
    const double n = tokens[found->first].number;
    // Checked before the cast, since converting a double outside the range of int is undefined.
    // Written as a negation so that a NaN is refused too.
    if (!(n >= 0 && n <= 2147483647.0)) return false;
    const auto body = pdf_object_body(objects, static_cast<int>(n));
    if (!body) return false;
    tokens = tokenize_pdf(*body);
    if (tokens.empty()) return false;
    // From here tokens holds the referenced object instead of the resources, so the span has to be
    // restarted at its first token.
    found = PdfValueSpan{0, skip_pdf_value(tokens, 0)};
  }
  // Covers both routes. A reference that leads to another reference fails here, because one step
  // is followed and no more.
  if (tokens[found->first].kind != PdfTokenKind::DictOpen) return false;
  span = *found;
  return true;
}

// Every entry of the /XObject dictionary that is a reference to an object of the subtype.
std::vector<std::pair<std::string, int>> xobjects_of_subtype(std::string_view resources_text,
                                                             const PdfObjectTable& objects,
                                                             std::string_view subtype) {
  std::vector<std::pair<std::string, int>> out;
  std::vector<PdfToken> tokens;
  PdfValueSpan span;
  if (!xobject_dictionary(resources_text, objects, tokens, span)) return out;
  // Starts past the opening of the dictionary and needs four tokens for an entry: in "/Im0 5 0 R"
  // the name is at i, the number at v, and R at v + 2.
  for (std::size_t i = span.first + 1; i + 3 < span.last + 1; ++i) {
    if (tokens[i].kind != PdfTokenKind::Name) continue;
    const std::size_t v = i + 1;
    if (v + 2 > span.last || tokens[v].kind != PdfTokenKind::Number ||
        tokens[v + 1].kind != PdfTokenKind::Number || tokens[v + 2].text != "R") {
      // Moves on by a single token, so a value that is not a reference is walked through token by
      // token until the next name.
      continue;
    }
    const double n = tokens[v].number;
    if (!(n >= -2147483648.0 && n <= 2147483647.0)) continue;
    const auto body = pdf_object_body(objects, static_cast<int>(n));
    if (body && pdf_dict_has_name(*body, "/Subtype", subtype)) {
      out.emplace_back(decode_pdf_name(tokens[i].text), static_cast<int>(n));
    }
    // Steps to the R whether or not the subtype matched; the loop's own increment then lands on
    // the next key.
    i = v + 2;
  }
  return out;
}

// What the interpreters need to map page space to the raster: a box with the crop applied, and a
// clockwise-normalised rotation of 0, 90, 180 or 270.
struct PageGeometry {
  PdfBox box;
  int rotate = 0;
};

// The page box and rotation the renderer uses: the crop box within the media box, turned by a
// multiple of 90 degrees. False when the page's /CropBox or /Rotate cannot be mapped.
bool page_geometry(const PdfLevelAttributes& inherited, const PdfBox& media, PageGeometry& out) {
  const PdfInheritedNumber& rotate = inherited.rotate;
  out.rotate = 0;
  if (rotate.state == PdfAttributeState::Unreadable) return false;
  if (rotate.state == PdfAttributeState::Found) {
    const double r = rotate.value;
    // Limits the value to whole numbers that fit a long, so that the cast below is defined and
    // exact.
    if (!std::isfinite(r) || std::fabs(r) > 1e9 || r != std::floor(r)) return false;
    // The remainder of a negative number is negative in C++, hence the second turn: -90 gives -90,
    // then 270, then 270. 450 gives 90, and 45 is refused on the next line.
    const long normal = ((static_cast<long>(r) % 360) + 360) % 360;
    if (normal % 90 != 0) return false;
    out.rotate = static_cast<int>(normal);
  }
  out.box = media;
  const PdfInheritedBox& crop = inherited.crop_box;
  // An unreadable crop box fails the page instead of falling back to the media box: a mask laid
  // out on the wrong box would not line up with the rendered page.
  if (crop.state == PdfAttributeState::Unreadable) return false;
  if (crop.state == PdfAttributeState::Found && !same_box(crop.box, media)) {
    // The renderer first takes the media box's extent along an axis on which the crop box is
    // larger than the media box, then clips the crop box to the media box.
    PdfBox c = crop.box;
    // This differs from clipping alone. With a media box from 0 to 600, a crop from 100 to 800 is
    // 700 wide and so becomes 0 to 600, where clipping would give 100 to 600. Each axis is decided
    // by itself.
    if (c.x1 - c.x0 > media.x1 - media.x0) {
      c.x0 = media.x0;
      c.x1 = media.x1;
    }
    if (c.y1 - c.y0 > media.y1 - media.y0) {
      c.y0 = media.y0;
      c.y1 = media.y1;
    }
    const PdfBox clipped{std::max(c.x0, media.x0), std::max(c.y0, media.y0),
                         std::min(c.x1, media.x1), std::min(c.y1, media.y1)};
    // A crop box wholly beside the media box comes out of the clipping with its edges swapped or
    // touching, and leaves no area to map.
    if (!(clipped.x1 > clipped.x0) || !(clipped.y1 > clipped.y0)) return false;
    out.box = clipped;
  }
  return true;
}

bool any_non_zero(const std::vector<std::uint8_t>& plane) {
  return std::any_of(plane.begin(), plane.end(), [](std::uint8_t v) { return v != 0; });
}

}  // namespace

// Expects text already lower-cased, with white space turned into single blanks; the patterns match
// nothing else. A Separation must be followed directly by its colorant name, and these patterns
// are prefixes, so "/separation /spot" also takes in "/Spot_1".
bool spot_white_candidate_in_text(std::string_view text) {
  static constexpr std::array<std::string_view, 12> kSeparation = {
      "/separation /white",       "/separation/white",       "/separation /spot#20white",
      "/separation/spot#20white", "/separation /spot white", "/separation /white_ink",
      "/separation /white-ink",   "/separation /whiteink",   "/separation /spot_",
      "/separation/spot_",        "/separation /spot",       "/separation/spot"};
  for (const auto pattern : kSeparation) {
    if (contains(text, pattern)) return true;
  }
  if (!contains(text, "/devicen")) return false;
  // A DeviceN lists several names, so the white one may stand anywhere in the same text, before or
  // after. The plain name needs a delimiter behind it, or the common key /WhitePoint would count
  // as white ink.
  static constexpr std::array<std::string_view, 8> kDeviceN = {
      "/white ",       "/white/",     "/white]",    "/white>",
      "/spot#20white", "/spot white", "/white_ink", "/white-ink"};
  return std::any_of(kDeviceN.begin(), kDeviceN.end(),
                     [&](std::string_view p) { return contains(text, p); });
}

namespace {

// Whether the bytes name a /Separation or /DeviceN colour space anywhere (any case): every
// candidate pattern holds one of the two, so bytes without either (a picture's hundreds of
// megabytes) are passed over at the speed of a byte search.
bool names_a_spot_colour_space(std::string_view bytes) {
  const auto names = [&](std::size_t at, std::string_view name) {
    // The caller passes the position after a slash that was found, which is at most the size, so
    // the subtraction cannot wrap.
    if (bytes.size() - at < name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
      if (ascii_lower(bytes[at + i]) != name[i]) return false;
    }
    return true;
  };
  const char* const begin = bytes.data();
  const char* const end = begin + bytes.size();
  // Jumps from slash to slash and resumes just behind the last one. For empty bytes the loop does
  // not start, so memchr is not handed an empty view's pointer.
  for (const char* p = begin; p < end;) {
    const void* slash = std::memchr(p, '/', static_cast<std::size_t>(end - p));
    if (slash == nullptr) return false;
    const auto at = static_cast<std::size_t>(static_cast<const char*>(slash) - begin) + 1;
    if (names(at, "separation") || names(at, "devicen")) return true;
    p = begin + at;
  }
  return false;
}

}  // namespace

bool pdf_bytes_have_spot_white_candidate(std::string_view bytes) {
  if (!names_a_spot_colour_space(bytes)) return false;
  std::string window;
  std::size_t pos = 0;
  do {
    const std::string_view chunk = bytes.substr(pos, kCandidateChunk);
    pos += chunk.size();
    window.append(chunk);
    normalise_for_candidates(window);
    // Collapsing comes before the trim, so the 128 carried bytes count collapsed text: a long run
    // of blanks between /Separation and /White takes up one byte of them, even when a chunk
    // boundary splits the run.
    collapse_blanks(window);
    if (spot_white_candidate_in_text(window)) return true;
    if (window.size() > kCandidateCarry) window.erase(0, window.size() - kCandidateCarry);
  } while (pos < bytes.size());
  return false;
}

bool pdf_has_spot_white_candidate(const std::string& path) {
  // Opened without waiting: a named pipe is not read.
  const std::unique_ptr<FileByteSource> in = FileByteSource::open(path);
  if (!in) return false;
  // The same search as over bytes in memory, but streamed: the window holds at most one chunk and
  // the carried tail, so a file of any size can be tested. A file that cannot be opened counts as
  // having no candidate.
  std::string window;
  std::vector<char> chunk(kCandidateChunk);
  while (true) {
    const std::size_t got = in->read(chunk.data(), chunk.size());
    if (got == 0) break;
    window.append(chunk.data(), got);
    normalise_for_candidates(window);
    collapse_blanks(window);
    if (spot_white_candidate_in_text(window)) return true;
    if (window.size() > kCandidateCarry) window.erase(0, window.size() - kCandidateCarry);
  }
  return false;
}

std::optional<std::string> read_file_bytes_capped(const std::string& path, std::uint64_t cap,
                                                  std::string* reason) {
  // An error number of 0 means a refusal with no system error behind it, and leaves reason as the
  // caller set it. This is so for a file over the cap and for one that ends early.
  const auto failed = [&](int error_number) -> std::optional<std::string> {
    if (reason != nullptr && error_number != 0) *reason = system_error_text(error_number);
    return std::nullopt;
  };
  // O_NONBLOCK keeps a named pipe from blocking the open; only regular files are read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return failed(errno);
  // Closes the descriptor on every return below. The failed(errno) calls read errno before this
  // destructor runs, so close cannot replace the error being reported.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return failed(errno);
  if (!S_ISREG(st.st_mode)) {
    if (reason != nullptr) *reason = kNotARegularFile;
    return std::nullopt;
  }
  // The sign is tested first because a negative size would turn into a huge unsigned one. A file
  // of exactly cap bytes is accepted, and an empty file gives an empty string, not a failure.
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > cap) return failed(0);
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    // One call may deliver less than asked for, so each round asks for the rest at its own offset.
    const ssize_t got = ::pread(fd, bytes.data() + done, bytes.size() - done,
                                static_cast<off_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return failed(errno);
    }
    // The file became shorter after its size was taken. Returning here keeps the unread tail,
    // still zero bytes, from passing as file content.
    if (got == 0) return failed(0);
    done += static_cast<std::size_t>(got);
  }
  return bytes;
}

std::map<std::string, int> build_xobject_image_map(std::string_view resources_text,
                                                   const PdfObjectTable& objects) {
  std::map<std::string, int> map;
  for (auto& [name, number] : xobjects_of_subtype(resources_text, objects, "/Image")) {
    // When a name occurs twice in the dictionary, the later entry wins.
    map[name] = number;
  }
  return map;
}

std::vector<std::string> build_xobject_form_names(std::string_view resources_text,
                                                  const PdfObjectTable& objects) {
  std::vector<std::string> names;
  for (auto& [name, number] : xobjects_of_subtype(resources_text, objects, "/Form")) {
    names.push_back(name);
  }
  return names;
}

std::optional<std::vector<std::uint8_t>> find_photoshop_page_alpha(const PdfObjectTable& objects,
                                                                   std::string_view resources_text,
                                                                   std::uint32_t width,
                                                                   std::uint32_t height) {
  // Looks for an image with exactly the raster's pixel size and a soft mask of that same size, and
  // returns the first such mask in the table's order. Nothing is scaled or placed: the samples are
  // taken as the page's alpha one for one.
  if (width == 0 || height == 0) return std::nullopt;
  for (const auto& [number, object] : objects) {
    const std::string_view body = object.body;
    if (!pdf_dict_has_name(body, "/Subtype", "/Image")) continue;
    const auto w = pdf_int_value(body, "/Width");
    const auto h = pdf_int_value(body, "/Height");
    // Compared as 64-bit signed values, so that a negative width in the file cannot equal a large
    // unsigned one.
    if (!w || !h || static_cast<std::int64_t>(*w) != width ||
        static_cast<std::int64_t>(*h) != height) {
      continue;
    }
    const auto mask = read_soft_mask(body, objects, resources_text);
    if (!mask || mask->width != *w || mask->height != *h) continue;
    // A mask that is 255 throughout makes nothing transparent and tells nothing about the page, so
    // the search goes on to the next image. An empty mask is passed over by the same test.
    if (std::all_of(mask->samples.begin(), mask->samples.end(),
                    [](char c) { return static_cast<unsigned char>(c) == 255; })) {
      continue;
    }
    return std::vector<std::uint8_t>(mask->samples.begin(), mask->samples.end());
  }
  return std::nullopt;
}

PdfSpotWhiteExtraction extract_pdf_spot_white(const std::string& path, std::uint32_t page_index,
                                              std::uint32_t width, std::uint32_t height) {
  PdfSpotWhiteExtraction result;
  result.extraction_attempted = true;
  result.partial_parser = true;
  result.status = kStatusUnknown;
  if (width == 0 || height == 0) {
    result.status = kStatusEmptyDims;
    return result;
  }
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(std::filesystem::u8path(path), ec);
  // Turns an oversized file away before any of it is read, with a status of its own. If the size
  // cannot be had, the read below fails or succeeds by itself; it applies the cap again, since the
  // file may have grown.
  if (!ec && size > kPdfSpotWhiteFileCap) {
    result.status = kStatusOverCap;
    return result;
  }
  const auto bytes = read_file_bytes_capped(path, kPdfSpotWhiteFileCap);
  if (!bytes) {
    result.status = kStatusUnreadable;
    return result;
  }
  return extract_pdf_spot_white_from_bytes(*bytes, page_index, width, height);
}

PdfSpotWhiteExtraction extract_pdf_spot_white_from_bytes(std::string_view bytes,
                                                         std::uint32_t page_index,
                                                         std::uint32_t width,
                                                         std::uint32_t height) {
  // With no raster to fill, the scan of the file is skipped: an empty file record is enough,
  // because the page step returns on the zero size before it looks at the record.
  if (width == 0 || height == 0) return extract_pdf_spot_white_page(bytes, PdfSpotWhiteFile{}, page_index, width, height);
  return extract_pdf_spot_white_page(bytes, read_pdf_spot_white_file(bytes), page_index, width, height);
}

// Does the work that is the same for every page. With every_page the page tree is resolved here
// once; without it tree_pages stays unset and each page call walks the tree for its own page.
PdfSpotWhiteFile read_pdf_spot_white_file(std::string_view bytes, bool every_page) {
  PdfSpotWhiteFile file;
  if (bytes.size() > kPdfSpotWhiteFileCap) {
    file.over_cap = true;
    return file;
  }
  file.candidate = pdf_bytes_have_spot_white_candidate(bytes);
  // These windows are lower-cased but their blanks are not collapsed, so "/Type /XRef" is seen
  // with one blank or none between the names.
  file.newer_structure = any_lower_window(bytes, [](std::string_view w) {
    return contains(w, "/objstm") || contains(w, "/type /xref") || contains(w, "/type/xref");
  });
  file.mentions_photoshop = any_lower_window(bytes, [](std::string_view w) {
    return contains(w, "/pieceinfo") || contains(w, "/adobephotoshop") || contains(w, "photoshop");
  });
  file.objects = scan_pdf_objects(bytes);
  if (every_page) {
    file.tree_pages = pdf_page_tree_pages(bytes, file.objects);
    for (const PdfTreePage& page : *file.tree_pages) {
      for (const int node : page.ancestors) {
        // Pages share their ancestors, the root above all, so a node's attributes are read the
        // first time it turns up and kept for the rest.
        if (file.node_attributes.count(node) != 0) continue;
        if (auto body = pdf_object_body(file.objects, node)) {
          file.node_attributes.emplace(node, pdf_level_attributes(*body, file.objects));
        }
      }
    }
  }
  return file;
}

PdfSpotWhiteExtraction extract_pdf_spot_white_page(std::string_view bytes, const PdfSpotWhiteFile& file,
                                                   std::uint32_t page_index, std::uint32_t width,
                                                   std::uint32_t height, bool white_planes) {
  // With white_planes false the call yields process alpha alone: the vector pass is skipped and
  // white found in images is dropped.
  PdfSpotWhiteExtraction result;
  result.extraction_attempted = true;
  result.partial_parser = true;
  result.status = kStatusUnknown;
  if (width == 0 || height == 0) {
    result.status = kStatusEmptyDims;
    return result;
  }
  if (file.over_cap || bytes.size() > kPdfSpotWhiteFileCap) {
    result.status = kStatusOverCap;
    return result;
  }

  const bool candidate = file.candidate;
  const auto with_suffix = [&](const char* status) {
    return file.newer_structure ? std::string(status) + kNewerStructureSuffix : std::string(status);
  };

  const PdfObjectTable& objects = file.objects;
  if (objects.empty()) {
    result.status = with_suffix(kStatusNoObjects);
    return result;
  }
  // The page the renderer draws, found by walking the page tree down from the catalog; its
  // inherited attributes come from the nodes of that walk, never from the page's own /Parent,
  // which may point elsewhere or round in a loop.
  std::optional<PdfTreePage> tree_page;
  if (!file.tree_pages) {
    tree_page = pdf_page_tree_page(bytes, objects, page_index);
  } else if (page_index < file.tree_pages->size()) {
    // An index past the end leaves tree_page empty, which ends below in the status for a missing
    // page.
    tree_page = (*file.tree_pages)[page_index];
  }
  // The page's own text, then what it and the nodes above it say of its inherited attributes
  // (a node's read with the file's walk when it was made, else read here).
  const std::optional<std::string> page_body =
      tree_page ? pdf_object_body(objects, tree_page->number) : std::nullopt;
  if (!page_body) {
    result.status = with_suffix(kStatusNoPage);
    return result;
  }
  const std::string& page = *page_body;
  std::vector<PdfLevelAttributes> read_here;
  // Needed for correctness, not just speed: levels keeps pointers into this vector, and a
  // reallocation would leave them dangling. One entry for the page and at most one for each
  // ancestor is the most that can be added.
  read_here.reserve(1 + tree_page->ancestors.size());
  // The page's own attributes go in first and those of its ancestors follow in the order of the
  // walk; keep that order, as it is what the inheritance step is given to work from.
  std::vector<const PdfLevelAttributes*> levels{&read_here.emplace_back(pdf_level_attributes(page, objects))};
  for (const int node : tree_page->ancestors) {
    if (const auto kept = file.node_attributes.find(node); kept != file.node_attributes.end()) {
      levels.push_back(&kept->second);
    } else if (auto body = pdf_object_body(objects, node)) {
      levels.push_back(&read_here.emplace_back(pdf_level_attributes(*body, objects)));
    }
  }
  const PdfLevelAttributes inherited = pdf_inherited_attributes(levels);
  const auto& media = inherited.media_box;
  if (!media) {
    result.status = kStatusNoMediaBox;
    return result;
  }
  PageGeometry geometry;
  if (!page_geometry(inherited, *media, geometry)) {
    result.status = kStatusPageGeometry;
    return result;
  }
  const auto& resources = inherited.resources;
  if (!resources) {
    result.status = kStatusNoResources;
    return result;
  }
  SpotColorSpaceMap spot_map = build_spot_color_space_map(*resources, objects);
  const std::vector<std::string> streams = pdf_content_streams(page, objects);
  if (streams.empty()) {
    result.status = kStatusNoContent;
    return result;
  }
  // Tokenised once, since both interpreters go over the same streams. Each interpreter is one
  // object run over all streams in turn, so state it keeps can carry from one stream to the next.
  std::vector<std::vector<PdfToken>> stream_tokens;
  stream_tokens.reserve(streams.size());
  for (const std::string& s : streams) stream_tokens.push_back(tokenize_pdf(s));

  bool vector_found = false;
  bool image_found = false;
  bool aborted = false;
  // An empty map is what switches off the vector pass. The image pass does not depend on it and
  // still runs for the alpha.
  if (!white_planes) spot_map.clear();
  if (!spot_map.empty()) {
    // A spot not named white survives in the map only as its one entry (the lone-separation
    // rule): the vector coverage is then all its own.
    std::string lone_spot;
    for (const auto& [name, info] : spot_map) {
      if (!info.is_white) lone_spot = info.colorant;
    }
    const auto forms = build_xobject_form_names(*resources, objects);
    // The map is moved away here, so anything wanted from it, such as lone_spot, has to be read
    // before.
    SpotVectorInterpreter vector(std::move(spot_map), geometry.box, width, height, geometry.rotate,
                                 std::set<std::string>(forms.begin(), forms.end()));
    for (const auto& tokens : stream_tokens) {
      if (vector.aborted()) break;
      vector.run(tokens);
    }
    aborted = vector.aborted();
    // After an abort the vector plane is dropped whole, even if part of it was painted. A plane of
    // zeros counts as nothing found, so coverage stays empty and the image pass can supply it.
    if (!aborted && any_non_zero(vector.plane())) {
      result.spot_white_coverage = vector.take_plane();
      result.white_ink_spot = lone_spot;
      vector_found = true;
    }
  }

  auto xobjects = build_xobject_image_map(*resources, objects);
  if (!xobjects.empty()) {
    SpotImageInterpreter images(std::move(xobjects), objects, *resources, geometry.box, width,
                                height, geometry.rotate);
    for (const auto& tokens : stream_tokens) {
      if (images.aborted()) break;
      images.run(tokens);
    }
    aborted = aborted || images.aborted();
    PdfSpotWhiteExtraction planes = images.take_image_planes();
    if (!planes.spot_white_coverage.empty() && white_planes) {
      if (result.spot_white_coverage.empty()) {
        result.spot_white_coverage = std::move(planes.spot_white_coverage);
      } else {
        for (std::size_t i = 0; i < result.spot_white_coverage.size(); ++i) {
          // Where both passes painted a pixel the stronger coverage stands: 128 from vectors and
          // 200 from an image give 200, where a sum would exceed 255. Both planes are laid out for
          // the same width and height, which the shared index relies on.
          result.spot_white_coverage[i] =
              std::max(result.spot_white_coverage[i], planes.spot_white_coverage[i]);
        }
      }
      image_found = true;
      // A name already set by the vector pass is kept.
      if (result.white_ink_spot.empty()) result.white_ink_spot = std::move(planes.white_ink_spot);
    }
    result.process_alpha = std::move(planes.process_alpha);
    result.process_alpha_mask = std::move(planes.process_alpha_mask);
  }

  if (result.process_alpha.empty()) {
    // Fallback for when the drawn images gave no alpha. A match in size alone is weak evidence, so
    // it is tried just for files that mention Photoshop.
    if (file.mentions_photoshop) {
      if (auto alpha = find_photoshop_page_alpha(objects, *resources, width, height)) {
        result.process_alpha = std::move(*alpha);
        // The alpha found covers the whole raster, so every pixel is marked as having one. The
        // cast comes before the product because 70000 by 70000 pixels would overflow 32 bits.
        result.process_alpha_mask.assign(static_cast<std::size_t>(width) * height, 255);
      }
    }
  }

  // Only the white plane decides the status; any process alpha found is returned with it all the
  // same. An abort is reported ahead of the candidate result, since the search then did not run to
  // its end.
  if (result.spot_white_coverage.empty()) {
    result.status =
        aborted ? kStatusAborted : (candidate ? kStatusNothingFound : kStatusNoCandidate);
    return result;
  }
  if (vector_found && image_found) {
    result.status = "extracted vector and image spot-white masks";
  } else if (vector_found) {
    result.status = "extracted vector spot-white mask";
  } else {
    result.status = "extracted image spot-white mask";
  }
  // One pass can give up while the other delivers, for instance an aborted vector pass beside a
  // usable image mask. The coverage is then returned, with a note that it may be incomplete.
  if (aborted) result.status += kAbortSuffix;
  return result;
}

}  // namespace ryn
