// The RIP outputs' state.json as the program finds it at start: the entries it can take come back,
// the store is saved, and the save restores again whole.
#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/jobs/rip_output_state.h"
#include "runtime_stored_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path& home = qelvo_fuzz::runtime_config_home("ripstate");
  if (!qelvo_fuzz::write_input(ryn::gui::runtime::rip_output_state_path(), data, size)) return 0;
  std::size_t rows = 0;
  {
    auto service = qelvo_fuzz::make_runtime_service();
    ryn::gui::runtime::restore_rip_output_state(*service);
    rows = service->rip_outputs.rows.size();
    ryn::gui::runtime::save_rip_output_state(*service);
  }
  {
    auto again = qelvo_fuzz::make_runtime_service();
    ryn::gui::runtime::restore_rip_output_state(*again);
    if (qelvo_fuzz::logged(*again, "not restored") ||
        qelvo_fuzz::logged(*again, ryn::gui::runtime::kRipOutputRestoreWarning)) {
      __builtin_trap();
    }
    if (again->rip_outputs.rows.size() != rows) __builtin_trap();
  }
  qelvo_fuzz::empty_folder(home);
  return 0;
}
