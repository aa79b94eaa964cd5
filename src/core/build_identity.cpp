/*
 * Reports which build is running, from three QELVO_ macros that the build may define, plus a fixed
 * platform and the compiled architecture. The macro texts are trimmed and given a fallback before
 * build_identity gathers them, and build_identity_json escapes the result into one line.
 */
#include "core/build_identity.h"

#include "core/ascii.h"

#ifndef QELVO_VERSION
#define QELVO_VERSION "0.1.8"
#endif
#ifndef QELVO_BUILD_ID
#define QELVO_BUILD_ID "1222"
#endif
#ifndef QELVO_CHANNEL
#define QELVO_CHANNEL "stable"
#endif

namespace ryn {
namespace {

std::string or_fallback(std::string value, const char* fallback) { return value.empty() ? std::string(fallback) : value; }

const char* platform_arch() {
#if defined(__aarch64__)
  return "arm64";
#else
  return "x64";
#endif
}

}  // namespace

std::string trim_whitespace(std::string_view text) {
  return std::string(trim_ascii_space(text));
}

// The "0.1.0" applies when the macro is defined but blank; an undefined macro has already become
// "0.1.8" above.
std::string app_version_string() { return or_fallback(trim_whitespace(QELVO_VERSION), "0.1.0"); }

std::string app_build_id() { return or_fallback(trim_whitespace(QELVO_BUILD_ID), "dev"); }

std::string app_release_channel() {
  std::string channel = to_ascii_lower(trim_whitespace(QELVO_CHANNEL));
  return or_fallback(std::move(channel), "stable");
}

BuildIdentity build_identity() {
  return BuildIdentity{app_version_string(), app_build_id(), app_release_channel(), "linux", platform_arch()};
}

std::string build_identity_json() {
  const BuildIdentity id = build_identity();
  return "{\"version\":\"" + json_escape(id.version) + "\",\"build_id\":\"" + json_escape(id.build_id) +
         "\",\"channel\":\"" + json_escape(id.channel) + "\",\"platform\":\"" + json_escape(id.platform) +
         "\",\"arch\":\"" + json_escape(id.arch) + "\"}";
}

std::string json_escape(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    // char may be signed: without the cast a UTF-8 byte such as 0xC3 would be negative, count as
    // below 0x20 and be escaped.
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20) {
          out += "\\u00";
          out.push_back(kHex[u >> 4]);
          out.push_back(kHex[u & 0x0F]);
        } else {
          out.push_back(c);
        }
    }
  }
  return out;
}

}  // namespace ryn
