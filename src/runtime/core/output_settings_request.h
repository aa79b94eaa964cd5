#pragma once

// What the output (and Direct Print) settings dialog receives and gives back: the settings' output
// record, the display units and the printer's default extension.

#include <functional>
#include <string>

#include "settings/output_settings.h"

namespace ryn {

struct RipSettings;
struct JobSettings;

struct OutputSettingsDialogRequest : OutputSettings {
  std::string extension = "prt";  // the selected printer's default extension, without a dot
  std::string display_units = "in";
};

// The caller's word on the values the operator confirmed, asked before the dialog closes: empty
// when they can be saved, else the reason they cannot, which the dialog shows (the values stay
// open for the operator to change or cancel).
using OutputSettingsRefusal = std::function<std::string(const OutputSettingsDialogRequest& edited)>;

// The request for the settings just loaded: their output record and display units, and the default
// printer-file extension of the job's printer (".prn" for i1600, else ".prt") without its dots.
OutputSettingsDialogRequest make_output_settings_dialog_request(const RipSettings& settings,
                                                                const JobSettings& job);

}  // namespace ryn
