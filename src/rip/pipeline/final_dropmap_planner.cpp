#include "rip/pipeline/final_dropmap_planner.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <locale>
#include <map>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

#include "input/base/source_identity.h"
#include "settings/output_channel.h"

namespace ryn {
namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > kU64Max - b ? kU64Max : a + b;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > kU64Max / a) return kU64Max;
  return a * b;
}

// The field forms of the token and the keys, written in the classic locale.
class FieldWriter {
 public:
  FieldWriter() { out_.imbue(std::locale::classic()); }
  void raw(const std::string& text) { out_ << text; }
  void text(const char* name, const std::string& value) {
    out_ << name << '=' << value.size() << ':' << value << '|';
  }
  template <class Int>
  void integer(const char* name, Int value) {
    out_ << name << '=' << +value << '|';
  }
  void boolean(const char* name, bool value) { out_ << name << '=' << (value ? '1' : '0') << '|'; }
  void real(const char* name, float value) {
    out_ << name << "=0x" << hex32(std::bit_cast<std::uint32_t>(value)) << '|';
  }
  template <class Channels>
  void channel_list(const std::string& name, const Channels& channels) {
    out_ << name << "_count=" << channels.size() << '|';
    std::size_t i = 0;
    for (const auto c : channels) {
      out_ << name << '[' << i++ << "]=" << output_channel_name(static_cast<OutputChannel>(c))
           << '|';
    }
  }
  void dbl(const char* name, double value) {
    std::ostringstream v;
    v.imbue(std::locale::classic());
    v.precision(17);
    v << value;
    out_ << name << '=' << v.str() << '|';
  }
  std::ostream& stream() { return out_; }
  std::string str() const { return out_.str(); }

  static std::string hex32(std::uint32_t bits) {
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08x", bits);
    return buf;
  }

 private:
  std::ostringstream out_;
};

// The ICC variant of the path normalisation: empty stays empty.
std::string normalized_or_unchanged(const std::string& path) {
  try {
    return normalize_source_path(path);
  } catch (...) {
    return path;
  }
}

std::string icc_field(const IccSettings& icc, const std::string& path) {
  return icc.enabled ? icc_profile_identity(path) : std::string("disabled");
}

std::uint64_t estimated_source_pixels(const SheetItem& item, std::uint32_t src_dpi) {
  const double w = item.width_in;
  const double h = item.height_in;
  if (!std::isfinite(w) || !std::isfinite(h) || w <= 0.0 || h <= 0.0) return 0;
  const double d = std::max<std::uint32_t>(src_dpi, 1);
  const double a = std::ceil(w * d);
  const double b = std::ceil(h * d);
  constexpr double kTwo64 = 18446744073709551616.0;
  if (a >= kTwo64 || b >= kTwo64) return kU64Max;
  return saturating_mul(static_cast<std::uint64_t>(a), static_cast<std::uint64_t>(b));
}

void call(const std::function<void()>& hook) {
  if (hook) hook();
}

}  // namespace

void Hash128::add(const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    h1_ = (h1_ ^ p[i]) * 1099511628211ull;
    h2_ = (h2_ ^ p[i]) * 0xC2B2AE3D27D4EB4Full;
    h2_ ^= h2_ >> 29;
  }
}

std::string format_hash128_hex(std::uint64_t first, std::uint64_t second) {
  char buf[33];
  std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(first),
                static_cast<unsigned long long>(second));
  return buf;
}

std::string icc_profile_identity(const std::string& path) {
  if (path.empty()) return "builtin";
  const std::string p = normalized_or_unchanged(path);
  std::ifstream in(std::filesystem::path(p), std::ios::binary);
  if (!in.is_open())
    throw std::runtime_error("Final DropMap context: cannot open ICC profile: " + p);
  Hash128 hash;
  std::uint64_t count = 0;
  std::vector<char> block(65536);
  for (;;) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const std::streamsize got = in.gcount();
    if (got > 0) {
      if (count > kU64Max - static_cast<std::uint64_t>(got))
        throw std::length_error("Final DropMap context: ICC profile size overflow");
      hash.add(block.data(), static_cast<std::size_t>(got));
      count += static_cast<std::uint64_t>(got);
    }
    if (in.eof()) break;
    if (in.fail()) throw std::runtime_error("Final DropMap context: cannot read ICC profile: " + p);
  }
  return p + "#" + std::to_string(count) + "#" + hash.hex();
}

std::string source_file_identity(const std::string& normalized_path) {
  std::error_code ec;
  const std::filesystem::path path(normalized_path);
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return "unavailable";
  const auto time = std::filesystem::last_write_time(path, ec);
  if (ec) return "unavailable";
  std::string signature;
  try {
    if (!probe_source(normalized_path, signature)) signature = "unavailable";
  } catch (...) {
    signature = "unavailable";
  }
  return std::to_string(size) + ":" +
         std::to_string(static_cast<std::int64_t>(time.time_since_epoch().count())) + ":" +
         signature;
}

