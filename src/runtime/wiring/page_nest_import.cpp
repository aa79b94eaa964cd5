#include "runtime/wiring/page_nest_import.h"


#include <algorithm>
#include <chrono>
#include <deque>
#include <future>
#include <utility>

#include "runtime/core/preparation_display.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_results.h"
#include "runtime/core/runtime_text_rules.h"
#include "runtime/jobs/preparation_rows.h"
#include "runtime/jobs/workspace_restore.h"
#include "runtime/jobs/workspace_session.h"
#include "runtime/previews/preview_rows.h"

namespace ryn::gui::runtime {

namespace {

struct StagedPage {
  std::string id;  // the row id add_file_row gave the page
  FileImportSpec spec;
};

}  // namespace

// One nest whose member rows are being made and put in.
struct PageNestImport {
  std::string nest_id;
  std::string title;
  bool refresh_preview = false;
  std::future<std::vector<qtui::PreparationRow>> made;
  std::optional<std::vector<qtui::PreparationRow>> rows;
  std::size_t applied = 0;
  std::string last_id;  // the nest, then its last member put in: the next slice goes after it
};

struct PageNestImports {
  std::vector<StagedPage> staged;
  std::deque<std::shared_ptr<PageNestImport>> running;
};

std::shared_ptr<PageNestImports> make_page_nest_imports() { return std::make_shared<PageNestImports>(); }

std::optional<std::string> stage_page_row(ProductQtRuntimeService& service, PageNestImports& imports,
                                          const FileImportSpec& spec) {
  if (spec.page_count <= kPageNestImportPages || !service.hotfolder_session.settings.pdf_auto_nest_pages) {
    make_unclaimed_pages(service, imports);
    return std::nullopt;
  }
  if (!imports.staged.empty() && imports.staged.back().spec.path != spec.path) make_unclaimed_pages(service, imports);
  std::string id = "file:" + std::to_string(service.next_id);
  ++service.next_id;
  imports.staged.push_back({id, spec});
  return id;
}

namespace {

bool staged_ids_are(const PageNestImports& imports, const std::vector<std::string>& ids) {
  if (imports.staged.empty() || ids.size() != imports.staged.size()) return false;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (ids[i] != imports.staged[i].id) return false;
  }
  return true;
}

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

void make_unclaimed_pages(ProductQtRuntimeService& service, PageNestImports& imports) {
  if (imports.staged.empty()) return;
  const std::vector<StagedPage> staged = std::exchange(imports.staged, {});
  for (const StagedPage& page : staged) {
    service.preparation_rows.push_back(file_preparation_row(page.spec, page.id, service.runtime_state.default_nest_mode,
                                                        service.rip_settings.filename_copies));
    const qtui::PreparationRow copy = service.preparation_rows.back();
    ensure_row_metadata_requested(service, copy);
  }
}

std::optional<std::vector<std::string>> claim_staged_pages(ProductQtRuntimeService& service,
                                                           PageNestImports& imports,
                                                           const std::vector<std::string>& ids,
                                                           const std::string& name, bool expanded,
                                                           bool refresh_preview) {
  if (name.empty() || !staged_ids_are(imports, ids)) {
    make_unclaimed_pages(service, imports);
    return std::nullopt;
  }
  std::vector<StagedPage> staged = std::exchange(imports.staged, {});
  const std::string mode = service.runtime_state.default_nest_mode.empty() ? std::string("box")
                                                                           : service.runtime_state.default_nest_mode;
  const std::string number = std::to_string(service.next_id++);
  auto import = std::make_shared<PageNestImport>();
  import->nest_id = make_nest_row_id(number);
  import->title = name;
  import->refresh_preview = refresh_preview;
  import->last_id = import->nest_id;

  // The nest goes where the move puts it: before the first row that is no nest nor member.
  normalize_preparation_row_order(service.preparation_rows);
  qtui::PreparationRow nest;
  nest.id = import->nest_id;
  nest.kind = "nest";
  nest.title = name;
  nest.subtitle = mode;
  nest.nest_mode = mode;
  nest.expanded = expanded;
  auto& rows = service.preparation_rows;
  const auto first_file =
      std::find_if(rows.begin(), rows.end(), [](const qtui::PreparationRow& row) { return row.kind == "file"; });
  rows.insert(first_file, std::move(nest));
  hold_nest_from_saves(service, import->nest_id, true);

  std::vector<std::string> member_ids;
  member_ids.reserve(staged.size());
  for (const StagedPage& page : staged) member_ids.push_back(make_nest_file_row_id(number, page.id));
  import->made = std::async(std::launch::async, [staged = std::move(staged), member_ids, nest_id = import->nest_id,
                                                 mode, default_mode = service.runtime_state.default_nest_mode,
                                                 copies = service.rip_settings.filename_copies] {
    std::vector<qtui::PreparationRow> members;
    members.reserve(staged.size());
    for (std::size_t i = 0; i < staged.size(); ++i) {
      qtui::PreparationRow member = file_preparation_row(staged[i].spec, member_ids[i], default_mode, copies);
      member.parent_id = nest_id;
      member.kind = "nest_file";
      member.nest_mode = mode;
      member.multi_copy = false;
      member.edit_single_copy_active = false;
      member.busy_text.clear();
      members.push_back(std::move(member));
    }
    request_main_window_refresh();  // the poll after puts them in
    return members;
  });
  imports.running.push_back(import);

  update_nest_file_count_labels(service);
  service.runtime_state.set_selection({import->nest_id}, import->nest_id, "", false);
  service.runtime_state.clear_selection_request();
  if (refresh_preview) service.hooks().rebuild_preview(service);
  service.hooks().write_runtime_perf_telemetry(
      service, "event=page_nest_import pages=" + std::to_string(member_ids.size()) + " nest=" + import->nest_id);
  return member_ids;
}

bool continue_page_nest_imports(ProductQtRuntimeService& service, PageNestImports& imports) {
  make_unclaimed_pages(service, imports);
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
    if (first && import.refresh_preview && service.runtime_state.selected_nest_id == import.nest_id) {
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
  make_unclaimed_pages(service, imports);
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
