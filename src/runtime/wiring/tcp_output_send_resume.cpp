// The TCP/IP sends across the program's end: stopping the one under way at exit, and what a start
// makes of the sends the last run left, from the send record's facts (runtime/wiring/tcp_send_record.h).

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/logger.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/rip_exit_words.h"
#include "runtime/core/rip_output_store.h"
#include "runtime/core/runtime_results.h"
#include "runtime/jobs/rip_output_state.h"
#include "runtime/wiring/tcp_output_send.h"
#include "runtime/wiring/tcp_send_record.h"

namespace ryn::gui::runtime {

namespace {

using qtui::QueueItemState;

bool in_send(QueueItemState state) {
  return state == QueueItemState::queued || state == QueueItemState::sending || state == QueueItemState::waiting ||
         state == QueueItemState::cancelling;
}

// The rows as a start finds them: none busy or verified, a sent one at 100 %.
void set_rows(ProductQtRuntimeService& service, const std::vector<std::string>& ids, const std::string& text,
              QueueItemState state, bool sendable) {
  update_rip_output_rows(service, ids, text, state, state == QueueItemState::sent ? 100 : 0, sendable, true, false,
                         false);
}

// The rows of one printer file of an output: the sheets of a nest that hold it, else the output.
std::vector<std::string> rows_of_file(const RipOutputStore& store, const std::string& id, const std::string& path) {
  std::vector<std::string> rows;
  const auto record = store.records.find(id);
  if (record != store.records.end() && record->second.record_kind == kRipOutputGroupKind) {
    for (const std::string& child : record->second.child_ids) {
      const auto c = store.records.find(child);
      if (c == store.records.end()) continue;
      const std::vector<std::string>& paths = c->second.output_paths;
      if (std::find(paths.begin(), paths.end(), path) != paths.end()) rows.push_back(child);
    }
  }
  if (rows.empty()) rows.push_back(id);
  return rows;
}

// What a start says of a send the operator had cancelled before QELVO closed, before the end of
// that send was taken: what may have reached the printer.
std::string cancelled_before_the_end_words(const std::string& title, const TcpSendFileFact& fact) {
  return "[INFO] The send of " + title + " was cancelled at " + std::to_string(fact.bytes) + " of " +
         std::to_string(fact.size) + " bytes before QELVO closed: the printer may hold part of it. It is not sent again.";
}

}  // namespace

void resume_tcp_output_sends(ProductQtRuntimeService& service) {
  RipOutputStore& store = service.rip_outputs;
  ProductGuiRuntimeState& state = service.runtime_state;
  const std::shared_ptr<TcpSendRecord> record = tcp_send_record(service);
  const std::map<std::string, TcpSendFileFact> facts = record->read();

  // A fact speaks of the latest send of its file when its request is one state.json holds, or one
  // it never learned of (a newer number).
  std::deque<TcpOutputSendQueueEntry> pending = std::move(store.send_queue);
  store.send_queue.clear();
  const std::uint64_t saved_next = store.next_send_request;
  std::set<std::uint64_t> known;
  for (const TcpOutputSendQueueEntry& entry : pending) known.insert(entry.request);
  std::map<std::uint64_t, TcpOutputSendQueueEntry> unknown;
  std::vector<const TcpSendFileFact*> by_number;
  for (const auto& [path, fact] : facts) by_number.push_back(&fact);
  std::sort(by_number.begin(), by_number.end(),
            [](const TcpSendFileFact* a, const TcpSendFileFact* b) { return a->number < b->number; });
  for (const TcpSendFileFact* fact : by_number) {
    store.next_send_request = std::max(store.next_send_request, fact->request + 1);
    if (fact->request < saved_next || known.count(fact->request) != 0) continue;
    TcpOutputSendQueueEntry& entry = unknown[fact->request];
    entry.request = fact->request;
    entry.auto_send = fact->auto_send;
    if (std::find(entry.ids.begin(), entry.ids.end(), fact->output_id) == entry.ids.end()) {
      entry.ids.push_back(fact->output_id);
    }
  }
  // Those were under way when the program ended: before the ones that waited.
  for (auto it = unknown.rbegin(); it != unknown.rend(); ++it) pending.push_front(std::move(it->second));

  // The sheets of a nest: state.json keeps the nest's row only. Of a partly sent one, and of the
  // sheets a send on its way left out, what the printer has of each.
  const auto sheets_from_facts = [&](const std::string& id, const std::vector<std::string>& leave) {
    const auto nest = store.records.find(id);
    if (nest == store.records.end()) return;
    for (const std::string& child : nest->second.child_ids) {
      const auto c = store.records.find(child);
      if (c == store.records.end() || c->second.output_paths.empty()) continue;
      const std::string& path = c->second.output_paths.front();
      if (std::find(leave.begin(), leave.end(), path) != leave.end()) continue;
      const auto fact = facts.find(path);
      if (fact != facts.end() && fact->second.state == TcpSendFileState::sent) {
        set_rows(service, {child}, "Sent", QueueItemState::sent, true);
      } else if (fact != facts.end() && fact->second.state == TcpSendFileState::unconfirmed) {
        set_rows(service, {child}, kUnconfirmedSendText, QueueItemState::sent, true);
      } else if (fact != facts.end() && fact->second.why == "cancelled") {
        set_rows(service, {child}, cancelled_send_text(fact->second.bytes, fact->second.size), QueueItemState::ready,
                 true);
      } else if (fact != facts.end() && fact->second.why == "failed") {
        set_rows(service, {child}, "Send failed", QueueItemState::failed, true);
      } else {
        set_rows(service, {child}, "Ready", QueueItemState::ready, true);
      }
    }
  };
  for (const RuntimeQueueRowState& row : std::vector<RuntimeQueueRowState>(store.rows)) {
    if (row.kind == kRipOutputGroupKind && row.state == QueueItemState::partially_sent) sheets_from_facts(row.id, {});
  }

  std::vector<std::string> said;
  std::vector<std::string> resumed_titles;
  std::set<std::string> touched;
  for (const TcpOutputSendQueueEntry& entry : pending) {
    TcpOutputSendQueueEntry resumed;
    resumed.request = entry.request;
    resumed.auto_send = entry.auto_send;
    bool failed = false;  // the send ended at a failure: what came after it was never tried
    for (const std::string& id : entry.ids) {
      const auto output = store.records.find(id);
      if (output == store.records.end() || output->second.record_kind == kRipOutputChildKind) continue;
      touched.insert(id);
      const auto listed_files = entry.files.find(id);
      const std::vector<std::string>& files =
          listed_files != entry.files.end() ? listed_files->second : output->second.output_paths;
      if (listed_files != entry.files.end()) sheets_from_facts(id, files);
      std::vector<std::string> to_send;
      for (const std::string& path : files) {
        if (std::find(output->second.output_paths.begin(), output->second.output_paths.end(), path) ==
            output->second.output_paths.end()) {
          continue;
        }
        const std::vector<std::string> rows = rows_of_file(store, id, path);
        const RuntimeQueueRowState* first = store.row(rows.front());
        const std::string title = first != nullptr ? first->title : id;
        const auto found = facts.find(path);
        const TcpSendFileFact* fact =
            found != facts.end() && found->second.request == entry.request ? &found->second : nullptr;
        const TcpSendFileState fact_state = fact != nullptr ? fact->state : TcpSendFileState::unsent;
        if (fact != nullptr && fact_state == TcpSendFileState::sent) {
          if (first != nullptr && in_send(first->state)) {
            said.push_back("[INFO] " + title + " reached the printer whole before QELVO closed: it is not sent again.");
          }
          set_rows(service, rows, "Sent", QueueItemState::sent, true);
        } else if (fact != nullptr && fact_state == TcpSendFileState::unconfirmed) {
          // The printer may hold it whole: never sent again by itself.
          if (first != nullptr && in_send(first->state)) {
            said.push_back(unconfirmed_send_words(title, fact->bytes, fact->size, {}));
          }
          set_rows(service, rows, kUnconfirmedSendText, QueueItemState::sent, true);
        } else if (fact != nullptr && fact->bytes > 0 &&
                   (fact_state == TcpSendFileState::sending ||
                    (fact_state == TcpSendFileState::cut && fact->why == "closed"))) {
          std::string words = "[WARN] The send of " + title + " was cut at " + std::to_string(fact->bytes) + " of " +
                              std::to_string(fact->size) +
                              " bytes when QELVO closed: the printer may hold part of it.";
          if (entry.auto_send && !failed) {
            words += " It is sent again whole.";
            to_send.push_back(path);
            set_rows(service, rows, "Queued to send again", QueueItemState::queued, false);
            store.sending_again.insert(rows.begin(), rows.end());
          } else {
            set_rows(service, rows, "Send failed", QueueItemState::failed, true);
          }
          said.push_back(std::move(words));
        } else if (fact != nullptr && fact->why == "cancelled") {
          if (first != nullptr && in_send(first->state) && fact->bytes > 0) {
            said.push_back(cancelled_before_the_end_words(title, *fact));
          }
          set_rows(service, rows, cancelled_send_text(fact->bytes, fact->size), QueueItemState::ready, true);
        } else if (record->cancelled(entry.request, path)) {
          // Cancelled before it began: it is not sent.
          set_rows(service, rows, "Ready", QueueItemState::ready, true);
        } else if (fact != nullptr && fact->why == "failed") {
          set_rows(service, rows, "Send failed", QueueItemState::failed, true);
          failed = true;
        } else if (failed) {
          set_rows(service, rows, "Ready", QueueItemState::ready, true);
        } else {
          // Never begun, or ended before the printer took a byte of it.
          to_send.push_back(path);
          set_rows(service, rows, "Queued", QueueItemState::queued, false);
        }
      }
      if (to_send.empty()) continue;
      if (to_send.size() != output->second.output_paths.size()) resumed.files[id] = to_send;
      resumed.ids.push_back(id);
      resumed_titles.push_back(output->second.preview_title.empty() ? id : output->second.preview_title);
    }
    if (!resumed.ids.empty()) store.send_queue.push_back(std::move(resumed));
  }

  // Rows that still say sending or queued have nothing behind them.
  std::set<std::string> queued_ids;
  for (const TcpOutputSendQueueEntry& entry : store.send_queue) {
    for (const std::string& id : store.expanded_selection(entry.ids, kRipOutputGroupKind)) queued_ids.insert(id);
  }
  // A row of one printer file whose cancelled send the record has, begun and not ended whole (the
  // cancel took it out of the request state.json keeps, and its end was never taken), keeps what
  // reached the printer.
  const auto left_send = [&](const RuntimeQueueRowState& row) -> const TcpSendFileFact* {
    if (row.kind == kRipOutputGroupKind) return nullptr;
    const auto output = store.records.find(row.id);
    if (output == store.records.end() || output->second.output_paths.size() != 1) return nullptr;
    const auto fact = facts.find(output->second.output_paths.front());
    if (fact == facts.end() || fact->second.bytes == 0) return nullptr;
    const TcpSendFileState state = fact->second.state;
    return state == TcpSendFileState::sending || state == TcpSendFileState::cut ? &fact->second : nullptr;
  };
  for (RuntimeQueueRowState& row : std::vector<RuntimeQueueRowState>(store.rows)) {
    if (!in_send(row.state) || queued_ids.count(row.id) != 0) continue;
    touched.insert(row.kind == kRipOutputChildKind ? row.parent_id : row.id);
    const TcpSendFileFact* fact = left_send(row);
    if (fact != nullptr && (fact->why == "cancelled" || row.state == QueueItemState::cancelling)) {
      said.push_back(cancelled_before_the_end_words(row.title, *fact));
      set_rows(service, {row.id}, cancelled_send_text(fact->bytes, fact->size), QueueItemState::ready, true);
    } else {
      set_rows(service, {row.id}, "Ready", QueueItemState::ready, true);
    }
  }
  for (const std::string& id : touched) settle_nest_row(service, id);
  for (RuntimeQueueRowState& row : store.rows) {
    if (row.state == QueueItemState::queued) row.busy = true;
  }

  for (const std::string& line : said) state.append_log_line(line);
  const bool direct_print = rip_output_mode_name(service.rip_settings) == "hoson_direct";
  if (!resumed_titles.empty()) {
    if (direct_print) {
      state.append_log_line("[WARN] The sends waiting when QELVO closed are not made: the output is Direct Print "
                            "now. " + listed_titles(resumed_titles) + " can be sent again from the RIP outputs.");
      (void)take_back_queued_sends(service);
      for (const std::string& id : touched) settle_nest_row(service, id);
    } else {
      state.append_log_line("[INFO] The sends waiting when QELVO closed go on: " + listed_titles(resumed_titles) + ".");
    }
  }
  if (!said.empty()) set_runtime_status_text(state, said.back().substr(said.back().find("] ") + 2));

  // The record keeps the facts of the files the store still has.
  std::set<std::string> kept;
  for (const auto& [id, output] : store.records) kept.insert(output.output_paths.begin(), output.output_paths.end());
  record->keep_only(kept);

  if (!said.empty() || !touched.empty() || !store.send_queue.empty()) {
    ++state.revision;
    save_rip_output_state(service);
  }
  start_next_queued_rip_output_send(service);
}

void stop_tcp_output_send_at_exit(ProductQtRuntimeService& service) {
  RipOutputStore& store = service.rip_outputs;
  if (!store.has_active_send()) return;
  if (!store.active_send_finished() && store.active_send_cancel) {
    std::lock_guard<std::mutex> lock(store.active_send_cancel->mutex);
    store.active_send_cancel->closing = true;
    for (const RuntimeTcpOutputSendItem& item : store.active_send_items) {
      store.active_send_cancel->cancelled_ids.insert(item.id);
    }
    ++store.active_send_cancel->cancel_requests;
  }
  // The task looks at its cancel state at least every 100 ms, whatever it waits for.
  store.active_send.wait();
  if (!store.send_record) return;
  const std::map<std::string, TcpSendFileFact> facts = store.send_record->read();
  for (const RuntimeTcpOutputSendItem& item : store.active_send_items) {
    for (const std::string& path : item.files) {
      const auto fact = facts.find(path);
      if (fact == facts.end() || fact->second.request != store.active_send_request.request ||
          fact->second.state != TcpSendFileState::cut || fact->second.why != "closed") {
        continue;
      }
      Logger::warn("QELVO closed during the send of ", item.title, " (", file_name_of_path(path), ") to ",
                   store.active_send_endpoint, ": it stopped at ", fact->second.bytes, " of ", fact->second.size,
                   " bytes, the connection reset; the printer may hold part of it.");
    }
  }
}

}  // namespace ryn::gui::runtime
