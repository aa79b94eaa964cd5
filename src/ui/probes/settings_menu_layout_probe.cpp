/*
 * Checks that a fixed table of entries appears in the window's menus in the current language and
 * that the menus are wide enough for them. For every row it looks up the translated text and the
 * menu by title, searches that menu's actions for the same text and measures the text against the
 * menu's size hint. Counts and maxima over all rows then decide ok.
 */
#include "ui/probes/settings_menu_layout_probe.h"

#include <QAction>
#include <QFontMetrics>
#include <QMenu>
#include <QMenuBar>

#include <nlohmann/json.hpp>

#include "core/ui_text.h"
#include "core/ui_text_ids.h"
#include "ui/mainwindow/main_window.h"

namespace ryn::qtui {

namespace id = ui_text_id;

namespace {

struct MenuEntryRow {
  const char* key;
  UiTextId menu_title_id;
  UiTextId entry_id;
};

// Each row names the menu its entry must be in. An entry moved to another menu needs its row
// changed, or the matched count falls short of the 13 rows.
constexpr MenuEntryRow kRows[] = {
    {"MenuSettingsJobSettings", id::MenuPrinter, id::MenuSettingsJobSettings},
    {"MenuSettingsPrinterSettings", id::MenuPrinter, id::MenuSettingsPrinterSettings},
    {"MenuSettingsOutput", id::MenuPrinter, id::MenuSettingsOutput},
    {"MenuSettingsNesting", id::MenuWorkflow, id::MenuSettingsNesting},
    {"MenuSettingsHotFolder", id::MenuWorkflow, id::MenuSettingsHotFolder},
    {"MenuSettingsFilenameCopies", id::MenuWorkflow, id::MenuSettingsFilenameCopies},
    {"MenuSettingsSheetAnnotations", id::MenuWorkflow, id::MenuSettingsSheetAnnotations},
    {"MenuSettingsImageProcessing", id::MenuWorkflow, id::MenuSettingsImageProcessing},
    {"MenuSettingsPerformance", id::MenuSettings, id::MenuSettingsPerformance},
    {"MenuSettingsLanguage", id::MenuSettings, id::MenuSettingsLanguage},
    {"MenuSettingsWhatsNew", id::MenuHelp, id::MenuSettingsWhatsNew},
    {"MenuHelpSendDiagnostics", id::MenuHelp, id::MenuHelpSendDiagnostics},
    {"MenuSettingsAbout", id::MenuHelp, id::MenuSettingsAbout}};

// menuWidget() returns what is there, whereas menuBar() would create an empty bar and hide that
// one is missing.
QMenuBar* window_menu_bar(QtMainWindowPreview& window) { return qobject_cast<QMenuBar*>(window.menuWidget()); }

}  // namespace

QMenu* find_top_level_menu(QtMainWindowPreview& window, UiTextId title_text_id) {
  QMenuBar* bar = window_menu_bar(window);
  if (bar == nullptr) return nullptr;
  const QString title = window.window_ui_text(title_text_id);
  for (QAction* action : bar->actions()) {
    if (action != nullptr && action->menu() != nullptr && action->text() == title) return action->menu();
  }
  // Reached when no action of the bar carries the title. findChildren goes down the whole tree, so
  // submenus count as well.
  for (QMenu* menu : bar->findChildren<QMenu*>()) {
    if (menu->title() == title) return menu;
  }
  return nullptr;
}

nlohmann::json probe_settings_menu_long_string_layout(QtMainWindowPreview& window) {
  nlohmann::json report;
  report["probe"] = "qt_settings_menu_long_string_layout";
  report["ok"] = false;
  // Set first so that a report that ends early still has its numbers.
  for (const char* key : {"expected_count", "matched_count", "max_text_width_px", "menu_minimum_width_px",
                          "menu_size_hint_width_px"}) {
    report[key] = 0;
  }
  if (window_menu_bar(window) == nullptr) {
    report["reason"] = "missing_menu_bar";
    return report;
  }
  QMenu* metric_menu = find_top_level_menu(window, id::MenuPrinter);
  if (metric_menu == nullptr) metric_menu = find_top_level_menu(window, id::MenuSettings);
  if (metric_menu == nullptr) {
    report["reason"] = "missing_metric_menu";
    return report;
  }
  // A style sheet may change the font when the widget is polished, so polishing comes before the
  // font is read. This one font measures every row.
  metric_menu->ensurePolished();
  const QFontMetrics metrics(metric_menu->font());

  int matched = 0, widest = 0, minimum_hint = 0, size_hint = 0;
  std::string longest_key;
  bool all_fit = true, has_newline = false;
  for (const MenuEntryRow& row : kRows) {
    const QString text = QString::fromStdString(ui_text(row.entry_id, window.window_language()));
    QMenu* menu = find_top_level_menu(window, row.menu_title_id);
    if (menu != nullptr) {
      menu->ensurePolished();
      minimum_hint = std::max(minimum_hint, menu->minimumSizeHint().width());
      size_hint = std::max(size_hint, menu->sizeHint().width());
      for (const QAction* action : menu->actions()) {
        // The texts are compared whole, mnemonic mark included. The break counts a row once even
        // if the menu holds the text twice.
        if (action != nullptr && !action->isSeparator() && action->text() == text) {
          ++matched;
          break;
        }
      }
    } else {
      all_fit = false;
    }
    if (text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'))) has_newline = true;
    // The ampersand marks the mnemonic and is not drawn, so it is left out of the width.
    const int measure = metrics.horizontalAdvance(QString(text).remove(QLatin1Char('&')));
    if (menu != nullptr && menu->sizeHint().width() < measure) all_fit = false;
    if (measure > widest) {
      widest = measure;
      longest_key = row.key;
    }
  }
  const int expected = static_cast<int>(std::size(kRows));
  report["expected_count"] = expected;
  report["matched_count"] = matched;
  report["max_text_width_px"] = widest;
  report["longest_key"] = longest_key;
  report["menu_minimum_width_px"] = minimum_hint;
  report["menu_size_hint_width_px"] = size_hint;
  report["has_newline"] = has_newline;
  // A width above 0 is required so that texts which all come out empty cannot pass.
  report["ok"] = matched == expected && widest > 0 && all_fit && !has_newline;
  return report;
}

}  // namespace ryn::qtui
