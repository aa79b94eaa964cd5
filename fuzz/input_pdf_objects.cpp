// Drives the PDF object reader, the spot colour-space rules and the spot-white extractor from
// memory: tokenizer, object scan, page tree, values, streams, and a whole extraction at a small
// raster size. Nothing here may throw for file contents.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "input/pdf/pdf_object_reader.h"
#include "input/pdf/pdf_spot_colors.h"
#include "input/pdf/pdf_spot_white.h"

// There is no try block here, so an exception from a call below leaves the function and ends the
// run as a failure.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto tokens = ryn::tokenize_pdf(bytes);
  for (std::size_t i = 0; i < tokens.size() && i < 64; ++i) {
    // The returned index must still name a token: with 5 tokens, 4 passes and 5 traps. Only the
    // first 64 starts are tried, which bounds the repeated walks over a long list.
    if (ryn::skip_pdf_value(tokens, i) >= tokens.size()) __builtin_trap();
  }
  (void)ryn::find_pdf_key(tokens, "/Length");
  (void)ryn::parse_pdf_string(bytes);
  (void)ryn::decode_pdf_name(bytes.substr(0, 256));
  (void)ryn::inflate_capped(bytes, 1 << 20);

  const ryn::PdfObjectTable objects = ryn::scan_pdf_objects(bytes);
  const auto pages = ryn::pdf_page_tree_leaves(bytes, objects, 4);
  int visited = 0;
  for (const auto& [number, object] : objects) {
    // The count rises before the test, so 32 objects are handled and the 33rd ends the loop.
    if (++visited > 32) break;
    const std::string_view body = object.body;
    (void)ryn::pdf_int_value(body, "/Width");
    (void)ryn::pdf_inherited_media_box(body, objects);
    (void)ryn::pdf_inherited_box(body, "/CropBox", objects);
    (void)ryn::pdf_inherited_value(body, "/Resources", objects);
    (void)ryn::pdf_content_streams(body, objects);
    (void)ryn::build_spot_color_space_map(body, objects);
    (void)ryn::image_color_space(body, objects, body);
    (void)ryn::decode_gray_samples(body, 16, 16);
  }
  // Both page indexes are tried whatever the page tree held, so files with one page or none are
  // also asked for a page they lack.
  for (std::uint32_t page = 0; page < 2; ++page) {
    const auto extraction = ryn::extract_pdf_spot_white_from_bytes(bytes, page, 48, 32);
    for (const auto* plane : {&extraction.spot_white_coverage, &extraction.process_alpha,
                              &extraction.process_alpha_mask}) {
      // An empty plane is accepted; any other must hold 48 x 32 = 1536 samples.
      if (!plane->empty() && plane->size() != 48u * 32u) __builtin_trap();
    }
    // The status must be filled in even when the planes are empty.
    if (extraction.status.empty()) __builtin_trap();
  }
  (void)pages;
  return 0;
}
