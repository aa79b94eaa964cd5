#include "runtime/core/operator_owned_rows.h"

#include <iterator>
#include <set>
#include <utility>

#include "hotfolder/hot_folder_session.h"
#include "runtime/core/product_qt_runtime_service.h"

namespace ryn::gui::runtime {

void hand_auto_rip_rows_to_operator(ProductQtRuntimeService& service,
                                    const std::vector<std::string>& row_ids,
                                    const std::string& change) {
  HotFolderRuntime& runtime = service.hotfolder_session.runtime;
  if (runtime.pending_intents.empty() || row_ids.empty()) return;
  std::set<std::string> owned;
  for (const std::string& id : row_ids) {
    if (id.empty()) continue;
    owned.insert(id);
    if (const qtui::PreparationRow* row = service.find_row(id); row != nullptr && !row->parent_id.empty()) {
      owned.insert(row->parent_id);
    }
  }
  std::vector<HotFolderAutoRipIntent> kept;
  std::vector<HotFolderAutoRipIntent> handed;
  for (HotFolderAutoRipIntent& intent : runtime.pending_intents) {
    (owned.count(intent.id) != 0 ? handed : kept).push_back(std::move(intent));
  }
  runtime.pending_intents.assign(std::make_move_iterator(kept.begin()),
                                 std::make_move_iterator(kept.end()));
  if (handed.empty()) return;
  for (const HotFolderAutoRipIntent& intent : handed) {
    runtime.forget_intent_key(intent);
    const qtui::PreparationRow* row = service.find_row(intent.id);
    const std::string name = row != nullptr && !row->title.empty() ? row->title : intent.id;
    HotFolderEvent event;
    event.kind = HotFolderEventKind::other;
    event.message = "Hot Folder auto RIP left to the operator: " + name + " was changed (" +
                    change + "); it is ripped only when the operator sends it.";
    service.runtime_state.append_log_line("[INFO] " + event.message);
    service.hotfolder_session.record_event(std::move(event));
  }
  service.hotfolder_session.persist_runtime_state();
}

}  // namespace ryn::gui::runtime
