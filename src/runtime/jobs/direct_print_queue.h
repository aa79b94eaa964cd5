#pragma once

// The Direct Print queue's figures and texts and its two paths: the progress of one item (done,
// remaining, rate and times), the row's progress line, the Feed Job title, and where the queue
// file and the initial printer-configuration backups live. Numbers are written in the classic
// "C" notation whatever the process locale. GUI thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "runtime/core/runtime_records.h"

namespace ryn::gui::runtime {

class ProductQtRuntimeService;

struct DirectPrintItemProgress {
  bool valid = false;
  double completed_mm = 0.0;
  double remaining_mm = 0.0;
  double speed_m_per_hour = 0.0;
  double area_m2_per_hour = 0.0;
  std::int64_t elapsed = 0;               // nanoseconds
  std::int64_t remaining_time = 0;        // nanoseconds
  std::int64_t estimated_total_time = 0;  // nanoseconds
};

// "--" for infinity and NaN, else max(value, 0) with one decimal.
std::string format_queue_number(double value);
// "Feed Job 1.500 m @ 30.000 m/h".
std::string feed_job_title(double distance_m, double speed_m_per_hour);

DirectPrintItemProgress direct_print_item_progress(const DirectPrintQueueItem& item,
                                                   std::chrono::steady_clock::time_point now);
// "0.9 m (0.6 / 1.5) · 3 min (2 / 5) · 18.0 m/h · 9.0 m²/h"; empty when the progress is not valid.
std::string direct_print_queue_item_summary(const DirectPrintQueueItem& item,
                                            std::chrono::steady_clock::time_point now);

// The sentence that says how many of a print item's passes had reached the printer when it
// stopped short of its end, and that the sheet must be checked before it is printed again:
// "21 of its 62 passes (34%) had reached the printer when it stopped: the sheet may be partly
// printed, so check it before printing it again." With `at_least` the count is a lower bound
// (the last count saved before the program closed) and the sentence says when that was. A job
// stopped before any pass reached the printer says so ("None of its 62 passes had reached the
// printer when it stopped."); empty for a lower bound of none and for a job without passes.
std::string direct_print_passes_reached_text(std::uint32_t accepted, std::uint32_t total, bool at_least);

// ready_rip_outputs_dir() / "direct_print_queue.json".
std::filesystem::path direct_print_queue_path();
// The configuration home / "direct_print_config_backups"; empty when the configuration home is
// not resolved (also when it is only reached through the temporary fallback).
std::filesystem::path direct_print_config_backup_root();

// The first item with that id; null when none. Valid until the queue changes.
DirectPrintQueueItem* find_direct_print_queue_item(ProductQtRuntimeService& service, const std::string& id);

// Hands direct_print_queue.json (2-space indentation, sorted keys) to the queue's writer, which
// writes it on its own thread. Items the run holds, or that were running, paused or cancelling,
// are written as waiting with the restore detail, so they never resume by themselves; the running
// print job is written with the passes the printer accepted as its worker reports them, and as
// printed once the printer confirmed its end. A failed write leaves one WARN line and the queue
// as it is.
void save_direct_print_queue(ProductQtRuntimeService& service);
// The service's queue writer, made on first use.
class DirectPrintQueueWriter;
DirectPrintQueueWriter& direct_print_queue_writer(ProductQtRuntimeService& service);
// Returns once every save and mark handed to the writer so far is on disk (or failed).
void wait_for_direct_print_queue_save(ProductQtRuntimeService& service);
// Fills the empty queue from direct_print_queue.json: bad elements are dropped and counted, a
// bad file leaves the queue empty with one WARN line, printing stays stopped. Print items find
// their preview sheets in the RIP output records, so the outputs are restored first.
void restore_direct_print_queue(ProductQtRuntimeService& service);
// The size both the save and the restore hold the file to is 64 MiB; a test may set a smaller
// one so that a file at the edge stays small (0 sets the 64 MiB back).
void set_direct_print_queue_file_cap_for_testing(std::uint64_t bytes);
// Makes the item the one the preview shows (its sheets under its title; a Feed Job shows none)
// and drops a pending nesting preview; with `select_only` it becomes the only selected item.
// Neither saves nor asks for a refresh.
void show_direct_print_queue_item(ProductQtRuntimeService& service, const DirectPrintQueueItem& item,
                                  bool select_only);

}  // namespace ryn::gui::runtime
