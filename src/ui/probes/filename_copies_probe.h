#pragma once

// The filename-copies persistence probe: the values an accepted Filename Copies dialog would
// produce are written to a settings file in the program's private temporary folder, read back
// and compared. No window: it runs without a QApplication and prints its own report.

#include <functional>
#include <iosfwd>
#include <string>

#include "settings/rip_settings.h"

namespace ryn::gui::runtime {

// The settings store as the probe uses it; tests replace members.
struct FilenameCopiesProbeStore {
  std::function<RipSettings()> load_current;                                  // load_rip_settings
  std::function<bool(const RipSettings&, const std::string&)> write;          // write_rip_settings
  std::function<RipSettings(const std::string&)> load_from_file;              // load_rip_settings_from_path
  // The folder of the temporary file; default: the private temp folder.
  std::function<std::string()> temp_folder;
};

FilenameCopiesProbeStore default_filename_copies_probe_store();

// Prints one JSON line to `out` and returns 0 when the reloaded section matched, else 1. A
// passing run deletes its temporary file; a failing one leaves it for inspection.
int ProbeFilenameCopiesFullPersistenceJson(const FilenameCopiesProbeStore& store, std::ostream& out);
// The real store, standard output.
int ProbeFilenameCopiesFullPersistenceJson();

}  // namespace ryn::gui::runtime
