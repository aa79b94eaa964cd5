#pragma once

// Stored files of the configuration folder filled to their size caps, for the tests and
// benchmarks of a start over them: each written just under its cap with items that a restore
// leaves out (titles of the RIPs the last exit cancelled, Direct Print queue items without a
// printer file, workspace rows and hot-folder events with values of the wrong kind), as an
// operator's folder grows them over months or a damaged disk leaves them; or grown past the cap
// as sparse files, which cost the disk nothing. Header only.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace qelvo_test {

// `head`, then as many `item(1)`, `item(2)`, ... as fit under `cap` bytes, comma-separated, then
// `tail`; returns how many items it holds.
inline std::size_t write_items_under_cap(const std::filesystem::path& path, std::uint64_t cap, const std::string& head,
                                         const std::function<std::string(std::size_t)>& item, const std::string& tail) {
  std::filesystem::create_directories(path.parent_path());
  std::string text = head;
  std::size_t count = 0;
  for (;;) {
    const std::string next = item(count + 1);
    if (text.size() + next.size() + 1 + tail.size() > cap) break;
    if (count != 0) text += ',';
    text += next;
    ++count;
  }
  text += tail;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  return count;
}

// rip_jobs_stopped_at_exit.json: titles the last exit cancelled ("j1", "j2", ...).
inline std::size_t write_exit_titles(const std::filesystem::path& path, std::uint64_t cap) {
  return write_items_under_cap(path, cap, "{\"version\":1,\"titles\":[",
                               [](std::size_t i) { return "\"j" + std::to_string(i) + "\""; }, "]}");
}

// direct_print_queue.json: print items without a printer file, each left out.
inline std::size_t write_queue_without_files(const std::filesystem::path& path, std::uint64_t cap) {
  return write_items_under_cap(path, cap, "{\"version\":2,\"next_item_id\":1,\"next_order\":1,\"items\":[",
                               [](std::size_t i) {
                                 const std::string n = std::to_string(i);
                                 return "{\"id\":\"direct:" + n + "\",\"order_index\":" + n + "}";
                               },
                               "]}");
}

// workspace_session.json: file rows whose quantity is a text, each left out.
inline std::size_t write_rows_of_the_wrong_kind(const std::filesystem::path& path, std::uint64_t cap) {
  return write_items_under_cap(
      path, cap, "{\"next_id\":1,\"rows\":[",
      [](std::size_t i) {
        const std::string n = std::to_string(i);
        return "{\"id\":\"file:" + n + "\",\"kind\":\"file\",\"quantity\":\"x" + n + "\"}";
      }, "]}");
}

// hotfolder_history.json: events whose time is a text, each taken with the default.
inline std::size_t write_events_of_the_wrong_kind(const std::filesystem::path& path, std::uint64_t cap) {
  return write_items_under_cap(path, cap, "{\"events\":[",
                               [](std::size_t i) {
                                 const std::string n = std::to_string(i);
                                 return "{\"unix_seconds\":\"t" + n + "\",\"message\":\"m" + n + "\"}";
                               },
                               "]}");
}

// A sparse file of `size` bytes (zeros), which takes no room on the disk.
inline void write_sparse_file(const std::filesystem::path& path, std::uint64_t size) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc).flush();
  std::filesystem::resize_file(path, size);
}

}  // namespace qelvo_test
