#pragma once

// The sheet width the nest, the RIP and their previews lay out in.

namespace ryn {

struct JobSettings;

// The job's sheet width, and 0.01 inch for a smaller width or one that is not a number.
float layout_sheet_width_in(const JobSettings& job);

}  // namespace ryn
