#pragma once

// The Direct Print client: one printer controller board driven over one retained TCP connection
// on behalf of the runtime. Every operation is one run on the client's implementation object
// (client_impl.h): begin_run, the body, exactly one finish_run.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "directprint/client/run_result.h"
#include "directprint/config/job_plan.h"
#include "directprint/profile/direct_print_profile.h"
#include "directprint/protocol/direct_print_socket.h"

namespace ryn::direct_print {

class DirectPrintRunControl;
using DirectPrintProgressCallback = std::function<void(const DirectPrintRunProgress&)>;

// Where connect keeps the printer's first unchanged configuration, and the identity that names it.
struct DirectPrintConnectionContext {
  std::filesystem::path backup_root;
  std::string profile_id;
  std::string printer_host;  // as stored, possibly empty
  std::uint16_t printer_port = 0;
  std::string local_bind_address;
  std::string app_version;
  std::string build_id;
};

class DirectPrintClient {
 public:
  struct Impl;

  DirectPrintClient(std::shared_ptr<const DirectPrintProfile> profile, ryn::DirectPrintEndpoint endpoint,
                    std::map<std::string, std::string> option_values, std::filesystem::path trace_root);
  ~DirectPrintClient();
  DirectPrintClient(const DirectPrintClient&) = delete;
  DirectPrintClient& operator=(const DirectPrintClient&) = delete;

  // Brings the retained connection to READY (or PROTECTIVE_ALARM): connect, probe, fingerprint,
  // the initial configuration backup and the live settings.
  DirectPrintRunResult connect(std::shared_ptr<DirectPrintRunControl> control, DirectPrintProgressCallback callback,
                               std::optional<DirectPrintConnectionContext> destination);
  // Closes the retained connection at the READY boundary (with the profile's SoftExit).
  DirectPrintRunResult disconnect();
  // One receive on the idle retained connection (GUI thread, no printer task running).
  DirectPrintRunResult poll_idle(std::uint32_t timeout_ms);
  // Prints a ready .prt/.prn file (or the region of it, fractions of its height) pass by pass.
  DirectPrintRunResult print(const std::string& path, std::shared_ptr<DirectPrintRunControl> control,
                             DirectPrintProgressCallback callback, std::optional<DirectPrintRegion> region = {});
  // Moves the film distance_m metres at speed_m_per_hour with the printer's own motor command; done
  // only on the printer's correlated completion reply.
  DirectPrintRunResult feed(double distance_m, double speed_m_per_hour, std::shared_ptr<DirectPrintRunControl> control,
                            DirectPrintProgressCallback callback);
  // Runs the profile's named operation (a command, a hold-to-move motion or the nozzle check).
  DirectPrintRunResult run_operation(const std::string& name, std::shared_ptr<DirectPrintRunControl> control,
                                     DirectPrintProgressCallback callback);
  // Makes the printer hold the resolved values of the listed device-side settings, and proves it.
  DirectPrintRunResult apply_settings(const std::vector<std::string>& setting_ids,
                                      std::shared_ptr<DirectPrintRunControl> control, DirectPrintProgressCallback callback);
  // Sends the profile's reset command for the retained protective alarm and returns to READY on a
  // fresh released status.
  DirectPrintRunResult release_protective_alarm(std::shared_ptr<DirectPrintRunControl> control,
                                                DirectPrintProgressCallback callback);
  // Takes new option values only when they resolve against the profile.
  bool replace_settings(const std::map<std::string, std::string>& option_values, std::string* error);

  // The socket is connected and the session is READY or PROTECTIVE_ALARM.
  bool is_ready() const;
  // The configuration the last start-up read from the printer (empty before one); read it only
  // while no operation runs.
  const std::vector<std::uint8_t>& live_configuration() const;

  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace ryn::direct_print
