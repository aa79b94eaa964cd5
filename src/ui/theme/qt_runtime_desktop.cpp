/*
 * Adapts the runtime's interface of standard strings and window ids to the dialogs of the Qt
 * layer. make_qt_runtime_desktop fills a table with lambdas that convert their arguments and
 * forward the call; the file choosers take the window id itself, while the message boxes get it
 * resolved to a widget first. QtModalOwnerWindowOps keeps no state and looks the widget up on each
 * call, so an id that resolves to no window gives false or does nothing.
 */
#include "ui/theme/qt_runtime_desktop.h"

#include <QString>
#include <QWidget>

#include <memory>

#include "ui/theme/about_dialog.h"
#include "ui/theme/dialog_helpers.h"
#include "ui/theme/file_dialogs.h"
#include "ui/theme/qt_application.h"

namespace ryn::qtui {

namespace {

// A child widget with an id of its own gives null as well: the owner operations act on top-level
// windows only, so such an id reads as no window.
QWidget* window_widget(std::uint64_t window_id) {
  QWidget* widget = widget_for_window_id(window_id);
  return widget != nullptr && widget->isWindow() ? widget : nullptr;
}

// Passing the size keeps text after an embedded NUL byte, which a conversion from c_str() would
// cut off.
QString q(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

}  // namespace

bool QtModalOwnerWindowOps::is_window(std::uint64_t window_id) {
  return window_widget(window_id) != nullptr;
}

bool QtModalOwnerWindowOps::is_enabled(std::uint64_t window_id) {
  QWidget* widget = window_widget(window_id);
  return widget != nullptr && widget->isEnabled();
}

// An id that no longer resolves is ignored, so a caller may re-enable an owner that closed while
// its dialog was open.
void QtModalOwnerWindowOps::set_enabled(std::uint64_t window_id, bool enabled) {
  if (QWidget* widget = window_widget(window_id)) widget->setEnabled(enabled);
}

void QtModalOwnerWindowOps::activate(std::uint64_t window_id) {
  if (QWidget* widget = window_widget(window_id)) widget->activateWindow();
}

gui::runtime::ProductGuiRuntimeDesktop make_qt_runtime_desktop() {
  gui::runtime::ProductGuiRuntimeDesktop desktop;
  desktop.choose_open_files = [](std::uint64_t parent, const std::string& title,
                                 const std::string& filter, std::vector<std::string>& paths) {
    // The c_str() pointers belong to the caller's strings and are good for the length of this
    // call.
    return choose_open_files(parent, title.c_str(), filter.c_str(), paths);
  };
  desktop.choose_open_file = [](std::uint64_t parent, const std::string& title,
                                const std::string& filter, std::string& path) {
    return choose_open_file(parent, title.c_str(), filter.c_str(), path);
  };
  desktop.choose_existing_directory = [](std::uint64_t parent, const std::string& title,
                                         const std::string& start, std::string& folder) {
    return choose_existing_directory(parent, title.c_str(), start, folder);
  };
  desktop.choose_save_file = [](std::uint64_t parent, const std::string& title,
                                const std::string& filter, const std::string& suffix,
                                const std::string& name, std::string& path) {
    return choose_save_file(parent, title.c_str(), filter.c_str(), suffix.c_str(), name.c_str(),
                            path);
  };
  desktop.ask_ok_cancel = [](std::uint64_t parent, const std::string& title,
                             const std::string& text, std::int32_t kind, bool default_ok) {
    return ask_ok_cancel(widget_for_window_id(parent), q(title), q(text), kind, default_ok);
  };
  desktop.show_message_box = [](std::uint64_t parent, const std::string& title,
                                const std::string& text, std::int32_t kind) {
    show_message_box(widget_for_window_id(parent), q(title), q(text), kind);
  };
  desktop.choose_option =
      [](std::uint64_t parent, const std::string& title, const std::string& text, std::int32_t kind,
         const std::vector<gui::runtime::DesktopChoice>& choices, const std::string& default_key) {
        // Without an application nothing can be shown: the answer of a closed box.
        if (qt_application() == nullptr) return default_key;
        // Keys pass through unconverted because the answer goes back to the runtime as a key; only
        // the labels become Qt text.
        std::vector<StyledMessageBoxChoice> buttons;
        buttons.reserve(choices.size());
        for (const gui::runtime::DesktopChoice& choice : choices) {
          buttons.push_back({choice.key, q(choice.label), choice.is_default});
        }
        // The lambda names no return type, so this call and the early return of default_key must
        // both deduce std::string.
        return styled_message_box(widget_for_window_id(parent), q(title), q(text), kind, buttons,
                                  default_key, kSizingModeFitButtons);
      };
  desktop.show_about_dialog = [](const gui::runtime::AboutDialogContent& content) {
    return show_about_dialog(content);
  };
  // The shared pointer keeps the operations alive for as long as a copy of the table holds it.
  desktop.windows = std::make_shared<QtModalOwnerWindowOps>();
  return desktop;
}

}  // namespace ryn::qtui
