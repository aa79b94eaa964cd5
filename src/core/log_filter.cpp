/*
 * Turns the text of two environment variables into the per-category thresholds of a Logger. A spec
 * is cut into entries, each entry is matched against the known category and level names, and the
 * results collect in a local array. That array reaches the logger in one call at the end, and only
 * if no entry was bad and at least one was applied. Otherwise the four thresholds go to DEBUG, so
 * a mistyped filter yields more lines, not fewer.
 */
#include "core/build_identity.h"
#include "core/logger.h"

#include <cstdlib>
#include <vector>

#include "core/ascii.h"

namespace ryn {
namespace {

std::vector<std::string> split_entries(std::string_view spec) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The loop runs one step past the last character, so the end closes the last entry just as a
  // separator does. "a,,b" gives "a", "" and "b"; the callers skip the empty one.
  for (std::size_t i = 0; i <= spec.size(); ++i) {
    if (i == spec.size() || spec[i] == ',' || spec[i] == ';') {
      out.push_back(trim_whitespace(spec.substr(start, i - start)));
      start = i + 1;
    }
  }
  return out;
}

// The filter variables are read as plain narrow text.
std::string environment_text(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

constexpr std::array<LogLevel, 4> kAllDebug = {LogLevel::DEBUG, LogLevel::DEBUG, LogLevel::DEBUG, LogLevel::DEBUG};

// Gives `level` to every category for "*", else to the category `key` names; false for an unknown
// name (the thresholds are then left as they were).
bool assign_category_level(std::array<LogLevel, 4>& thresholds, std::string_view key, LogLevel level) {
  if (key == "*") {
    thresholds.fill(level);
    return true;
  }
  LogCategory category = LogCategory::general;
  if (!parse_log_category(key, category)) return false;
  // The named values are 0, 1 and 3, so they index the four slots directly; slot 2 changes only
  // through "*".
  thresholds[static_cast<std::size_t>(category)] = level;
  return true;
}

}  // namespace

bool parse_log_level(std::string_view token, LogLevel& level) {
  const std::string t = to_ascii_lower(trim_whitespace(token));
  if (t == "debug" || t == "trace" || t == "0") {
    level = LogLevel::DEBUG;
  } else if (t == "info" || t == "1") {
    level = LogLevel::INFO;
  } else if (t == "warn" || t == "warning" || t == "2") {
    level = LogLevel::WARN;
  } else if (t == "error" || t == "err" || t == "3") {
    level = LogLevel::ERROR;
  } else {
    return false;
  }
  return true;
}

bool parse_log_category(std::string_view token, LogCategory& category) {
  const std::string t = to_ascii_lower(trim_whitespace(token));
  if (t == "general" || t == "default") {
    category = LogCategory::general;
  } else if (t == "diagnostics" || t == "diagnostic") {
    category = LogCategory::diagnostics;
  } else if (t == "updater" || t == "update") {
    category = LogCategory::updater;
  } else {
    return false;
  }
  return true;
}

bool apply_log_filter_spec(Logger& logger, std::string_view spec) {
  std::array<LogLevel, 4> local = kAllDebug;
  if (spec.empty()) {
    logger.set_category_thresholds(kAllDebug);
    return false;
  }
  bool ok = true;
  bool applied = false;
  for (const std::string& entry : split_entries(spec)) {
    if (entry.empty()) continue;
    const auto sep = entry.find_first_of("=:");
    if (sep == std::string::npos) {
      ok = false;
      continue;
    }
    const std::string key = trim_whitespace(std::string_view(entry).substr(0, sep));
    LogLevel level = LogLevel::DEBUG;
    if (!parse_log_level(std::string_view(entry).substr(sep + 1), level)) {
      ok = false;
      continue;
    }
    // Entries apply from left to right: "*=warn,updater=debug" ends with DEBUG for updater and
    // WARN elsewhere, while the reverse order ends with WARN in all four slots.
    if (assign_category_level(local, key, level)) {
      applied = true;
    } else {
      ok = false;
    }
  }
  // A spec such as "," has no bad entry but applies nothing, so it counts as no filter.
  if (ok && applied) {
    logger.set_category_thresholds(local);
    return true;
  }
  logger.set_category_thresholds(kAllDebug);
  return false;
}

bool configure_log_filter(Logger& logger) {
  const std::string filter = environment_text("QELVO_LOG_FILTER");
  // A non-empty filter decides alone: even when it is rejected, the category list is not
  // consulted.
  if (!filter.empty()) return apply_log_filter_spec(logger, filter);
  const std::string categories = environment_text("QELVO_LOG_CATEGORIES");
  if (!categories.empty()) {
    // Categories not listed stay at WARN: "updater" gives WARN, WARN, WARN, DEBUG. The logger's
    // min_level still applies on top of this.
    std::array<LogLevel, 4> local = {LogLevel::WARN, LogLevel::WARN, LogLevel::WARN, LogLevel::WARN};
    bool ok = true;
    bool applied = false;
    for (const std::string& entry : split_entries(categories)) {
      if (entry.empty()) continue;
      if (assign_category_level(local, entry, LogLevel::DEBUG)) {
        applied = true;
      } else {
        ok = false;
      }
    }
    if (ok && applied) {
      logger.set_category_thresholds(local);
      return true;
    }
  }
  logger.set_category_thresholds(kAllDebug);
  return false;
}

}  // namespace ryn
