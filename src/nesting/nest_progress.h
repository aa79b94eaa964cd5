#pragma once

// Where a long nest stands, for the operator: what the layout being made has placed of how many
// copies, and the film length of the best complete layout so far. The contour solvers report it
// while they search; the vector nest entry adds the rectangle layout it measures them against;
// the runtime shows it on the RIP job's row.

#include <cstdint>

namespace ryn {

struct NestProgress {
  std::uint64_t copies = 0;              // copies the nest lays out
  std::uint64_t placed = 0;              // of the layout being made
  std::uint64_t outline_pairs_done = 0;  // no-fit polygons of the layout being made, made so far
  std::uint64_t outline_pairs = 0;       // ... of how many it has to make (0: none to make)
  std::uint64_t layouts = 0;             // complete layouts scored
  double best_length_in = -1.0;          // film length of the best complete layout; < 0: none
  std::uint64_t best_sheets = 0;         // its sheets
  std::uint64_t best_left_off = 0;       // its copies that found no place
  bool best_is_rectangles = false;       // that layout is the rectangle layout of the copies
};

}  // namespace ryn
