#include "core/store_faults.h"

#include <algorithm>
#include <utility>

#include "core/logger.h"

namespace ryn {

void StoreFaults::add(std::string fault) {
  ++count_;
  if (named_.size() < kNamedInLine + kNamedInLogFile) named_.push_back(std::move(fault));
}

std::string StoreFaults::line(const std::string& lead) const {
  if (count_ == 0) return {};
  std::string text = lead + ": ";
  const std::size_t in_line = std::min(named_.size(), kNamedInLine);
  for (std::size_t i = 0; i < in_line; ++i) {
    if (i != 0) text += "; ";
    text += named_[i];
  }
  const std::size_t in_log = named_.size() - in_line;
  const std::size_t counted = count_ - named_.size();
  if (in_log != 0) text += "; " + std::to_string(in_log) + " more are named in the log file";
  if (counted != 0) text += ", " + std::to_string(counted) + " more only counted here";
  return text + ".";
}

void StoreFaults::log_the_rest(const std::string& prefix) const {
  for (std::size_t i = kNamedInLine; i < named_.size(); ++i) Logger::warn(prefix, named_[i], ".");
}

}  // namespace ryn
