#pragma once

// Small steps the preview panel's files share. Private to runtime/previews.

#include <cstdint>
#include <string>
#include <vector>

#include "core/hash.h"
#include "runtime/core/preparation_row.h"

namespace ryn::gui::runtime {

class ProductQtRuntimeService;

namespace preview_detail {

inline constexpr std::uint64_t kPrime = kFnv1a64Prime;

void telemetry(ProductQtRuntimeService& service, const std::string& line);
std::int64_t elapsed_ms(ProductQtRuntimeService& service, std::int64_t since);
std::uint64_t effects_signature(ProductQtRuntimeService& service, const qtui::PreparationRow& row,
                                bool with_ai);
std::vector<const qtui::PreparationRow*> nest_members(const ProductQtRuntimeService& service,
                                                      const std::string& nest_id);
// Raises the generation, cancels a running task and forgets every pending or waiting request.
void cancel_nesting_preview(ProductQtRuntimeService& service);
void end_nesting_preview_loading(ProductQtRuntimeService& service);

}  // namespace preview_detail
}  // namespace ryn::gui::runtime
