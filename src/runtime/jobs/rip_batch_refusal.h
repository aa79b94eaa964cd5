#pragma once

// The refusal of a Send to RIP batch. The batch goes as a whole or not at all, and every row
// that stops it is named at once, with its reason, in one refusal: an operator with a long list
// sets them right (or leaves them out) in one step instead of meeting them one refusal after
// another. GUI thread.

#include <cstddef>
#include <string>
#include <vector>

#include "input/import/import_session.h"

namespace ryn::gui::runtime {

class ProductQtRuntimeService;

// A row of the batch that cannot be ripped as it stands, and why.
struct RipRowRefusal {
  std::string row_id;
  std::string label;    // the row's title, else its id
  std::string code;     // the command's failure code for the reason
  std::string message;  // the reason, in the check's own words
  bool reported = true;  // a reported failure (notice, status line); false: a plain one
  bool logged = false;   // the check writes its reason to the log as a warning as well
};

// The answer to a batch that `refusals` (at least one) stop; nothing of it is queued. A lone
// refusal answers as its check does. Several answer in one reported failure,
// "product_gui_runtime.rip_rows_refused": "N of M rows cannot be sent to RIP: " and each row's
// reason, the row named. With `select` (the batch is the operator's selection), the refused rows
// become the selection, and the text says so.
qtui::CommandResult refuse_rip_batch(ProductQtRuntimeService& service,
                                     const std::vector<RipRowRefusal>& refusals,
                                     std::size_t batch_rows, bool select);

// The text of that failure of several rows.
std::string rip_rows_refused_text(const std::vector<RipRowRefusal>& refusals,
                                  std::size_t batch_rows, bool selected);

}  // namespace ryn::gui::runtime
