#pragma once

// A small reader of PDF syntax for the spot-white extractor. It does not follow the
// cross-reference table: it scans the file bytes for indirect objects, keeps each body as text
// and answers narrow questions about that text. Nothing here throws for malformed input; every
// question yields an answer or "not found", and every loop is capped so that a hostile file costs
// bounded time and memory. Texts are byte strings (PDF bytes are never re-encoded).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ryn {

enum class PdfTokenKind : std::uint8_t {
  Number = 0,
  Name = 1,
  Keyword = 2,
  ArrayOpen = 3,
  ArrayClose = 4,
  DictOpen = 5,
  DictClose = 6,
};

struct PdfToken {
  PdfTokenKind kind = PdfTokenKind::Keyword;
  std::string text;     // exactly as in the input; a name keeps its "/"
  double number = 0.0;  // the value of a Number, 0 otherwise
};

struct PdfIndirectObject {
  int number = 0;
  int generation = 0;
  // The bytes between "obj" and "endobj", stream data included: a view of the bytes scanned,
  // which the table must not outlive (a picture's hundreds of megabytes are not copied).
  std::string_view body;
  std::size_t offset = 0;  // file position of the body (later definitions sit further on)
};

using PdfObjectTable = std::map<int, PdfIndirectObject>;

struct PdfBox {
  double x0 = 0.0;
  double y0 = 0.0;
  double x1 = 0.0;
  double y1 = 0.0;
};

// Indices of a value's first and last token within a token list.
struct PdfValueSpan {
  std::size_t first = 0;
  std::size_t last = 0;
};

inline constexpr std::size_t kPdfMaxTokens = 750000;
inline constexpr std::size_t kPdfMaxObjects = 100000;
inline constexpr int kPdfMaxInheritanceHops = 15;
inline constexpr std::size_t kPdfContentStreamCap = 16777216;  // per decoded stream
inline constexpr std::size_t kPdfPageContentCap = 33554432;    // all streams of a page
inline constexpr std::uint64_t kPdfMaxImageSamples = 64000000;
// The data of one image read whole (a picture of that many pixels in four 8-bit components), and
// the most components a pixel has (a DeviceN colour space's limit).
inline constexpr std::uint64_t kPdfMaxImageDataBytes = 4 * kPdfMaxImageSamples;
inline constexpr int kPdfMaxImageComponents = 32;

bool is_pdf_white_space(unsigned char c);
bool is_pdf_delimiter(unsigned char c);

// Tokens of a text; strings produce no token. More than 750000 tokens give an empty list.
std::vector<PdfToken> tokenize_pdf(std::string_view text);

// Every "N G obj ... endobj" of the bytes; a later object with the same number wins. The table
// views the bytes: they must outlive it.
PdfObjectTable scan_pdf_objects(std::string_view file_bytes);

std::optional<PdfValueSpan> find_pdf_key(const std::vector<PdfToken>& tokens, std::string_view key);
// Index of the last token of the value that starts at index (an indirect reference counts
// as one value). index must be below tokens.size().
std::size_t skip_pdf_value(const std::vector<PdfToken>& tokens, std::size_t index);

std::optional<int> pdf_int_value(std::string_view text, std::string_view key);
std::optional<int> pdf_ref_value(std::string_view text, std::string_view key);
bool pdf_dict_has_name(std::string_view text, std::string_view key, std::string_view value);

std::optional<std::string> pdf_object_body(const PdfObjectTable& objects, int number);
// The same without a copy: a view of the scanned bytes.
std::optional<std::string_view> pdf_object_view(const PdfObjectTable& objects, int number);
// A reference gives the referenced body; an array or dictionary its tokens joined by blanks.
std::optional<std::string> pdf_value_text(std::string_view text, std::string_view key,
                                          const PdfObjectTable& objects);
// The value in the object itself or in one of its 15 nearest /Parent ancestors.
std::optional<std::string> pdf_inherited_value(std::string_view object_text, std::string_view key,
                                               const PdfObjectTable& objects);

std::optional<PdfBox> pdf_media_box(std::string_view text);
std::optional<PdfBox> pdf_inherited_media_box(std::string_view page_text,
                                              const PdfObjectTable& objects);

