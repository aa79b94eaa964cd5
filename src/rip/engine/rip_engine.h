#pragma once

// The screening engine of one RIP run: composed 8-bit channel planes in, 2-bit drop maps out at the
// printer's resolution, with the white choke applied in the device grid.

#include <cstdint>
#include <string>
#include <vector>

#include "rip/engine/choke_context.h"
#include "rip/engine/mask_cache.h"
#include "rip/engine/screening.h"
#include "rip/engine/white_choke_strategy.h"
#include "settings/job_settings_tokens.h"
#include "settings/rip_performance_parallelism.h"

namespace ryn {

struct RipEngineConfig {
  std::uint32_t src_dpi = 300;
  std::uint32_t x_dpi = 720;
  std::uint32_t y_dpi = 1800;
  std::uint32_t n_channels = 6;
  std::vector<std::vector<float>> linear_lut;
  std::uint32_t tile_w = 1024;
  std::uint32_t tile_h = 1024;
  std::uint32_t n_masks = 6;
  float sigma = 1.5f;
  std::uint32_t mask_version = 5;
  std::string mask_dir;
  WhiteChokeDecision white_choke;  // the sheet plan's decision, applied as given
  ResamplingMode color_resampling_mode = ResamplingMode::smooth;
  ResamplingMode white_resampling_mode = ResamplingMode::smooth;
  RowThreadPolicy row_threads;  // the sheet plan's row-loop policy
  std::vector<std::int32_t> channel_roles;
};

// What a choke rule did to one channel's pre-threshold plane (diagnostics).
// The choke parameters are those of the context that was applied.
struct RipStageReport : ChokeParameters {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool applied = false;
  std::string kind;
  std::vector<std::uint8_t> colour_present;
  std::vector<std::uint8_t> protected_pixels;
  std::vector<std::uint8_t> choke_weight;
  std::vector<std::uint8_t> colour_keep;
  std::vector<std::uint8_t> white_present;
  std::vector<std::uint8_t> white_keep;
  std::vector<std::uint8_t> light_protected;
  std::vector<std::uint8_t> pre_threshold;

  void reset() { *this = RipStageReport{}; }

  // Copies the choke parameters and analysis planes of `choke`. The light-protection fields are
  // reported only by the white special path; the standard path leaves them at their defaults.
  void copy_choke_context(const ChokeContext& choke, bool with_light_protection);
};

// Float column table entry: source columns [first, first + count) with weights from `offset`.
struct ColumnSpan {
  std::int32_t first = 0;
  std::int32_t count = 0;
  std::uint64_t offset = 0;
};

struct PlaneRequest;

// Which device rows of a strip a screening call keeps, and storage the result takes over.
struct StripOutput {
  static constexpr std::uint32_t kAllRows = 0xffffffffu;
  std::uint32_t first_row = 0;      // first kept row, counted from the strip's first device row
  std::uint32_t rows = kAllRows;    // rows kept from first_row (kAllRows: to the strip's end)
  DropMap* reuse = nullptr;         // its storage is moved into the result (contents do not matter)
};

class RipEngine {
 public:
  // Working storage one worker reuses across calls; contents on entry do not matter.
  struct ProcessScratch {
    std::vector<float> rows_f32;
    std::vector<float> plane_f32;
    std::vector<float> row_f32;
    std::vector<std::uint32_t> rows_fixed;
    std::vector<std::uint32_t> plane_fixed;
    std::vector<std::uint32_t> row_fixed;
    std::vector<std::uint64_t> accum;
    std::vector<std::vector<std::uint32_t>> bands;  // one band of device rows per row thread
    std::vector<std::vector<std::uint32_t>> source_bands;  // the source rows each band samples
    std::vector<std::uint8_t> edge_mask;  // the edge test of every source pixel of the strip
    std::vector<FixedSpan> columns, row_spans;  // area spans of the device columns and rows
    std::vector<TwoTapSpan> column_taps;  // the columns' spans as weights; empty: some has more
    struct Rows {  // the working rows of one row thread
      std::vector<std::uint8_t> thresholds;
      std::vector<std::uint32_t> values;
      std::vector<std::uint8_t> flags;
      std::vector<std::uint64_t> acc;
    };
    std::vector<Rows> rows;  // one per row thread
  };

  // Throws std::invalid_argument for a zero resolution or channel count; mask cache failures
  // propagate.
  explicit RipEngine(const RipEngineConfig& config);

  const RipEngineConfig& config() const { return cfg_; }
  const std::vector<std::vector<float>>& luts() const { return luts_; }
  const MaskCache& masks() const { return masks_; }
  std::uint32_t mask_count() const { return mask_count_; }

  bool is_white_channel(int ch) const;
  // Whether some channel's linearisation table gives ink for 0, so that a film plane (see
  // process) changes what is screened.
  bool tables_ink_zero() const;
  bool uses_device_domain_choke(int ch, const std::uint8_t* coverage) const;
  bool uses_white_choke(int ch, const ChokeContext* choke) const;

  // Device size of a plane of `width` x `height` source pixels.
  std::uint32_t device_width(std::uint32_t width) const;
  std::uint32_t device_height(std::uint32_t height) const;
  // Device rows [first, end) owned by the strip of `rows` source rows from `y0` of a plane `height` high.
  void strip_device_rows(std::uint32_t rows, std::uint32_t y0, std::uint32_t height,
                         std::uint32_t& first, std::uint32_t& end) const;

