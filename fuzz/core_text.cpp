// Outside text reaching the foundation: the log filter variables, log lines with arbitrary bytes
// (repaired for reports and cut to byte budgets) and the UTF-8/UTF-16 converters.
#include "core/logger.h"
#include "core/utf8.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  ryn::Logger logger;
  const bool applied = ryn::apply_log_filter_spec(logger, text);
  if (!applied) {
    for (const auto level : logger.category_thresholds()) {
      if (level != ryn::LogLevel::DEBUG) std::abort();  // a rejected filter must leave no trace
    }
  }

  const std::string repaired = ryn::repair_utf8(text);
  if (!ryn::is_complete_utf8(repaired)) std::abort();
  if (ryn::is_complete_utf8(text) && repaired != text) std::abort();
  for (std::size_t budget : {std::size_t{0}, std::size_t{1}, size / 2, size}) {
    const std::size_t n = ryn::utf8_prefix_length(repaired, budget);
    if (n > budget || n > repaired.size()) std::abort();
    if (!ryn::is_complete_utf8(std::string_view(repaired).substr(0, n))) std::abort();
  }

  const std::u16string wide = ryn::utf8_to_wide(text);
  if (!wide.empty()) {
    const std::string back = ryn::wide_to_utf8(wide);
    if (back != text.substr(0, text.find('\0'))) std::abort();
  }
  (void)ryn::contains_mojibake(text);
  return 0;
}