// An inheritable page attribute as the renderer sees it: the nearest level (the page, then its
// ancestors) that names the key decides. Absent: no level names it. Unreadable: the nearest
// level names it but its value is not of the expected form.
enum class PdfAttributeState : std::uint8_t { Absent, Found, Unreadable };
struct PdfInheritedBox {
  PdfAttributeState state = PdfAttributeState::Absent;
  PdfBox box;
};
struct PdfInheritedNumber {
  PdfAttributeState state = PdfAttributeState::Absent;
  double value = 0.0;
};
PdfInheritedBox pdf_inherited_box(std::string_view page_text, std::string_view key,
                                  const PdfObjectTable& objects);
PdfInheritedNumber pdf_inherited_number(std::string_view page_text, std::string_view key,
                                        const PdfObjectTable& objects);

// What one level (a page, or a node of its page tree) says of the attributes a page inherits, its
// text read once: the lookups above, each for this level alone. `media_box` is the level's readable
// /MediaBox and `resources` its /Resources as pdf_value_text gives it.
struct PdfLevelAttributes {
  std::optional<PdfBox> media_box;
  PdfInheritedBox crop_box;
  PdfInheritedNumber rotate;
  std::optional<std::string> resources;
};
PdfLevelAttributes pdf_level_attributes(std::string_view text, const PdfObjectTable& objects);
// The attributes a page has through its levels, the page first, then its page tree nodes nearest
// first: for each, the first level that names it decides (the box and number attributes), or the
// first that holds one (media box, resources).
PdfLevelAttributes pdf_inherited_attributes(const std::vector<const PdfLevelAttributes*>& levels);

std::string decode_pdf_name(std::string_view text);
std::optional<std::string> parse_pdf_string(std::string_view text);

std::optional<std::string> inflate_capped(std::string_view bytes, std::size_t cap);
// Inflates zlib data that next_input hands over a piece at a time (an empty piece at the end),
// giving each piece of output to take_output, which returns false to stop early. True only when
// the data ended as a complete zlib stream.
bool inflate_pieces(const std::function<std::string_view()>& next_input,
                    const std::function<bool(std::string_view)>& take_output);
std::optional<std::string> pdf_stream_data(std::string_view object_text, std::size_t expected_size,
                                           std::size_t cap);
std::optional<std::string> decode_gray_samples(std::string_view image_object_text, int width,
                                               int height);
// One component (0-based) of an image of `components` samples a pixel: a byte a pixel, rows top to
// bottom; 16-bit samples rounded to 8.
std::optional<std::string> decode_component_samples(std::string_view image_object_text, int width,
                                                    int height, int components, int component);
std::vector<std::string> pdf_content_streams(std::string_view page_text,
                                             const PdfObjectTable& objects);
std::optional<std::string> pdf_lookup_data(const PdfObjectTable& objects, int number,
                                           std::size_t size);

// The leaf page objects of the page tree in /Kids order, starting at the catalog: the /Root of
// the last trailer (a cross-reference stream's dictionary counts as a trailer), else the only
// /Type /Catalog object. Empty when the tree cannot be walked (missing or repeated nodes, a node
// that is neither /Pages nor /Page). At most max_pages + 1 leaves are collected.
std::vector<int> pdf_page_tree_leaves(std::string_view file_bytes, const PdfObjectTable& objects,
                                      std::size_t max_pages);

// One page as the walk of the page tree reaches it: its object number and the page tree nodes
// the walk came down through, nearest first. This is the page the renderer draws, and its
// inherited attributes come from these nodes, whatever the page's own /Parent says.
struct PdfTreePage {
  int number = 0;
  std::vector<int> ancestors;
};

// The leaf at page_index of the walk of pdf_page_tree_leaves; none when the tree cannot be walked
// or has fewer pages.
std::optional<PdfTreePage> pdf_page_tree_page(std::string_view file_bytes,
                                              const PdfObjectTable& objects,
                                              std::size_t page_index);

// Every leaf of that walk in its order, up to where it ends (the whole tree, or the node that
// stops it): pdf_page_tree_page of each index below its size, in one walk.
std::vector<PdfTreePage> pdf_page_tree_pages(std::string_view file_bytes, const PdfObjectTable& objects);

}  // namespace ryn
