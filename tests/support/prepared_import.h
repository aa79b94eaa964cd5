#pragma once

// The result of an import request that waited for its folders to be listed, its archives to be
// extracted or its PDFs counted apart: the request as the snapshot poll makes it again once they
// are (the first result it gives), or the result itself when it did not wait. Header only.

#include <string>
#include <vector>

#include "input/import/import_session.h"
#include "support/wait_until.h"

namespace qelvo_test {

inline ryn::qtui::CommandResult once_prepared(ryn::gui::runtime::ProductGuiImportSession& session,
                                              ryn::qtui::CommandResult result) {
  if (result.code != "product_gui_runtime.import_extracting_archives" &&
      result.code != "product_gui_runtime.import_counting_pages" &&
      result.code != "product_gui_runtime.import_reading_folders") {
    return result;
  }
  std::vector<ryn::qtui::CommandResult> made;
  (void)wait_until([&] {
    made = session.resume_prepared_imports();
    return !made.empty();
  });
  return made.empty() ? result : made.front();
}

}  // namespace qelvo_test
