// Source signatures, per-source locks and the small free rules of the strip compositor.

#include <locale.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/ascii.h"
#include "core/c_locale.h"
#include "rip/pipeline/compositor_internals.h"
#include "rip/pipeline/rip_diagnostics.h"

namespace ryn {
namespace {

// Seconds from the FILETIME epoch to the Unix epoch, added so that mtime becomes a count of 100 ns
// ticks on the FILETIME scale.
constexpr std::int64_t kUnixToFileTimeSeconds = 11644473600LL;

// The C locale keeps the error text inside a signature independent of the process's language.
// strerror_l must not get a null locale, hence the numbered fallback.
std::string c_locale_error_text(int err) {
  const locale_t c = c_locale();
  const char* text = c ? strerror_l(err, c) : nullptr;
  return text ? std::string(text) : "Unknown error " + std::to_string(err);
}

// The byte count before the value keeps the text unambiguous when a value holds a separator
// itself: path "/a|b" is stored as path=4:/a|b| here.
void put_text(std::string& out, const char* name, const std::string& value) {
  out += name;
  out += "=";
  out += std::to_string(value.size());
  out += ":";
  out += value;
  out += "|";
}

}  // namespace

// Only a regular file that stat can read gets valid and identity; the early returns leave a text
// that says why there is none.
SourceSignature StripCompositor::source_signature(const std::string& path,
                                                  std::uint32_t page) const {
  SourceSignature sig;
  std::string norm = path;
  if (access_.normalized_source_path) {
    try {
      norm = access_.normalized_source_path(path);
    } catch (...) {
      norm = path;
    }
  }
  put_text(sig.text, "path", norm);
  sig.text += "page_index=" + std::to_string(page) + "|";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // Copied at once, because later library calls may change errno.
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR || err == ENAMETOOLONG) {
      sig.text += "missing=1:1|";
    } else {
      put_text(sig.text, "probe_error", c_locale_error_text(err));
    }
    return sig;
  }
  if (!S_ISREG(st.st_mode)) {
    // Directories and other non-files have no content size to identify them by.
    put_text(sig.text, "size_error", c_locale_error_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
    return sig;
  }
  // Ticks drop the last two digits of the nanoseconds: 1 s and 250 ns gives 116444736010000002.
  // The identity below keeps the full nanoseconds.
  const std::int64_t ticks =
      (static_cast<std::int64_t>(st.st_mtim.tv_sec) + kUnixToFileTimeSeconds) * 10000000LL +
      static_cast<std::int64_t>(st.st_mtim.tv_nsec) / 100;
  sig.text += "size=" + std::to_string(static_cast<std::uint64_t>(st.st_size)) + "|";
  sig.text += "mtime=" + std::to_string(ticks) + "|";
  std::string fast, error;
  bool ok = false;
  // A missing or failing content probe does not invalidate the signature; its error text takes the
  // place of the content signature.
  if (access_.probe_source) {
    try {
      ok = access_.probe_source(path, fast, error);
    } catch (const std::exception& e) {
      error = e.what();
    }
  } else {
    error = "Content signature is not available.";
  }
  if (ok)
    put_text(sig.text, "fast_sig", fast);
  else
    put_text(sig.text, "fast_sig_unavailable", error);
  sig.valid = true;
  // Built from device and inode without path or page, so two paths to one file share an identity
  // while their texts differ.
  sig.identity = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
                 std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
                 std::to_string(st.st_mtim.tv_nsec);
  return sig;
}

// Callers must accept null, the answer for an invalid signature. The key text includes the page,
// so two pages of one file have different keys.
std::shared_ptr<std::mutex> StripCompositor::source_lock(const SourceSignature& sig) {
  if (!sig.valid) return nullptr;
  return caches_->source_lock(sig.text);
}

// Reads leading digits and returns 0 when they give no usable count: "8x" is 8, "99" is capped to
// 16, " 4" and "0" are 0. Holding v at 1000 keeps a long digit string from overflowing.
std::uint32_t parse_compose_threads(const std::optional<std::string>& text) {
  if (!text) return 0;
  const char* raw = text->c_str();
  std::uint64_t v = 0;
  bool digits = false;
  for (const char* p = raw; is_ascii_digit(*p); ++p) {
    digits = true;
    v = std::min<std::uint64_t>(v * 10 + static_cast<std::uint64_t>(*p - '0'), 1000);
  }
  if (!digits || v == 0) return 0;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, 16));
}

const char* source_kind_name(std::uint32_t kind) {
  switch (kind) {
    case 1:
      return "TIFF";
    case 2:
      return "WIC";
    case 3:
      return "PDF";
    case 4:
      return "Photoshop";
    default:
      return "Unknown";
  }
}

// The small deduction keeps float error from adding a pixel: 0.1f at 300 dpi is 30.0000004 and
// must give 30, not 31. Zero, negative and NaN sizes give 1, and huge ones saturate.
std::uint32_t compose_size(float inches, std::uint32_t resolution) {
  const double v = std::ceil(static_cast<double>(inches) * resolution - 1e-4);
  if (!(v > 0)) return 1;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

std::uint8_t plane_layout_code(const std::vector<std::uint32_t>& ch, bool has_extra) {
  if (has_extra) return 0;
  for (std::uint32_t id : ch)
    if (id >= 5 && id <= 19) return 0;
  if (ch.size() != 5) return 0;
  if (ch == std::vector<std::uint32_t>{3, 0, 1, 2, 4}) return 1;
  if (ch == std::vector<std::uint32_t>{0, 1, 2, 3, 4}) return 2;
  return 0;
}

bool wic_full_load_fits(const std::string& path, const CompositorSourceAccess& access,
                        const RipRefusedOutputOverrides& refused) {
  warn_refused_image_overrides(refused);
  if (!access.probe_metadata) return false;
  try {
    const ItemSourceProbe m = access.probe_metadata(ImageSourceRef{path, 0});
    if (m.kind != 2 || m.width == 0 || m.height == 0) return false;
    const std::uint64_t px = std::uint64_t{m.width} * m.height;
    if (px > UINT64_MAX / 4) return false;
    // Four bytes per pixel must fit in 768 MiB: 16384 x 12288 just fits, one more row does not.
    return px * 4 <= 805306368ull;
  } catch (...) {
    return false;
  }
}

SharedSourceProbeResult shared_source_full_load_probe(const std::vector<const SheetItem*>& items,
                                                      std::uint32_t threads,
                                                      const CompositorSourceAccess& access,
                                                      const RipRefusedOutputOverrides& refused) {
  SharedSourceProbeResult r;
  r.threads = std::max<std::uint32_t>(threads, 1);
  if (items.empty() || !items.front()) return r;
  for (const SheetItem* it : items)
    if (it && is_wic_source_path(it->image_path)) r.uses_wic_sources = true;
  const SheetItem& first = *items.front();
  bool same = true;
  for (const SheetItem* it : items)
    if (!it || it->image_path != first.image_path || it->page_index != first.page_index)
      same = false;
  // Preloading needs one path and page shared by the whole list; a null entry rules it out.
  r.preload =
      same && is_wic_source_path(first.image_path) && wic_full_load_fits(first.image_path, access, refused);
  return r;
}

}  // namespace ryn
