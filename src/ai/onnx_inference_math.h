#pragma once

// The arithmetic around one model run: the planar input tensor from RGBA pixels, the mapping of
// the model's output to a probability mask of the source's size, the output statistics and the
// widening of half-precision output. Pure functions.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ryn {

struct OnnxMaskStats {
  std::uint64_t finite = 0;
  std::uint64_t nonfinite = 0;
  float min = 0.0f;
  float max = 0.0f;
  double mean = 0.0;  // of the finite values
};

// 3 x model_width x model_height floats, planes R, G, B, corner-aligned bilinear samples / 255;
// with `normalize` the ImageNet mean and standard deviation are applied. All zero for unusable input.
std::vector<float> build_input_tensor(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                      std::uint32_t height, std::uint32_t model_width, std::uint32_t model_height,
                                      bool normalize);

// width x height probabilities from `count` model values laid out as a mask_width x mask_height
// grid: BEN2 output is stretched from its finite minimum to its maximum, other output is clamped,
// divided by 255 or passed through the logistic; then resized corner-aligned. Non-finite values are 0.
std::vector<float> mask_from_model_output(const float* values, std::size_t count, std::uint32_t mask_width,
                                          std::uint32_t mask_height, std::uint32_t width, std::uint32_t height,
                                          bool is_ben2);

// The mask grid of an output shape: height and width from the last two of four or more
// dimensions, from the two of a 2-D shape or the last two of a 3-D one; a dimension outside
// 1..4294967295, or a shape of fewer than two dimensions, keeps the session's size.
void output_mask_size(const std::vector<std::int64_t>& dims, std::uint32_t& mask_width, std::uint32_t& mask_height);

OnnxMaskStats compute_mask_stats(const float* values, std::size_t count);

// IEEE 754 half precision to single precision; subnormals, infinities and NaN are kept.
float half_to_float(std::uint16_t bits);

}  // namespace ryn
