#include "rip/engine/row_loops.h"

namespace ryn {

std::uint32_t row_thread_count(std::uint32_t rows, std::uint32_t width,
                               const RipPerformanceSettings& performance) {
  return compute_row_thread_count(rows, width, query_hardware_thread_budget(),
                                  read_rip_parallelism_env_overrides(), performance);
}

}  // namespace ryn
