#pragma once

// Little CMS helpers shared by the colour library's sources (never included outside it): a
// context with its own error handler, and a guard that closes a profile.

#include <lcms2.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace ryn {

// Messages that Little CMS reports through one context. The handler runs inside Little CMS, so
// it must not let an exception escape.
struct ContextErrors {
  std::mutex mutex;  // free functions and converters never share a context; this guards the
                     // rare case of Little CMS reporting from a helper thread
  std::string last_message;
  std::uint64_t count = 0;
};

inline void log_error_handler(cmsContext context, cmsUInt32Number /*code*/, const char* text) {
  auto* errors = static_cast<ContextErrors*>(cmsGetContextUserData(context));
  if (errors == nullptr) return;
  try {
    std::lock_guard<std::mutex> lock(errors->mutex);
    errors->last_message = text != nullptr ? text : "";
    ++errors->count;
  } catch (...) {
  }
}

// A Little CMS context with its own error handler; deleted with the object.
class IccContext {
 public:
  IccContext() : context_(cmsCreateContext(nullptr, &errors_)) {
    if (context_ != nullptr) cmsSetLogErrorHandlerTHR(context_, log_error_handler);
  }
  ~IccContext() {
    if (context_ != nullptr) cmsDeleteContext(context_);
  }
  IccContext(const IccContext&) = delete;
  IccContext& operator=(const IccContext&) = delete;

  cmsContext get() const { return context_; }
  std::uint64_t error_count() {
    std::lock_guard<std::mutex> lock(errors_.mutex);
    return errors_.count;
  }
  std::string last_message() {
    std::lock_guard<std::mutex> lock(errors_.mutex);
    return errors_.last_message;
  }

 private:
  ContextErrors errors_;
  cmsContext context_;
};

// Closes a profile when it goes out of scope unless released.
class ProfileGuard {
 public:
  explicit ProfileGuard(cmsHPROFILE profile) : profile_(profile) {}
  ~ProfileGuard() {
    if (profile_ != nullptr) cmsCloseProfile(profile_);
  }
  ProfileGuard(const ProfileGuard&) = delete;
  ProfileGuard& operator=(const ProfileGuard&) = delete;
  cmsHPROFILE get() const { return profile_; }
  cmsHPROFILE release() {
    cmsHPROFILE p = profile_;
    profile_ = nullptr;
    return p;
  }

 private:
  cmsHPROFILE profile_;
};

// Bytes of one pixel in a Little CMS format (a sample size of 0 means double).
inline std::size_t icc_format_pixel_bytes(cmsUInt32Number format) {
  const std::size_t sample = T_BYTES(format) == 0 ? 8 : T_BYTES(format);
  return (T_CHANNELS(format) + T_EXTRA(format)) * sample;
}

// Opens profile bytes (at most kIccProfileSizeCap) in `context`, after checking that no LUT tag
// declares a colour table larger than the tag; null when Little CMS does not open them.
cmsHPROFILE open_icc_profile_from_memory(cmsContext context,
                                         const std::vector<std::uint8_t>& bytes);

}  // namespace ryn
