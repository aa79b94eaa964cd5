#pragma once

// StreamRip: RIPs one laid-out sheet (or one source image as a one-item sheet) into one printer
// file. It lays out the labels, composes the sheet strip by strip, screens every channel and
// writes, verifies and publishes the file; it streams strip by strip when the device y
// resolution is at least the composition resolution, and otherwise composes the whole sheet
// first (the compatibility full-buffer path).

#include <functional>
#include <map>
#include <string>

#include "nesting/sheet_layout.h"
#include "rip/pipeline/stream_rip_config.h"
#include "settings/rip_settings.h"

namespace ryn {

class StreamRip {
 public:
  explicit StreamRip(const StreamRipConfig& config);

  StreamRipConfig config;
  // Called from the sheet thread, and from the composing thread while a strip's large source is
  // read; calls never overlap.
  ProgressCallback progress_callback;
  CancelCallback cancel_callback;      // may be called from worker threads too

  void set_progress_callback(ProgressCallback callback) { progress_callback = std::move(callback); }
  void set_cancel_callback(CancelCallback callback) { cancel_callback = std::move(callback); }
  // The name a single source's progress lines and errors call it by (the item's own name); empty:
  // the source file's name. A processed source is a cache file whose name means nothing to anyone.
  void set_source_name(std::string name) { source_name_ = std::move(name); }

  // RIPs `sheet` into the printer file at `output_path` with the run configuration `run_config`.
  // Throws on every failure (RipCancelledError when cancelled); nothing is published then.
  void rip_nesting(const Sheet& sheet, const std::string& output_path,
                   const StreamRipConfig& run_config, const RipSettings& settings);
  // RIPs one source image; a size of 0, a negative or a non-finite value is "not requested".
  void rip_single(const std::string& source_path, const std::string& output_path,
                  const RipSettings& settings, float width_in, float height_in);

  // What progress lines call the source at `path` while a sheet runs: its item's display name
  // where the sheet gives one, else the file's name.
  std::string source_display_name(const std::string& path) const;

  void report_progress(const ProgressInfo& info) const;
  bool is_cancelled() const;
  // When cancelled: logs "StreamRip: cancelled." and throws RipCancelledError.
  void throw_if_cancelled() const;

 private:
  std::string source_name_;
  std::map<std::string, std::string> source_names_;  // image path -> display name, per sheet

  // rip_nesting's body; a single source is ripped without the AI upscale pre-pass.
  void rip_sheet(const Sheet& sheet, const std::string& output_path,
                 const StreamRipConfig& run_config, const RipSettings& settings,
                 bool ai_upscale_pre_pass);
  // rip_single's body.
  void rip_single_source(const std::string& source_path, const std::string& output_path,
                         const RipSettings& settings, float width_in, float height_in);
  // Runs a RIP; one stopped from below rather than cancelled (the program is ending) says so in
  // one INFO line before its RipCancelledError goes on.
  void say_if_stopped(const std::function<void()>& run) const;
};

}  // namespace ryn
