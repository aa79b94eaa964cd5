#pragma once

// Entry points of the sheet RIP: a nested layout (one printer file per sheet, sheets run in
// parallel when the machine allows) or one source file. Both block the calling thread and
// throw on failure.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "nesting/sheet_layout.h"
#include "rip/pipeline/stream_rip_config.h"
#include "settings/icc_settings.h"
#include "settings/job_settings.h"
#include "settings/output_naming.h"
#include "settings/rip_settings.h"

namespace ryn {

struct SheetRipCallbacks {
  // The orchestration's report lines ("Output: ", the parallelism line) and, with
  // forward_process_log, every process log line written during the call (from any thread).
  std::function<void(const std::string&)> log;
  // Progress of the whole run; calls never overlap.
  std::function<void(const ProgressInfo&)> progress;
  // Asked by each sheet whether to stop; may be called from several threads.
  std::function<bool()> cancel;
  bool forward_process_log = false;
  // A file at a printer file's name is never written over (StreamRipConfig::keep_existing_output).
  bool keep_existing_files = false;
};

// RIPs every sheet into its own printer file; returns the output paths in sheet order. `job`
// may be null (the job settings are then derived from `settings` and `icc`); the sheet width is
// the job's (0 or less: no configured width, the content decides). `extension_override` empty
// means the device's default extension.
std::vector<std::string> rip_sheet_layout(const std::vector<Sheet>& sheets,
                                          const std::string& output_base,
                                          const RipSettings& settings, const IccSettings& icc,
                                          const SheetRipCallbacks& callbacks,
                                          const JobSettings* job,
                                          const std::string& extension_override);

// RIPs one source at the requested print size (0 or less: natural size) into `output_path`, on
// a sheet of the job's width as above. Progress lines and errors call the source `source_name`
// (the item's name; empty: the source file's name).
std::string rip_single_source(const std::string& source_path, const std::string& output_path,
                              const RipSettings& settings, const IccSettings& icc, float width_in,
                              float height_in, const SheetRipCallbacks& callbacks,
                              const JobSettings* job, const std::string& source_name = {});

// One path per sheet: the base without an old printer-file extension, "_S<n>" for several
// sheets, and the device's (or the overriding) extension. A base cut to fit the file-name limit
// is planned anew; `cut_names`, when given, holds that plan's names for the caller's RIP.
std::vector<std::string> build_file_output_paths(const std::string& output_base, std::size_t count,
                                                 const JobSettings& job,
                                                 const std::string& extension_override,
                                                 OutputNameHold* cut_names = nullptr);

// Source-driven composition resolution: 600 when any source states more than 350 dpi, else 300.
std::uint32_t layout_dpi_for_sheets(const std::vector<Sheet>& sheets);
std::uint32_t layout_dpi_for_sources(const std::vector<std::string>& paths);

// Registers a process-log sink forwarding to callbacks.log when asked; 0 when none.
std::uint64_t attach_log_forwarder(const SheetRipCallbacks& callbacks);

// "Sheet i/n: " prefix and the mean of the sheets' percentages (unstarted 0, finished 100).
class SheetProgressMerger {
 public:
  SheetProgressMerger(std::size_t sheet_count, std::function<void(const ProgressInfo&)> sink);
  void report(std::size_t index, ProgressInfo info);
  void finish(std::size_t index);

 private:
  std::size_t count_;
  std::function<void(const ProgressInfo&)> sink_;
  std::vector<float> percent_;
  std::mutex progress_mutex_;
  std::mutex callback_mutex_;
};

}  // namespace ryn
