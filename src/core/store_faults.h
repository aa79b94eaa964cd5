#pragma once

// What one restore of a stored file could not take as saved, said in one line however much that
// is: the count, the first few named, the rest named in the log file (up to a bound, and the
// others only counted). A file of 700,000 items that are all wrong is one line in the window's
// log and a bounded part of the log file, not 700,000 lines; the file itself is kept beside the
// store (core/json_file_io.h), so nothing named or unnamed is lost.

#include <cstddef>
#include <string>
#include <vector>

namespace ryn {

class StoreFaults {
 public:
  static constexpr std::size_t kNamedInLine = 3;
  static constexpr std::size_t kNamedInLogFile = 1000;

  // One fault, as the line names it: "item 3 (direct:3): no printer file". Only the ones the
  // line and the log file name are kept.
  void add(std::string fault);
  std::size_t count() const { return count_; }
  bool empty() const { return count_ == 0; }

  // "<lead>: <first>; <second>; <third>; 997 more are named in the log file." (all named when
  // there are no more than kNamedInLine; beyond the log file's bound: "...; 1000 more are named
  // in the log file, 5000 more only counted here."). Empty when there is no fault.
  std::string line(const std::string& lead) const;
  // The faults beyond the line's in the log file, one WARN line each: `prefix` + fault + ".".
  void log_the_rest(const std::string& prefix) const;

 private:
  std::vector<std::string> named_;
  std::size_t count_ = 0;
};

}  // namespace ryn
