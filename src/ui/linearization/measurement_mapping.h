#pragma once

// What both linearisation panels share about a measurement file: the file filter and the
// remembered folder of the last chosen file, which patch sets are usable, their labels, and the
// "Map Measurement Channels" dialog that assigns patch sets of unknown colour names to printer
// channels. GUI thread only.

#include <QString>

#include <cstddef>
#include <vector>

#include "color/measurement.h"
#include "core/ui_language.h"

class QWidget;

namespace ryn {

// The open-file filter of measurement files, in the operator's language.
QString measurement_file_filter(UiLanguage language);

// At least 3 tone values and as many L* values.
bool is_usable_patch_set(const MeasurementPatchSet& set);
// The channel name when known, else the column name; the column name in brackets when it differs.
QString patch_set_label(const RxfParseResult& measurement, int index);

// Start folder of the file dialog: the folder of `current_path` when that file exists, else the
// folder remembered under `settings_key` when it exists, else the home folder.
QString measurement_start_dir(const QString& current_path, const QString& settings_key);
// Remembers the absolute folder of `path` under `settings_key` when the file exists.
void remember_measurement_dir(const QString& path, const QString& settings_key);

// Offers every usable patch set without a channel for one of `channels` (or Ignore); on Apply
// the chosen ones are assigned and their ramps copied into the channel ramps (and the CMYK ramp
// for C, M, Y and K). True when nothing needed mapping or Apply was pressed; false on Cancel,
// with the measurement unchanged.
bool map_measurement_channels(QWidget* parent, UiLanguage language, const std::vector<int>& channels,
                              RxfParseResult& measurement);

}  // namespace ryn
