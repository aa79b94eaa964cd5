/*
 * Builds the sentences that tell the operator what an exit, a kill or a crash did to RIPs and
 * sends. Rows are first reduced to titles or counts, then listed_titles and rows_in_list_words
 * supply the parts that the sentence functions join in singular or plural. The functions that take
 * titles or rows return an empty text when there is nothing to report. Nothing here keeps state,
 * so the result depends on the arguments alone.
 */
#include "runtime/core/rip_exit_words.h"

#include <algorithm>
#include <unordered_set>

namespace ryn::gui::runtime {

namespace {

// A list that does not fit is cut after the first three, so that "and 1 more" never stands
// where the title itself would fit.
constexpr std::size_t kNamedWhenCut = 3;

}  // namespace

std::string listed_titles(const std::vector<std::string>& titles) {
  // Five titles are all named; six give "a, b, c and 3 more", so a cut list leaves at least three
  // uncounted by name.
  const std::size_t named = titles.size() <= kRipExitTitlesNamed ? titles.size() : kNamedWhenCut;
  std::string text;
  for (std::size_t i = 0; i < named; ++i) {
    // " and " goes only before the last title of the whole list. In a cut list the loop ends
    // before that title, so it writes commas only and the line after the loop adds the one "and".
    if (i != 0) text += i + 1 == titles.size() ? " and " : ", ";
    text += titles[i];
  }
  if (named < titles.size()) text += " and " + std::to_string(titles.size() - named) + " more";
  return text;
}

namespace {

// Where the rows of `count` RIPs are, `in_list` of them in the list, without the full stop.
std::string rows_in_list_words(std::size_t count, std::size_t in_list) {
  const bool one = count == 1;
  // The clamp is what turns the header's default count, the largest std::size_t, into "all rows
  // are in the list".
  in_list = std::min(in_list, count);
  if (in_list == count) return one ? "its row is in the list" : "their rows are in the list";
  if (in_list == 0) return one ? "its row is not in the list" : "their rows are not in the list";
  // Reached only when some but not all rows are listed, so there are at least two RIPs and "their"
  // fits. The verb follows the listed number: "1 of their 3 rows is in the list".
  return std::to_string(in_list) + " of their " + std::to_string(count) + " rows " + (in_list == 1 ? "is" : "are") +
         " in the list";
}

}  // namespace

std::string rips_cut_off_text(const std::vector<std::string>& titles, std::size_t listed) {
  if (titles.empty()) return {};
  const bool one = titles.size() == 1;
  // Clamped here as well as in rows_in_list_words, because the ending chosen next compares it with
  // the number of titles.
  listed = std::min(listed, titles.size());
  // With no row listed there is nothing to send again, so the sentence just ends. With 2 of 3
  // listed it says "those"; a single title cannot reach that case, since its count is either 0 or
  // 1.
  const std::string again = listed == 0                ? std::string(".")
                            : listed < titles.size()   ? ": send those to RIP again."
                            : one                      ? ": send it to RIP again."
                                                       : ": send them to RIP again.";
  return "QELVO was killed or crashed during " + std::string(one ? "the RIP of " : "the RIPs of ") +
         listed_titles(titles) +
         (one ? ", so no printer file of it was kept; " : ", so no printer files of them were kept; ") +
         rows_in_list_words(titles.size(), listed) + again;
}

std::string rips_cancelled_at_exit_text(const std::vector<std::string>& titles, bool next_start,
                                        std::size_t in_list) {
  if (titles.empty()) return {};
  const bool one = titles.size() == 1;
  const std::string what = (one ? "the RIP of " : "the RIPs of ") + listed_titles(titles);
  // Only the words for the next start use in_list; while the program closes, the rows are simply
  // said to stay.
  if (next_start) {
    const std::string rows = rows_in_list_words(titles.size(), in_list) + ".";
    return "The last exit cancelled " + what +
           (one ? ", so no printer file of it was written; " : ", so no printer files of them were written; ") + rows;
  }
  return "Exiting: " + what +
         (one ? " is cancelled, so no printer file of it is written; its row stays in the list."
              : " are cancelled, so no printer files of them are written; their rows stay in the list.");
}

std::string printer_operation_stopped_at_exit_text() {
  return "Exiting: the printer operation in progress is stopped; a job it was printing stays in the Direct Print "
         "queue with the passes that reached the printer.";
}

std::vector<std::string> rip_rows_in_flight(const std::vector<qtui::QueueRow>& rows) {
  std::vector<std::string> titles;
  // The vector keeps row order and the set drops repeats. Two rows with the same title give one
  // entry, so the result can be shorter than the number of rows in flight.
  std::unordered_set<std::string> seen;
  for (const qtui::QueueRow& row : rows) {
    const bool in_flight = row.state == qtui::QueueItemState::waiting || row.state == qtui::QueueItemState::queued ||
                           row.state == qtui::QueueItemState::running;
    if (!in_flight || !row.kind.empty()) continue;  // RIP job rows have no kind of their own
    const std::string title = row.title.empty() ? row.id : row.title;
    if (seen.insert(title).second) titles.push_back(title);
  }
  return titles;
}

std::string sends_stopped_at_exit_text(const std::vector<qtui::QueueRow>& rip_output_rows) {
  using qtui::QueueItemState;
  // Sends under way are named, while queued ones are only counted. Unlike in rip_rows_in_flight,
  // repeated titles stay.
  std::vector<std::string> going;
  std::size_t queued = 0;
  for (const qtui::QueueRow& row : rip_output_rows) {
    if (!row.parent_id.empty()) continue;  // a nest's sheet: its nest speaks for it
    // A waiting or cancelling send counts as under way here; only the state queued means that it
    // has not begun.
    if (row.state == QueueItemState::sending || row.state == QueueItemState::waiting ||
        row.state == QueueItemState::cancelling) {
      going.push_back(row.title.empty() ? row.id : row.title);
    } else if (row.state == QueueItemState::queued) {
      ++queued;
    }
  }
  std::string text;
  if (!going.empty()) {
    text = "Exiting: the send of " + listed_titles(going) +
           " stops now, its connection reset where it is: the printer may hold part of it; the next start says "
           "how much of it went.";
  }
  // The opening depends on whether a stopped send was already described. Two queued sends alone
  // give "Exiting: the queued 2 sends go on at the next start."; after a stopped one they follow
  // as " The 2 sends queued behind it go on at the next start."
  if (queued > 0) {
    const std::string waiting = queued == 1 ? "send goes on" : std::to_string(queued) + " sends go on";
    text += text.empty() ? "Exiting: the queued " + waiting + " at the next start."
                         : " The " + (queued == 1 ? std::string("send queued behind it goes on")
                                                  : std::to_string(queued) + " sends queued behind it go on") +
                               " at the next start.";
  }
  return text;
}

}  // namespace ryn::gui::runtime
