#pragma once

// Where the runtime's printer files live. Every RIP job writes into a pending folder of its own
// inside the ready-outputs folder ("ready_rip_outputs" in the configuration folder); the job id
// and one steady-clock reading in the folder and file names keep two jobs, or two runs of one
// job, apart. Colour-map prints go to the TCP/IP work folder instead. No shared state: any
// thread may call these.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "directprint/protocol/tcp_output_endpoint.h"

namespace ryn {
struct JobSettings;
struct RipSettings;
}  // namespace ryn

namespace ryn::gui::runtime {

// The start of the name of a RIP job's pending folder in the ready-outputs folder.
inline constexpr std::string_view kPendingJobFolderPrefix = "pending_job_";

// The steady clock in nanoseconds since its epoch.
std::int64_t rip_output_clock_reading();

// config_home(product)/ready_rip_outputs; when the configuration folder cannot be resolved,
// <current directory>/QELVO/ready_rip_outputs. Created on every call (creation errors are
// ignored). Throws std::filesystem::filesystem_error only when the fallback cannot read the
// current directory.
std::filesystem::path ready_rip_outputs_dir();
// ready_rip_outputs_dir()/pending_job_<job id>_<clock>, created (errors ignored).
std::filesystem::path make_pending_job_path(std::uint64_t job_id, std::int64_t clock);
// The sanitised base (or "rip_job" when nothing usable is left), "_", job id, "_", clock.
std::string make_rip_job_name(std::uint64_t job_id, std::int64_t clock, const std::string& base);
// <new pending folder>/<job name>, without extension (UTF-8).
std::string make_single_file_rip_output_path(std::uint64_t job_id, const std::string& base);
// <new pending folder>/<job name><suffix><device extension> (UTF-8). A null suffix is empty.
std::string make_sheet_rip_output_path(std::uint64_t job_id, const JobSettings& job,
                                       const char* suffix, const std::string& base);
// The private temporary folder (else <current directory>/QELVO) joined with "tcp_output",
// created (errors ignored).
std::filesystem::path tcp_output_work_dir();
// <TCP/IP work folder>/<job name><suffix><device extension> (UTF-8); no pending folder.
std::string make_color_map_rip_output_path(std::uint64_t job_id, const JobSettings& job,
                                           const char* suffix, const std::string& base);
// Byte by byte: ASCII letters, digits, '-' and '_' stay, every other byte becomes '_';
// "ripout" for an empty text.
std::string sanitize_output_name_component(const std::string& text);
// Deletes each listed file, then its folder when that is an emptied pending_job_ folder lying
// directly in the ready-outputs folder. Errors are ignored; nothing else is ever removed.
void cleanup_pending_job_files(const std::vector<std::string>& paths);
// Host (trimmed; "127.0.0.1" for an empty setting), port (9100 outside 1..65535) and the safe
// transfer flag from the settings; timeout_ms stays 0.
TcpOutputEndpoint tcp_output_endpoint_from_settings(const RipSettings& settings);

}  // namespace ryn::gui::runtime
