#pragma once

// The PDF spot-white extractor. After every page render the render service asks it for the
// white-ink coverage of the same page at the same pixel size: it reads the PDF with the small
// object reader, finds the page, decides which colour spaces carry white and runs two content
// interpreters. Whatever it does not understand gives empty planes and a fixed status text; it
// never throws for file contents (only memory exhaustion propagates).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "input/pdf/pdf_object_reader.h"

namespace ryn {

struct PdfSpotWhiteExtraction {
  std::vector<std::uint8_t> spot_white_coverage;  // width x height or empty; 255 = full white
  std::vector<std::uint8_t> process_alpha;        // soft-mask alpha of placed images, or empty
  std::vector<std::uint8_t> process_alpha_mask;   // non-zero where process_alpha applies, or empty
  bool extraction_attempted = false;
  bool partial_parser = true;
  std::string status;
  // The separation taken as the white ink though it is not named as the white ink is (the page's
  // lone separation, named as a white spot often is: Spot_1, White 2), decoded, when the coverage
  // came from it; else empty.
  std::string white_ink_spot;
};

inline constexpr std::uint64_t kPdfSpotWhiteFileCap = 134217728;  // 128 MiB
inline constexpr std::uint64_t kPdfRenderFileCap = 536870912;     // 512 MiB

// Extraction from the file at path (read once, within the 128 MiB cap).
PdfSpotWhiteExtraction extract_pdf_spot_white(const std::string& path, std::uint32_t page_index,
                                              std::uint32_t width, std::uint32_t height);
// Extraction from bytes already in memory (the render service passes the bytes it rendered).
PdfSpotWhiteExtraction extract_pdf_spot_white_from_bytes(std::string_view bytes,
                                                         std::uint32_t page_index,
                                                         std::uint32_t width, std::uint32_t height);

// What the extraction reads of a whole file, the same for every page of it: the render worker
// reads it once for the document it keeps open (read again for each page, a PDF of 19,000 pages
// of 5 MB took most of a page's time).
struct PdfSpotWhiteFile {
  bool over_cap = false;  // past kPdfSpotWhiteFileCap: nothing else is read
  bool candidate = false;
  bool newer_structure = false;  // object or cross-reference streams
  bool mentions_photoshop = false;
  PdfObjectTable objects;
  // The page tree's leaves in one walk (pdf_page_tree_pages), when asked for: the walk to one
  // page goes through every page before it.
  std::optional<std::vector<PdfTreePage>> tree_pages;
  // What each node above those pages says of the attributes they inherit, read with the walk: one
  // node of a flat tree lists every page (19,000 references) and was read again for each page.
  std::unordered_map<int, PdfLevelAttributes> node_attributes;
};
// Its object table views the bytes: they must outlive it.
PdfSpotWhiteFile read_pdf_spot_white_file(std::string_view bytes, bool every_page = false);
// Extraction of one page from the bytes and what was read of them whole. white_planes false:
// the soft-mask alpha alone (the renderer draws the white ink itself), no white coverage.
PdfSpotWhiteExtraction extract_pdf_spot_white_page(std::string_view bytes, const PdfSpotWhiteFile& file,
                                                   std::uint32_t page_index, std::uint32_t width,
                                                   std::uint32_t height, bool white_planes = true);

// Whether the file may carry a white spot colour; streamed in 1 MiB chunks.
bool pdf_has_spot_white_candidate(const std::string& path);
// The same test over bytes in memory.
bool pdf_bytes_have_spot_white_candidate(std::string_view bytes);
// The Separation and DeviceN white patterns over already lower-cased bytes.
bool spot_white_candidate_in_text(std::string_view lower_case_bytes);

// The whole file when it holds at most cap bytes; empty optional when it cannot be opened or
// read in full or is larger than cap. reason (optional) receives the system's text of a failed
// open or read, and is left empty for a file over the cap or one that ended early.
std::optional<std::string> read_file_bytes_capped(const std::string& path, std::uint64_t cap,
                                                  std::string* reason = nullptr);

// Resource name of every image XObject of the resources to its object number.
std::map<std::string, int> build_xobject_image_map(std::string_view resources_text,
                                                   const PdfObjectTable& objects);
// Resource names of the Form XObjects of the resources.
std::vector<std::string> build_xobject_form_names(std::string_view resources_text,
                                                  const PdfObjectTable& objects);

// The soft mask of an image of exactly width x height that is partly transparent.
std::optional<std::vector<std::uint8_t>> find_photoshop_page_alpha(const PdfObjectTable& objects,
                                                                   std::string_view resources_text,
                                                                   std::uint32_t width,
                                                                   std::uint32_t height);

}  // namespace ryn
