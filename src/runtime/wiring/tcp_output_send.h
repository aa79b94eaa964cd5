#pragma once

// Sending RIP outputs to the printer controller's spooler over plain TCP/IP: the send entry of
// the RIP output list, the queue of requests that wait behind the running send, the send task
// (one background thread per send, files one after the other through the TCP file output, with
// the optional PrintExp receive check after each file), and applying its progress and its
// completion to the output rows on the GUI thread. Only the task runs off the GUI thread; it
// shares with the GUI thread nothing but the two states of the active send, and it notes what
// reached the printer of each file in the send record (runtime/wiring/tcp_send_record.h), from
// which a start tells the truth about every sheet and goes on with the sends that were waiting.
//
// A file whose connection is refused, or finds no printer, before any byte of it went waits for
// the printer and is tried again (a printer switched off for a while), its row saying so with
// its Cancel; a file of which bytes went is never tried again by itself.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "directprint/protocol/printer_receive_verification.h"
#include "directprint/protocol/tcp_file_output.h"
#include "directprint/protocol/tcp_output_endpoint.h"
#include "runtime/core/queue_item_state.h"
#include "runtime/core/rip_output_sends.h"

namespace ryn {
struct RipSettings;
}

namespace ryn::gui::runtime {

class ProductQtRuntimeService;
class TcpSendRecord;

// A pause between two tries of a printer that did not answer: returns false, early, once
// `stop` holds (a cancel, the program's end).
using PrinterRetryPause =
    std::function<bool(std::chrono::milliseconds wait, const std::function<bool()>& stop)>;

// What one send task owns: the endpoint, the items, the PrintExp options (the capture folder
// snapshot takes `enabled` and `printexp_folder`; the task fills `snapshot` and
// `changed_roots` per file), the two shared states, the request it serves and the record it
// notes each file in (none: nothing is noted).
struct TcpOutputSendTask {
  TcpOutputEndpoint endpoint;
  std::string endpoint_text;
  std::vector<RuntimeTcpOutputSendItem> items;
  PrinterReceiveVerificationOptions capture;
  std::shared_ptr<RuntimeTcpOutputSendCancelState> cancel_state;
  std::shared_ptr<RuntimeTcpOutputSendProgressState> progress_state;
  std::uint64_t request = 0;
  bool auto_send = false;
  std::shared_ptr<TcpSendRecord> record;
  PrinterRetryPause pause;             // empty: the real clock, cancellation looked at every 50 ms
  TcpOutputEnvironment environment;    // the transport's clocks and name lookup
  // Ready once the outputs' state that holds this send is written, with why it could not be
  // (empty: written): no byte goes before, and none when it could not be, so a start after a kill
  // knows of every send the printer may have taken. Not valid: no wait.
  std::shared_future<std::string> state_saved;
};

// How long the send waits for the printer before try `attempt` + 1 (from 0): 1, 2, 4 and 8 s,
// then every 10 s, for as long as it is not cancelled.
std::chrono::milliseconds printer_retry_wait(std::uint32_t attempt);
// The pause every send of this process takes between two tries (a test stands in for the clock);
// empty: the real clock.
void set_printer_retry_pause(PrinterRetryPause pause);
PrinterRetryPause current_printer_retry_pause();

// The PrintExp options of a send: on when the diagnostics are on and a folder is set; 8 looks
// 250 ms apart at no more than 40 capture entries.
PrinterReceiveVerificationOptions printexp_capture_options(const RipSettings& settings);

// The task body: sends every file of every item in order, skips cancelled ones, stops at the
// first failed file. Writes its telemetry lines; never throws. Any thread.
RuntimeTcpOutputSendCompletion run_tcp_output_send_task(const TcpOutputSendTask& task);

// Whether the item's file j must not be sent (its item or one of its rows was cancelled).
bool is_tcp_send_file_cancelled(const std::shared_ptr<RuntimeTcpOutputSendCancelState>& state,
                                const RuntimeTcpOutputSendItem& item, std::uint64_t j);
// The rows of the item's file: its entry of file_row_ids when that is there and not empty,
// else the item's rows.
std::vector<std::string> send_item_file_rows(const RuntimeTcpOutputSendItem& item,
                                             std::uint64_t file_index);
// The UTF-8 file-name part; empty for an empty path.
std::string file_name_of_path(const std::string& path);
// The "event=printexp_capture_verify" telemetry line of one receive check. Any thread.
void log_printexp_capture_verify(const RuntimeTcpOutputSendVerification& entry,
                                 const std::string& endpoint_text);
// Queues a "tcp_print_diagnostic" report of a receive check that did not confirm the file.
void record_tcp_print_diagnostic(const RuntimeTcpOutputSendVerification& entry,
                                 const std::string& endpoint_text);

// GUI thread from here on.

// The service's send record, made on first use in the ready-outputs folder.
std::shared_ptr<TcpSendRecord> tcp_send_record(ProductQtRuntimeService& service);
// The start, once the RIP outputs are restored: what the record says reached the printer of each
// file of the sends that were queued or under way when the program last ended is put on the rows
// (a sheet the printer has whole is sent; a cut one is said, and sent again whole when it was the
// automatic send after a RIP); what is left to send is sent, in its order; no row stays sending
// or queued with nothing behind it.
void resume_tcp_output_sends(ProductQtRuntimeService& service);
// The program's end with a send under way: it stops at once (the connection reset), the record
// notes how much of the file went, and the log says so; the queued sends stay for the next start.
void stop_tcp_output_send_at_exit(ProductQtRuntimeService& service);

// The RIP output list's send: in the output mode "hoson_direct" the outputs go to the Direct
// Print queue; in every other mode they are sent over TCP/IP, or queued behind a running send.
void enqueue_rip_output_for_print(ProductQtRuntimeService& service, std::vector<std::string> ids);
// Before the operator's send of rows that read "Sent (unconfirmed)" (the printer may hold them
// whole): asks over window `window` whether to send them again. True when none is among `ids`,
// or the operator said yes; else the log says they were not sent.
bool resend_of_unconfirmed_wanted(ProductQtRuntimeService& service, const std::vector<std::string>& ids,
                                  std::uint64_t window);
// Queues a request behind the running send (the automatic send after a RIP says so).
void queue_tcp_output_send(ProductQtRuntimeService& service, const std::vector<std::string>& ids,
                           bool auto_send);
// Starts the oldest waiting request when no send runs; requests whose outputs are gone or have
// no files are dropped.
void start_next_queued_rip_output_send(ProductQtRuntimeService& service);
// The snapshot poll's step: the newest progress while the task runs, its completion once done.
void apply_tcp_output_send_completion(ProductQtRuntimeService& service);
// Shows the newest progress report on the rows and in the status line; true when one was new.
bool apply_tcp_output_send_progress(ProductQtRuntimeService& service);
// Asks the running send to stop for the selected outputs; true when anything was cancelled.
bool cancel_selected_output_sends(ProductQtRuntimeService& service,
                                  const std::vector<std::string>& ids, int& count);
// Empties the queue of waiting sends, their rows back to ready (a nest's from its sheets), and
// returns what it held: for an output mode that sends no more over TCP/IP.
std::deque<TcpOutputSendQueueEntry> take_back_queued_sends(ProductQtRuntimeService& service);
// A nest's row from its sheets' rows: queued while a sheet waits to go, else sent, partly sent,
// failed or ready as they are (after a send of some of its sheets, and at the start).
void settle_nest_row(ProductQtRuntimeService& service, const std::string& id);
// The row of a file the printer may hold whole: every byte went and the printer reset the
// connection before it acknowledged the last of them. It counts as at the printer (a resend of its
// nest leaves it out) and is never sent again by itself; the operator checks the printer.
inline constexpr const char* kUnconfirmedSendText = "Sent (unconfirmed)";
// The row of a file whose send was cancelled: "Cancelled at 44 %" of what the printer acknowledged,
// "Ready" when it acknowledged nothing.
std::string cancelled_send_text(std::uint64_t acknowledged, std::uint64_t size);
// The log's words of a file the printer may hold whole: "[WARN] The printer at <endpoint> reset
// the connection as the last bytes of <what> went (it acknowledged N of M bytes): it may hold the
// whole sheet; check it before sending it again." Without an endpoint, as a start says it of a
// send before the program closed.
std::string unconfirmed_send_words(const std::string& what, std::uint64_t acknowledged, std::uint64_t size,
                                   const std::string& endpoint_text);
// The first row of each id and its record (sendable only); unknown ids are skipped.
void update_rip_output_rows(ProductQtRuntimeService& service, const std::vector<std::string>& ids,
                            const std::string& status_text, qtui::QueueItemState state,
                            std::int32_t percent, bool sendable, bool set_percent,
                            bool cancellable, bool verified);

}  // namespace ryn::gui::runtime