std::string build_final_dropmap_structural_key(const SheetItem& item,
                                               const std::string& file_identity) {
  FieldWriter w;
  w.raw("final-dropmap-structural-key-v2|");
  w.text("path", normalized_or_unchanged(item.image_path));
  w.text("file", file_identity);
  w.stream() << "page=" << item.page_index << '|' << "crop=" << item.crop.x << ',' << item.crop.y
             << ',' << item.crop.width << ',' << item.crop.height << '|'
             << "rotated=" << (item.rotated ? '1' : '0') << '|';
  w.dbl("rotation_degrees", item.rotation_degrees);
  w.dbl("final_w", item.width_in);
  w.dbl("final_h", item.height_in);
  w.dbl("source_print_w", item.content_width_in);
  w.dbl("source_print_h", item.content_height_in);
  return w.str();
}

std::string build_final_dropmap_render_key(const SheetItem& item, const std::string& file_identity,
                                           const std::string& render_context) {
  FieldWriter w;
  w.raw(build_final_dropmap_structural_key(item, file_identity));
  w.text("render_context", render_context);
  return w.str();
}

std::string build_final_dropmap_render_context(const JobSettings& job, const PrintMode& mode,
                                               const StripCompositorConfig& cc,
                                               const IccSettings& icc, const RipEngine& engine) {
  const RipEngineConfig& ec = engine.config();
  const MaskCache& masks = engine.masks();
  if (ec.src_dpi == 0 || ec.x_dpi == 0 || ec.y_dpi == 0 || ec.n_channels == 0 || cc.src_dpi == 0 ||
      cc.channel_count == 0 || ec.channel_roles.empty() || ec.n_channels > engine.luts().size() ||
      masks.checksum() == 0) {
    throw std::invalid_argument(
        "Final DropMap context: incomplete resolved rendering configuration");
  }
  FieldWriter w;
  w.raw("final-dropmap-render-context-v1|");
  w.text("device_board", device_board_name(job.device.board));
  w.text("print_head", print_head_name(job.device.head));
  w.text("print_mode_id", mode.id);
  w.integer("mode_x_dpi", mode.x_dpi);
  w.integer("mode_y_dpi", mode.y_dpi);
  w.integer("mode_passes", mode.passes);
  w.integer("mode_bit_depth", mode.bits_per_pixel);
  w.integer("compositor_source_dpi", cc.src_dpi);
  w.integer("compositor_channels", cc.channel_count);
  w.channel_list("output_slot", cc.output_channel_map);
  w.integer("white_generation_mode", static_cast<std::int32_t>(cc.white_generation_mode));
  w.boolean("source_choke_enabled", cc.source_choke_enabled);
  w.real("source_choke_amount", cc.white_choke_amount_px_at_300dpi);
  w.integer("source_choke_strategy", cc.source_choke_strategy);
  w.integer("color_resampling", static_cast<std::int32_t>(cc.color_resampling_mode));
  w.boolean("color_linear_light", cc.color_linear_light);
  w.integer("white_resampling", static_cast<std::int32_t>(cc.white_resampling_mode));
  w.boolean("white_ink_limit", cc.white_ink_limit_enabled);
  w.real("white_ink_start", cc.white_ink_start_pct);
  w.real("white_max", cc.white_max_pct);
  w.real("white_min", cc.white_min_pct);
  w.real("color_density_max", cc.color_density_max);
  w.boolean("icc_enabled", icc.enabled);
  w.text("icc_input_rgb", icc_field(icc, icc.input_rgb_profile));
  w.text("icc_input_cmyk", icc_field(icc, icc.input_cmyk_profile));
  w.text("icc_output", icc_field(icc, icc.output_profile));
  w.integer("icc_intent", icc.intent);
  w.boolean("icc_bpc", icc.use_bpc);
  w.stream() << "icc_extra_count=" << icc.output_profile_extra_channel_map.size() << '|';
  for (std::size_t i = 0; i < icc.output_profile_extra_channel_map.size(); ++i) {
    const std::string& entry = icc.output_profile_extra_channel_map[i];
    w.stream() << "icc_extra[" << i << "]=" << entry.size() << ':' << entry << '|';
  }
  w.integer("rip_source_dpi", ec.src_dpi);
  w.integer("rip_x_dpi", ec.x_dpi);
  w.integer("rip_y_dpi", ec.y_dpi);
  w.integer("rip_channels", ec.n_channels);
  w.channel_list("rip_channel", ec.channel_roles);
  w.stream() << "lut_channels=" << ec.linear_lut.size() << '|';
  for (std::size_t i = 0; i < ec.linear_lut.size(); ++i) {
    w.stream() << "lut[" << i << "]_size=" << ec.linear_lut[i].size() << '|';
    for (std::size_t j = 0; j < ec.linear_lut[i].size(); ++j) {
      w.stream() << "lut[" << i << "][" << j << "]=0x"
                 << FieldWriter::hex32(std::bit_cast<std::uint32_t>(ec.linear_lut[i][j])) << '|';
    }
  }
  w.integer("mask_tile_w", masks.tile_w());
  w.integer("mask_tile_h", masks.tile_h());
  w.integer("mask_count", masks.mask_count());
  w.real("mask_sigma", masks.params().sigma);
  w.integer("mask_version", masks.params().version);
  w.integer("mask_content_crc64", masks.checksum());
  // The engine's choke is the plan's decision; the strategy that led to it is in device_choke.
  const WhiteChokeDecision& choke = ec.white_choke;
  w.boolean("device_choke_enabled", choke.device_choke);
  w.real("device_choke_amount", choke.white_choke_amount_px_at_300dpi);
  w.integer("white_choke_algorithm", static_cast<std::int32_t>(choke.mode));
  w.integer("adaptive_min_width", static_cast<std::int32_t>(choke.min_width_dots));
  w.boolean("adaptive_light_protection", choke.light_protection);
  w.real("adaptive_light_threshold", choke.lightness_threshold);
  w.integer("rip_color_resampling", static_cast<std::int32_t>(ec.color_resampling_mode));
  w.integer("rip_white_resampling", static_cast<std::int32_t>(ec.white_resampling_mode));
  w.integer("screening_phase_policy", 1);
  w.integer("phase_derivation_version", 1);
  Hash128 hash;
  hash.add(w.str());
  return "fdm-render-context-v1:" + hash.hex();
}

