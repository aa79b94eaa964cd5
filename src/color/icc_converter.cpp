/*
 * Converts 8-bit RGB or CMYK pixels to an output profile's 4 to 12 ink channels through Little
 * CMS, and answers questions about such a profile: its channel names and its total ink limit.
 * Profile files are read whole into memory, size-checked and screened for oversized colour tables
 * before Little CMS parses them. IccConverter keeps one context, two profiles and one transform; a
 * create call must succeed before transform() converts anything. Little CMS errors are noticed by
 * comparing the context's error count before and after a call. rgb_to_cmyk_naive works without
 * profiles.
 */
#include "color/icc_converter.h"

#include <fcntl.h>
#include <lcms2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "color/icc_internal.h"
#include "core/logger.h"
#include "core/platform_paths.h"

namespace ryn {
namespace {

// Passed to cmsCreateTransformTHR when use_bpc is set; the same bit as Little CMS's
// cmsFLAGS_BLACKPOINTCOMPENSATION.
constexpr cmsUInt32Number kFlagBlackPointCompensation = 0x2000;

void set_error(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

// ICC files store numbers with the high byte first: 00 00 00 84 reads as 132. The casts come
// before the shifts because a promoted int would overflow at << 24 for bytes of 0x80 and above.
std::uint32_t be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// Bytes the colour table of a LUT tag declares (its grid points to the power of its inputs,
// times its outputs and entry size), or 0 for other tag types. Little CMS allocates and clears
// the table from these header values before it reads the data, so a tag of a few bytes could
// make it clear hundreds of megabytes for every reader of the profile.
std::uint64_t declared_lut_table_bytes(const std::uint8_t* tag, std::uint64_t size) {
  // The fixed fields read below end at byte 27, the last byte of the offset at tag + 24.
  if (size < 32) return 0;
  const std::uint32_t type = be32(tag);
  const unsigned inputs = tag[8];
  const unsigned outputs = tag[9];
  std::uint64_t entries = 0;
  std::uint64_t entry_bytes = 0;
  if (type == 0x6D667431u || type == 0x6D667432u) {  // 'mft1', 'mft2': one grid size
    entries = 1;
    // Stopping once entries passes 2^40 keeps the product below 2^48, so the final multiplication
    // by at most 255 outputs and 2 bytes cannot overflow. Example: 4 inputs with 17 grid points
    // and 4 two-byte outputs give 83521 * 4 * 2 = 668168 bytes.
    for (unsigned i = 0; i < inputs && entries <= (1ull << 40); ++i) entries *= tag[10];
    entry_bytes = type == 0x6D667431u ? 1 : 2;
  } else if (type == 0x6D414220u || type == 0x6D424120u) {  // 'mAB ', 'mBA ': per-input grid
    const std::uint64_t at = be32(tag + 24);
    // Offset 0 means the tag has no colour table. The table header is 20 bytes: 16 grid sizes, the
    // entry size at byte 16 and padding, so more than 16 inputs would index past the grid sizes.
    if (at == 0 || inputs > 16 || at + 20 > size) return 0;
    entries = 1;
    for (unsigned i = 0; i < inputs && entries <= (1ull << 40); ++i) entries *= tag[at + i];
    entry_bytes = tag[at + 16] == 1 ? 1 : 2;
  } else {
    return 0;
  }
  return entries * outputs * entry_bytes;
}

// Every LUT tag's colour table fits inside the tag's own data (a profile whose table does not
// cannot be read anyway).
bool lut_tables_fit(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < 132) return true;  // Little CMS refuses it itself
  const std::uint64_t count = be32(bytes.data() + 128);
  // The directory starts after the 128-byte header and the 4-byte count, with 12 bytes per tag.
  // The count comes from the file, so the second condition ends the loop at the last entry that
  // lies wholly inside the data.
  for (std::uint64_t i = 0; i < count && 132 + 12 * (i + 1) <= bytes.size(); ++i) {
    const std::uint8_t* entry = bytes.data() + 132 + 12 * i;
    const std::uint64_t offset = be32(entry + 4);
    if (offset >= bytes.size()) continue;
    // A tag that claims to run past the end of the file is measured by the bytes really there.
    const std::uint64_t size = std::min<std::uint64_t>(be32(entry + 8), bytes.size() - offset);
    if (declared_lut_table_bytes(bytes.data() + offset, size) > size) return false;
  }
  return true;
}

// Reads and opens an output profile, or fails with "Cannot open output profile: " + path.
cmsHPROFILE open_profile_file(cmsContext context, const std::string& path,
                              const std::string& prefix, std::string* error) {
  std::vector<std::uint8_t> bytes;
  std::string reader_error;
  if (!read_icc_profile_file(path, bytes, &reader_error)) {
    // The prefix tells the user which profile failed, since callers pass different ones for RGB
    // input, CMYK input and output. The reader's reason follows the path when there is one.
    std::string text = prefix + path;
    if (!reader_error.empty()) text += ": " + reader_error;
    set_error(error, std::move(text));
    return nullptr;
  }
  // The local buffer may go away on return because Little CMS copies the memory block. The caller
  // owns the returned handle.
  cmsHPROFILE profile = open_icc_profile_from_memory(context, bytes);
  if (profile == nullptr) set_error(error, prefix + path);
  return profile;
}

}  // namespace

// Returns null without an error text, so callers word their own. The table check has to run before
// Little CMS sees the bytes, and the 32-bit cast relies on the size cap fitting in 32 bits.
cmsHPROFILE open_icc_profile_from_memory(cmsContext context,
                                         const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty() || bytes.size() > kIccProfileSizeCap) return nullptr;
  if (!lut_tables_fit(bytes)) return nullptr;
  return cmsOpenProfileFromMemTHR(context, bytes.data(),
                                  static_cast<cmsUInt32Number>(bytes.size()));
}

