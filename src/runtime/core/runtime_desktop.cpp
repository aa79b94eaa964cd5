/*
 * Holds the one process-wide desktop table, empty until an install replaces it whole; readers get
 * a reference to it, so a later install changes what they see.
 */
#include "runtime/core/runtime_desktop.h"

#include <utility>

namespace ryn::gui::runtime {

namespace {

ProductGuiRuntimeDesktop& installed_desktop() {
  static ProductGuiRuntimeDesktop desktop;
  return desktop;
}

}  // namespace

const ProductGuiRuntimeDesktop& product_gui_runtime_desktop() { return installed_desktop(); }

void install_product_gui_runtime_desktop(ProductGuiRuntimeDesktop desktop) {
  installed_desktop() = std::move(desktop);
}

}  // namespace ryn::gui::runtime
