#pragma once

// What leaves the RIP output list with a state.json that nothing could be restored of (cut
// short, damaged, over its cap): the outputs it held, as far as its text still tells (a file cut
// short names those before the cut, with their titles), and the output folders in the
// ready-outputs folder that hold printer files, whose outputs it held after the cut (or a kill
// kept out of it). Their printer files stay where they are: the start removes no folder of a
// store it could not restore whole (rip_work_sweep.h). GUI thread, before any output is made.

#include <filesystem>
#include <string_view>

#include "core/store_faults.h"

namespace ryn::gui::runtime {

struct RipOutputsLeft {
  // One item per output that still has a printer file, named by its title when the text (or
  // for a folder the text does not name, the folder's note, runtime/core/rip_job_note.h) gives
  // it and by where its printer files are, relative to the ready-outputs folder when all are in
  // it, else in full:
  // "\"shirts\" (ripout_3/shirts_3_5.prt)", "ripout_4/Nest_1_4_7_S1.prt and 2 other printer
  // file(s)". Entries first, in the text's order, then the folders the text does not name.
  StoreFaults outputs;
  bool outside_ready = false;  // a printer file lies outside that folder: all are named in full
};
RipOutputsLeft rip_outputs_left(std::string_view state_text, const std::filesystem::path& ready);

}  // namespace ryn::gui::runtime
