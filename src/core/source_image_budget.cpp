#include "core/source_image_budget.h"

#include <unistd.h>

#include <algorithm>

namespace ryn {
namespace {

constexpr std::uint64_t kMinBudget = 1ull << 30;

std::size_t slot(SourceImageHolder holder) {
  return holder == SourceImageHolder::previews ? 1 : 0;
}

}  // namespace

SourceImageBudget::SourceImageBudget(std::uint64_t limit, std::uint64_t preview_share)
    : limit_(limit), preview_share_(std::min(preview_share, limit)) {}

std::uint64_t SourceImageBudget::share(SourceImageHolder holder) const {
  return holder == SourceImageHolder::previews ? preview_share_ : limit_ - preview_share_;
}

std::uint64_t SourceImageBudget::used() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return used_[0] + used_[1];
}

std::uint64_t SourceImageBudget::used(SourceImageHolder holder) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return used_[slot(holder)];
}

bool SourceImageBudget::try_charge(SourceImageHolder holder, std::uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::uint64_t& used = used_[slot(holder)];
  const std::uint64_t room = share(holder);
  if (bytes > room || used > room - bytes) return false;
  used += bytes;
  return true;
}

void SourceImageBudget::release(SourceImageHolder holder, std::uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::uint64_t& used = used_[slot(holder)];
  used -= std::min(used, bytes);
}

std::uint64_t default_source_image_budget_bytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGE_SIZE);
  std::uint64_t quarter = 0;
  if (pages > 0 && page > 0)
    quarter = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page) / 4;
  return std::max(quarter, kMinBudget);
}

std::shared_ptr<SourceImageBudget> program_source_image_budget() {
  static const std::shared_ptr<SourceImageBudget> budget = [] {
    const std::uint64_t bytes = default_source_image_budget_bytes();
    return std::make_shared<SourceImageBudget>(bytes, bytes / 8);
  }();
  return budget;
}

}  // namespace ryn
