#include "runtime/wiring/page_nest_import.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <future>
#include <optional>
#include <set>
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
  std::shared_ptr<const NewNestMembers> members;
  std::string nest_id;
  std::string title;
  std::future<std::vector<qtui::PreparationRow>> made;
  std::optional<std::vector<qtui::PreparationRow>> rows;
  std::size_t applied = 0;
  std::string last_id;  // the nest, then its last member put in: the next slice goes after it
  PageNestFollower follower;
};

struct PageNestImports {
  std::deque<std::shared_ptr<PageNestImport>> running;
};

std::shared_ptr<PageNestImports> make_page_nest_imports() { return std::make_shared<PageNestImports>(); }

namespace {

// What the members are called in the status line.
const char* members_noun(const PageNestImport& import) { return import.members->pdf_pages != 0 ? "pages" : "files"; }

std::string import_progress_text(const PageNestImport& import) {
  const std::size_t total = import.rows ? import.rows->size() : 0;
  return std::string("Adding the ") + members_noun(import) + " of " + import.title + ": " +
         std::to_string(import.applied) + " of " + std::to_string(total) + "...";
}

// Members [applied, end) of the oldest import into its nest, their files asked for as add_file_row
// asks for them.
void put_page_rows(ProductQtRuntimeService& service, PageNestImport& import, std::size_t end) {
  auto& rows = service.preparation_rows;
  const qtui::PreparationRow* last = service.find_row(import.last_id);
  if (last == nullptr) {
    // The last member put in was removed meanwhile: the next go after the nest's members listed.
    last = service.find_row(import.nest_id);
    const qtui::PreparationRow* end = rows.data() + rows.size();
    while (last != nullptr && last + 1 != end && last[1].parent_id == import.nest_id) ++last;
  }
  const std::size_t at = last == nullptr ? rows.size() : static_cast<std::size_t>(last - rows.data()) + 1;
  auto first = std::make_move_iterator(import.rows->begin() + static_cast<std::ptrdiff_t>(import.applied));
  auto stop = std::make_move_iterator(import.rows->begin() + static_cast<std::ptrdiff_t>(end));
  rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(at), first, stop);
  const std::size_t count = end - import.applied;
  import.applied = end;
  import.last_id = rows[at + count - 1].id;
  if (import.follower.put_in) import.follower.put_in(service, at, at + count);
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
  set_runtime_status_text(service.runtime_state, "Added the " + std::to_string(import.applied) + " " +
                                                     members_noun(import) + " of " + import.title + ".");
}

// The oldest import leaves the books, then its follower hears how it ended: what it does then (a
// RIP of the nest) finds the list whole.
void pop_page_nest_import(ProductQtRuntimeService& service, PageNestImports& imports, bool listed) {
  const std::shared_ptr<PageNestImport> import = imports.running.front();
  imports.running.pop_front();
  if (import->follower.ended) import->follower.ended(service, import->applied, listed);
}

}  // namespace

