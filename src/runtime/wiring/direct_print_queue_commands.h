#pragma once

// What the main window's Direct Print list and toolbar do to the queue: the queue commands given
// as short tokens, Feed Jobs added and edited, print regions, RIP outputs turned into print items
// and the release of a held motion when the service goes away. GUI thread only; the running
// printer task is reached only through its run control.

#include <cstdint>
#include <string>
#include <vector>

namespace ryn::gui::runtime {

class ProductQtRuntimeService;

// One token of the list or the toolbar with the ids of the selected items (the first id, or the
// shown item when none is given, is the one single-item commands act on). Every token, an unknown
// one too, raises the revision and schedules a refresh.
void handle_direct_print_queue_command(ProductQtRuntimeService& service, std::vector<std::string> ids,
                                       std::string command, std::uint64_t native_window);

// A Feed Job with the distance and speed of the Direct Print settings, waiting for Print.
void add_feed_job(ProductQtRuntimeService& service);
// The Feed Job editor on a waiting Feed Job; its values are taken only when the item is still
// waiting once the editor closes.
void edit_feed_job(ProductQtRuntimeService& service, const std::string& id, std::uint64_t native_window);

// One waiting print item per printer file of the selected outputs. Never starts a run that was
// not active; a run that ended during the call restarts on the new items.
void queue_rip_outputs_for_direct_print(ProductQtRuntimeService& service, std::vector<std::string> output_ids);

// `top` and `bottom` are fractions of the sheet length, 0 at the top; the whole sheet clears the
// region. All or none of the items change.
void set_direct_print_region(ProductQtRuntimeService& service, std::vector<std::string> ids, double top,
                             double bottom);
void clear_direct_print_region(ProductQtRuntimeService& service, std::vector<std::string> ids);

// The service's destructor, before the connection closes: a held jog or feed is released and the
// running task waited for; its result is dropped.
void stop_held_motion_at_exit(ProductQtRuntimeService& service);

}  // namespace ryn::gui::runtime
