#include "runtime/wiring/page_nest_import.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <future>
#include <optional>
#include <utility>
#include <vector>

#include "input/import/import_session.h"
#include "runtime/core/preparation_display.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_results.h"
#include "runtime/core/runtime_text_rules.h"
#include "runtime/jobs/nest_moves.h"
#include "runtime/jobs/preparation_rows.h"
#include "runtime/jobs/workspace_restore.h"
#include "runtime/jobs/workspace_session.h"
#include "runtime/previews/preview_rows.h"

namespace ryn::gui::runtime {

// One nest whose member rows are being made and put in.
struct PageNestImport {
  std::string nest_id;
  std::string title;
  std::future<std::vector<qtui::PreparationRow>> made;
  std::optional<std::vector<qtui::PreparationRow>> rows;
  std::size_t applied = 0;
  std::string last_id;  // the nest, then its last member put in: the next slice goes after it
};

struct PageNestImports {
  std::deque<std::shared_ptr<PageNestImport>> running;
};

std::shared_ptr<PageNestImports> make_page_nest_imports() { return std::make_shared<PageNestImports>(); }

namespace {

std::string import_progress_text(const PageNestImport& import) {
  const std::size_t total = import.rows ? import.rows->size() : 0;
  return "Adding the pages of " + import.title + ": " + std::to_string(import.applied) + " of " +
         std::to_string(total) + "...";
}

// Members [applied, end) of the oldest import into its nest, their files asked for as add_file_row
// asks for them.
void put_page_rows(ProductQtRuntimeService& service, PageNestImport& import, std::size_t end) {
  auto& rows = service.preparation_rows;
  const qtui::PreparationRow* last = service.find_row(import.last_id);
  const std::size_t at = last == nullptr ? rows.size() : static_cast<std::size_t>(last - rows.data()) + 1;
  auto first = std::make_move_iterator(import.rows->begin() + static_cast<std::ptrdiff_t>(import.applied));
  auto stop = std::make_move_iterator(import.rows->begin() + static_cast<std::ptrdiff_t>(end));
  rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(at), first, stop);
  const std::size_t count = end - import.applied;
  import.applied = end;
  import.last_id = rows[at + count - 1].id;
  premake_saved_copies(service, at, at + count);
  std::vector<qtui::PreparationRow> asked(rows.begin() + static_cast<std::ptrdiff_t>(at),
                                          rows.begin() + static_cast<std::ptrdiff_t>(at + count));
  for (const qtui::PreparationRow& row : asked) ensure_row_metadata_requested(service, row);
}

// The import whole: the nest counted and saved from now on. Its preview, made again after the
// first slice, follows its members' reading from there as any nest's does: made again over all
// of them, it would walk the 19,000 rows of a big PDF on the window thread once more.
void end_page_nest_import(ProductQtRuntimeService& service, PageNestImport& import) {
  hold_nest_from_saves(service, import.nest_id, false);
  update_nest_file_count_labels(service);
  set_runtime_status_text(service.runtime_state, "Added the " + std::to_string(import.applied) + " pages of " +
                                                     import.title + ".");
}

}  // namespace

std::size_t start_page_nest_import(ProductQtRuntimeService& service, PageNestImports& imports,
                                   const std::string& path, std::uint32_t page_count, const std::string& title) {
  if (page_count <= kOpenPdfNestPages || page_count > kPreparationRowLimit) return 0;
  // The numbers the pages' rows and their nest would take one row each, then moved: the pages
  // first, in page order, then the nest.
  const std::uint64_t first_page = service.next_id;
  service.next_id += page_count;
  const std::string number = std::to_string(service.next_id++);
  auto import = std::make_shared<PageNestImport>();
  import->nest_id = make_nest_row_id(number);
  import->title = title;
  import->last_id = import->nest_id;

  const std::string mode = new_nest_mode(service);
  auto& rows = service.preparation_rows;
  const std::size_t place = new_nest_place(rows);
  rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(place), new_nest_row(import->nest_id, title, mode, false));
  hold_nest_from_saves(service, import->nest_id, true);
  import->made = std::async(std::launch::async, [path, page_count, first_page, number, nest_id = import->nest_id, mode,
                                                 default_mode = service.runtime_state.default_nest_mode,
                                                 copies = service.rip_settings.filename_copies] {
    std::vector<qtui::PreparationRow> members;
    members.reserve(page_count);
    for (std::uint32_t page = 0; page < page_count; ++page) {
      const std::string page_id = "file:" + std::to_string(first_page + page);
      qtui::PreparationRow member = file_preparation_row(page_import_spec(path, page, page_count),
                                                         make_nest_file_row_id(number, page_id), default_mode, copies);
      make_nest_member(member, nest_id, mode);
      members.push_back(std::move(member));
    }
    request_main_window_refresh();  // the poll after puts them in
    return members;
  });
  imports.running.push_back(import);

  update_nest_file_count_labels(service);
  service.runtime_state.set_selection({import->nest_id}, import->nest_id, "", false);
  service.runtime_state.clear_selection_request();
  service.hooks().rebuild_preview(service);
  service.hooks().write_runtime_perf_telemetry(
      service, "event=page_nest_import pages=" + std::to_string(page_count) + " nest=" + import->nest_id);
  return page_count;
}

bool continue_page_nest_imports(ProductQtRuntimeService& service, PageNestImports& imports) {
  const auto began = std::chrono::steady_clock::now();
  while (!imports.running.empty()) {
    PageNestImport& import = *imports.running.front();
    if (!import.rows) {
      if (import.made.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        (void)schedule_main_window_refresh(20);
        return true;
      }
      import.rows = import.made.get();
    }
    if (service.find_row(import.nest_id) == nullptr) {
      // The nest went meanwhile: its pages go with it.
      hold_nest_from_saves(service, import.nest_id, false);
      imports.running.pop_front();
      continue;
    }
    const std::size_t total = import.rows->size();
    const bool first = import.applied == 0;
    // A few hundred rows at least, then as many as the slice's time allows.
    do {
      put_page_rows(service, import, std::min(total, import.applied + kListFillSliceRows));
    } while (import.applied < total && std::chrono::steady_clock::now() - began < list_fill_slice_time());
    // The nest's preview, made when it had no member, now waits for its members' reading.
    if (first && service.runtime_state.selected_nest_id == import.nest_id) {
      service.hooks().rebuild_preview(service);
    }
    if (import.applied < total) {
      set_runtime_status_text(service.runtime_state, import_progress_text(import));
      (void)schedule_main_window_refresh(1);
      return true;
    }
    end_page_nest_import(service, import);
    imports.running.pop_front();
  }
  return false;
}

void finish_page_nest_imports(ProductQtRuntimeService& service, PageNestImports& imports) {
  while (!imports.running.empty()) {
    PageNestImport& import = *imports.running.front();
    if (!import.rows) import.rows = import.made.get();
    if (service.find_row(import.nest_id) != nullptr) {
      if (import.applied < import.rows->size()) put_page_rows(service, import, import.rows->size());
      end_page_nest_import(service, import);
    } else {
      hold_nest_from_saves(service, import.nest_id, false);
    }
    imports.running.pop_front();
  }
}

std::string page_nest_import_in_progress(const PageNestImports& imports) {
  if (imports.running.empty()) return {};
  return imports.running.front()->title;
}

}  // namespace ryn::gui::runtime
