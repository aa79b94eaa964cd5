#include "updater/payload_walk.h"

#include <mutex>

namespace ryn::updater {

namespace fs = std::filesystem;

namespace {

std::mutex g_fault_mutex;
std::function<std::error_code(const fs::path&)> g_fault;

std::function<std::error_code(const fs::path&)> current_fault() {
  std::lock_guard lock(g_fault_mutex);
  return g_fault;
}

}  // namespace

void set_payload_walk_fault_for_testing(std::function<std::error_code(const fs::path&)> fault) {
  std::lock_guard lock(g_fault_mutex);
  g_fault = std::move(fault);
}

std::error_code walk_payload_files(const fs::path& root, const std::function<bool(const fs::path&)>& visit) {
  const auto fault = current_fault();
  std::error_code ec;
  fs::recursive_directory_iterator it(root, ec);
  if (ec) return ec;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return ec;
    if (fault) {
      const std::error_code injected = fault(it->path());
      if (injected) return injected;
    }
    std::error_code type_error;
    const fs::file_status status = it->symlink_status(type_error);
    if (type_error) return type_error;
    if (!fs::is_regular_file(status)) continue;
    if (!visit(it->path())) return {};
  }
  return ec;
}

}  // namespace ryn::updater