// Returns 0 for a channel count outside 4 to 12, the same range that profile_channel_names
// accepts.
std::uint32_t icc_output_format_for_channels(int channel_count) {
  switch (channel_count) {
    case 4:
      return TYPE_CMYK_8;
    case 5:
      return TYPE_CMYK5_8;
    case 6:
      return TYPE_CMYK6_8;
    case 7:
      return TYPE_CMYK7_8;
    case 8:
      return TYPE_CMYK8_8;
    case 9:
      return TYPE_CMYK9_8;
    case 10:
      return TYPE_CMYK10_8;
    case 11:
      return TYPE_CMYK11_8;
    case 12:
      return TYPE_CMYK12_8;
    default:
      return 0;
  }
}

// These two constants are handed to Little CMS unchanged as pixel formats, so they must equal its
// own values.
static_assert(kIccFormatRgb8 == TYPE_RGB_8 && kIccFormatCmyk8 == TYPE_CMYK_8);

// The index counts from 0 but the label from 1: index 4 gives "Profile channel 5".
std::string default_profile_channel_name(int index) {
  static const char* const kProcess[] = {"C", "M", "Y", "K"};
  if (index >= 0 && index < 4) return kProcess[index];
  return "Profile channel " + std::to_string(index + 1);
}

// On every failure bytes is left empty, so a caller never sees part of a profile.
bool read_icc_profile_file(const std::string& path, std::vector<std::uint8_t>& bytes,
                           std::string* error) {
  bytes.clear();
  if (path.empty()) {
    set_error(error, "path is empty");
    return false;
  }
  std::error_code ec;
  const std::filesystem::path fs_path(path);
  if (!std::filesystem::is_regular_file(fs_path, ec)) {
    set_error(error, "file does not exist or is not a regular file");
    return false;
  }
  const std::uintmax_t size = std::filesystem::file_size(fs_path, ec);
  if (ec) {
    set_error(error, "cannot determine file size: " + system_error_text(ec.value()));
    return false;
  }
  if (size == 0) {
    set_error(error, "profile file is empty");
    return false;
  }
  if (size > kIccProfileSizeCap) {
    set_error(error, "profile file exceeds size cap (" + std::to_string(size) + " bytes > " +
                         std::to_string(kIccProfileSizeCap) + ")");
    return false;
  }
  // O_NONBLOCK keeps the open from hanging if the path has become a FIFO; it does not change reads
  // of a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    set_error(error, "cannot open file");
    return false;
  }
  struct stat st {};
  // The path may have been swapped for something else since the checks above.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    set_error(error, "cannot open file");
    return false;
  }
  // The size was taken before the open. A file that has grown since is read up to the old size;
  // one that has shrunk hits end of file early and is reported as incomplete.
  bytes.resize(static_cast<std::size_t>(size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (done < bytes.size()) {
    bytes.clear();
    set_error(error, "cannot read complete profile file");
    return false;
  }
  return true;
}

// Fills info with exactly one name per channel. A missing colorant table is no error: the default
// names stay and the result is still true.
bool profile_channel_names(IccProfileHandle profile, ProfileChannelInfo& info, std::string* error) {
  info = ProfileChannelInfo{};
  if (profile == nullptr) {
    set_error(error, "Invalid profile");
    return false;
  }
  const cmsInt32Number n = cmsChannelsOfColorSpace(cmsGetColorSpace(profile));
  if (n < 4 || n > 12) {
    set_error(error, "Output profile channel count is not supported: " + std::to_string(n));
    return false;
  }
  info.channel_count = n;
  for (int i = 0; i < n; ++i) info.names.push_back(default_profile_channel_name(i));
  const cmsNAMEDCOLORLIST* table = nullptr;
  // The second tag is tried when the first is absent or cannot be read. The table belongs to the
  // profile, so it is not freed here and must not be used after the profile closes.
  for (cmsTagSignature tag : {cmsSigColorantTableOutTag, cmsSigColorantTableTag}) {
    if (!cmsIsTag(profile, tag)) continue;
    table = static_cast<const cmsNAMEDCOLORLIST*>(cmsReadTag(profile, tag));
    if (table != nullptr) break;
  }
  if (table == nullptr) return true;
  const cmsUInt32Number entries = cmsNamedColorCount(table);
  // The table may be shorter or longer than the channel list. With 6 channels and 4 entries, the
  // last two keep "Profile channel 5" and "Profile channel 6".
  const cmsUInt32Number limit = std::min<cmsUInt32Number>(static_cast<cmsUInt32Number>(n), entries);
  for (cmsUInt32Number i = 0; i < limit; ++i) {
    // cmsNamedColorInfo takes no buffer length; 256 is the library's own limit for a colour name
    // (cmsMAX_PATH).
    char name[256] = {};
    if (!cmsNamedColorInfo(table, i, name, nullptr, nullptr, nullptr, nullptr)) continue;
    name[sizeof name - 1] = '\0';
    if (name[0] == '\0') continue;
    info.names[i] = name;
    info.names_from_profile = true;
  }
  return true;
}

bool output_profile_channel_info(const std::string& path, ProfileChannelInfo& info,
                                 std::string* error) {
  info = ProfileChannelInfo{};
  // Declared before the guard so that it is destroyed after it: the profile must close while its
  // context still exists.
  IccContext context;
  ProfileGuard profile(
      open_profile_file(context.get(), path, "Cannot open output profile: ", error));
  if (profile.get() == nullptr) return false;
  return profile_channel_names(profile.get(), info, error);
}

// The result is the sum of the ink percentages over the channels, so values above 100 are normal.
// tac stays 0 on every failure.
bool output_profile_tac(const std::string& path, double& tac, std::string* error) {
  tac = 0.0;
  IccContext context;
  ProfileGuard profile(
      open_profile_file(context.get(), path, "Cannot open output profile: ", error));
  if (profile.get() == nullptr) return false;
  // cmsDetectTAC gives 0 for other device classes; testing first lets the message name the real
  // cause.
  if (cmsGetDeviceClass(profile.get()) != cmsSigOutputClass) {
    set_error(error, "Profile is not an output profile: " + path);
    return false;
  }
  const double value = cmsDetectTAC(profile.get());
  if (!std::isfinite(value) || !(value > 0.0)) {
    set_error(error, "Profile TAC is unavailable: " + path);
    return false;
  }
  tac = value;
  return true;
}

namespace {

// ceil(2^32 / m) for m = 1..255 (0 unused). For n < 2^16, (n * it) >> 32 is exactly n / m
// rounded down: the product overshoots n / m by less than n / 2^32 < 1/255, which cannot reach
// the next whole number.
constexpr std::array<std::uint64_t, 256> kReciprocals = [] {
  std::array<std::uint64_t, 256> r{};
  // Adding m - 1 rounds the division up: m = 3 gives 1431655766. The largest numerator used below
  // is 255 * 255 + 127 = 65152, which stays under the 2^16 bound.
  for (std::uint64_t m = 1; m < 256; ++m) r[m] = ((std::uint64_t{1} << 32) + m - 1) / m;
  return r;
}();

}  // namespace

// Full grey replacement: K is 255 minus the largest component, and the inks are scaled by that
// component. RGB (200, 100, 50) gives C 0, M 25600 / 200 = 128, Y 38350 / 200 = 191 and K 55.
// Greys use K alone. The buffers must not overlap, as four bytes are written for three read.
void rgb_to_cmyk_naive(const std::uint8_t* rgb, std::uint8_t* cmyk, std::size_t pixel_count) {
  for (std::size_t i = 0; i < pixel_count; ++i) {
    const unsigned r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
    const unsigned m = std::max({r, g, b});
    std::uint8_t* out = cmyk + 4 * i;
    // ((m - v) * 255 + m / 2) / m, the half rounding up; m = 0 gives 0 (its reciprocal is 0).
    const std::uint64_t inv = kReciprocals[m];
    const unsigned h = m / 2;
    out[0] = static_cast<std::uint8_t>((((m - r) * 255 + h) * inv) >> 32);
    out[1] = static_cast<std::uint8_t>((((m - g) * 255 + h) * inv) >> 32);
    out[2] = static_cast<std::uint8_t>((((m - b) * 255 + h) * inv) >> 32);
    out[3] = static_cast<std::uint8_t>(255 - m);
  }
}

// The handles are raw and are released by reset(), not by this struct. They live in context, which
// therefore has to outlast them.
struct IccConverter::State {
  IccContext context;
  cmsHPROFILE input = nullptr;
  cmsHPROFILE output = nullptr;
  cmsHTRANSFORM transform = nullptr;
  int output_channels = 4;
  // Bytes per pixel of the transform's formats (3 for RGB, 4 for CMYK input; the output
  // channel count for the derived output formats).
  std::size_t input_pixel_bytes = 0;
  std::size_t output_pixel_bytes = 0;
};

IccConverter::IccConverter() : state_(std::make_unique<State>()) {}

// Runs before state_ is destroyed, so the handles are closed while the context is still alive.
IccConverter::~IccConverter() { reset(); }

// Can be called repeatedly, as closed handles are set to null. The context is kept, so its last
// message and error count survive a reset.
void IccConverter::reset() {
  State& s = *state_;
  if (s.transform != nullptr) cmsDeleteTransform(s.transform);
  if (s.input != nullptr) cmsCloseProfile(s.input);
  if (s.output != nullptr) cmsCloseProfile(s.output);
  s.transform = nullptr;
  s.input = nullptr;
  s.output = nullptr;
  s.output_channels = 4;
  s.input_pixel_bytes = 0;
  s.output_pixel_bytes = 0;
}

bool IccConverter::has_transform() const { return state_->transform != nullptr; }

int IccConverter::output_channel_count() const { return state_->output_channels; }

std::string IccConverter::last_icc_message() const { return state_->context.last_message(); }

// Opens the profile in this converter's context. The caller owns the handle until it passes it to
// create_transform.
IccProfileHandle IccConverter::open_profile_from_memory(const std::vector<std::uint8_t>& bytes) {
  return open_icc_profile_from_memory(state_->context.get(), bytes);
}

bool IccConverter::create_transform(IccProfileHandle input_profile, IccProfileHandle output_profile,
                                    std::uint32_t input_format, std::uint32_t output_format,
                                    const IccSettings& settings, std::string* error) {
  // Ownership of both handles passes here at once, so they are closed on failure too and the
  // caller must not close them. They must be two different handles, because each is closed
  // separately.
  ProfileGuard input(input_profile);
  ProfileGuard output(output_profile);
  // The previous transform is dropped before the new one is tried; after any failure here
  // has_transform() is false.
  reset();
  if (input.get() == nullptr || output.get() == nullptr) {
    set_error(error, "Invalid profile");
    return false;
  }
  ProfileChannelInfo info;
  if (!profile_channel_names(output.get(), info, error)) return false;
  // Format 0 asks for the 8-bit format that matches the profile's channel count.
  if (output_format == 0) output_format = icc_output_format_for_channels(info.channel_count);
  const cmsUInt32Number flags = settings.use_bpc ? kFlagBlackPointCompensation : 0;
  State& s = *state_;
  const std::uint64_t errors_before = s.context.error_count();
  cmsHTRANSFORM transform =
      cmsCreateTransformTHR(s.context.get(), input.get(), input_format, output.get(), output_format,
                            static_cast<cmsUInt32Number>(settings.intent), flags);
  if (transform == nullptr) {
    // The stored message may date from an earlier call, so it is logged only if this call raised
    // the count.
    if (s.context.error_count() != errors_before) {
      Logger::warn("IccConverter: Little CMS: ", s.context.last_message());
    }
    set_error(error, "cmsCreateTransform failed");
    return false;
  }
  s.transform = transform;
  // Released only once the transform exists; until then the guards close the profiles on each
  // early return.
  s.input = input.release();
  s.output = output.release();
  s.output_channels = info.channel_count;
  s.input_pixel_bytes = icc_format_pixel_bytes(input_format);
  s.output_pixel_bytes = icc_format_pixel_bytes(output_format);
  return true;
}

// An empty input path selects the built-in sRGB profile. If a profile cannot be opened, the
// function returns before create_transform, so an earlier transform remains in place.
bool IccConverter::create_rgb_to_output_transform(const IccSettings& settings, std::string* error) {
  cmsContext context = state_->context.get();
  const bool builtin = settings.input_rgb_profile.empty();
  ProfileGuard input(builtin ? cmsCreate_sRGBProfileTHR(context)
                             : open_profile_file(context, settings.input_rgb_profile,
                                                 "Cannot open input RGB profile: ", error));
  if (input.get() == nullptr) {
    if (builtin) set_error(error, "Cannot open input RGB profile: sRGB");
    return false;
  }
  ProfileGuard output(
      open_profile_file(context, settings.output_profile, "Cannot open output profile: ", error));
  if (output.get() == nullptr) return false;
  if (!create_transform(input.release(), output.release(), kIccFormatRgb8, 0, settings, error)) {
    return false;
  }
  Logger::info("IccConverter: RGB->output [",
               builtin ? std::string("sRGB") : settings.input_rgb_profile, " -> ",
               settings.output_profile, ", ", output_channel_count(), " channels]");
  return true;
}

bool IccConverter::create_cmyk_to_output_transform(const IccSettings& settings,
                                                   std::string* error) {
  if (settings.input_cmyk_profile.empty()) {
    set_error(error, "Input CMYK profile not specified");
    return false;
  }
  cmsContext context = state_->context.get();
  ProfileGuard input(open_profile_file(context, settings.input_cmyk_profile,
                                       "Cannot open input CMYK profile: ", error));
  if (input.get() == nullptr) return false;
  // The transform reads four bytes per pixel as CMYK, so a profile of another colour space is
  // refused before the output profile is opened.
  if (cmsGetColorSpace(input.get()) != cmsSigCmykData) {
    set_error(error, "Input profile is not CMYK: " + settings.input_cmyk_profile);
    return false;
  }
  ProfileGuard output(
      open_profile_file(context, settings.output_profile, "Cannot open output profile: ", error));
  if (output.get() == nullptr) return false;
  if (!create_transform(input.release(), output.release(), kIccFormatCmyk8, 0, settings, error)) {
    return false;
  }
  Logger::info("IccConverter: CMYK->output [", settings.input_cmyk_profile, " -> ",
               settings.output_profile, ", ", output_channel_count(), " channels]");
  return true;
}

// Returns false for zero pixels as well, without logging. The caller supplies buffers of
// pixel_count times the pixel size of each format.
bool IccConverter::transform(const std::uint8_t* input, std::uint8_t* output,
                             std::size_t pixel_count) {
  State& s = *state_;
  if (s.transform == nullptr || pixel_count == 0 || input == nullptr || output == nullptr) {
    return false;
  }
  // cmsDoTransform returns nothing, so a raised error count is the only sign of failure. The
  // output may then already be partly written.
  const std::uint64_t errors_before = s.context.error_count();
  // cmsDoTransform takes a 32-bit count; larger requests go in pieces.
  constexpr std::size_t kMaxChunk = 1u << 30;
  std::size_t done = 0;
  while (done < pixel_count) {
    // For 2^30 + 5 pixels the loop makes two calls, of 2^30 and 5 pixels; the offsets are in
    // bytes, hence the per-pixel sizes.
    const std::size_t n = std::min(kMaxChunk, pixel_count - done);
    cmsDoTransform(s.transform, input + done * s.input_pixel_bytes,
                   output + done * s.output_pixel_bytes, static_cast<cmsUInt32Number>(n));
    done += n;
  }
  if (s.context.error_count() != errors_before) {
    Logger::error("IccConverter: conversion failed: ", s.context.last_message());
    return false;
  }
  return true;
}

}  // namespace ryn
