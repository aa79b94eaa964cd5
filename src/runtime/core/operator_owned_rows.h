#pragma once

// Hot-folder items the operator has changed are the operator's. Auto RIP makes jobs that nobody
// looks at before they are ripped and, with TCP or Direct Print output, sent; once the operator
// has resized an item, changed its copies or its effects, a pending auto-RIP intent for it no
// longer says what anybody asked for. The intent is dropped (and the drop persisted), so the
// item waits in the list for the operator's own Send to RIP, also after a restart.

#include <string>
#include <vector>

namespace ryn::gui::runtime {

class ProductQtRuntimeService;

// Drops the pending auto-RIP intents of these rows and of the nests that hold them; `change`
// names what the operator did ("Edit Size"). One INFO line and one history event per item.
void hand_auto_rip_rows_to_operator(ProductQtRuntimeService& service,
                                    const std::vector<std::string>& row_ids,
                                    const std::string& change);

}  // namespace ryn::gui::runtime
