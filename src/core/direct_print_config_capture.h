#pragma once

// One printer-controller configuration kept after the printer rejected it, queued for analysis.
// The field names are the keys of the capture's "request" object in the queue manifest; the two
// byte buffers are stored as files beside it ("read-blob.bin", "xtfx-header.bin"). A plain
// record kept in core so that the Direct Print libraries and the runtime core carry the one
// record without the runtime linking the configuration library.

#include <cstdint>
#include <string>
#include <vector>

namespace ryn::direct_print {

struct DirectPrintConfigCapture {
  std::string fingerprint_hash;  // never stored; filled in memory just before an upload
  std::string platform;
  std::string app_version;
  std::string build_id;
  std::string profile_id;
  std::string printer_host;
  std::uint16_t printer_port = 0;
  std::string local_bind_address;
  std::string rejection_stage;
  std::string rejection_reason;
  std::uint32_t reply_inner_id = 0;
  std::uint64_t xtfx_offset = 0;
  std::vector<std::uint8_t> read_blob;    // at most 64 MiB
  std::vector<std::uint8_t> xtfx_header;  // at most 4096 bytes
};

}  // namespace ryn::direct_print
