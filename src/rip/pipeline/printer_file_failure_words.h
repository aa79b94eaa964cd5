#pragma once

// The operator's words for a printer file that could not be written. The writer's own text
// (format_hoson_io_failure in printer_file_io.h) names the operation, the stage, the byte counts,
// errno and the volume's figures: right for the log file, not for the log panel or a notice.

#include <string>
#include <string_view>

namespace ryn {

// The words for a failure that holds the writer's text (anywhere in `error`): a full disk says so,
// with the bytes the printer file needs and the bytes the volume has where the text gives them
// ("There is not enough space for the printer file sheet.prt: it needs 1.3 GB and /out has 120 MB
// free. Free some space there or choose another output folder, then send it to RIP again."); any
// other failure names the file, its folder and the system's reason. Empty when `error` holds no
// such text.
std::string printer_file_failure_words(std::string_view error);

}  // namespace ryn
