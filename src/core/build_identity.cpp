#include "core/build_identity.h"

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

bool is_c_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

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
  std::size_t b = 0;
  std::size_t e = text.size();
  while (b < e && is_c_space(text[b])) ++b;
  while (e > b && is_c_space(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

std::string app_version_string() { return or_fallback(trim_whitespace(QELVO_VERSION), "0.1.0"); }

std::string app_build_id() { return or_fallback(trim_whitespace(QELVO_BUILD_ID), "dev"); }

std::string app_release_channel() {
  std::string channel = trim_whitespace(QELVO_CHANNEL);
  for (char& c : channel) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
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
