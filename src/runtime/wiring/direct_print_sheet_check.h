#pragma once

// Whether a printer file can be sent to the connected printer at all: it is planned, as the print
// would plan it, against the configuration the printer reported at Connect. A file that cannot be
// sent is refused when it is queued (or, queued before Connect, when Connect completes), with the
// reason in words, instead of failing after the connection and the job's start commands.

#include <cstddef>
#include <string>

#include "runtime/core/runtime_records.h"

namespace ryn::gui::runtime {

class ProductQtRuntimeService;

// Empty when the file plans, when it is no ready file of the profile (the print says why), or when
// no printer configuration is known yet; else why this printer cannot print it.
std::string direct_print_file_refusal(ProductQtRuntimeService& service, const std::string& path);

// Every waiting print item whose file cannot be sent leaves the queue as refused; returns how many.
std::size_t refuse_unsendable_direct_print_items(ProductQtRuntimeService& service);

// The row of a refused item.
void mark_direct_print_item_refused(DirectPrintQueueItem& item, const std::string& refusal);

}  // namespace ryn::gui::runtime
