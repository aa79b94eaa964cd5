/*
 * Builds the row menus, runs them modally and turns the chosen QAction back into an action code
 * through a map filled while the entries are added. The two nest menus are plain lists handed to
 * run_code_menu; the file-row menu is built by hand because its nest targets vary and are answered
 * through a selection as well as a code. Each menu opens at a physical point that
 * physical_to_logical_screen_point converts for Qt. The actions belong to the local menu, so the
 * maps of pointers must not outlive it.
 */
#include "ui/theme/row_context_menus.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <map>

#include "core/ui_text.h"
#include "core/ui_text_ids.h"
#include "ui/theme/qt_application.h"

namespace ryn::qtui {

namespace id = ui_text_id;
namespace {

QString menu_text(UiTextId id, UiLanguage language) { return QString::fromUtf8(ui_text(id, language)); }

// Halves go away from zero on both sides, 2.5 to 3 and -2.5 to -3, so screens at negative
// coordinates round as the mirror image of those at positive ones.
int round_half_away(double value) { return static_cast<int>(std::lround(value)); }

// Runs the menu and gives the chosen action. The menu's triggered signal also reports actions
// chosen inside a submenu or triggered while the menu is open.
QAction* run_menu(QMenu& menu, int x, int y) {
  // exec() can return null although an action was triggered, so the signal's action serves as the
  // fallback. Null from both means the menu was dismissed.
  QAction* triggered = nullptr;
  QObject::connect(&menu, &QMenu::triggered, &menu, [&triggered](QAction* action) { triggered = action; });
  QAction* chosen = menu.exec(physical_to_logical_screen_point(x, y));
  return chosen != nullptr ? chosen : triggered;
}

// Greys an entry that cannot act, with the reason as its tool tip.
void block(QAction* action, const std::string& reason) {
  // An empty reason leaves the action enabled, so callers pass their block text without testing
  // it. A disabled action cannot be chosen, hence its code is not returned.
  if (reason.empty() || action == nullptr) return;
  action->setEnabled(false);
  action->setToolTip(QString::fromStdString(reason));
}

// The separator entry of a code menu (code 0).
constexpr std::pair<UiTextId, std::int32_t> kSeparator{0, 0};

// The entry that takes a changed file as it is now, and a separator after it, when the blocks
// say the row's file changed.
void add_take_as_it_is_now(QMenu& menu, std::map<QAction*, std::int32_t>& codes, UiTextId text,
                           std::int32_t code, UiLanguage language, const RowMenuBlocks& blocks) {
  // The separator is added only together with the entry; otherwise the menu would begin with a
  // stray one.
  if (!blocks.source_changed) return;
  codes[menu.addAction(menu_text(text, language))] = code;
  menu.addSeparator();
}

// A menu of (text id, code) entries; code 0 marks a separator. The entries of `size_codes` are
// greyed by `blocks.size`; `take` is the entry that takes a changed file as it is now (code 0:
// none).
std::int32_t run_code_menu(int x, int y, UiLanguage language,
                           std::initializer_list<std::pair<UiTextId, std::int32_t>> entries,
                           const RowMenuBlocks& blocks, std::initializer_list<std::int32_t> size_codes,
                           std::pair<UiTextId, std::int32_t> take) {
  // This must come before the QMenu is constructed, since a widget needs a running QApplication.
  if (qt_application() == nullptr) return 0;
  QMenu menu;
  menu.setToolTipsVisible(true);
  std::map<QAction*, std::int32_t> codes;
  add_take_as_it_is_now(menu, codes, take.first, take.second, language, blocks);
  for (const auto& [id, code] : entries) {
    if (code == 0) {
      menu.addSeparator();
    } else {
      QAction* action = menu.addAction(menu_text(id, language));
      codes[action] = code;
      if (std::find(size_codes.begin(), size_codes.end(), code) != size_codes.end()) block(action, blocks.size);
    }
  }
  // A dismissed menu gives null, which is not a key of the map, so it ends in 0 without a test of
  // its own.
  const auto found = codes.find(run_menu(menu, x, y));
  return found != codes.end() ? found->second : 0;
}

}  // namespace

std::int32_t show_file_row_context_menu(int x, int y, bool with_settings_entries,
                                        const std::vector<NestMenuTarget>& targets, NestMenuSelection& selection,
                                        UiLanguage language, const RowMenuBlocks& blocks) {
  // Reset before the first return, so a dismissed menu or a missing application cannot leave an
  // earlier choice standing. The index is left as it was and means something only while selected
  // is true.
  selection.selected = false;
  if (qt_application() == nullptr) return 0;
  QMenu menu;
  menu.setToolTipsVisible(true);
  std::map<QAction*, std::int32_t> codes;
  std::map<QAction*, std::size_t> target_actions;
  add_take_as_it_is_now(menu, codes, id::ContextUseFileAsItIsNow, kFileRowUseFileAsItIsNow, language, blocks);
  if (with_settings_entries) {
    codes[menu.addAction(menu_text(id::ContextFileJobSettingsOverride, language))] =
        kFileRowJobSettingsOverride;
    QAction* edit_size = menu.addAction(menu_text(id::ContextEditSize, language));
    codes[edit_size] = kFileRowEditSize;
    block(edit_size, blocks.size);
    menu.addSeparator();
  }
  QMenu* existing_nests = nullptr;
  // The recorded index counts ignored kinds too, as it refers to the caller's list: with kinds 1,
  // 5, 0 the existing nest is reported as index 2, not 1.
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const NestMenuTarget& target = targets[i];
    if (target.kind == 1) {
      QAction* add_new = menu.addAction(menu_text(id::ContextAddToNewNest, language));
      target_actions[add_new] = i;
      block(add_new, blocks.nest);
    } else if (target.kind == 0) {
      // The submenu is created at the first existing nest, so a list without one shows no empty
      // submenu. Blocking its menu action greys the submenu as a whole, and its entries need no
      // block of their own.
      if (existing_nests == nullptr) {
        existing_nests = menu.addMenu(menu_text(id::ContextAddToNest, language));
        existing_nests->setToolTipsVisible(true);
        block(existing_nests->menuAction(), blocks.nest);
      }
      target_actions[existing_nests->addAction(QString::fromUtf8(target.name))] = i;
    }
  }
  menu.addSeparator();
  codes[menu.addAction(menu_text(id::ContextRemoveFiles, language))] = kFileRowRemoveFiles;

