#pragma once

// The Direct Print client: one printer controller board driven over one retained TCP connection
// on behalf of the runtime. Every operation is one run on the client's implementation object
// (client_impl.h): begin_run, the body, exactly one finish_run.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "directprint/client/run_result.h"
#include "directprint/profile/direct_print_profile.h"
#include "directprint/protocol/direct_print_socket.h"

namespace ryn::direct_print {

class DirectPrintRunControl;
using DirectPrintProgressCallback = std::function<void(const DirectPrintRunProgress&)>;

class DirectPrintClient {
 public:
  struct Impl;

  DirectPrintClient(std::shared_ptr<const DirectPrintProfile> profile, ryn::DirectPrintEndpoint endpoint,
                    std::map<std::string, std::string> option_values, std::filesystem::path trace_root);
  ~DirectPrintClient();
  DirectPrintClient(const DirectPrintClient&) = delete;
  DirectPrintClient& operator=(const DirectPrintClient&) = delete;

  // The socket is connected and the session is READY or PROTECTIVE_ALARM.
  bool is_ready() const;

  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace ryn::direct_print
