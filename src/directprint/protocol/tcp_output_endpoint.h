#pragma once

// Where the plain TCP output sends a printer file, and which output method the settings choose.

#include <cstdint>
#include <string>

namespace ryn {

struct RipSettings;

struct TcpOutputEndpoint {
  std::string host;  // host name or numeric address; never empty for a send
  std::uint16_t port = 0;
  bool safe_transfer_speed = false;  // pace the send to at most 60 MiB per second
  std::uint64_t timeout_ms = 0;      // 0: the deadline follows from the file size
};

// output_target, lower-cased per byte and compared whole (no trimming), equals "tcp".
bool is_tcp_output(const RipSettings& settings);
// output_target, lower-cased per byte and compared whole, equals "hoson_direct".
bool is_hoson_direct_output(const RipSettings& settings);
// The new target is "hoson_direct" (lower-cased per byte, compared whole) and the old one is not.
bool output_method_enters_hoson_direct(const std::string& old_target, const std::string& new_target);
// The old target is "hoson_direct" (lower-cased per byte, compared whole) and the new one is not.
bool output_method_leaves_hoson_direct(const std::string& old_target, const std::string& new_target);

}  // namespace ryn
