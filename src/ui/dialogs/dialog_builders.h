#pragma once

// What every settings dialog shares: the bilingual inline texts, the small widget builders, the
// guarded widget lists and the way a show function runs its dialog. GUI thread only.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <string>
#include <vector>

#include "core/ui_language.h"

class QComboBox;
class QDialog;
class QSpinBox;

namespace ryn {

// Selects the first item whose Qt::UserRole data is `value`; the first item when none is; an
// empty or null combo stays as it is.
void select_combo_item_by_data(QComboBox* combo, int value);

// A spin box child of `parent` over min..max showing `value` clamped into the range.
QSpinBox* make_clamped_spin_box(QWidget* parent, int min, int max, int value);

// `text` without leading and trailing ASCII white space (never through the process locale).
std::string trim_ascii_whitespace(std::string text);

// The muted hint colour #9BA6B4 as the widget's window text in every colour group.
void apply_hint_text_color(QWidget* widget);

// Runs a constructed dialog as the show functions do: size fixed at its size hint, the title
// bar, exec(). Returns exec()'s result.
int run_fixed_size_dialog(QDialog& dialog);

// A fixed-size dialog that is showing and whose rows changed (a page shown or hidden, a status
// text rewrapped) takes the height its rows now need at its width, so nothing is cut off below.
// Does nothing to a dialog that is not showing.
void refit_fixed_size_dialog(QDialog& dialog);

// Widgets enabled or shown together; the list owns none of them and skips the dead ones.
class GuardedWidgetList {
 public:
  void append(QWidget* widget) { widgets_.emplace_back(widget); }
  void set_enabled(bool enabled) const;
  void set_visible(bool visible) const;
  std::size_t size() const { return widgets_.size(); }
  QWidget* at(std::size_t index) const { return widgets_[index].data(); }

 private:
  std::vector<QPointer<QWidget>> widgets_;
};

// Disables (true) or enables (false) every widget of the list that still exists.
void set_widgets_disabled(const GuardedWidgetList& widgets, bool disabled);

}  // namespace ryn
