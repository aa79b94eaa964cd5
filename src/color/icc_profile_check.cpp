/*
 * Decides whether up to three in-memory profiles can serve their roles, with the plain byte checks
 * first and Little CMS after them. Each fault helper returns a text, where "" means no fault, and
 * check_icc_profile_set turns the first non-empty one into a refusal that names the role. All
 * profiles and transforms of one call share a single IccContext, whose error count and last
 * message show whether Little CMS complained. Transforms are built only after every given profile
 * has passed its own checks.
 */
#include "color/icc_profile_check.h"

#include <array>
#include <cstring>
#include <memory>

#include "color/icc_converter.h"
#include "color/icc_internal.h"
#include "core/byte_order.h"

namespace ryn {
namespace {

// The fixed header, then the tag count; each tag entry is signature, offset and size.
constexpr std::uint64_t kHeaderBytes = 128;
// 128 + 4 = 132, the offset of the first tag entry and the least size a profile may have.
constexpr std::uint64_t kTagTableStart = kHeaderBytes + 4;
constexpr std::uint64_t kTagEntryBytes = 12;
// A tag's data starts with its type signature and four reserved bytes.
constexpr std::uint64_t kTagTypeBytes = 8;
// Pixels converted through each transform the check builds.
constexpr std::size_t kProbePixels = 8;

// A signature as its four characters (trailing blanks dropped), or in hexadecimal when they are
// not all printable.
std::string signature_text(std::uint32_t sig) {
  std::string text;
  // Takes the highest byte first, which is the order of the characters in the file: 0x70727472
  // becomes "prtr".
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>((sig >> shift) & 0xFF);
    // One unprintable byte discards the characters gathered so far and shows the whole signature
    // in hexadecimal, so no control bytes reach a message. Where char is signed, bytes from 0x80
    // up are negative and fail the first comparison; where it is unsigned, they fail the second.
    if (c < 0x20 || c > 0x7E) {
      static const char kHex[] = "0123456789abcdef";
      std::string hex = "0x";
      for (int s = 28; s >= 0; s -= 4) hex.push_back(kHex[(sig >> s) & 0xF]);
      return hex;
    }
    text.push_back(c);
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string quoted(std::uint32_t sig) { return "'" + signature_text(sig) + "'"; }

// What is wrong with the header and tag table as bytes, or "" when nothing is.
std::string tag_table_fault(const std::vector<std::uint8_t>& b) {
  // Must come first: the reads at offsets 36 and 128 below rely on these 132 bytes being there.
  if (b.size() < kTagTableStart) {
    return "it is " + std::to_string(b.size()) +
           " bytes, too small for an ICC header and tag count (132 bytes)";
  }
  if (std::memcmp(b.data() + 36, "acsp", 4) != 0) {
    return "it is not an ICC profile (its header has no 'acsp' signature)";
  }
  // The buffer may be longer than the declared size, but not shorter. Later bounds are tested
  // against the declared size, so whatever passes them also lies inside the buffer.
  const std::uint64_t declared = read_be32(b.data());
  if (declared > b.size() || declared < kTagTableStart) {
    return "its header gives a size of " + std::to_string(declared) + " bytes, the profile has " +
           std::to_string(b.size());
  }
  const std::uint64_t count = read_be32(b.data() + kHeaderBytes);
  if (count == 0) return "it has no tags";
  // Computed in 64 bits, so even the largest 32-bit count cannot wrap. Ten tags end the table at
  // 132 + 12 * 10 = 252, the lowest offset a tag's data may then have.
  const std::uint64_t table_end = kTagTableStart + kTagEntryBytes * count;
  if (table_end > declared) {
    return "its tag table of " + std::to_string(count) + " entries runs past the profile's end (" +
           std::to_string(declared) + " bytes)";
  }
  // The table is known to end within the declared size here, so each 12-byte entry can be read
  // without a further check.
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t* entry = b.data() + kTagTableStart + kTagEntryBytes * i;
    const std::uint32_t sig = read_be32(entry);
    const std::uint64_t offset = read_be32(entry + 4);
    const std::uint64_t size = read_be32(entry + 8);
    if (offset < table_end) {
      return "tag " + quoted(sig) + " overlaps the header or the tag table (offset " +
             std::to_string(offset) + ")";
    }
    // Both values come from 32-bit fields but are added in 64 bits, so a huge offset cannot wrap
    // round to a small sum. A tag that ends exactly at the declared size passes. Tags that share
    // the same data are accepted too.
    if (offset + size > declared) {
      return "tag " + quoted(sig) + " runs past the profile's end (offset " +
             std::to_string(offset) + ", size " + std::to_string(size) + ", the profile has " +
             std::to_string(declared) + " bytes)";
    }
    if (size < kTagTypeBytes) {
      return "tag " + quoted(sig) + " is too small to hold its type (" + std::to_string(size) +
             " bytes)";
    }
  }
  return "";
}

// A profile's header may hold any four bytes as its class or colour space, which are no value of
// Little CMS's enumerations: both are handled as the plain numbers they are.
std::string class_words(std::uint32_t cls) {
  switch (cls) {
    case cmsSigInputClass:
      return "an input ('scnr')";
    case cmsSigDisplayClass:
      return "a display ('mntr')";
    case cmsSigOutputClass:
      return "an output ('prtr')";
    case cmsSigLinkClass:
      return "a device link ('link')";
    case cmsSigColorSpaceClass:
      return "a colour space ('spac')";
    case cmsSigAbstractClass:
      return "an abstract ('abst')";
    case cmsSigNamedColorClass:
      return "a named colour ('nmcl')";
  }
  return "a " + quoted(cls);
}

// Device link, abstract and named colour profiles are left out. The output class is allowed
// because a printer's CMYK profile can also describe incoming CMYK data.
bool is_input_class(std::uint32_t cls) {
  return cls == cmsSigInputClass || cls == cmsSigDisplayClass || cls == cmsSigOutputClass ||
         cls == cmsSigColorSpaceClass;
}

// What keeps an opened profile from its role, or "".
std::string role_fault(cmsHPROFILE profile, IccProfileRole role) {
  // Looks only at the device class and colour space in the header; whether the tags behind them
  // work is left to transform_fault.
  const auto cls = static_cast<std::uint32_t>(cmsGetDeviceClass(profile));
  const auto space = static_cast<std::uint32_t>(cmsGetColorSpace(profile));
  const std::string is = "it is " + class_words(cls) + " profile in " + signature_text(space);
  if (role == IccProfileRole::Output) {
    const cmsInt32Number channels = cmsChannelsOfColorSpace(cmsGetColorSpace(profile));
    // The range is the one icc_output_format_for_channels has formats for, so a profile accepted
    // here gets a non-zero pixel format later.
    if (cls == cmsSigOutputClass && channels >= 4 && channels <= 12) return "";
    return is + "; the output profile must be an output ('prtr') profile of 4 to 12 ink channels";
  }
  const bool rgb = role == IccProfileRole::InputRgb;
  if (space == static_cast<std::uint32_t>(rgb ? cmsSigRgbData : cmsSigCmykData) && is_input_class(cls)) return "";
  return is + "; the " + icc_profile_role_name(role) +
         " must be an input, display, colour space or output profile in " + (rgb ? "RGB" : "CMYK");
}

// Builds the transform and converts a few pixels through it; what went wrong, or "".
std::string transform_fault(IccContext& context, cmsHPROFILE input, cmsUInt32Number input_format,
                            cmsHPROFILE output, cmsUInt32Number output_format,
                            const IccSettings& settings, const std::string& what) {
  // The count only grows, so comparing it with this snapshot separates the errors of this
  // transform from those reported earlier in the same context, such as while a profile was opened.
  const std::uint64_t errors_before = context.error_count();
  const cmsUInt32Number flags = settings.use_bpc ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0;
  cmsHTRANSFORM transform =
      cmsCreateTransformTHR(context.get(), input, input_format, output, output_format,
                            static_cast<cmsUInt32Number>(settings.intent), flags);
  if (transform != nullptr) {
    // Sized from the pixel formats, since the output may be ink channels or 16-bit Lab: 8 pixels
    // take 24 bytes in RGB_8 and 48 in Lab_16.
    std::vector<std::uint8_t> in(kProbePixels * icc_format_pixel_bytes(input_format));
    // Steps of 37 modulo 256 give varied channel values: 0, 37, 74 and so on, with the eighth byte
    // wrapping from 259 to 3.
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>(i * 37);
    std::vector<std::uint8_t> out(kProbePixels * icc_format_pixel_bytes(output_format));
    // cmsDoTransform returns nothing, so an error during the conversion shows only in the
    // context's error count.
    cmsDoTransform(transform, in.data(), out.data(), kProbePixels);
    cmsDeleteTransform(transform);
  }
  // A transform that was built still counts as a fault when Little CMS reported an error while
  // building or running it.
  if (transform != nullptr && context.error_count() == errors_before) return "";
  std::string text = "Little CMS cannot build the transform " + what;
  // The message is added only when this call raised a new error; otherwise it could be left over
  // from an earlier step.
  if (context.error_count() != errors_before) text += " (" + context.last_message() + ")";
  return text;
}

// Returns false in every case so that callers can return its result directly; the reason is
// dropped when the caller passed no refusal.
bool refuse(IccProfileRefusal* refusal, IccProfileRole role, std::string reason) {
  if (refusal != nullptr) *refusal = {role, std::move(reason)};
  return false;
}

}  // namespace

const char* icc_profile_role_name(IccProfileRole role) {
  switch (role) {
    case IccProfileRole::InputRgb:
      return "input RGB profile";
    case IccProfileRole::InputCmyk:
      return "input CMYK profile";
    case IccProfileRole::Output:
      break;
  }
  return "output profile";
}

bool check_icc_profile_set(const IccProfileSet& set, const IccSettings& settings,
                           IccProfileRefusal* refusal) {
  // Declared before the profile guards so that it is destroyed after them: the profiles must be
  // closed while their context still exists.
  IccContext context;
  struct Member {
    IccProfileRole role;
    const std::vector<std::uint8_t>* bytes;
    // Held by pointer because ProfileGuard can be neither copied nor moved; stays null for a role
    // without bytes.
    std::unique_ptr<ProfileGuard> profile;
  };
  std::array<Member, 3> members = {Member{IccProfileRole::InputRgb, set.input_rgb, nullptr},
                                   Member{IccProfileRole::InputCmyk, set.input_cmyk, nullptr},
                                   Member{IccProfileRole::Output, set.output, nullptr}};
  // The array order decides which fault is reported first, and the indexes 0, 1 and 2 below depend
  // on it.
  for (Member& m : members) {
    if (m.bytes == nullptr) continue;
    // Runs before Little CMS gets the bytes, so a damaged table is refused with a precise reason.
    std::string fault = tag_table_fault(*m.bytes);
    if (!fault.empty()) return refuse(refusal, m.role, std::move(fault));
    m.profile =
        std::make_unique<ProfileGuard>(open_icc_profile_from_memory(context.get(), *m.bytes));
    if (m.profile->get() == nullptr) {
      const std::string why = context.last_message();
      return refuse(refusal, m.role,
                    "Little CMS cannot open it" + (why.empty() ? std::string() : " (" + why + ")"));
    }
    fault = role_fault(m.profile->get(), m.role);
    if (!fault.empty()) return refuse(refusal, m.role, std::move(fault));
  }
  // Borrowed handles: the guards in members keep ownership and close the profiles on every return
  // path.
  const cmsHPROFILE rgb = members[0].profile ? members[0].profile->get() : nullptr;
  const cmsHPROFILE cmyk = members[1].profile ? members[1].profile->get() : nullptr;
  const cmsHPROFILE output = members[2].profile ? members[2].profile->get() : nullptr;
  std::string fault;
  if (output != nullptr) {
    // What the RIP converts with: RGB items from the input RGB profile or sRGB, CMYK items from
    // the input CMYK profile, into the output profile's own channels.
    const cmsUInt32Number output_format =
        icc_output_format_for_channels(cmsChannelsOfColorSpace(cmsGetColorSpace(output)));
    // The sRGB transform is tried even when the set has an input RGB profile. As sRGB is built in,
    // a failure is put down to the output profile; once it has passed, a failure with an input
    // profile is put down to that input.
    const ProfileGuard srgb(cmsCreate_sRGBProfileTHR(context.get()));
    fault = transform_fault(context, srgb.get(), TYPE_RGB_8, output, output_format, settings,
                            "from the built-in sRGB profile into it");
    if (!fault.empty()) return refuse(refusal, IccProfileRole::Output, std::move(fault));
    if (rgb != nullptr) {
      fault = transform_fault(context, rgb, TYPE_RGB_8, output, output_format, settings,
                              "from it into the output profile");
      if (!fault.empty()) return refuse(refusal, IccProfileRole::InputRgb, std::move(fault));
    }
    if (cmyk != nullptr) {
      fault = transform_fault(context, cmyk, TYPE_CMYK_8, output, output_format, settings,
                              "from it into the output profile");
      if (!fault.empty()) return refuse(refusal, IccProfileRole::InputCmyk, std::move(fault));
    }
    return true;
  }
  // With no output profile, Lab stands in as the destination so that each input is still
  // exercised. The null white point selects Little CMS's default, D50.
  const ProfileGuard lab(cmsCreateLab4ProfileTHR(context.get(), nullptr));
  if (rgb != nullptr) {
    fault = transform_fault(context, rgb, TYPE_RGB_8, lab.get(), TYPE_Lab_16, settings,
                            "from it into Lab");
    if (!fault.empty()) return refuse(refusal, IccProfileRole::InputRgb, std::move(fault));
  }
  if (cmyk != nullptr) {
    fault = transform_fault(context, cmyk, TYPE_CMYK_8, lab.get(), TYPE_Lab_16, settings,
                            "from it into Lab");
    if (!fault.empty()) return refuse(refusal, IccProfileRole::InputCmyk, std::move(fault));
  }
  // A set with no profiles at all also ends here and is accepted.
  return true;
}

}  // namespace ryn
