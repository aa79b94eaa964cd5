#pragma once

// The names of the printer-file writer's temporary files (printer_file_io.h), apart from the rest
// of its plumbing, for code that only has to recognise them.

#include <string>
#include <string_view>

namespace ryn {

// Temporary name: <target file name>.ryn_tmp_<pid>_<steady clock ns>_<attempt>, in the target's
// folder. When the name would exceed the file-name limit (255 bytes) the target's part is cut
// on a UTF-8 character boundary, so a valid target never fails because of its temporary name.
std::string make_print_file_temp_name(const std::string& target_path, unsigned attempt);

// Whether a file name is a printer-file temporary as named above (for any target).
bool is_print_file_temp_name(std::string_view file_name);
// The process id in such a name; 0 for any other name.
long print_file_temp_owner(std::string_view file_name);

}  // namespace ryn
