#pragma once

#include <string>
#include <string_view>

namespace ryn {

struct BuildIdentity {
  std::string version;
  std::string build_id;
  std::string channel;
  std::string platform;
  std::string arch;
};

std::string app_version_string();   // trimmed version, "0.1.0" when empty
std::string app_build_id();         // trimmed build id, "dev" when empty
std::string app_release_channel();  // trimmed, A-Z lower-cased, "stable" when empty
BuildIdentity build_identity();     // platform "linux", arch "x64" / "arm64"
// {"version":"0.1.8","build_id":"1222","channel":"stable","platform":"linux","arch":"x64"}
// (one line, no blanks, no line feed).
std::string build_identity_json();

// Escapes text for the inside of a JSON string: \\ \" \n \r \t, other bytes below 0x20 as
// \u00xx (lower-case hex); everything else, UTF-8 included, unchanged.
std::string json_escape(std::string_view text);
// Removes leading and trailing blank, tab, LF, VT, FF and CR.
std::string trim_whitespace(std::string_view text);

}  // namespace ryn
