#pragma once

// The TCP/IP sends of the RIP output store: the queue of requested sends, the one active send
// with the two states it shares with the send task, and the records the task hands back. The
// task skips every output or file whose id is in the cancel state; it publishes where it is in
// the progress state. Both states are guarded by their own mutex; everything else is GUI thread.

#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "directprint/protocol/printer_receive_verification.h"

namespace ryn::gui::runtime {

// One item of a TCP/IP send: a selected top-level output with the printer files it stands for.
struct RuntimeTcpOutputSendItem {
  std::string id;                    // the top-level output (a single output or a group)
  std::vector<std::string> row_ids;  // the output expanded to its children; never empty
  std::string title;                 // the record's preview title, else the output id
  std::vector<std::string> files;    // each file once, in record order
  std::vector<std::vector<std::string>> file_row_ids;  // per file, the rows it belongs to
  std::uint64_t total_bytes = 0;                       // unreadable files count 0
};

// What became of one item the task got to.
struct RuntimeTcpOutputSendItemResult {
  RuntimeTcpOutputSendItem item;
  bool ok = true;           // no file of the item failed
  bool cancelled = false;   // at least one file was cancelled
  std::string error;        // the failure's message, or the last cancellation's
  std::string failed_file;  // the path of the file that failed
  std::uint64_t sent_file_count = 0;
  std::uint64_t failed_file_index = 0;
  std::vector<bool> sent_files;       // per file: sent completely
  std::vector<bool> cancelled_files;  // per file: skipped or stopped by a cancellation
  // Per file: every byte went and the printer reset the connection before it acknowledged the
  // last of them; it may hold the file whole (neither sent nor failed: the operator checks).
  std::vector<bool> unconfirmed_files;
  // Per file tried: its size, and the bytes the printer acknowledged where it did not take the
  // file whole (cancelled, cut, unconfirmed); 0 otherwise.
  std::vector<std::uint64_t> file_sizes;
  std::vector<std::uint64_t> acknowledged_bytes;
};

// The controller's receive check of one sent file.
struct RuntimeTcpOutputSendVerification {
  RuntimeTcpOutputSendItem item;
  std::uint64_t file_index = 0;  // from 0, within the item's files
  PrinterReceiveVerification verification;
};

// The send task's result, taken by the snapshot poll once the task is ready.
struct RuntimeTcpOutputSendCompletion {
  bool ok = true;  // cleared by any cancellation or failure
  bool cancelled = false;
  bool unconfirmed = false;  // some file's end is unconfirmed (RuntimeTcpOutputSendItemResult)
  std::vector<RuntimeTcpOutputSendItemResult> results;  // one per item the task got to
  std::vector<RuntimeTcpOutputSendVerification> verifications;  // in sending order
};

struct RuntimeTcpOutputSendCancelState {
  std::mutex mutex;
  std::set<std::string> cancelled_ids;  // output ids and row ids whose sending must stop
  std::uint64_t cancel_requests = 0;    // cancel requests that added ids
  bool closing = false;                 // the program ends: every file stops, none is tried again
};

// Where the task is: one report per write, and one whenever what the printer acknowledged grows.
// Its bytes and percents are of what the printer acknowledged.
struct RuntimeTcpOutputSendProgress {
  std::uint64_t revision = 0;  // 0 until the first report
  std::string item_id;
  std::vector<std::string> row_ids;
  std::vector<std::vector<std::string>> file_row_ids;
  std::string title;
  std::string file_name;
  std::uint64_t item_index = 0;  // 1-based
  std::uint64_t item_count = 0;
  std::uint64_t file_index = 0;  // 1-based within the item
  std::uint64_t file_count = 0;
  std::uint64_t item_bytes_sent = 0;
  std::uint64_t item_bytes_total = 0;
  std::uint64_t file_bytes_sent = 0;
  std::uint64_t file_bytes_total = 0;
  std::int32_t item_percent = 0;
  std::int32_t file_percent = 0;
  bool waiting_for_response = false;  // the printer acknowledged every byte; its end is awaited
  // The file's connection was refused or found no printer before any byte went: the task waits
  // for the printer and tries again. `printer_error` says what the last try met.
  bool waiting_for_printer = false;
  std::string printer_error;
};

struct RuntimeTcpOutputSendProgressState {
  std::mutex mutex;
  std::uint64_t next_revision = 0;
  RuntimeTcpOutputSendProgress latest;
};

// A finished send taken out of the store.
struct FinishedTcpOutputSend {
  RuntimeTcpOutputSendCompletion completion;
  std::vector<RuntimeTcpOutputSendItem> items;
  std::string endpoint_text;
  bool delete_after_send = false;
};

// One requested send: the top-level output ids it was asked for.
struct TcpOutputSendQueueEntry {
  std::vector<std::string> ids;
  bool auto_send = false;
  std::uint64_t request = 0;  // its number, which the send record's facts carry
  // The printer files to send of an output listed here (a partly sent nest's unsent sheets, what
  // a start resumes); an output not listed sends all of its files.
  std::map<std::string, std::vector<std::string>> files;
};

struct TcpOutputSendQueueResult {
  std::vector<std::string> queued_ids;  // top-level ids put into the queue
  std::vector<std::string> marked_ids;  // row ids to show as queued
};

struct RipOutputSendCancelResult {
  bool changed = false;
  int count = 0;                            // files affected
  std::vector<std::string> cancelling_ids;  // rows whose send is being stopped
  std::vector<std::string> dequeued_ids;    // rows whose files had not been sent yet
};

}  // namespace ryn::gui::runtime
