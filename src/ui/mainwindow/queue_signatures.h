#pragma once

// Pure rules of the snapshot apply that need no widget: the RIP output rows' change signature,
// their display order and job count, the preview's subject key and the command tokens.

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/core/main_window_command.h"
#include "runtime/core/main_window_snapshot.h"

namespace ryn::qtui {

inline constexpr std::uint64_t kSignatureBasis = 0x14650FB0739D0383ull;
inline constexpr std::uint64_t kFnvOffsetBasis = 0xCBF29CE484222325ull;
inline constexpr std::uint64_t kFnvPrime = 1099511628211ull;

// The command's token; "unknown" for a value without a command.
const char* main_window_command_name(MainWindowCommand command);

// 64-bit signature of the rows as the RIP output list shows them (a row's state, sheet index
// and verified flag stay out: they change nothing the list draws from the signature's rows).
std::uint64_t queue_rows_signature(const std::vector<QueueRow>& rows);

// 64-bit signature of one row as its list item and row widget show it: every field the item
// stores or the widget draws (its state, sheet index and verified flag included). A refresh
// builds a row's widget again only when this changed.
std::uint64_t queue_row_signature(const QueueRow& row);
// Stable, ascending by order index; index 0 counts as the largest (rows without one go last).
void sort_rip_output_rows(std::vector<QueueRow>& rows);
// Children count nothing; a group counts its children (at least 1); any other row 1.
int count_rip_output_jobs(const std::vector<QueueRow>& rows);
// The text that tells whether the preview's subject changed.
std::string preview_context_key(const MainWindowSnapshot& snapshot);

}  // namespace ryn::qtui
