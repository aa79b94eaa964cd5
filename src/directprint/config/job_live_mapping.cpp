#include "directprint/config/job_live_mapping.h"

#include <algorithm>
#include <set>

namespace ryn::direct_print {

namespace {

template <typename T>
ConfigResult<T> fail(std::string text) {
  return ConfigResult<T>{std::nullopt, std::move(text)};
}

constexpr std::int64_t kInt32Max = 2147483647;

bool fits(std::int64_t v) { return v >= -kInt32Max - 1 && v <= kInt32Max; }

}  // namespace

ConfigResult<DirectPrintEncoderParameters> build_mode_lattice(const DirectPrintProfile& profile,
                                                              const LivePrintExpGraph& g) {
  using R = DirectPrintEncoderParameters;
  R e = profile.encoder;
  if (e.algorithm != "printexp-live-physical-graph-v2") return fail<R>("The selected Direct Print encoder algorithm is not implemented.");
  // 1. CIns banks.
  if (g.c_ins_count < 1) return fail<R>("The active PrintExp mode has an invalid CIns dimension.");
  std::set<std::int32_t> banks;
  for (const PhysicalChannel& c : g.physical_channels) {
    if (c.c_ins < 0 || c.c_ins >= g.c_ins_count) return fail<R>("The active PrintExp mode has a physical channel outside its CIns domain.");
    banks.insert(c.c_ins);
  }
  if (banks.size() != static_cast<std::size_t>(g.c_ins_count))
    return fail<R>("The active PrintExp mode does not contain every declared CIns channel bank.");
  // 2. Pass count.
  const std::int64_t P = g.pass_count;
  if (P != 1 && P != 2 && P != 3 && P != 4 && P != 6 && P != 8 && P != 12)
    return fail<R>("The active PrintExp mode uses unsupported pass count " + std::to_string(P) +
                   "; Direct Print supports 1/2/3/4/6/8/12 pass.");
  // 3. One nozzle count.
  if (g.physical_channels.empty() || g.physical_channels.front().field_3_value < 1)
    return fail<R>("The active PrintExp mode has an invalid physical nozzle count.");
  const std::int64_t N = g.physical_channels.front().field_3_value;
  for (const PhysicalChannel& c : g.physical_channels)
    if (c.field_3_value != N) return fail<R>("The active PrintExp mode mixes incompatible physical nozzle counts.");
  // 4. DPI integration.
  const std::int64_t H = g.phase_count;
  if (g.resolution_family_x_dpi < 1 || g.resolution_family_y_dpi < 1 || g.requested_x_dpi < 1 || g.field_1_value < 1 ||
      g.x_ins_count < 1 || H < 1)
    return fail<R>("The active PrintExp mode has incomplete pass-lattice geometry.");
  if (g.resolution_family_x_dpi % g.requested_x_dpi != 0 || g.resolution_family_y_dpi % g.field_1_value != 0)
    return fail<R>("The active PrintExp mode has a fractional DPI integration lattice.");
  const std::int64_t v = g.resolution_family_y_dpi / g.field_1_value;
  if (v < 1) return fail<R>("The active PrintExp mode has an invalid vertical DPI scale.");
  // 5. Swath, block and advance.
  const std::int64_t swath = N - N % P;
  if (swath < 1) return fail<R>("The active PrintExp pass count cannot form a physical head swath.");
  if ((swath * v) % P != 0) return fail<R>("The active PrintExp mode has a fractional source-row advance.");
  if (N % 4 != 0) return fail<R>("The recovered PrintExp physical block lattice is not integral.");
  const std::int64_t block = N / 4;
  const std::int64_t advance = swath * v / P;
  // 6. Integer domain.
  if (!fits(advance) || !fits(block * v - H) || !fits(block * v + swath) || !fits(N * H) || !fits(H * P - 1))
    return fail<R>("The active PrintExp mode exceeds the recovered encoder integer domain.");
  if (4 * N - 1 >= kInt32Max) return fail<R>("The active PrintExp physical nozzle lattice exceeds the encoder domain.");
  // 7. The live lattice.
  R live = e;
  live.nozzle_rows = static_cast<std::int32_t>(4 * N);
  live.band_rows = static_cast<std::int32_t>(N);
  live.swath_rows = static_cast<std::int32_t>(swath);
  live.advance_rows = static_cast<std::int32_t>(swath / P);
  live.plateau_start_pass = static_cast<std::int32_t>(P - 1);
  live.pass_source_advance = static_cast<std::int32_t>(advance + 1);
  live.pass_source_adjust_every = static_cast<std::int32_t>(H);
  live.pass_source_adjust_rows = static_cast<std::int32_t>(H);
  live.pass_count_guard_rows = static_cast<std::int32_t>(swath / P);
  live.pass_count_tail = static_cast<std::int32_t>(H * P - 1);
  live.base_phase_rows = static_cast<std::int32_t>(block * v + swath);
  live.family1_offset_rows = static_cast<std::int32_t>(block * v - H);
  live.family_stride_rows = static_cast<std::int32_t>(v);
  live.family_wrap_rows = static_cast<std::int32_t>(N * H);
  std::int64_t left = swath;
  for (std::int32_t& piece : live.split_segments) {
    piece = static_cast<std::int32_t>(std::min(left, block));
    left -= piece;
  }
  for (std::int32_t piece : live.split_segments)
    if (piece <= 0 || left != 0)
      return fail<R>("The active PrintExp mode cannot be represented by the recovered physical split blocks.");
  // 8. The qualified mode must equal the profile's reference.
  const DirectPrintReadyFileSpec& rf = profile.ready_file;
  if (static_cast<std::int64_t>(rf.required_x_dpi) == g.resolution_family_x_dpi &&
      static_cast<std::int64_t>(rf.required_y_dpi) == g.resolution_family_y_dpi && static_cast<std::int64_t>(rf.required_pass_mode) == P) {
    const bool same = live.nozzle_rows == e.nozzle_rows && live.band_rows == e.band_rows && live.swath_rows == e.swath_rows &&
                      live.advance_rows == e.advance_rows && live.plateau_start_pass == e.plateau_start_pass &&
                      live.pass_source_advance == e.pass_source_advance &&
                      live.pass_source_adjust_every == e.pass_source_adjust_every &&
                      live.pass_source_adjust_rows == e.pass_source_adjust_rows &&
                      live.pass_count_guard_rows == e.pass_count_guard_rows && live.pass_count_tail == e.pass_count_tail &&
                      live.base_phase_rows == e.base_phase_rows && live.family1_offset_rows == e.family1_offset_rows &&
                      live.family_stride_rows == e.family_stride_rows && live.family_wrap_rows == e.family_wrap_rows &&
                      live.split_segments == e.split_segments;
    if (!same) return fail<R>("The live qualified 720x1800/6-pass lattice differs from the recovered PrintExp reference.");
  }
  return ConfigResult<R>{std::move(live), {}};
}

}  // namespace ryn::direct_print