  // The float column-sampling cache (not thread-safe: call before parallel work).
  void build_row_sampling(int src_width, int dev_width) const;
  void ensure_row_sampling(int src_width, int dev_width) const;
  void resample_row(const std::uint8_t* src_row, float* dst, int dev_width, int channel) const;
  static void resample_rows_vertical(const float* rows, std::uint32_t row_count, int dev_width,
                                     std::uint32_t dev_row, float ratio, float row_offset, float* dst);

  ChokeContext build_choke_context(const std::uint8_t* coverage, std::uint32_t source_width,
                                   std::uint32_t strip_rows, std::uint32_t strip_y0,
                                   std::uint32_t source_height, const std::uint8_t* protected_mask,
                                   const std::uint8_t* white, const std::uint8_t* light,
                                   std::uint32_t threads = 0,
                                   ChokePlanes planes = ChokePlanes::screening) const;
  // The same into `c`, whose storage is reused (its contents on entry do not matter).
  void rebuild_choke_context(ChokeContext& c, const std::uint8_t* coverage,
                             std::uint32_t source_width, std::uint32_t strip_rows,
                             std::uint32_t strip_y0, std::uint32_t source_height,
                             const std::uint8_t* protected_mask, const std::uint8_t* white,
                             const std::uint8_t* light, std::uint32_t threads = 0,
                             ChokePlanes planes = ChokePlanes::screening) const;

  // `film`, where given, is a plane of the call's source geometry that is 0 where nothing is
  // printed (alpha 0: no plane of the composed sheet asks for ink). A channel gets no ink there
  // whatever its linearisation table gives for 0; elsewhere the table applies as it is.
  DropMap process(const std::uint8_t* src, int width, unsigned height, int channel,
                  const std::uint8_t* coverage = nullptr, RipStageReport* report = nullptr,
                  const ChokeContext* choke = nullptr, ProcessScratch* scratch = nullptr,
                  const std::uint8_t* film = nullptr) const;
  DropMap process_strip(const std::uint8_t* src, int width, unsigned rows, unsigned y0,
                        unsigned height, int channel, const std::uint8_t* coverage = nullptr,
                        RipStageReport* report = nullptr, const ChokeContext* choke = nullptr,
                        ProcessScratch* scratch = nullptr) const;
  DropMap process_strip(const std::uint8_t* src, int width, unsigned rows, unsigned y0,
                        unsigned height, const MaskPhase& phase, int channel,
                        const std::uint8_t* coverage = nullptr, RipStageReport* report = nullptr,
                        const ChokeContext* choke = nullptr, ProcessScratch* scratch = nullptr,
                        const std::uint8_t* film = nullptr) const;

  // The strip's device rows [output.first_row, output.first_row + output.rows) only, screened as
  // process_strip screens them: the rows around them that the choke reads are sampled, the rest
  // of the strip is not screened. Throws std::invalid_argument when the rows leave the strip.
  DropMap process_strip_rows(const std::uint8_t* src, int width, unsigned rows, unsigned y0,
                             unsigned height, int channel, const StripOutput& output,
                             const std::uint8_t* coverage = nullptr,
                             const ChokeContext* choke = nullptr,
                             ProcessScratch* scratch = nullptr,
                             const std::uint8_t* film = nullptr) const;

  std::uint32_t row_threads(std::uint32_t rows, std::uint32_t width) const;

 private:
  DropMap run(const PlaneRequest& request) const;
  DropMap white_special_path(const std::uint8_t* src, std::uint32_t width, std::uint32_t rows,
                             std::uint32_t y0, std::uint32_t height, bool strip,
                             const MaskPhase& phase, int channel, RipStageReport* report,
                             const ChokeContext* choke, const std::uint8_t* film) const;
  void adaptive_analysis(ChokeContext& ctx, std::uint64_t colour_count, std::uint32_t threads) const;

  RipEngineConfig cfg_;
  std::vector<std::vector<float>> luts_;
  std::uint32_t mask_count_ = 6;
  MaskCache masks_;
  mutable std::vector<ColumnSpan> col_spans_;
  mutable std::vector<float> col_weights_;
  mutable int cached_src_width_ = -1;
  mutable int cached_dev_width_ = -1;
};

// One screening call: `rows` source rows from `y0` of a plane `height` rows high and `w` wide
// (the whole plane when whole_plane), screened for `channel` with the mask shifted by `phase`.
struct PlaneRequest {
  const std::uint8_t* src = nullptr;
  std::uint32_t w = 0;
  std::uint32_t rows = 0;
  std::uint32_t y0 = 0;
  std::uint32_t height = 0;
  MaskPhase phase;
  int channel = 0;
  const std::uint8_t* coverage = nullptr;
  RipStageReport* report = nullptr;
  const ChokeContext* choke = nullptr;
  RipEngine::ProcessScratch* scratch = nullptr;
  bool whole_plane = false;
  StripOutput output;
  const std::uint8_t* film = nullptr;  // 0 where nothing is printed (see RipEngine::process)
};

}  // namespace ryn
