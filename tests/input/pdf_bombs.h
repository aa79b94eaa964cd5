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

}  // namespace qelvo_test
