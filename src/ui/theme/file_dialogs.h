#pragma once

// File and folder choosers for the runtime, with plain arguments: a native parent window id
// (0 none), UTF-8 titles, filter lists in the pair-and-NUL form and UTF-8 results. Without a Qt
// application every chooser clears its out value and returns false. GUI thread only; they block
// in a modal dialog.
//
// Filter list: pairs of a description and its patterns, each followed by a NUL, the list ended
// by one more NUL; patterns inside a pair are separated by ";" ("Images\0*.png;*.jpg\0\0").

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace ryn::qtui {

bool choose_existing_directory(std::uint64_t parent_window_id, const char* title, const std::string& start_folder,
                               std::string& folder);
bool choose_open_file(std::uint64_t parent_window_id, const char* title, const char* filter, std::string& path);
// True when at least one path was chosen.
bool choose_open_files(std::uint64_t parent_window_id, const char* title, const char* filter,
                       std::vector<std::string>& paths);
// A bare suggested name opens in `save_dialog_start_folder` of the suffix; the folder saved into
// is remembered for the next dialog of that suffix.
bool choose_save_file(std::uint64_t parent_window_id, const char* title, const char* filter,
                      const char* default_suffix, const char* suggested_file_name, std::string& path);
// Where a save dialog for files with `suffix` opens: the folder it last saved into when that
// still exists, else the user's documents folder when it exists, else the home folder.
QString save_dialog_start_folder(const QString& suffix);

// The Qt filter text of a filter list: "Images (*.png *.jpg);;..."; "All Files (*.*)" when the
// list is null, empty or has no usable pair.
QString convert_file_dialog_filter(const char* filter);
// A folder path gets the suggested name (trimmed; "untitled" when blank); a path without a
// suffix of its own gets "." + suffix when the suffix is not empty.
QString complete_save_path(const QString& path, const QString& suffix, const QString& suggested_file_name);
// The suffix trimmed of surrounding white space and of every leading "."; empty for null.
QString normalize_default_suffix(const char* suffix);

}  // namespace ryn::qtui
