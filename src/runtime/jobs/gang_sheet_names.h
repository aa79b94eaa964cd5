#pragma once

// Names of new nests: "GangSheet " + "%m.%d" of the local day + " - " + n, n reserved on disk in
// the configuration folder's "gangsheet_sequence" so no number repeats within a day, across
// restarts or between running copies. The names the operator already sees (nest titles, RIP
// output titles) set a floor under the next number. GUI thread.

#include <optional>
#include <string>

namespace ryn::gui::runtime {

class ProductQtRuntimeService;

// The reserved name, or none after the operator was shown why (critical message box "Cannot
// create GangSheet" and a log line).
std::optional<std::string> reserve_new_gangsheet_name(ProductQtRuntimeService& service);

}  // namespace ryn::gui::runtime