std::size_t start_nest_import(ProductQtRuntimeService& service, PageNestImports& imports, NewNestMembers members,
                              const std::string& title) {
  const std::size_t count = members.size();
  if (count <= kNestMembersAddedOneByOne || count > kPreparationRowLimit) return 0;
  // The numbers the members' rows and their nest would take one row each, then moved: the
  // members first, in their order, then the nest.
  const std::uint64_t first_member = service.next_id;
  service.next_id += count;
  const std::string number = std::to_string(service.next_id++);
  auto import = std::make_shared<PageNestImport>();
  import->members = std::make_shared<const NewNestMembers>(std::move(members));
  import->nest_id = make_nest_row_id(number);
  import->title = title;
  import->last_id = import->nest_id;

  const std::string mode = new_nest_mode(service);
  auto& rows = service.preparation_rows;
  const std::size_t place = new_nest_place(rows);
  rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(place), new_nest_row(import->nest_id, title, mode, false));
  hold_nest_from_saves(service, import->nest_id, true);
  import->made = std::async(std::launch::async, [made_of = import->members, first_member, number,
                                                 nest_id = import->nest_id, mode,
                                                 default_mode = service.runtime_state.default_nest_mode,
                                                 copies = service.rip_settings.filename_copies] {
    std::vector<qtui::PreparationRow> rows;
    rows.reserve(made_of->size());
    for (std::size_t i = 0; i < made_of->size(); ++i) {
      const std::string file_id = "file:" + std::to_string(first_member + i);
      qtui::PreparationRow member =
          file_preparation_row(made_of->spec(i), make_nest_file_row_id(number, file_id), default_mode, copies);
      make_nest_member(member, nest_id, mode);
      rows.push_back(std::move(member));
    }
    request_main_window_refresh();  // the poll after puts them in
    return rows;
  });
  imports.running.push_back(import);

  update_nest_file_count_labels(service);
  service.runtime_state.set_selection({import->nest_id}, import->nest_id, "", false);
  service.runtime_state.clear_selection_request();
  service.hooks().rebuild_preview(service);
  service.hooks().write_runtime_perf_telemetry(
      service, "event=nest_import members=" + std::to_string(count) + " nest=" + import->nest_id);
  return count;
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
      pop_page_nest_import(service, imports, false);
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
    pop_page_nest_import(service, imports, true);
  }
  return false;
}

void finish_page_nest_imports(ProductQtRuntimeService& service, PageNestImports& imports) {
  std::deque<std::shared_ptr<PageNestImport>> followed;
  while (!imports.running.empty()) {
    PageNestImport& import = *imports.running.front();
    if (import.follower.ended) {
      // Its follower's part (the hot folder's records) is done at the poll, once whole.
      followed.push_back(imports.running.front());
      imports.running.pop_front();
      continue;
    }
    if (!import.rows) import.rows = import.made.get();
    if (service.find_row(import.nest_id) != nullptr) {
      if (import.applied < import.rows->size()) put_page_rows(service, import, import.rows->size());
      end_page_nest_import(service, import);
    } else {
      hold_nest_from_saves(service, import.nest_id, false);
    }
    imports.running.pop_front();
  }
  imports.running = std::move(followed);
}

bool follow_page_nest_import(PageNestImports& imports, const std::string& nest_id, PageNestFollower follower) {
  for (const std::shared_ptr<PageNestImport>& import : imports.running) {
    if (import->nest_id != nest_id) continue;
    import->follower = std::move(follower);
    return true;
  }
  return false;
}

std::vector<std::pair<std::string, HotFolderReadyFile>> followed_page_nest_sources(ProductQtRuntimeService& service,
                                                                                   const PageNestImports& imports) {
  std::vector<std::pair<std::string, HotFolderReadyFile>> nests;
  for (const std::shared_ptr<PageNestImport>& import : imports.running) {
    const NewNestMembers& members = *import->members;
    const std::size_t from = import->rows ? import->applied : 0;
    if (from >= members.size() || !import->follower.source_of || service.find_row(import->nest_id) == nullptr) {
      continue;
    }
    // Each source once (a PDF's pages hold one), in the order of the members still to come.
    std::set<std::string> named;
    const std::size_t to = members.pdf_pages != 0 ? from + 1 : members.size();
    for (std::size_t i = from; i < to; ++i) {
      const std::string& path = members.path(i);
      if (!named.insert(path).second) continue;
      if (std::optional<HotFolderReadyFile> source = import->follower.source_of(path)) {
        nests.emplace_back(import->nest_id, std::move(*source));
      }
    }
  }
  return nests;
}

std::string page_nest_import_in_progress(const PageNestImports& imports) {
  if (imports.running.empty()) return {};
  const PageNestImport& import = *imports.running.front();
  return std::string("the ") + members_noun(import) + " of " + import.title;
}

}  // namespace ryn::gui::runtime
