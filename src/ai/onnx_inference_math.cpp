/*
 * Converts between pixels and model values on both sides of an inference. The image is resampled
 * into a planar tensor before the run; afterwards half floats are widened, the output's shape
 * gives the grid size, and its values are mapped to 0..1 and resampled to the source size. Both
 * resamplers are corner-aligned, so the mask lines up with the image that produced it. Nothing is
 * kept between calls.
 */
#include "ai/onnx_inference_math.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace ryn {

std::vector<float> build_input_tensor(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                      std::uint32_t height, std::uint32_t model_width, std::uint32_t model_height,
                                      bool normalize) {
  const std::size_t plane = std::size_t{model_width} * model_height;
  std::vector<float> out(3 * plane, 0.0f);
  if (width == 0 || height == 0 || model_width == 0 || model_height == 0 ||
      rgba.size() != std::uint64_t{width} * height * 4) {
    return out;
  }
  // Corner alignment maps the first and last samples onto the first and last pixels: 5 pixels to 3
  // samples gives a step of 4 / 2 = 2, reading pixels 0, 2 and 4. A size of 1 on either side gives
  // step 0, which avoids dividing by zero and reads the first pixel throughout.
  const float sx = width >= 2 && model_width >= 2 ? static_cast<float>(width - 1) / static_cast<float>(model_width - 1) : 0.0f;
  const float sy = height >= 2 && model_height >= 2 ? static_cast<float>(height - 1) / static_cast<float>(model_height - 1) : 0.0f;
  static constexpr float kMean[3] = {0.485f, 0.456f, 0.406f};
  static constexpr float kStd[3] = {0.229f, 0.224f, 0.225f};
  const float max_x = static_cast<float>(width - 1), max_y = static_cast<float>(height - 1);
  for (std::uint32_t i = 0; i < model_height; ++i) {
    const float y = std::clamp(static_cast<float>(i) * sy, 0.0f, max_y);
    const auto y0 = static_cast<std::uint32_t>(std::floor(y));
    // At the last row y1 falls back onto y0, so the interpolation never reads past the buffer.
    const std::uint32_t y1 = std::min(y0 + 1, height - 1);
    const float fy = y - static_cast<float>(y0);
    const std::uint8_t* r0 = rgba.data() + std::size_t{y0} * width * 4;
    const std::uint8_t* r1 = rgba.data() + std::size_t{y1} * width * 4;
    for (std::uint32_t j = 0; j < model_width; ++j) {
      const float x = std::clamp(static_cast<float>(j) * sx, 0.0f, max_x);
      const auto x0 = static_cast<std::uint32_t>(std::floor(x));
      const std::uint32_t x1 = std::min(x0 + 1, width - 1);
      const float fx = x - static_cast<float>(x0);
      for (std::size_t c = 0; c < 3; ++c) {
        const float p00 = r0[std::size_t{x0} * 4 + c], p10 = r0[std::size_t{x1} * 4 + c];
        const float p01 = r1[std::size_t{x0} * 4 + c], p11 = r1[std::size_t{x1} * 4 + c];
        float v = ((p00 * (1.0f - fx) + p10 * fx) * (1.0f - fy) + (p11 * fx + p01 * (1.0f - fx)) * fy) / 255.0f;
        // For example, a red value of 255 becomes (1 - 0.485) / 0.229, about 2.25. Alpha is not
        // read at all.
        if (normalize) v = (v - kMean[c]) / kStd[c];
        out[c * plane + std::size_t{i} * model_width + j] = v;
      }
    }
  }
  return out;
}

