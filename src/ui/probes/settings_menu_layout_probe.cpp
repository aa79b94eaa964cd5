#include "ui/probes/settings_menu_layout_probe.h"

#include <QAction>
#include <QFontMetrics>
#include <QMenu>
#include <QMenuBar>

#include <nlohmann/json.hpp>

#include "core/ui_text.h"
#include "ui/mainwindow/main_window.h"

namespace ryn::qtui {

namespace {

struct MenuEntryRow {
  const char* key;
  int menu_title_id;
  int entry_id;
};

constexpr MenuEntryRow kRows[] = {
    {"MenuSettingsJobSettings", 12, 30},      {"MenuSettingsPrinterSettings", 12, 31},
    {"MenuSettingsOutput", 12, 33},           {"MenuSettingsNesting", 27, 29},
    {"MenuSettingsHotFolder", 27, 37},        {"MenuSettingsFilenameCopies", 27, 34},
    {"MenuSettingsSheetAnnotations", 27, 35}, {"MenuSettingsImageProcessing", 27, 36},
    {"MenuSettingsPerformance", 28, 32},      {"MenuSettingsLanguage", 28, 40},
    {"MenuSettingsWhatsNew", 43, 39},         {"MenuHelpSendDiagnostics", 43, 44},
    {"MenuSettingsAbout", 43, 45}};

QMenuBar* window_menu_bar(QtMainWindowPreview& window) { return qobject_cast<QMenuBar*>(window.menuWidget()); }

}  // namespace

QMenu* find_top_level_menu(QtMainWindowPreview& window, int title_text_id) {
  QMenuBar* bar = window_menu_bar(window);
  if (bar == nullptr) return nullptr;
  const QString title = window.window_ui_text(static_cast<UiTextId>(title_text_id));
  for (QAction* action : bar->actions()) {
    if (action != nullptr && action->menu() != nullptr && action->text() == title) return action->menu();
  }
  for (QMenu* menu : bar->findChildren<QMenu*>()) {
    if (menu->title() == title) return menu;
  }
  return nullptr;
}

nlohmann::json probe_settings_menu_long_string_layout(QtMainWindowPreview& window) {
  nlohmann::json report;
  report["probe"] = "qt_settings_menu_long_string_layout";
  report["ok"] = false;
  for (const char* key : {"expected_count", "matched_count", "max_text_width_px", "menu_minimum_width_px",
                          "menu_size_hint_width_px"}) {
    report[key] = 0;
  }
  if (window_menu_bar(window) == nullptr) {
    report["reason"] = "missing_menu_bar";
    return report;
  }
  QMenu* metric_menu = find_top_level_menu(window, 12);
  if (metric_menu == nullptr) metric_menu = find_top_level_menu(window, 28);
  if (metric_menu == nullptr) {
    report["reason"] = "missing_metric_menu";
    return report;
  }
  metric_menu->ensurePolished();
  const QFontMetrics metrics(metric_menu->font());

  int matched = 0, widest = 0, minimum_hint = 0, size_hint = 0;
  std::string longest_key;
  bool all_fit = true, has_newline = false;
  for (const MenuEntryRow& row : kRows) {
    const QString text = QString::fromStdString(ui_text(static_cast<UiTextId>(row.entry_id), window.window_language()));
    QMenu* menu = find_top_level_menu(window, row.menu_title_id);
    if (menu != nullptr) {
      menu->ensurePolished();
      minimum_hint = std::max(minimum_hint, menu->minimumSizeHint().width());
      size_hint = std::max(size_hint, menu->sizeHint().width());
      for (const QAction* action : menu->actions()) {
        if (action != nullptr && !action->isSeparator() && action->text() == text) {
          ++matched;
          break;
        }
      }
    } else {
      all_fit = false;
    }
    if (text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'))) has_newline = true;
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
  report["ok"] = matched == expected && widest > 0 && all_fit && !has_newline;
  return report;
}

}  // namespace ryn::qtui
