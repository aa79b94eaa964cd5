#pragma once

// The words that say which RIPs an exit cancels: the window says them while it closes, the next
// start says them again (runtime/jobs/rip_exit_notes.h).

#include <cstddef>
#include <string>
#include <vector>

#include "runtime/core/queue_rows.h"

namespace ryn::gui::runtime {

// While the program closes: "Exiting: the RIP of nest50b is cancelled, so no printer file of it
// is written; its row stays in the list." At the next start: "The last exit cancelled the RIP of
// nest50b, so no printer file of it was written; its row is in the list." Several titles are
// listed "a, b and c" with the plural words; more than kRipExitTitlesNamed are counted after the
// first few ("a, b, c and 4,997 more"), so that the words fit the status line. Empty for no title.
// At the next start the words say how many of the rows the list holds now (`listed`, at most the
// titles' number): "its row is not in the list", "their rows are not in the list", "2 of their 3
// rows are in the list".
inline constexpr std::size_t kRipExitTitlesNamed = 5;
std::string rips_cancelled_at_exit_text(const std::vector<std::string>& titles, bool next_start,
                                        std::size_t listed = static_cast<std::size_t>(-1));
// The titles as those words list them: "a", "a and b", "a, b, c and 4 more".
std::string listed_titles(const std::vector<std::string>& titles);
// At a start, of the RIPs a kill or a crash cut off (what they had written was removed): "QELVO was
// killed or crashed during the RIP of Nest 1, so no printer file of it was kept; its row is in
// the list: send it to RIP again." Where their rows are as those words say it (`listed`, at most
// the titles' number), the ones listed to be sent again. Empty for no title.
std::string rips_cut_off_text(const std::vector<std::string>& titles, std::size_t listed);

// While the program must end (a logout, a shutdown) with a printer operation in progress, which
// File > Exit would wait for: what becomes of it.
std::string printer_operation_stopped_at_exit_text();

// The titles of the RIP rows that run or wait (the ones an exit cancels), in row order, each once.
std::vector<std::string> rip_rows_in_flight(const std::vector<qtui::QueueRow>& rows);

// While the program closes, from its RIP output rows: the TCP/IP send under way stops at once
// (its connection reset where it is) and the queued ones wait for the next start, which says
// how much of the stopped one went. "Exiting: the send of nest50b stops now, its connection reset
// where it is: the printer may hold part of it; the next start says how much of it went. The 2
// sends queued behind it go on at the next start." ("The send queued behind it goes on ..." for
// one; "Exiting: the queued send goes on at the next start." with none under way.) Empty when no
// send is under way or queued.
std::string sends_stopped_at_exit_text(const std::vector<qtui::QueueRow>& rip_output_rows);

}  // namespace ryn::gui::runtime
