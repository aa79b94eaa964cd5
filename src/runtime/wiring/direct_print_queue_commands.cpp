// The Direct Print queue commands of the main window's list and toolbar, Feed Jobs, print regions,
// RIP outputs joining the queue, and the release of a held motion at exit.

#include "runtime/wiring/direct_print_queue_commands.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <utility>

#include "core/ui_text.h"
#include "core/utf8_path.h"
#include "directprint/client/run_control.h"
#include "directprint/client/setting_apply_plan.h"
#include "directprint/profile/setting_values.h"
#include "runtime/core/direct_print_toolbar_commands.h"
#include "runtime/core/modal_launch.h"
#include "runtime/core/not_built.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/rip_output_store.h"
#include "runtime/core/runtime_desktop.h"
#include "runtime/core/runtime_results.h"
#include "runtime/core/runtime_text_rules.h"
#include "runtime/jobs/direct_print_order.h"
#include "runtime/jobs/direct_print_queue.h"
#include "runtime/wiring/direct_print_sheet_check.h"
#include "runtime/wiring/direct_print_state.h"
#include "runtime/wiring/program_runtime_hooks.h"

namespace ryn::gui::runtime {

namespace dp = ryn::direct_print;
using qtui::QueueItemState;
using Request = dp::DirectPrintControlRequest;

namespace {

constexpr const char* kNoFeedContract = "The selected profile has no exact Feed Job contract.";
constexpr const char* kWaitingDetail = "Waiting in Direct Print queue.";

// Replaces the status text in every case; the log gets a line when a level is given. The log line
// reads the service's field because `text` has been moved from by then.
void say(ProductQtRuntimeService& service, std::string text, const char* level = nullptr) {
  service.direct_print_status_text = std::move(text);
  if (level != nullptr)
    service.runtime_state.append_log_line(std::string("[") + level + "] " + service.direct_print_status_text);
}

// Both parts are needed: a client object can exist while the ready flag is still false, and that
// does not count as connected.
bool connected(ProductQtRuntimeService& service) {
  return direct_print_state(service).client != nullptr && service.direct_print_ready;
}

// Accepts null, so a lookup result can be passed straight in. An item taken into a run is not
// waiting even if its state still reads queued, which keeps edits, region changes and cancelling
// away from it.
bool waiting(const DirectPrintQueueItem* item) {
  return item != nullptr && item->state_code == QueueItemState::queued && !item->in_run;
}

bool waiting_feed_job(const DirectPrintQueueItem* item) {
  return waiting(item) && item->kind == DirectPrintQueueItemKind::media_feed;
}

// An empty optional, NaN, infinity, zero and negative numbers all fail. A plain double converts to
// the optional, so the check serves both profile settings and the editor's results.
bool positive(std::optional<double> value) { return value && std::isfinite(*value) && *value > 0.0; }

// Printer files that joined the queue leave the Ready Jobs selection: the jobs made of them become
// the selected queue rows (unless the preview follows a running job), so the window's main button
// offers the next step (Connect, or Print) instead of adding the same files once more.
void hand_selection_to_queued_jobs(ProductQtRuntimeService& service, const std::vector<std::string>& ids) {
  // The Ready Jobs selection is cleared before the early returns below, so the files leave it even
  // when the queue selection must stay with a running job.
  service.runtime_state.clear_selection();
  service.runtime_state.clear_selection_request();
  service.runtime_state.clear_output_selection();
  for (RuntimeQueueRowState& row : service.rip_outputs.rows) row.selected = false;
  if (ids.empty() || service.direct_print_run_follows_selection) return;
  const DirectPrintQueueItem* first = find_direct_print_queue_item(service, ids.front());
  if (first == nullptr) return;
  show_direct_print_queue_item(service, *first, false);
  // Set after the preview call, so that the whole batch ends up selected and not just the item
  // shown.
  service.direct_print_selected_ids = ids;
}

// The loaded profile (loaded now when it is not) when it declares the media feed; else null with
// the profile's error or the missing-contract text in `error`.
const dp::DirectPrintProfile* feed_profile(ProductQtRuntimeService& service, std::string& error) {
  RuntimeDirectPrintState& dps = direct_print_state(service);
  if (!dps.profile) reload_direct_print_profile(service);
  // The raw pointer does not own the profile. It is good while the shared state still holds this
  // profile, so a caller that lets other work run in between must keep its own shared pointer, as
  // edit_feed_job does.
  if (dps.profile && dps.profile->media_feed) return dps.profile.get();
  error = dps.profile_error.empty() ? std::string(kNoFeedContract) : dps.profile_error;
  return nullptr;
}

// "direct:" and the next number no item carries yet.
std::string next_item_id(ProductQtRuntimeService& service) {
  std::string id;
  do {
    // The counter moves on at each try, also past ids already in the queue, such as those of
    // restored items. With the counter at 7 and "direct:7" taken, the result is "direct:8" and the
    // counter stands at 9.
    id = "direct:" + std::to_string(service.next_direct_print_item_id++);
  } while (find_direct_print_queue_item(service, id) != nullptr);
  return id;
}

// Without a run control there is no run to receive the request, and it is dropped without a
// message.
void post(ProductQtRuntimeService& service, Request request) {
  RuntimeDirectPrintState& dps = direct_print_state(service);
  if (dps.run_control) dp::post_control_request(dps.run_control, request);
}

// The starter is a replaceable callback in the shared state. When it is not set, the user gets a
// warning and nothing else changes.
void start_operation(ProductQtRuntimeService& service, const std::string& operation, std::uint64_t window) {
  RuntimeDirectPrintState& dps = direct_print_state(service);
  if (dps.start_operation) {
    dps.start_operation(service, operation, window);
  } else {
    say(service, "Printer service operations are not available in this version.", "WARN");
  }
}

// A job that ended without being printed whole (failed, refused, cancelled) is printed again from
// the queue: Print on it takes it back into the queue first. Its file must still be there and be
// one the connected printer takes; false, with the reason in the log, when it is not.
bool take_back_for_print(ProductQtRuntimeService& service, DirectPrintQueueItem& item) {
  // A feed job has no printer file, so both file checks are skipped for it.
  const bool feed = item.kind == DirectPrintQueueItemKind::media_feed;
  if (!feed) {
    std::error_code ec;
    // The error_code form makes a path that cannot be queried count as missing instead of throwing
    // out of the command.
    if (item.output_path.empty() || !std::filesystem::is_regular_file(utf8_path(item.output_path), ec)) {
      say(service, "The printer file of " + item.title + " is no longer available, so it cannot be printed again.",
          "WARN");
      return false;
    }
    // Asked again here because the answer given when the file was queued may not fit the printer
    // connected now.
    if (const std::string refusal = direct_print_file_refusal(service, item.output_path); !refusal.empty()) {
      say(service, item.title + ": " + refusal, "WARN");
      return false;
    }
  }
  // From here on the item is changed; both refusals above leave it as it was. The progress of the
  // ended attempt is wiped so the row does not show old passes or lengths. The region fields are
  // kept, so a job with a print region is printed again with the same region.
  item.state_code = QueueItemState::queued;
  item.state_text = "Waiting";
  item.detail = item.region_enabled ? "Print region selected." : kWaitingDetail;
  item.job_start_sent = false;
  item.job_started = false;
  item.passes_accepted = 0;
  item.passes_total = 0;
  item.completed_length_mm = 0.0;
  // A feed job's length is known in advance: 2.5 m gives 2500 mm. A print job goes back to 0.
  item.total_length_mm = feed ? item.feed_distance_m * 1000.0 : 0.0;
  item.print_width_mm = 0.0;
  item.physical_progress_valid = false;
  service.runtime_state.append_log_line("[INFO] Direct Print job " + item.title + " is back in the queue to print again.");
  save_direct_print_queue(service);
  return true;
}

// A job still held by a run is excluded even if its state already reads failed or cancelled, so it
// cannot be put back in the queue under that run.
bool printable_again(const DirectPrintQueueItem& item) {
  return !item.in_run && (item.state_code == QueueItemState::failed || item.state_code == QueueItemState::cancelled);
}

// Picks the job to begin with, then starts the queue run if the printer is idle and connected. The
// chosen id wins when it is queued or can be taken back; otherwise the first queued item in list
// order is used.
void start_queue(ProductQtRuntimeService& service, const std::string& first_id) {
  // One that cannot be printed again (its file is gone, the printer does not take it) leaves the
  // run to the first waiting job, as any job that is not waiting does.
  if (DirectPrintQueueItem* chosen = find_direct_print_queue_item(service, first_id);
      chosen != nullptr && printable_again(*chosen) && !direct_print_operation_active(service) && connected(service)) {
    // The result is not needed: the item is looked up again below, and a refused one still has its
    // failed or cancelled state, which leads to the fallback search.
    take_back_for_print(service, *chosen);
  }
  const DirectPrintQueueItem* item = find_direct_print_queue_item(service, first_id);
  if (item == nullptr || item->state_code != QueueItemState::queued) {
    item = nullptr;
    for (const DirectPrintQueueItem& candidate : service.direct_print_queue) {
      if (candidate.state_code == QueueItemState::queued) {
        item = &candidate;
        break;
      }
    }
    // Done for a substituted job, so the preview shows what will be printed and not the row first
    // chosen. It happens even if the checks below then stop the run from starting.
    if (item != nullptr) show_direct_print_queue_item(service, *item, true);
  }
  if (direct_print_operation_active(service)) {
    say(service, "Wait for the current printer operation to finish before starting another queue run.");
  } else if (!connected(service)) {
    say(service, "Printer is not connected. Please connect and wait for Ready.");
  } else if (item != nullptr) {
    // The run's fields must be set before the start call, which receives no item: the order index
    // is how the chosen job is passed on.
    service.direct_print_queue_run_active = true;
    service.direct_print_resume_order = item->order_index;
    service.direct_print_jobs_started = 0;
    start_next_direct_print_task(service);
  } else {
    say(service, "Select a queued Direct Print job to start printing.");
  }
}

// An empty id list means the running job. With ids, the running job is stopped if it is among
// them, and the waiting ones are marked cancelled. Cancelled rows stay in the queue and can be
// printed again later.
void cancel_items(ProductQtRuntimeService& service, const std::vector<std::string>& ids) {
  RuntimeDirectPrintState& dps = direct_print_state(service);
  const std::string& running = service.direct_print_running_item_id;
  if (!running.empty() && dps.run_control &&
      (ids.empty() || std::find(ids.begin(), ids.end(), running) != ids.end())) {
    // Cancelling the running job also ends the queue run. The flag and resume order are cleared
    // before the stop request is posted, so the run is already marked as over when the job comes
    // to its end.
    service.direct_print_queue_run_active = false;
    service.direct_print_resume_order = 0;
    post(service, Request::stop);
  }
  for (const std::string& id : ids) {
    DirectPrintQueueItem* item = find_direct_print_queue_item(service, id);
    // Skips unknown ids, finished rows and the job in the run; the latter is handled by the stop
    // request and must not be marked as removed before transmission.
    if (!waiting(item)) continue;
    item->state_code = QueueItemState::cancelled;
    item->state_text = "Cancelled";
    item->detail = "Removed from Direct Print queue before transmission.";
  }
  service.hooks().save_direct_print_queue(service);
}

void remove_items(ProductQtRuntimeService& service, const std::vector<std::string>& ids) {
  const std::set<std::string> set(ids.begin(), ids.end());
  std::vector<DirectPrintQueueItem>& queue = service.direct_print_queue;
  const std::size_t before = queue.size();
  // Erasing moves the items behind the removed ones, so pointers into the queue taken before this
  // line must not be used afterwards.
  queue.erase(remove_selected_direct_print_items(queue, set), queue.end());
  std::vector<std::string>& selected = service.direct_print_selected_ids;
  selected.erase(std::remove_if(selected.begin(), selected.end(),
                                [&set](const std::string& id) { return set.count(id) != 0; }),
                 selected.end());
  // If the main selected row was among the removed ids, the first remaining selected id that is
  // still in the queue takes its place. With none left, the main selection stays empty.
  if (set.count(service.direct_print_selected_id) != 0) {
    service.direct_print_selected_id.clear();
    for (const std::string& id : selected) {
      if (const DirectPrintQueueItem* item = find_direct_print_queue_item(service, id)) {
        show_direct_print_queue_item(service, *item, false);
        break;
      }
    }
  }
  // The size tells whether a row really went. Ids that matched nothing cause neither a message nor
  // a save.
  if (queue.size() < before) {
    say(service, "Direct Print queue row removed.");
    service.hooks().save_direct_print_queue(service);
  }
}

void clean_selected(ProductQtRuntimeService& service, std::uint64_t window) {
  RuntimeDirectPrintState& dps = direct_print_state(service);
  if (!dps.profile) reload_direct_print_profile(service);
  if (!dps.profile) {
    say(service, dps.profile_error);
    return;
  }
  // A shared pointer of its own keeps the profile alive until the function ends, even if the
  // state's profile is replaced while the operation is being started.
  const std::shared_ptr<const dp::DirectPrintProfile> profile = dps.profile;
  const dp::DirectPrintSettingResolution values =
      dp::resolve_setting_value(*profile, service.rip_settings.output_direct_options);
  if (!values.values) {
    say(service, values.error);
    return;
  }
  // The cleaning operation is not fixed here: the profile derives it from the resolved settings,
  // so a change of those settings can change what the same button starts.
  const dp::DirectPrintRuntimeActionResolution action =
      dp::resolve_runtime_action(*profile, *values.values, "clean_selected");
  if (action.operation) {
    start_operation(service, *action.operation, window);
  } else {
    say(service, action.error.empty() ? std::string("The selected Clean operation is not declared by the Direct Print profile.")
                                      : action.error);
  }
}

// The common end of an edit to the queue: call it after the items have their final values, since
// it saves them.
void changed(ProductQtRuntimeService& service) {
  ++service.runtime_state.revision;
  service.hooks().save_direct_print_queue(service);
  (void)schedule_main_window_refresh(1);
}

// Every id names a print item waiting in the queue.
bool all_waiting_print_items(ProductQtRuntimeService& service, const std::vector<std::string>& ids) {
  // An empty list passes this test, so both callers deal with empty ids first. Unknown ids, feed
  // jobs and jobs in a run fail it.
  return std::all_of(ids.begin(), ids.end(), [&service](const std::string& id) {
    const DirectPrintQueueItem* item = find_direct_print_queue_item(service, id);
    return waiting(item) && item->kind == DirectPrintQueueItemKind::print;
  });
}

}  // namespace

void handle_direct_print_queue_command(ProductQtRuntimeService& service, std::vector<std::string> ids,
                                       std::string command, std::uint64_t native_window) {
  // Brings the queue up to date with the run before anything is decided, since `active`, `control`
  // and the item states below are read from it.
  apply_direct_print_run_status(service);
  RuntimeDirectPrintState& dps = direct_print_state(service);
  // Commands on one row fall back to the selected row when no ids are given. Remove and cancel
  // take `ids` instead, so an empty list does not touch the selected row there.
  const std::string first_id = ids.empty() ? service.direct_print_selected_id : ids.front();
  const bool active = direct_print_operation_active(service);
  const bool control = dps.run_control != nullptr;
  const auto is = [&command](std::initializer_list<const char*> tokens) {
    return std::any_of(tokens.begin(), tokens.end(), [&command](const char* token) { return command == token; });
  };

  if (command == "add_feed_job") {
    add_feed_job(service);
  } else if (command == "edit_feed_job") {
    edit_feed_job(service, first_id, native_window);
  } else if (is({"remove", "delete"})) {
    remove_items(service, ids);
  } else if (command == "settings") {
    if (dps.show_settings) {
      dps.show_settings(service, native_window);
    } else {
      say(service, "Direct Print settings are not available in this version.", "WARN");
    }
  } else if (command == "connect") {
    start_direct_print_connection(service, native_window);
  } else if (command == "print") {
    start_queue(service, first_id);
  } else if (command == "force_disconnect") {
    // Needs an operation in progress and a run control to carry the request; otherwise the command
    // does nothing. The queue run is stopped before the disconnect is posted, so that it is not
    // left marked as running over a closing connection.
    if (active && control) {
      stop_direct_print_queue_run(service);
      say(service,
          "Forced Direct Print disconnect requested. Waiting for the worker to close the retained socket without "
          "claiming Ready.",
          "WARN");
      post(service, Request::force_disconnect);
    }
  } else if (command == "pause") {
    post(service, Request::pause);
  } else if (command == "resume") {
    post(service, Request::resume);
  } else if (command == "step_decrease") {
    post(service, Request::step_decrease);
  } else if (command == "step_increase") {
    post(service, Request::step_increase);
  } else if (command == "bidir_decrease") {
    post(service, Request::bidir_decrease);
  } else if (command == "bidir_increase") {
    post(service, Request::bidir_increase);
  } else if (command == "cancel") {
    cancel_items(service, ids);
  } else if (is({"up", "down"})) {
    // Rows may be reordered while the printer is idle or while a queue job is running. An active
    // operation without a queue item, such as a connection or a service operation, blocks the
    // move.
    if (!active || !service.direct_print_running_item_id.empty())
      move_direct_print_queue_item(service, first_id, command == "up" ? -1 : 1);
  } else if (command == "clear_region") {
    clear_direct_print_region(service, ids.empty() ? std::vector<std::string>{first_id} : ids);
  } else if (command == "clean_selected") {
    clean_selected(service, native_window);
  } else if (is({"set_zero", "feed_forward", "feed_back"})) {
    // Profile operations started by name besides the toolbar's buttons.
    start_operation(service, command, native_window);
  } else if (const qtui::DirectPrintToolbarDispatch toolbar =
                 qtui::direct_print_toolbar_dispatch(command);
             toolbar.release) {
    // Releasing a toolbar button ends a motion that is already running, so it is posted to that
    // run and no new operation is started.
    post(service, Request::release_motion);
  } else if (!toolbar.operation.empty()) {
    // A held motion runs until its release is posted.
    start_operation(service, std::string(toolbar.operation), toolbar.held ? 0 : native_window);
  } else if (command == "unlock_protective_alarm") {
    start_direct_print_protective_alarm_release(service, native_window);
  } else if (command == "retry_after_error") {
    // Lifts the stop left by an error and lets the queue go on. The flag must be cleared before
    // the start call; during an active operation the command is ignored.
    if (!active) {
      service.direct_print_error_stop = false;
      service.direct_print_status_text.clear();
      start_next_direct_print_task(service);
    }
  }
  // Runs for every command, including ones that changed nothing, so the window also picks up a new
  // status text. Commands that end in changed() raise the revision twice, which does no harm
  // because it marks a change and does not count them.
  ++service.runtime_state.revision;
  (void)schedule_main_window_refresh(1);
}

void add_feed_job(ProductQtRuntimeService& service) {
  std::string error;
  const dp::DirectPrintProfile* profile = feed_profile(service, error);
  if (profile == nullptr) {
    say(service, error);
    return;
  }
  // Distance and speed come from the stored device options resolved against the profile, so a new
  // feed job starts with the values in the settings.
  const dp::DirectPrintSettingResolution values =
      dp::resolve_setting_value(*profile, service.rip_settings.output_direct_options);
  if (!values.values) {
    say(service, values.error);
    return;
  }
  const std::optional<double> distance = values.values->get_number("feed_job_distance_m");
  const std::optional<double> speed = values.values->get_number("feed_job_speed_m_per_hour");
  // Both values must be present, finite and above zero; a job with 0 m or 0 m/h is not added.
  if (!positive(distance) || !positive(speed)) {
    say(service, "Feed Job distance or speed is missing from Direct Print settings.");
    return;
  }
  DirectPrintQueueItem item;
  item.kind = DirectPrintQueueItemKind::media_feed;
  item.id = next_item_id(service);
  item.title = feed_job_title(*distance, *speed);
  item.state_code = QueueItemState::queued;
  item.state_text = "Waiting";
  item.detail = kWaitingDetail;
  item.feed_distance_m = *distance;
  item.feed_speed_m_per_hour = *speed;
  // The queue shows progress in millimetres while the setting is in metres: 2 m becomes 2000 mm.
  item.total_length_mm = *distance * 1000.0;
  item.order_index = service.next_direct_print_order++;
  // The item is moved into the queue, so the local `item` must not be read after this line.
  service.direct_print_queue.push_back(std::move(item));
  // Adding work lifts a stop left by an earlier error. No run is started here; that takes a
  // separate command.
  service.direct_print_error_stop = false;
  say(service,
      connected(service) ? "Feed Job added to Direct Print queue."
                         : "Feed Job added to Direct Print queue. Connect when ready to run it.",
      "INFO");
  changed(service);
}

// Changes the distance and speed of a waiting feed job through a modal editor. The job is checked
// before the editor opens and again after it closes, because the queue can move on in between.
void edit_feed_job(ProductQtRuntimeService& service, const std::string& id, std::uint64_t native_window) {
  const DirectPrintQueueItem* item = find_direct_print_queue_item(service, id);
  if (!waiting_feed_job(item)) {
    say(service, "Only a queued Feed Job that has not started can be edited.", "WARN");
    return;
  }
  std::string error;
  // Called for its check and for loading the profile when needed. The raw pointer is not kept; the
  // shared pointer taken next holds the profile for the editor.
  if (feed_profile(service, error) == nullptr) {
    say(service, error, "ERROR");
    return;
  }
  // The profile stays alive while the editor is open, whatever reloads meanwhile.
  const std::shared_ptr<const dp::DirectPrintProfile> profile = direct_print_state(service).profile;
  // The service's language: a settings.json that could not be read (a start on defaults for the session)
  // would make a fresh load throw here.
  const UiLanguage language = service.ui_language();
  const ProductGuiRuntimeDesktop& desktop = product_gui_runtime_desktop();
  if (!desktop.show_direct_print_feed_job_dialog) {
    say(service, not_available_text("show_direct_print_feed_job_dialog"), "WARN");
    return;
  }
  // Copied out of the item because `item` may no longer point to a valid element once the modal
  // editor has run.
  const double distance = item->feed_distance_m;
  const double speed = item->feed_speed_m_per_hour;
  // Filled with the current values, so a field the editor does not write reads as unchanged.
  double edited[2] = {distance, speed};
  const bool accepted = run_modal_with_owner_disabled(desktop.windows.get(), native_window, [&] {
    return desktop.show_direct_print_feed_job_dialog(*profile, distance, speed, language, edited);
  });
  if (!accepted) return;

  // The run may have taken, finished or removed the job while the editor was open. The status is
  // applied first, then the item is looked up again by id; the earlier pointer must not be reused,
  // since changes to the queue can move its elements.
  apply_direct_print_run_status(service);
  DirectPrintQueueItem* current = find_direct_print_queue_item(service, id);
  if (!waiting_feed_job(current)) {
    say(service, "Feed Job started or left the queue while its editor was open; no values were changed.", "WARN");
    return;
  }
  if (!positive(edited[0]) || !positive(edited[1])) {
    say(service, "Feed Job editor returned an invalid distance or speed; no values were changed.", "ERROR");
    return;
  }
  // Exact comparison of doubles is right here: untouched values are copies of the item's own
  // numbers, so they match bit for bit, and no save or refresh is caused.
  if (edited[0] == current->feed_distance_m && edited[1] == current->feed_speed_m_per_hour) {
    say(service, "Feed Job values were not changed.");
    return;
  }
  // Distance, speed, length and title are changed together because the last two are derived from
  // the first two. An edit from 1 m to 1.5 m also sets the length to 1500 mm.
  current->feed_distance_m = edited[0];
  current->feed_speed_m_per_hour = edited[1];
  current->total_length_mm = edited[0] * 1000.0;
  current->title = feed_job_title(edited[0], edited[1]);
  current->detail = kWaitingDetail;
  if (service.direct_print_selected_id == id) show_direct_print_queue_item(service, *current, true);
  say(service, "Feed Job values updated.", "INFO");
  changed(service);
}

void queue_rip_outputs_for_direct_print(ProductQtRuntimeService& service, std::vector<std::string> output_ids) {
  // Read before the status is applied, since that step can end the run. The comparison at the
  // bottom needs the state from before.
  const bool run_was_active = service.direct_print_queue_run_active;
  apply_direct_print_run_status(service);
  // An operation without a queue item, such as connecting or a service action, turns new jobs away
  // with a notice. While a queue job is printing, new jobs are accepted.
  if (direct_print_operation_active(service) && service.direct_print_running_item_id.empty()) {
    say(service, "Wait for the current Direct Print operation to reach its terminal state before queuing another job.");
    service.runtime_state.set_notice(make_runtime_notice(
        "product_gui_runtime.direct_print_busy", "Printer operation in progress", service.direct_print_status_text));
    request_main_window_refresh();
    return;
  }
  const RipOutputStore& store = service.rip_outputs;
  // `added` counts every new row, refused ones included, so the number of printable rows is `added
  // - refused`.
  std::size_t added = 0;
  std::size_t refused = 0;
  std::uint64_t first_order = 0;
  std::vector<std::string> added_ids;
  for (const std::string& output_id : store.top_level_selection(output_ids, kRipOutputGroupKind)) {
    const auto record = store.records.find(output_id);
    // An output without a record or without files gives no row; the other outputs of the selection
    // are still queued.
    if (record == store.records.end() || record->second.output_paths.empty()) continue;
    const RipOutputRecord& output = record->second;
    const std::size_t files = output.output_paths.size();
    // Each file becomes a job of its own, so the sheets of one output can be printed, moved or
    // cancelled separately.
    for (std::size_t j = 0; j < files; ++j) {
      const std::string& path = output.output_paths[j];
      if (path.empty()) continue;
      DirectPrintQueueItem item;
      item.kind = DirectPrintQueueItemKind::print;
      item.id = next_item_id(service);
      item.source_output_id = output_id;
      item.output_path = path;
      item.state_code = QueueItemState::queued;
      item.state_text = "Waiting";
      item.title = output.preview_title;
      if (item.title.empty()) {
        // Both separators are searched because a path may use either: "out/a.prn" gives "a.prn",
        // and a path without a separator is used whole.
        const std::size_t slash = path.find_last_of("\\/");
        item.title = slash == std::string::npos ? path : path.substr(slash + 1);
      }
      // Sheet numbers start at 1 and appear when there are two or more files: "Poster" becomes
      // "Poster sheet 1" and "Poster sheet 2".
      if (files >= 2) item.title += " sheet " + std::to_string(j + 1);
      // With one preview per file, each job gets the preview of its own sheet. If the counts
      // differ there is no way to pair them, so each job carries the full list.
      if (output.preview_sheets.size() == files) {
        item.preview_sheets = {output.preview_sheets[j]};
      } else {
        item.preview_sheets = output.preview_sheets;
      }
      item.order_index = service.next_direct_print_order++;
      const std::string refusal = direct_print_file_refusal(service, path);
      if (!refusal.empty()) {
        // A refused file still gets a row, so the user can read the reason there, but it is not
        // left waiting for the run.
        mark_direct_print_item_refused(item, refusal);
        service.runtime_state.append_log_line("[WARN] " + item.title + ": " + refusal);
        ++refused;
      } else if (added - refused == 0) {
        // Keeps the order index of the first printable row. If the first file is refused, both
        // counts are 1 at the second, 1 - 1 is 0 and its index is taken; at the third, 2 - 1 is 1
        // and the index stays.
        first_order = item.order_index;
      }
      // The id must be copied before the next line moves the item away.
      added_ids.push_back(item.id);
      service.direct_print_queue.push_back(std::move(item));
      ++added;
    }
  }
  if (added == 0) {
    service.runtime_state.append_log_line("[INFO] Selected Direct Print jobs have no ready file.");
    return;
  }
  service.direct_print_error_stop = false;
  if (refused == added) {
    // One refusal with `refused == added` means exactly one row was added, so the last item of the
    // queue is that row and its detail holds the reason.
    say(service, refused == 1 ? service.direct_print_queue.back().detail
                              : "None of the selected printer files can be printed on the connected printer; each row says why.");
  } else if (refused != 0) {
    say(service, "Direct Print jobs queued; " + std::to_string(refused) +
                     " printer file(s) cannot be printed on the connected printer and were refused (each row says why).");
  } else {
    say(service, connected(service) ? "Direct Print jobs queued." : "Direct Print jobs queued. Connect to start printing.");
  }
  service.runtime_state.append_log_line("[INFO] Added " + std::to_string(added) +
                                        " ready job(s) to Direct Print queue.");
  // Refused rows are part of `added_ids` too, so they are selected along with the printable ones.
  hand_selection_to_queued_jobs(service, added_ids);
  ++service.runtime_state.revision;
  service.hooks().save_direct_print_queue(service);
  // Continues a run that was active on entry and ended when the status was applied above. It
  // resumes at the first printable new job, and a batch with nothing printable does not restart
  // it. A run that is still active is left alone.
  if (run_was_active && !service.direct_print_queue_run_active && refused < added) {
    service.direct_print_queue_run_active = true;
    service.direct_print_resume_order = first_order;
    start_next_direct_print_task(service);
  }
  (void)schedule_main_window_refresh(1);
}

void set_direct_print_region(ProductQtRuntimeService& service, std::vector<std::string> ids, double top,
                             double bottom) {
  if (ids.empty() && !service.direct_print_selected_id.empty()) ids = {service.direct_print_selected_id};
  if (ids.empty() || !std::isfinite(top) || !std::isfinite(bottom) || top < 0.0 || bottom > 1.0 || !(top < bottom)) {
    say(service, "The Direct Print region was not changed because its vertical bounds are invalid.", "ERROR");
    return;
  }
  // Bounds within about 1e-9 of the full sheet count as no region. This absorbs rounding in the
  // fractions, so such a job is stored as a normal full print.
  if (top <= 1e-9 && bottom >= 0.999999999) {
    clear_direct_print_region(service, std::move(ids));
    return;
  }
  // All ids are checked before the first one is changed, so one unsuitable job leaves the whole
  // selection as it was.
  if (!all_waiting_print_items(service, ids)) {
    say(service, "A print region can be changed only while every selected job is waiting in the Direct Print queue.",
        "ERROR");
    return;
  }
  for (const std::string& id : ids) {
    DirectPrintQueueItem* item = find_direct_print_queue_item(service, id);
    // The pointer needs no null check: the test above has found each id, and nothing in between
    // changes the queue.
    item->region_enabled = true;
    item->region_top_fraction = top;
    item->region_bottom_fraction = bottom;
    item->detail = "Print region selected.";
  }
  say(service, "Direct Print region saved for the waiting queue job.");
  changed(service);
}

void clear_direct_print_region(ProductQtRuntimeService& service, std::vector<std::string> ids) {
  if (ids.empty()) return;
  // The same all-or-nothing rule as for setting a region. It also covers the call from
  // set_direct_print_region, which comes here before making its own check of the items.
  if (!all_waiting_print_items(service, ids)) {
    say(service, "A print region can be cleared only while every selected job is waiting in the Direct Print queue.",
        "ERROR");
    return;
  }
  for (const std::string& id : ids) {
    DirectPrintQueueItem* item = find_direct_print_queue_item(service, id);
    item->region_enabled = false;
    // The bounds go back to 0 and 1 along with the flag, so the item describes the full sheet even
    // to code that reads just the fractions.
    item->region_top_fraction = 0.0;
    item->region_bottom_fraction = 1.0;
    item->detail = kWaitingDetail;
  }
  say(service, "Direct Print region cleared; the full sheet will print.");
  changed(service);
}

// With no operation in progress there is nothing to stop. Otherwise a motion is asked to release
// first, and then the task is ended whatever its kind.
void stop_held_motion_at_exit(ProductQtRuntimeService& service) {
  RuntimeDirectPrintState& dps = direct_print_state(service);
  if (!direct_print_operation_active(service)) return;
  const std::string& operation = service.direct_print_running_operation;
  // `rfind(prefix, 0) == 0` tests for a leading prefix: "feed_forward" matches and gets the
  // release request, "clean_selected" does not. The request has to go out before the task is ended
  // below, while the run control can still pass it on.
  if (dps.run_control && (operation.rfind("jog_", 0) == 0 || operation.rfind("feed_", 0) == 0))
    dp::post_control_request(dps.run_control, Request::release_motion);
  end_direct_print_task_at_exit(service);
}

void ProgramRuntimeHooks::handle_direct_print_queue_command(ProductQtRuntimeService& service,
                                                            std::vector<std::string> ids, std::string command,
                                                            const qtui::UiWindowContext& window) {
  // The full qualification is needed: inside the member function the plain name finds the member
  // itself and hides the free function. The window is reduced to its native id, which is all the
  // free function takes.
  ryn::gui::runtime::handle_direct_print_queue_command(service, std::move(ids), std::move(command),
                                                       window.native_window_id);
}

void ProgramRuntimeHooks::set_direct_print_region(ProductQtRuntimeService& service, std::vector<std::string> ids,
                                                  double top, double bottom, const qtui::UiWindowContext&) {
  // The window context is not used, because changing a region opens no dialog that would need an
  // owner.
  ryn::gui::runtime::set_direct_print_region(service, std::move(ids), top, bottom);
}

void ProgramRuntimeHooks::stop_held_motion_at_exit(ProductQtRuntimeService& service) {
  ryn::gui::runtime::stop_held_motion_at_exit(service);
}

}  // namespace ryn::gui::runtime
