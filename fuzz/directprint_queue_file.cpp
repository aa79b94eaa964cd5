// direct_print_queue.json as the program finds it at start: restored item by item (a damaged
// byte or number repaired or its item left out), then saved, and the save restored again without
// a repair, which must keep every item with its id, order and state.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/jobs/direct_print_queue.h"
#include "runtime_stored_fuzz.h"

namespace {

using ryn::gui::runtime::DirectPrintQueueItem;

std::vector<std::string> keys(const std::vector<DirectPrintQueueItem>& queue) {
  std::vector<std::string> out;
  for (const DirectPrintQueueItem& item : queue) {
    out.push_back(item.id + "|" + std::to_string(item.order_index) + "|" + item.title + "|" + item.output_path + "|" +
                  std::to_string(static_cast<int>(item.state_code)));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path& home = qelvo_fuzz::runtime_config_home("dpqueue");
  if (!qelvo_fuzz::write_input(ryn::gui::runtime::direct_print_queue_path(), data, size)) return 0;
  std::vector<std::string> first;
  {
    auto service = qelvo_fuzz::make_runtime_service();
    ryn::gui::runtime::restore_direct_print_queue(*service);
    first = keys(service->direct_print_queue);
    ryn::gui::runtime::save_direct_print_queue(*service);
    if (qelvo_fuzz::logged(*service, "could not be persisted")) __builtin_trap();
  }
  {
    auto again = qelvo_fuzz::make_runtime_service();
    ryn::gui::runtime::restore_direct_print_queue(*again);
    if (qelvo_fuzz::logged(*again, "not restored") || qelvo_fuzz::logged(*again, "not UTF-8") ||
        qelvo_fuzz::logged(*again, "out of range")) {
      __builtin_trap();
    }
    if (keys(again->direct_print_queue) != first) __builtin_trap();
  }
  qelvo_fuzz::empty_folder(home);
  return 0;
}
