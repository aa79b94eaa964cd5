/*
 * Reduces queue rows and window snapshots to values that are cheap to compare, and orders and
 * counts the rows. The two row signatures hash the texts and fractions on their own and fold the
 * results, with the numbers and flags, into one running 64-bit value through the same mixing step.
 * Field order is therefore part of the result, and values are only comparable within one signature
 * function. Nothing here keeps state between calls.
 */
#include "ui/mainwindow/queue_signatures.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace ryn::qtui {

namespace {

std::uint64_t mix(std::uint64_t h, std::uint64_t value) { return (h ^ value) * kFnvPrime; }

// Hashes each text on its own before it is mixed in, so characters moving between neighbouring
// fields ("ab", "c" against "a", "bc") feed different values. Bytes are read as unsigned so that
// those from 0x80 up are not sign-extended. An empty text yields the basis itself.
std::uint64_t text_hash(const std::string& text) {
  std::uint64_t t = kSignatureBasis;
  for (unsigned char byte : text) t = (t ^ byte) * kFnvPrime;
  return t;
}

std::uint64_t double_hash(double value) {
  if (value == 0.0) value = 0.0;  // -0.0 signs like 0.0
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  std::uint64_t t = kFnvOffsetBasis;
  for (int i = 0; i < 8; ++i) t = (t ^ ((bits >> (8 * i)) & 0xFFu)) * kFnvPrime;
  return t;
}

}  // namespace

const char* main_window_command_name(MainWindowCommand command) {
  const char* token = main_window_command_token(command);
  return token == nullptr || *token == '\0' ? "unknown" : token;
}

std::uint64_t queue_rows_signature(const std::vector<QueueRow>& rows) {
  std::uint64_t h = (static_cast<std::uint64_t>(rows.size()) ^ kSignatureBasis) * kFnvPrime;
  for (const QueueRow& row : rows) {
    for (const std::string* text : {&row.id, &row.title, &row.state_text, &row.detail, &row.kind, &row.parent_id}) {
      h = mix(h, text_hash(*text));
    }
    h = mix(h, row.order_index);
    // Out-of-range numbers are folded first: 100 and 120 percent sign alike, and a child count of
    // -1 signs like 0.
    h = mix(h, static_cast<std::uint64_t>(std::clamp(row.percent, 0, 100)));
    h = mix(h, static_cast<std::uint64_t>(std::max(0, row.child_count)));
    h = mix(h, static_cast<std::uint64_t>(std::max(0, row.sheets_to_send)));
    for (bool flag : {row.busy, row.selected, row.sendable, row.save_to_folder, row.expanded, row.region_enabled}) {
      h = mix(h, flag ? 1u : 0u);
    }
    h = mix(h, double_hash(row.region_top_fraction));
    h = mix(h, double_hash(row.region_bottom_fraction));
  }
  return h;
}

std::uint64_t queue_row_signature(const QueueRow& row) {
  std::uint64_t h = kSignatureBasis;
  for (const std::string* text : {&row.id, &row.title, &row.state_text, &row.detail, &row.kind, &row.parent_id}) {
    h = mix(h, text_hash(*text));
  }
  h = mix(h, row.order_index);
  // Unlike the list signature, numbers go in unclamped. The cast through 32 bits turns -1 into
  // 4294967295 rather than a sign-extended 64-bit value.
  h = mix(h, static_cast<std::uint64_t>(static_cast<std::uint32_t>(row.percent)));
  h = mix(h, static_cast<std::uint64_t>(static_cast<std::uint32_t>(row.child_count)));
  h = mix(h, static_cast<std::uint64_t>(static_cast<std::uint32_t>(row.sheet_index)));
  h = mix(h, static_cast<std::uint64_t>(row.state));
  for (bool flag : {row.busy, row.selected, row.sendable, row.save_to_folder, row.expanded, row.region_enabled,
                    row.verified}) {
    h = mix(h, flag ? 1u : 0u);
  }
  h = mix(h, double_hash(row.region_top_fraction));
  return mix(h, double_hash(row.region_bottom_fraction));
}

// Order indexes 3, 0, 1 come out as 1, 3, 0. Rows with equal indexes keep their incoming order.
void sort_rip_output_rows(std::vector<QueueRow>& rows) {
  const auto key = [](const QueueRow& row) {
    return row.order_index == 0 ? std::numeric_limits<std::uint64_t>::max() : row.order_index;
  };
  std::stable_sort(rows.begin(), rows.end(), [&](const QueueRow& a, const QueueRow& b) { return key(a) < key(b); });
}

// A group of three, its three child rows and one plain row count as 3 + 0 + 1 = 4.
int count_rip_output_jobs(const std::vector<QueueRow>& rows) {
  int count = 0;
  for (const QueueRow& row : rows) {
    if (row.kind == "rip_output_child") continue;
    if (row.kind == "rip_output_group") {
      count += row.child_count >= 2 ? row.child_count : 1;
    } else {
      count += 1;
    }
  }
  return count;
}

// The first subject that applies wins: active direct print, RIP output, loose preview sheets, then
// selected preparations. The leading word keeps equal ids of different kinds apart. Ids are joined
// in the order given, so a reordered selection gives another key.
std::string preview_context_key(const MainWindowSnapshot& snapshot) {
  if (!snapshot.active_direct_print_id.empty()) return "direct_print\n" + snapshot.active_direct_print_id;
  if (!snapshot.selection_ids.empty() || !snapshot.current_id.empty()) {
    std::string key = "ripout";
    if (snapshot.selection_ids.empty()) {
      key += "\n" + snapshot.current_id;
    } else {
      for (const std::string& id : snapshot.selection_ids) key += "\n" + id;
    }
    return key;
  }
  if (snapshot.selected_preparation_ids.empty()) {
    std::string key = "preview\n" + snapshot.preview_title;
    for (const PreviewSheet& sheet : snapshot.preview_sheets) {
      key += "\n" + (sheet.source_anchor_key.empty() ? sheet.id : sheet.source_anchor_key);
    }
    return key;
  }
  std::string key = "prep";
  for (const std::string& id : snapshot.selected_preparation_ids) key += "\n" + id;
  return key;
}

}  // namespace ryn::qtui
