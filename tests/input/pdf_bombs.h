#pragma once

// Small PDF files that claim hours of rendering or gigabytes of memory: the four pages the
// render budget must refuse, built in memory (the largest is 2.6 MB) by the tests and by
// bench/input/bench_pdf.cpp.

#include <cstdint>
#include <string>

namespace qelvo_test {

// zlib data that inflates to count copies of byte, built from one compressed megabyte
// repeated, so a gigabyte costs milliseconds to make.
std::string flate_repeated(char byte, std::uint64_t count);

// A letter page drawing one 100,000 x 100,000 grey image whose Flate stream inflates to 64 KB
// (771 bytes in all).
std::string pdf_bomb_huge_image();
// A letter page whose content is 200,000 "q" operators and no "Q" (400 KB).
std::string pdf_bomb_saved_states();
// A letter page drawing one 30,000 x 30,000 RGB image of 2.7 GB of zeros compressed to 2.6 MB.
std::string pdf_bomb_flate_image();
// A letter page whose content stream inflates to 1 GiB of blanks (1 MB).
std::string pdf_bomb_flate_content();

// The pages of the fifth round: each takes minutes or gigabytes unless its rendering is bounded.
// A 54 x 54 inch page drawing one rectangle through eight nested transparency groups, each the
// size of the page (2 KB).
std::string pdf_bomb_nested_groups(double inches = 54, int groups = 8);
// A letter page filled with a tiling pattern whose step is a thousandth of a point.
std::string pdf_bomb_tiny_tiling();
// A letter page filled with a pattern whose tiles leave gaps and are filled with a second
// pattern, whose tiles are filled with the first.
std::string pdf_bomb_mutual_patterns();
// A letter page painting a free-form mesh shading of about two million triangles (six million
// vertices of 6 bytes each, Flate-compressed).
std::string pdf_bomb_mesh_triangles();
// A letter page of 100 glyphs of a Type 3 font whose glyph shows 1,000 glyphs of a second font,
// whose glyph shows 1,000 of a third: 100 million glyph procedures.
std::string pdf_bomb_type3_fanout();
// A letter page drawing one 8 x 8 image a million times.
std::string pdf_bomb_image_drawn_often();

// Legitimate heavy artwork: a 22 x 40 inch sheet of paths (rows x columns small shapes, each a
// filled curve with an outline), a quarter of them half transparent, plus transparency groups
// and a soft mask over parts of the sheet.
std::string pdf_large_vector_sheet(int rows = 200, int columns = 110);

// The pages of the worker round.
// A letter page painting an axial shading whose calculator function nests `depth` procedures:
// a renderer that parses it by recursion runs out of stack (100 KB at 50,000).
std::string pdf_bomb_nested_calculator(int depth = 50000);
// Three 1 inch pages: red, the nested calculator's shading (page 2, which crashes the renderer)
// and blue.
std::string pdf_three_pages_second_crashing(int depth = 50000);
// A square page of the given side holding one filled rectangle (a few hundred bytes).
std::string pdf_one_rectangle_page(double inches);
// A square page of the given side crossed by one line with a dash pattern of 1e-4 points.
std::string pdf_fine_dash_page(double inches);
// A letter page painting an axial shading whose function stitches `functions` sub-functions
// together (20 MB at a million): each is parsed and kept, and looked up for every colour.
std::string pdf_bomb_stitching_function(int functions = 1000000);
// A letter page showing one glyph of an embedded TrueType font whose font file inflates to
// `bytes` of zeros (1 MB for 1 GiB).
std::string pdf_bomb_inflating_font(std::uint64_t bytes = 1ull << 30);
// A square page of the given side that paints a rectangle under a luminosity soft mask
// `fan_out` to the power 4 times, through forms that each draw the next `fan_out` times
// (1.5 KB for 10,000 soft-mask groups on a 22 inch page).
std::string pdf_bomb_soft_mask_groups(double inches = 22, int fan_out = 10);

// The pages of the ninth round, each listed once as a page the RIP takes, which the RIP then
// refused. A letter page covered by one RGB picture of 2^31 - 1 x 2^31 - 1 pixels (its data a
// few bytes).
std::string pdf_bomb_picture_of_int_max_side();
// A letter page drawing a 10 x 10 picture through a matrix of 1e400 (written out, 401 digits).
std::string pdf_bomb_matrix_1e400();
// A letter page drawing one RGB picture of width x height pixels (of one colour) `draws`
// times, each `points` wide and high, side by side in rows across the page and again from the
// top: a 10 x 10 picture a million times at 2.4 points (10 x 10 device pixels at 300 dpi), a
// 2,400 x 3,000 picture 100,000 times over 576 points.
std::string pdf_picture_drawn_often(int width, int height, int draws, double points);

// Honest work: a document of `pages` pages of 3 x 2 inches, each the same logo (a 600 x 400
// picture beside a filled, outlined shape and a line of text), the picture and the content
// shared by the pages.
std::string pdf_logo_pages(int pages);

}  // namespace qelvo_test