std::vector<float> mask_from_model_output(const float* values, std::size_t count, std::uint32_t mw,
                                          std::uint32_t mh, std::uint32_t width, std::uint32_t height,
                                          bool is_ben2) {
  std::vector<float> out(std::size_t{width} * height, 0.0f);
  if (values == nullptr || count == 0 || mw == 0 || mh == 0 || width == 0 || height == 0) return out;
  // The range covers finite values only, since a single infinity would flatten the BEN2 stretch.
  // It decides below how every value is mapped.
  float lo = std::numeric_limits<float>::infinity(), hi = -std::numeric_limits<float>::infinity();
  for (std::size_t k = 0; k < count; ++k) {
    if (!std::isfinite(values[k])) continue;
    lo = std::min(lo, values[k]);
    hi = std::max(hi, values[k]);
  }
  // The clamp keeps the exponential finite in single precision: e^60 is about 1.1e26.
  const auto logistic = [](float v) { return 1.0f / (1.0f + std::exp(-std::clamp(v, -60.0f, 60.0f))); };
  const std::size_t cells = std::size_t{mw} * mh;
  std::vector<float> grid(cells, 0.0f);
  // Values beyond the grid are ignored, and grid cells without a value stay 0.
  const std::size_t n = std::min(count, cells);
  for (std::size_t k = 0; k < n; ++k) {
    const float v = values[k];
    if (!std::isfinite(v)) continue;
    float m = 0.0f;
    if (is_ben2) {
      // With a range of -4 to 4, a value of 2 becomes 6 / 8 = 0.75. A practically constant output
      // has no contrast to stretch and becomes 0 instead of dividing by almost nothing.
      m = hi - lo <= 0.000001f ? 0.0f : std::clamp((v - lo) / (hi - lo), 0.0f, 1.0f);
    } else if (lo < 0.0f) {
      m = logistic(v);
    } else if (hi <= 1.0f) {
      m = std::clamp(v, 0.0f, 1.0f);
    } else if (hi <= 255.0f) {
      m = std::clamp(v / 255.0f, 0.0f, 1.0f);
    } else {
      m = logistic(v);
    }
    grid[k] = m;
  }
  const float sx = mw >= 2 && width >= 2 ? static_cast<float>(mw - 1) / static_cast<float>(width - 1) : 0.0f;
  const float sy = mh >= 2 && height >= 2 ? static_cast<float>(mh - 1) / static_cast<float>(height - 1) : 0.0f;
  for (std::uint32_t i = 0; i < height; ++i) {
    const float y = static_cast<float>(i) * sy;
    // Limiting the index to the last row keeps floating-point rounding in i * sy from stepping
    // outside the grid.
    const auto y0 = std::min(static_cast<std::uint32_t>(std::floor(y)), mh - 1);
    const std::uint32_t y1 = std::min(y0 + 1, mh - 1);
    const float fy = y - static_cast<float>(y0);
    for (std::uint32_t j = 0; j < width; ++j) {
      const float x = static_cast<float>(j) * sx;
      const auto x0 = std::min(static_cast<std::uint32_t>(std::floor(x)), mw - 1);
      const std::uint32_t x1 = std::min(x0 + 1, mw - 1);
      const float fx = x - static_cast<float>(x0);
      const float g00 = grid[std::size_t{y0} * mw + x0], g10 = grid[std::size_t{y0} * mw + x1];
      const float g01 = grid[std::size_t{y1} * mw + x0], g11 = grid[std::size_t{y1} * mw + x1];
      const float v = (1.0f - fy) * (fx * g10 + (1.0f - fx) * g00) + fy * (fx * g11 + (1.0f - fx) * g01);
      out[std::size_t{i} * width + j] = std::clamp(v, 0.0f, 1.0f);
    }
  }
  return out;
}

// The caller fills in the fallback size first, because an unusable dimension leaves its argument
// untouched. Width and height are judged separately; a shape of 1 x 1 x 256 x 320 gives height 256
// and width 320.
void output_mask_size(const std::vector<std::int64_t>& dims, std::uint32_t& mask_width, std::uint32_t& mask_height) {
  const auto take = [](std::int64_t d, std::uint32_t& into) {
    if (d >= 1 && d <= 4294967295LL) into = static_cast<std::uint32_t>(d);
  };
  const std::size_t n = dims.size();
  if (n == 2) {
    take(dims[0], mask_height);
    take(dims[1], mask_width);
  } else if (n == 3) {
    take(dims[1], mask_height);
    take(dims[2], mask_width);
  } else if (n >= 4) {
    take(dims[n - 2], mask_height);
    take(dims[n - 1], mask_width);
  }
}

OnnxMaskStats compute_mask_stats(const float* values, std::size_t count) {
  OnnxMaskStats s;
  if (values == nullptr || count == 0) return s;
  double sum = 0.0;
  for (std::size_t k = 0; k < count; ++k) {
    const float v = values[k];
    if (!std::isfinite(v)) {
      ++s.nonfinite;
      continue;
    }
    // The first finite value sets both ends; starting from the default 0 would report a false
    // minimum for all-positive data. With no finite values, min, max and mean stay 0.
    if (s.finite == 0) {
      s.min = s.max = v;
    } else {
      s.min = std::min(s.min, v);
      s.max = std::max(s.max, v);
    }
    ++s.finite;
    sum += v;
  }
  if (s.finite != 0) s.mean = sum / static_cast<double>(s.finite);
  return s;
}

float half_to_float(std::uint16_t h) {
  const std::uint32_t sign = std::uint32_t{h & 0x8000u} << 16;
  std::uint32_t exponent = (h >> 10) & 0x1Fu;
  std::uint32_t mantissa = h & 0x3FFu;
  std::uint32_t bits = 0;
  if (exponent == 0x1F) {
    bits = sign | 0x7F800000u | (mantissa << 13);  // infinity or NaN
  } else if (exponent != 0) {
    // Rebiases the exponent from 15 to 127, hence 112: 0x3C00 has exponent 15, which becomes 127
    // and gives 1.0.
    bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
  } else if (mantissa != 0) {
    // Subnormal: normalise into single precision.
    exponent = 113;
    // Shifts until the implicit leading bit appears, lowering the exponent each time. For 0x0001
    // that takes ten shifts, from 113 to 103, giving 2^-24.
    while ((mantissa & 0x400u) == 0) {
      mantissa <<= 1;
      --exponent;
    }
    mantissa &= 0x3FFu;
    bits = sign | (exponent << 23) | (mantissa << 13);
  } else {
    bits = sign;
  }
  float f = 0.0f;
  // Copying the bytes reinterprets the bits without breaking the aliasing rules.
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

}  // namespace ryn