FinalDropMapPlan plan_final_dropmap_pipeline(const std::vector<SheetItem>& items,
                                             const FinalDropMapPlannerInput& input) {
  FinalDropMapPlan plan;
  if (input.forced_legacy) {
    plan.forced_legacy = true;
    plan.decision_reason = "forced_legacy";
    return plan;
  }
  if (!input.print_locked_policy) {
    plan.decision_reason = "screening_phase_legacy";
    return plan;
  }
  if (input.render_context.empty()) {
    throw std::invalid_argument("Final DropMap planner requires a resolved render context token");
  }
  call(input.cancel_hook);
  plan.planner_ran = true;
  plan.planner_items = items.size();

  struct Group {
    std::uint64_t count = 0;
    std::uint64_t pixels = 0;
    std::uint64_t first = 0;
  };
  std::map<std::string, Group> groups;
  std::vector<std::string> keys;
  keys.reserve(items.size());
  std::unordered_map<std::string, std::string> identities;  // normalised path -> identity
  for (std::size_t i = 0; i < items.size(); ++i) {
    call(input.cancel_hook);
    const SheetItem& item = items[i];
    const std::uint64_t pixels = estimated_source_pixels(item, input.src_dpi);
    plan.estimated_rip_source_pixels = saturating_add(plan.estimated_rip_source_pixels, pixels);
    const std::string path = normalized_or_unchanged(item.image_path);
    auto found = identities.find(path);
    if (found == identities.end())
      found = identities.emplace(path, source_file_identity(path)).first;
    keys.push_back(build_final_dropmap_render_key(item, found->second, input.render_context));
    auto [it, inserted] = groups.try_emplace(keys.back(), Group{0, 0, i});
    (void)inserted;
    it->second.count += 1;
    it->second.pixels = pixels;
    call(input.cancel_hook);
  }
  plan.unique_render_keys = groups.size();
  for (const auto& [key, g] : groups) {
    if (g.count <= 1) continue;
    plan.reusable_groups += 1;
    plan.reusable_placements = saturating_add(plan.reusable_placements, g.count - 1);
    plan.estimated_avoided_source_pixels =
        saturating_add(plan.estimated_avoided_source_pixels, saturating_mul(g.pixels, g.count - 1));
  }
  plan.estimated_copy_bytes = saturating_mul(plan.estimated_avoided_source_pixels,
                                             std::max<std::uint32_t>(input.channel_count, 1));
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto it = groups.find(keys[i]);
    if (it == groups.end())
      throw std::logic_error("Final DropMap planner lost a structural render group");
    plan.placements.push_back({i, it->second.first, it->second.count, keys[i]});
  }
  using Mode = FinalDropMapPipelineMode;
  if (input.annotations_on) {
    plan.resolved_pipeline = Mode::PrintLockedReferenceNoReuse;
    plan.decision_reason = "annotations_require_reference";
  } else if (input.reuse_mode == 1) {
    plan.resolved_pipeline = Mode::PrintLockedReferenceNoReuse;
    plan.decision_reason = "reuse_disabled";
  } else if (plan.reusable_groups == 0) {
    plan.resolved_pipeline = Mode::PrintLockedReferenceNoReuse;
    plan.decision_reason = "no_reusable_groups";
  } else if (input.reuse_mode == 2) {
    plan.resolved_pipeline = Mode::PrintLockedHybridReuse;
    plan.decision_reason = "reuse_enabled_structural_candidate";
  } else if (plan.reusable_placements >= 2) {
    plan.resolved_pipeline = Mode::PrintLockedHybridReuse;
    plan.decision_reason = "auto_structural_candidate";
  } else {
    plan.resolved_pipeline = Mode::PrintLockedReferenceNoReuse;
    plan.decision_reason = "auto_benefit_not_proven";
  }
  plan.rip_pipeline = input.eligible ? plan.resolved_pipeline : Mode::LegacyFullSheet;
  call(input.cancel_hook);
  return plan;
}

}  // namespace ryn