  QAction* chosen = run_menu(menu, x, y);
  if (chosen == nullptr) return 0;
  // An action is in one map or the other, never both. Nest targets share a single code, so the
  // selection has to be filled before returning.
  if (const auto target = target_actions.find(chosen); target != target_actions.end()) {
    selection.index = target->second;
    selection.selected = true;
    return kFileRowAddToNest;
  }
  const auto code = codes.find(chosen);
  return code != codes.end() ? code->second : 0;
}

std::int32_t show_nest_file_context_menu(int x, int y, UiLanguage language, const RowMenuBlocks& blocks) {
  // Only the size block applies here, to code 3; blocks.nest is not read by this menu.
  return run_code_menu(x, y, language,
                       {{id::ContextEditSize, 3},
                        kSeparator,
                        {id::ContextNestFileRemoveFromNest, 1},
                        kSeparator,
                        {id::ContextNestFileDeleteFile, 2}},
                       blocks, {3}, {id::ContextUseFileAsItIsNow, 4});
}

std::int32_t show_nest_row_context_menu(int x, int y, UiLanguage language, const RowMenuBlocks& blocks) {
  // The size block greys two entries, 15 and 14. The codes listed after the blocks must match
  // those in the entries, or the block silently misses its entry.
  return run_code_menu(x, y, language,
                       {{id::ToolbarSendToRip, 15},
                        kSeparator,
                        {id::ContextNestJobSettingsOverride, 11},
                        {id::ContextEditSize, 14},
                        kSeparator,
                        {id::ContextNestUngroup, 12},
                        {id::ContextNestDeleteAndFiles, 13}},
                       blocks, {15, 14}, {id::ContextUseFilesAsTheyAreNow, 16});
}

// The order of the list matters where the grown rectangles of neighbouring screens overlap: the
// first match wins.
QPoint physical_to_logical_screen_point(int x, int y, const std::vector<ScreenScale>& screens) {
  for (const ScreenScale& screen : screens) {
    const QRect& g = screen.logical_geometry;
    // The lower bound of 1.0 also keeps a ratio of zero from reaching the divisions below.
    const double r = std::max(1.0, screen.device_pixel_ratio);
    // Example: a screen at 0,0 of 1280x720 with ratio 1.5 becomes 1920x1080, and the point 300,150
    // maps to 200,100.
    const QRect physical(round_half_away(g.x() * r), round_half_away(g.y() * r), round_half_away(g.width() * r),
                         round_half_away(g.height() * r));
    // The margin takes up rounding at the edges, so the result can lie slightly outside the
    // screen: with ratio 1.5 and origin 0, x = -2 gives -1.
    if (!physical.adjusted(-2, -2, 2, 2).contains(x, y)) continue;
    return QPoint(round_half_away(g.x() + (x - physical.x()) / r), round_half_away(g.y() + (y - physical.y()) / r));
  }
  return QPoint(x, y);
}

QPoint physical_to_logical_screen_point(int x, int y) {
  std::vector<ScreenScale> screens;
  // Without an application the list stays empty and the point comes back unchanged.
  if (qt_application() != nullptr) {
    for (QScreen* screen : QGuiApplication::screens()) {
      if (screen != nullptr) screens.push_back({screen->geometry(), screen->devicePixelRatio()});
    }
  }
  return physical_to_logical_screen_point(x, y, screens);
}

}  // namespace ryn::qtui
