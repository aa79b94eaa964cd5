// workspace_session.json as the program finds it at start: the rows it can take come back with
// their preview effects (a damaged byte or number repaired or its row left out), the list is
// saved, and the save restores again whole and without a repair, with the same rows and effects
// in the same order.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/jobs/row_effects_json.h"
#include "runtime/jobs/workspace_restore.h"
#include "runtime/jobs/workspace_session.h"
#include "runtime_stored_fuzz.h"

namespace {

std::vector<std::string> keys(const ryn::gui::runtime::ProductQtRuntimeService& service) {
  std::vector<std::string> out;
  for (const auto& row : service.preparation_rows) {
    const auto effects = ryn::gui::runtime::stored_row_effects(service, row.id);
    out.push_back(row.id + "|" + row.kind + "|" + row.parent_id + "|" + row.thumbnail_path + "|" +
                  std::to_string(row.quantity) + "|" +
                  (effects ? ryn::gui::runtime::row_effects_json(*effects).dump() : std::string()));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path& home = qelvo_fuzz::runtime_config_home("workspace");
  const std::filesystem::path file = ryn::gui::runtime::workspace_session_path();
  if (file.empty() || !qelvo_fuzz::write_input(file, data, size)) return 0;
  std::vector<std::string> first;
  {
    auto service = qelvo_fuzz::make_runtime_service();
    ryn::gui::runtime::restore_workspace_session(*service);
    first = keys(*service);
    ryn::gui::runtime::save_workspace_session(*service);
    if (qelvo_fuzz::logged(*service, "Cannot persist")) __builtin_trap();
  }
  {
    auto again = qelvo_fuzz::make_runtime_service();
    ryn::gui::runtime::restore_workspace_session(*again);
    if (qelvo_fuzz::logged(*again, "not restored") || qelvo_fuzz::logged(*again, "Could not read") ||
        qelvo_fuzz::logged(*again, "not UTF-8") || qelvo_fuzz::logged(*again, "out of range")) {
      __builtin_trap();
    }
    if (keys(*again) != first) __builtin_trap();
  }
  qelvo_fuzz::empty_folder(home);
  return 0;
}
